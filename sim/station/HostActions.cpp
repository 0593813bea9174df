/*
 * Plays the host's and the operator's part in dispensing, receipt and a gas alarm. Dispensing and
 * receipt work on the tank farm's states together with calls into the host, and the order of the
 * two matters: tanks are marked before the aggregate is asked for, and cleared after it is
 * switched off. A receipt runs through OpenReceipt, StartReceipt and EndReceipt, which ends in
 * CloseReceipt.
 */
#include "HostActions.h"

#include "korvane/RxSwitch.h"

namespace Korvane::Station::HostActions {

bool RequestDispensing(TStationHost& Host, int Post, const std::vector<int>& Tanks)
{
    // Only bit 0 is added, so a tank in state 8 becomes 9 and keeps its receipt mark.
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

void OpenReceipt(TStationHost& Host, int Post, int Tank, double Amount)
{
    TTankFarm& Farm = Host.Farm();
    Farm.SetState(Tank, static_cast<uint8_t>(Farm.State(Tank) | 8));
    Farm.ConnectTanker(Amount);
    Farm.OpenReceipt(Post, [&Out = Host.Output()](const std::string& Line) { Out.Note("host", Line); });
    Host.Output().Note("host", "receipt opened at receiving post " + std::to_string(Post));
}

std::string StartReceipt(TStationHost& Host, int Post)
{
    const auto P = static_cast<uint8_t>(Post);
    // A text from event 0 is a refusal: it is returned as it is, and neither the flow nor event 1
    // follows.
    if (std::string Refusal = Host.ReceiptEvent(P, 0); !Refusal.empty())
        return Refusal;
    // The units the operator chose in the frame are the ones that push the receipt.
    uint8_t Units = 0;
    if (const TWinControl* Frame = Host.ReceiptFrame()) {
        const char* const Switches[] = {"Compressor1", "Compressor2", "Nasos1", "Nasos2"};
        // Unit N sets bit N - 1: Compressor1 and Nasos1 switched on give 1 | 4 = 5. Without a
        // frame the mask stays 0.
        for (int Unit = 1; Unit <= 4; ++Unit)
            if (const auto* Switch = dynamic_cast<const TRxSwitch*>(Frame->FindComponent(Switches[Unit - 1]));
                Switch != nullptr && Switch->StateOn())
                Units = static_cast<uint8_t>(Units | 1u << (Unit - 1));
    }
    Host.Panel().SetReceiptFlow(Units, 10);
    return Host.ReceiptEvent(P, 1);
}

std::vector<uint8_t> EndReceipt(TStationHost& Host, int Post, int Tank)
{
    Host.ReceiptEvent(static_cast<uint8_t>(Post), 2);
    return CloseReceipt(Host, Post, Tank);
}

// The codes are read before the receipt is closed; if none is open, the list comes back empty.
std::vector<uint8_t> CloseReceipt(TStationHost& Host, int Post, int Tank)
{
    TTankFarm& Farm = Host.Farm();
    Farm.SetState(Tank, 0);
    Farm.ConnectTanker(0);
    std::vector<uint8_t> Codes;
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

// Zero entries are skipped as unused places; 0 is returned when no signal is named.
int GasSignal(const TStationConfig& Config)
{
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
