// COM exists only on Windows; the poll thread's initialisation step is empty here.
#include "platform/ComInit.h"

namespace Korvane {

TComScope::TComScope() = default;
TComScope::~TComScope() = default;

} // namespace Korvane
