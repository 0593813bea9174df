// Port hook: breaks a wall-clock instant down in the local time zone.
#pragma once

#include <chrono>

#include "korvane/Clock.h"

namespace Korvane {

KORVANE_RTL_API TLocalTime LocalTimeOf(std::chrono::system_clock::time_point Instant);

} // namespace Korvane
