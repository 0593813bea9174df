/*
 * Turns operator actions into fixed sequences of calls on the station's tank farm, panel, output
 * and aggregate switch. Dispensing marks the tanks, requests the post's aggregate, sets the farm's
 * phase to 1 for the second phase and back to 0 at the end. A receipt is set up in the farm before
 * its two units are requested. No state is kept here, so a start and its matching end must be
 * given the same post and tanks.
 */
#include "HostActions.h"

namespace Korvane::Station::HostActions {

bool RequestDispensing(TStationHost& Host, int Post, const std::vector<int>& Tanks)
{
    // The OR keeps bits already set: a state of 8 becomes 9.
    for (int Tank : Tanks)
        Host.Farm().SetState(Tank, static_cast<uint8_t>(Host.Farm().State(Tank) | 1));
    return Host.SwitchAggregateOn(Post, 0, 0);
}

void SecondPhase(TStationHost& Host, int Post)
{
    Host.Farm().SetDispensePhase(Post - 1, 1);
    Host.Output().Note("host", "dispensing post " + std::to_string(Post) + ": second phase (full weighing)");
}

bool EndDispensing(TStationHost& Host, int Post, const std::vector<int>& Tanks)
{
    const bool Result = Host.SwitchAggregateOff(Post, 0, 0);
    for (int Tank : Tanks)
        Host.Farm().SetState(Tank, 0);
    Host.Farm().SetDispensePhase(Post - 1, 0);
    return Result;
}

bool StartReceipt(TStationHost& Host, int Post, int Tank, double Amount)
{
    TTankFarm& Farm = Host.Farm();
    Farm.SetState(Tank, static_cast<uint8_t>(Farm.State(Tank) | 8));
    Farm.ConnectTanker(Amount);
    Farm.OpenReceipt(Post, [&Out = Host.Output()](const std::string& Line) { Out.Note("host", Line); });
    Host.Output().Note("host", "receipt opened at receiving post " + std::to_string(Post));
    // With units 1 and 3 the mask is 1 | 4 = 5.
    Host.Panel().SetReceiptFlow(static_cast<uint8_t>(1u << (ReceiptCompressor - 1) | 1u << (ReceiptPump - 1)), 10);
    // Both answers are stored before they are combined, so a refused compressor does not
    // short-circuit the request for the pump.
    const bool Compressor = Host.SwitchAggregateOn(0, Post, ReceiptCompressor);
    const bool Pump = Host.SwitchAggregateOn(0, Post, ReceiptPump);
    return Compressor && Pump;
}

std::vector<uint8_t> EndReceipt(TStationHost& Host, int Post, int Tank)
{
    TTankFarm& Farm = Host.Farm();
    Host.SwitchAggregateOff(0, Post, ReceiptCompressor);
    Host.SwitchAggregateOff(0, Post, ReceiptPump);
    Farm.SetState(Tank, 0);
    Farm.ConnectTanker(0);
    std::vector<uint8_t> Codes;
    // The codes are taken while the receipt is still open; without an open receipt the result is
    // empty and nothing is noted.
    if (Farm.ReceiptOpen(Post)) {
        Codes = Farm.ReceiptCodes(Post);
        Farm.CloseReceipt(Post);
        Host.Output().Note("host", "receipt closed at receiving post " + std::to_string(Post));
    }
    return Codes;
}

bool ReceiptOpen(TStationHost& Host, int Post)
{
    return Host.Farm().ReceiptOpen(Post);
}

int GasSignal(const TStationConfig& Config)
{
    // Zero entries are skipped, so {0, 0, 7} gives 7.
    for (int Signal : Config.Scheme.AlarmClose)
        if (Signal != 0)
            return Signal;
    return 0;
}

void SetGas(TStationHost& Host, bool Detected)
{
    Host.Panel().SetAlarm(Host.Config().GasAlarm, Detected);
    if (const int Signal = GasSignal(Host.Config()); Signal != 0)
        Host.Panel().SetSignal(Signal, Detected);
}

} // namespace Korvane::Station::HostActions
