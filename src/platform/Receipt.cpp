#include "korvane/Receipt.h"

namespace Korvane {

// The key function: see Receipt.h.
TReceiptObject::~TReceiptObject() = default;

} // namespace Korvane
