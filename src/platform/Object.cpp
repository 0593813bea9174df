#include "korvane/Object.h"

namespace Korvane {

TObject::~TObject() = default;

} // namespace Korvane
