// An answer of another shape than HostQueryIds.h gives throws, as the host's own variant
// conversions would.
#include "storage/HostQueryView.h"

#include <cstddef>

#include "korvane/HostQueryIds.h"

namespace Korvane {

// Only references are kept, so the query, names and mutex must outlive the view.
THostQueryView::THostQueryView(const THostQuery& HostQuery, const TStringList& Names, std::mutex& NamesLock)
    : Query(HostQuery), SiloNames(Names), Lock(NamesLock)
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

bool THostQueryView::TankName(int32_t Tank, std::string& Name)
{
    // One lock spans the range check and the copy, so a refill cannot invalidate the index between
    // them. On false, Name stays untouched.
    std::lock_guard<std::mutex> Guard(Lock);
    if (Tank < 0 || static_cast<std::size_t>(Tank) >= SiloNames.Count())
        return false;
    Name = SiloNames[static_cast<std::size_t>(Tank)];
    return true;
}

int THostQueryView::TankIndex(const std::string& Name)
{
    // A negative result means an unknown name, which SetAlignmentSilos turns into EUnknownSilo.
    std::lock_guard<std::mutex> Guard(Lock);
    return SiloNames.IndexOf(Name);
}

} // namespace Korvane
