// The wanted valve and aggregate masks, rebuilt once per control cycle from the scheme,
// the host's tank data and the requests, and the choice of the next valve to open.
//
// The host is asked in a fixed order on every cycle: the tank count, then per tank its
// state, limits and level, then the count again and every tank's state (ids 79; 90, 76
// and 99; 79 and 90). Tanks past the scheme's 32 are asked the same way, so the host sees
// the same calls whatever its tank count, but they have no scheme row: they add no valve
// and give no limit message.
#include <cstddef>
#include <stdexcept>
#include <string>

#include "host/HostCallbacks.h"
#include "journal/Logger.h"
#include "platform/TextNumbers.h"
#include "storage/StorageControl.h"

namespace Korvane {

namespace {


constexpr uint8_t LastStateBit = 3;
static_assert(std::size_t{1} << LastStateBit == TStorageControl::AggregateStateCount);

constexpr uint8_t CompareWithMaximum = 1;
constexpr uint8_t CompareWithMinimum = 2;
constexpr uint32_t DispensingBits = 0xFFFF;
constexpr std::size_t DispensingPosts = 16;

constexpr double DefaultMinimum = 10;
constexpr double DefaultMaximum = 300;
constexpr double DefaultLevel = 100;

// The host named fewer tanks than it now counts.
class EUnnamedSilo : public std::runtime_error {
public:
    explicit EUnnamedSilo(int32_t Silo)
        : std::runtime_error("Резервуар " + std::to_string(Silo) + " не назван приложением")
    {
    }
};

// Valve numbers outside 1..64 name no valve and add nothing.
void AddValve(uint64_t& Mask, int32_t Valve)
{
    if (Valve >= 1 && Valve <= static_cast<int32_t>(TStorageControl::ValveCount))
        Mask |= uint64_t{1} << (Valve - 1);
}

} // namespace

uint8_t TStorageControl::AggregateStateIndex() const
{
    uint8_t Index = 0;
    for (std::size_t Unit = 0; Unit < UnitCount; ++Unit) {
        if (AggregateRequests[Unit].load() == 0)
            continue;
        // Bit numbers past 3 would lead outside the maps' eight aggregate states.
        const uint8_t Bit = MapNasosStateForSilo[Unit];
        if (Bit >= 1 && Bit <= LastStateBit)
            Index = static_cast<uint8_t>(Index | (1u << (Bit - 1)));
    }
    return Index;
}

// A host whose tank table or level cannot be had must not close the tank: it is taken
// to sit comfortably between its limits.
TStorageControl::TSiloLimits TStorageControl::ReadSiloLimits(int32_t Silo)
{
    try {
        const THostView::TLimits Given = Host.TankLimits(Silo);
        TSiloLimits Limits{};
        Limits.Minimum = Given.Minimum;
        Limits.Maximum = Given.Maximum;
        Limits.Level = Host.TankLevel(Silo);
        return Limits;
    } catch (...) {
        WriteJournal(2, "Ошибка при запросе данных по состоянию ГСМ в резервуаре " + std::to_string(Silo));
        return {DefaultMinimum, DefaultMaximum, DefaultLevel};
    }
}

uint64_t TStorageControl::SiloValveMask(int32_t Silo)
{
    uint8_t State = static_cast<uint8_t>(Host.TankState(Silo));

    const std::string* Named = Host.TankName(Silo);
    if (Named == nullptr)
        throw EUnnamedSilo(Silo);
    const std::string& Name = *Named;

    // A tank a dispensing post draws from is watched against its minimum.
    uint32_t Requests = 0;
    for (const auto& Word : AggregateRequests)
        Requests |= Word.load();
    for (uint8_t Post = 0; Post < 2; ++Post)
        if ((Requests & (1u << Post)) != 0 && DispenseSilosNow(Post).IndexOf(Name) >= 0)
            State = static_cast<uint8_t>(State | CompareWithMinimum);

    const TSiloLimits Limits = ReadSiloLimits(Silo);
    if (static_cast<std::size_t>(Silo) >= SiloCount)
        return 0;
    const std::size_t T = static_cast<std::size_t>(Silo);

    const bool MinReached = Limits.Level <= Limits.Minimum && (State & CompareWithMinimum) != 0;
    const bool MaxReached = Limits.Level >= Limits.Maximum && (State & CompareWithMaximum) != 0;
    if (!MinReached) {
        MinArmed[T] = true;
    } else if (MinArmed[T]) {
        MinArmed[T] = false;
        HostLog(1, "Достигнут минимум в резервуаре " + Name + ". Резервуар закрыт");
    }
    if (!MaxReached) {
        MaxArmed[T] = true;
    } else if (MaxArmed[T]) {
        MaxArmed[T] = false;
        HostLog(1, "Достигнут максимум в резервуаре " + Name + ". Резервуар закрыт");
    }

    uint64_t Mask = 0;
    if (!MinReached && !MaxReached) {
        const uint8_t Aggregates = AggregateStateIndex();
        for (std::size_t K = 0; K < SiloClapan[T].size(); ++K)
            if (MapState[State][Aggregates][K])
                AddValve(Mask, SiloClapan[T][K]);
    }

    // The running compressor draws vapour from its tank whatever the tank's levels.
    const uint8_t Own = static_cast<uint8_t>(T + 1);
    if ((VapourSilo1.load() == Own && AggregateRequests[0].load() != 0) ||
        (VapourSilo2.load() == Own && AggregateRequests[1].load() != 0))
        AddValve(Mask, SiloClapan[T][0]);
    return Mask;
}

// The host is asked for its count again, as it expects, but the tanks are those the update
// walked: a count that grew meanwhile (or a wrong-shaped one read as two thousand million)
// must not take the poll over tanks nobody named.
uint64_t TStorageControl::ControlValveMask(int32_t Tanks)
{
    Host.TankCount();
    // The host's own states only: the mark of a dispensing post is not part of them.
    uint8_t Combined = 0;
    for (int32_t T = 0; T < Tanks; ++T)
        Combined = static_cast<uint8_t>(Combined | static_cast<uint8_t>(Host.TankState(T)));

    const uint8_t Aggregates = AggregateStateIndex();
    uint64_t Mask = 0;
    for (std::size_t K = 0; K < ControlValveCount; ++K)
        if (MapStateControlClapan[Combined][Aggregates][K])
            AddValve(Mask, ControlClapan[K]);
    return Mask;
}

uint64_t TStorageControl::TrkValveMask() const
{
    uint32_t Requests = 0;
    for (const auto& Word : AggregateRequests)
        Requests |= Word.load();
    uint64_t Mask = 0;
    for (std::size_t Post = 0; Post < DispensingPosts; ++Post)
        if ((Requests & DispensingBits & (uint32_t{1} << Post)) != 0)
            AddValve(Mask, TRK[Post]);
    return Mask;
}

uint64_t TStorageControl::AggregateValveMask(std::size_t Row) const
{
    uint64_t Mask = 0;
    if (Row >= AggregateRows)
        return Mask;
    for (int32_t Valve : AggregateClapan[Row])
        AddValve(Mask, Valve);
    return Mask;
}

void TStorageControl::UpdateMasks()
{
    uint64_t Mask = 0;
    const int32_t Tanks = Host.TankCount();
    for (int32_t T = 0; T < Tanks; ++T)
        Mask |= SiloValveMask(T);
    Mask |= ControlValveMask(Tanks);
    Mask |= TrkValveMask();
    Mask |= StartedValves;
    Mask |= AlignmentValves.load();
    WantedValves = Mask;
    if (Mask != BuiltValves) {
        BuiltValves = Mask;
        WriteJournal(1, "Создана маска клапанов: " + UpperHex(Mask, 16));
    }

    // Only an accepted START switches an aggregate on; here they can only stop.
    uint8_t Aggregates = CommandedAggregates;
    for (std::size_t Unit = 0; Unit < UnitCount; ++Unit)
        if (AggregateRequests[Unit].load() == 0)
            Aggregates = static_cast<uint8_t>(Aggregates & ~(1u << Unit));
    if (Aggregates != CommandedAggregates)
        WriteJournal(1, "Обновлена маска агрегатов: " + UpperHex(Aggregates, 2));
    CommandedAggregates = Aggregates;
}

uint8_t TStorageControl::NextValveToOpen()
{
    const uint64_t Missing = WantedValves & ~PanelValveMask.load();
    for (uint8_t Valve : ClapanPriority) {
        if (Valve >= 1 && Valve <= ValveCount && (Missing >> (Valve - 1) & 1) != 0) {
            WriteJournal(1, "Открыть клапан: " + std::to_string(Valve));
            return Valve;
        }
    }
    return NoValve;
}

} // namespace Korvane
