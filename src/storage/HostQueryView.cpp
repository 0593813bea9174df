// An answer of another shape than HostQueryIds.h gives throws, as the host's own variant
// conversions would.
#include "storage/HostQueryView.h"

#include <cstddef>

#include "korvane/HostQueryIds.h"

namespace Korvane {

THostQueryView::THostQueryView(const THostQuery& HostQuery, const TStringList& Names, std::mutex& NamesLock,
                               const std::atomic<uint32_t>& Refills)
    : Query(HostQuery), SiloNames(Names), Lock(NamesLock), NameRefills(Refills)
{
}

int32_t THostQueryView::TankCount()
{
    return Query.Integer(HostQueryId::TankCount, 0);
}

int32_t THostQueryView::TankState(int32_t Tank)
{
    return Query.Integer(HostQueryId::TankState, Tank);
}

THostView::TLimits THostQueryView::TankLimits(int32_t Tank)
{
    // Each call fetches the whole table; tank 4's limits come from Table[2][4][2] and
    // Table[2][4][3].
    const Variant Table = Query.Query(HostQueryId::TankTable, 0);
    const Variant& Row = Table[2][static_cast<std::size_t>(Tank)];
    return {Row[2].AsInteger(), Row[3].AsInteger()};
}

double THostQueryView::TankLevel(int32_t Tank)
{
    return Query.Real(HostQueryId::TankLevel, Tank);
}

const std::string* THostQueryView::TankName(int32_t Tank)
{
    // Every tank of every cycle asks: a lock and a copy of the name each time would cost
    // more than the rest of the tank's work.
    const uint32_t Refill = NameRefills.load(std::memory_order_acquire);
    if (!PollNamesTaken || Refill != PollNamesRefill) {
        std::lock_guard<std::mutex> Guard(Lock);
        PollNames.clear();
        for (std::size_t I = 0; I < SiloNames.Count(); ++I)
            PollNames.push_back(SiloNames[I]);
        // Read under the lock: a refill after the look above is the one copied.
        PollNamesRefill = NameRefills.load(std::memory_order_relaxed);
        PollNamesTaken = true;
    }
    if (Tank < 0 || static_cast<std::size_t>(Tank) >= PollNames.size())
        return nullptr;
    return &PollNames[static_cast<std::size_t>(Tank)];
}

int THostQueryView::TankIndex(const std::string& Name)
{
    // A negative result means an unknown name, which SetAlignmentSilos turns into EUnknownSilo.
    std::lock_guard<std::mutex> Guard(Lock);
    return SiloNames.IndexOf(Name);
}

} // namespace Korvane
