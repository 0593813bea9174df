// Construction of the storage control and the state it shares with the dispensing frame.
// The scheme reading is in ValveScheme.cpp, the host's requests in AggregateRequests.cpp,
// the masks in ValveMasks.cpp, the post buttons in PostButtons.cpp and the cycle in
// ControlCycle.cpp.
#include "storage/StorageControl.h"

namespace Korvane {

EUnknownSilo::EUnknownSilo(const std::string& Name) : std::runtime_error("no tank named '" + Name + "'") {}

// The tank lists and the tables start empty by their initialisers.
TStorageControl::TStorageControl(TRequestWords& Requests, const TSignalView& SignalView,
                                 const std::atomic<uint64_t>& ValveMask, THostView& HostView,
                                 TStorageWriter& MaskWriter, TTrkNotifier& Notifier)
    : AggregateRequests(Requests), PanelValveMask(ValveMask), Signals(SignalView), Host(HostView),
      Writer(MaskWriter), Trk(Notifier)
{
    MinArmed.fill(true);
    MaxArmed.fill(true);
}

void TStorageControl::SetDispenseSilos(uint8_t Post, const std::vector<std::string>& Names)
{
    if (Post > 1)
        return;
    TStringList& Target = Post == 0 ? DispenseSilos1 : DispenseSilos2;
    std::lock_guard<std::mutex> Guard(DispenseLock);
    Target.Clear();
    for (const std::string& Name : Names)
        Target.Add(Name);
    DispenseSiloChanges[Post].fetch_add(1, std::memory_order_release);
}

const TStringList& TStorageControl::DispenseSilosNow(uint8_t Post)
{
    // Every tank of every cycle asks while a post dispenses; the copy is taken again only
    // after a change, so a cycle takes no lock and copies no name. A change between the
    // look and the copy is copied now and once more next time.
    const uint32_t Change = DispenseSiloChanges[Post].load(std::memory_order_acquire);
    if (!PollDispenseTaken[Post] || Change != PollDispenseChange[Post]) {
        CopyDispenseSilos(Post, PollDispenseSilos[Post]);
        PollDispenseChange[Post] = Change;
        PollDispenseTaken[Post] = true;
    }
    return PollDispenseSilos[Post];
}

void TStorageControl::CopyDispenseSilos(uint8_t Post, TStringList& Names) const
{
    Names.Clear();
    if (Post > 1)
        return;
    const TStringList& Source = Post == 0 ? DispenseSilos1 : DispenseSilos2;
    std::lock_guard<std::mutex> Guard(DispenseLock);
    for (std::size_t I = 0; I < Source.Count(); ++I)
        Names.Add(Source[I]);
}

void TStorageControl::SetVapourSilo(uint8_t Compressor, uint8_t Silo)
{
    if (Compressor == 1)
        VapourSilo1.store(Silo);
    else if (Compressor == 2)
        VapourSilo2.store(Silo);
}

} // namespace Korvane
