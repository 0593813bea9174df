/*
 * Two independent atomic slots back these accessors, so threads may read or replace either value
 * without a lock.
 */
#include "panel/ShieldGlobals.h"

#include <atomic>

namespace Korvane {

namespace {

std::atomic<int32_t> PortSlot{0};
std::atomic<TShieldThread*> ObjectSlot{nullptr};

} // namespace

int32_t ShieldPort()
{
    return PortSlot.load();
}

void SetShieldPort(int32_t Port)
{
    PortSlot.store(Port);
}

TShieldThread* ShieldObject()
{
    return ObjectSlot.load();
}

void SetShieldObject(TShieldThread* Object)
{
    ObjectSlot.store(Object);
}

void ForgetShieldObject(TShieldThread* Object)
{
    // A newer object stays registered: a failed exchange changes only the local Object.
    ObjectSlot.compare_exchange_strong(Object, nullptr);
}

} // namespace Korvane
