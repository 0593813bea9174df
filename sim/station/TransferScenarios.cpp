// The two transfers: a dispensing into a tanker at post 1 and a receipt from a tanker at
// the receiving post.
#include <cmath>
#include <cstdio>

#include "HostActions.h"
#include "Scenarios.h"
#include "platform/ObjectHandles.h"

namespace Korvane::Station {

namespace {

using namespace std::chrono_literals;
using namespace Steps;

constexpr uint8_t ValveMaskCode = PanelCommand::ValveMask;
constexpr uint8_t AggregateMaskCode = PanelCommand::AggregateMask;

std::string Amount(double Value)
{
    char Buffer[32];
    std::snprintf(Buffer, sizeof Buffer, "%.1f", Value);
    return Buffer;
}

bool Has(uint8_t Mask, int Unit)
{
    return (Mask >> (Unit - 1) & 1) != 0;
}

// What the receipt frame would find: the list behind HostQuery 83 with a receipt object
// under the post's decimal text.
bool ReceiptAt(TTankFarm& Farm, int Post)
{
    const auto* List = dynamic_cast<const TReceiptList*>(ObjectHandles::Find(Farm.Answer(83, 0).AsInteger()));
    if (List == nullptr)
        return false;
    const int Index = List->IndexOf(std::to_string(Post));
    return Index >= 0 && dynamic_cast<const TReceiptObject*>(List->Object(static_cast<std::size_t>(Index))) != nullptr;
}

std::string CodesText(const std::vector<uint8_t>& Codes)
{
    std::string Text;
    for (uint8_t Code : Codes)
        Text += (Text.empty() ? "" : " ") + std::to_string(Code);
    return Text.empty() ? "none" : Text;
}

} // namespace

void DispenseStory(TScenarioRun& Run)
{
    const TStationConfig& Config = Run.Config;
    TTankFarm& Farm = Run.Host.Farm();
    const int Post = 1;
    const int Tank = Config.DispenseTank;
    const int Unit = PostUnit(Config, Post);
    const std::size_t Log = Run.LogMark();

    if (!StartWorking(Run))
        return;
    const uint64_t Mark = Run.WriteMark();
    const uint64_t OpenBefore = Run.Host.Snapshot().ValveOpen;
    Run.ResetMostOpening();
    if (!OpenDispensing(Run, Post))
        return;
    Run.Expect(Run.Host.Snapshot().AggregateCommand == 0, "no aggregate is told to run before START");

    const double LevelBefore = Farm.Level(Tank);
    if (!StartDispensePump(Run, Post))
        return;
    const auto& UnitValves = Config.Scheme.AggregateClapan[static_cast<std::size_t>(Unit - 1)];
    const Sim::TShieldSnapshot Running = Run.Host.Snapshot();
    Run.Expect(ValveOpen(Running, UnitValves[0]) && ValveOpen(Running, UnitValves[1]),
               "the valves of " + UnitName(Unit) + " (" + std::to_string(UnitValves[0]) + ", " +
                   std::to_string(UnitValves[1]) + ") are open");
    const std::vector<Sim::TShieldWrite> ValveWrites = Run.Writes(Mark, ValveMaskCode);
    const std::vector<int> Sequence = OpeningSequence(ValveWrites, OpenBefore);
    std::string Order;
    for (int Valve : Sequence)
        Order += (Order.empty() ? "" : ", ") + std::to_string(Valve);
    Run.Expect(Run.MostOpening() == 1, "the valves opened one at a time: " + Order);
    Run.Expect(InPriorityOrder(Config, Sequence), "in the scheme's opening order");

    // The unit may start only once no valve is being opened.
    const std::vector<Sim::TShieldWrite> AggregateWrites = Run.Writes(Mark, AggregateMaskCode);
    const Sim::TShieldWrite* PumpOn = nullptr;
    for (const Sim::TShieldWrite& W : AggregateWrites)
        if (PumpOn == nullptr && W.Bytes.size() == 1 && Has(W.Bytes[0], Unit))
            PumpOn = &W;
    if (Run.Expect(PumpOn != nullptr && !ValveWrites.empty(), "an aggregate mask switched " + UnitName(Unit) + " on")) {
        const Sim::TShieldWrite* LastValve = nullptr;
        for (const Sim::TShieldWrite& W : ValveWrites)
            if (W.Sequence < PumpOn->Sequence)
                LastValve = &W;
        Run.Expect(LastValve != nullptr && PumpOn->Time - LastValve->Time >= 2s,
                   "only after the last valve had travelled open");
    }

    Run.Step("pumping for 12 s");
    Run.Pass(12s);
    const double LevelPumped = Farm.Level(Tank);
    Run.Out.Note("station", Farm.Name(Tank) + ": " + Amount(LevelBefore) + " -> " + Amount(LevelPumped) + " cm");
    Run.Expect(LevelPumped < LevelBefore - 0.5 * Config.DispenseRate * 12, "the level of " + Farm.Name(Tank) + " falls");
    for (int Other = 0; Other < Farm.TankCount(); ++Other)
        if (Other != Tank)
            Run.Expect(Farm.Level(Other) == Config.Tanks[static_cast<std::size_t>(Other)].Level,
                       "the level of " + Farm.Name(Other) + " stays");

    Run.Step("the operator presses STOP at the dispensing post");
    const std::size_t StopLog = Run.LogMark();
    Run.Host.Panel().Press(Sim::ShieldSignal::DispenseStop);
    if (!Run.WaitFor(UnitName(Unit) + " stops", [&] { return !UnitRunning(Run.Host.Snapshot(), Unit); }, 10s))
        return;
    Run.Expect(Run.CountLog(StopLog, 1, "Нажат СТОП на посту ВЫДАЧИ") >= 1, "the host log has \"Нажат СТОП на посту ВЫДАЧИ\"");
    const double LevelStopped = Farm.Level(Tank);
    Run.Pass(3s);
    Run.Expect(std::abs(Farm.Level(Tank) - LevelStopped) < 1e-9, "the level stays once the pump has stopped");

    Run.Step("the host shows the frame again for the full weighing (second phase)");
    HostActions::SecondPhase(Run.Host, Post);
    if (!CloseDispensing(Run, Post))
        return;
    Run.Expect(Run.CountLogLevel(Log, 3) == 0, "no fault was reported to the host");
    Run.Out.Note("station", "dispensed at post 1: " + Amount(Farm.Dispensed(Post - 1)) + " cm of " + Farm.Name(Tank));
}

void ReceiptStory(TScenarioRun& Run)
{
    const TStationConfig& Config = Run.Config;
    TTankFarm& Farm = Run.Host.Farm();
    const int Tank = Config.ReceiptTank;
    constexpr int ReceiptPost = 0;
    constexpr int Compressor = HostActions::ReceiptCompressor;
    constexpr int Pump = HostActions::ReceiptPump;
    const std::size_t Log = Run.LogMark();

    if (!StartWorking(Run))
        return;
    Run.Step("a tanker is connected at receiving post 0; the host lets " + Farm.Name(Tank) +
             " take it and asks for compressor 1 and pump 1");
    Run.Expect(HostActions::StartReceipt(Run.Host, ReceiptPost, Tank, Config.Tanker), "SwitchAggregateOn answers true");
    Run.Expect(ReceiptAt(Farm, ReceiptPost), "HostQuery 83 leads to the open receipt of receiving post 0");
    const int Vapour = TankValve(Config, Tank, 0);
    const int Liquid = TankValve(Config, Tank, 2);
    if (!Run.WaitFor("the tank's vapour (" + std::to_string(Vapour) + ") and receiving (" + std::to_string(Liquid) +
                         ") valves are open and every valve rests",
                     [&] {
                         const Sim::TShieldSnapshot Panel = Run.Host.Snapshot();
                         return ValveOpen(Panel, Vapour) && ValveOpen(Panel, Liquid) && ValvesSettled(Panel);
                     },
                     40s))
        return;

    Run.Step("the driver presses START at the receiving post");
    const std::size_t StartLog = Run.LogMark();
    Run.ResetMostOpening();
    Run.Host.Panel().Press(Sim::ShieldSignal::ReceiptStart);
    if (!Run.WaitFor("compressor 1 and pump 1 run",
                     [&] {
                         const Sim::TShieldSnapshot Panel = Run.Host.Snapshot();
                         return UnitRunning(Panel, Compressor) && UnitRunning(Panel, Pump);
                     },
                     40s))
        return;
    Run.Expect(Run.CountLog(StartLog, 1, "Нажат ПУСК на посту ПРИЕМА") >= 2,
               "the host log has \"Нажат ПУСК на посту ПРИЕМА\" for both units");
    Run.Expect(Run.MostOpening() == 1, "the four aggregate valves opened one at a time");

    const double LevelBefore = Farm.Level(Tank);
    const uint32_t CounterBefore = Run.Host.ReceiptCounter();
    Run.Step("draining for 15 s");
    Run.Pass(15s);
    const double LevelDrained = Farm.Level(Tank);
    Run.Out.Note("station", Farm.Name(Tank) + ": " + Amount(LevelBefore) + " -> " + Amount(LevelDrained) +
                                " cm, the tanker holds " + Amount(Farm.TankerRemaining()) + " cm more");
    Run.Expect(LevelDrained > LevelBefore + 0.5 * Config.ReceiptRate * 15, "the level of " + Farm.Name(Tank) + " rises");
    Run.Expect(Run.Host.ReceiptCounter() > CounterBefore,
               "the plug-in's receipt counter advances (" + std::to_string(CounterBefore) + " -> " +
                   std::to_string(Run.Host.ReceiptCounter()) + ")");

    Run.Step("the driver presses STOP at the receiving post");
    const std::size_t StopLog = Run.LogMark();
    Run.Host.Panel().Press(Sim::ShieldSignal::ReceiptStop);
    if (!Run.WaitFor("compressor 1 and pump 1 stop",
                     [&] {
                         const Sim::TShieldSnapshot Panel = Run.Host.Snapshot();
                         return !UnitRunning(Panel, Compressor) && !UnitRunning(Panel, Pump);
                     },
                     10s))
        return;
    Run.Expect(Run.CountLog(StopLog, 1, "Нажат СТОП на посту ПРИЕМА") >= 2,
               "the host log has \"Нажат СТОП на посту ПРИЕМА\" for both units");

    Run.Step("the receipt is over: the host withdraws both requests and disconnects the tanker");
    Run.Out.Note("host", "codes received: " + CodesText(HostActions::EndReceipt(Run.Host, ReceiptPost, Tank)));
    Run.Expect(!ReceiptAt(Farm, ReceiptPost), "the receipt list holds no receipt for receiving post 0 any more");
    if (!Run.WaitFor("every valve is closed",
                     [&] {
                         const Sim::TShieldSnapshot Panel = Run.Host.Snapshot();
                         return Panel.ValveOpen == 0 && Panel.ValveMoving == 0;
                     },
                     30s))
        return;
    Run.Expect(Run.CountLogLevel(Log, 3) == 0, "no fault was reported to the host");
    Run.Out.Note("station", "received at post 0: " + Amount(Farm.Received()) + " cm into " + Farm.Name(Tank));
}

} // namespace Korvane::Station
