#include "storage/KorvaneUnit.h"

namespace Korvane {

TKorvane::TKorvane() = default;

TKorvane::~TKorvane()
{
    // The poll thread reads this object's members: it must end before any is released.
    StopPolling();
}

} // namespace Korvane
