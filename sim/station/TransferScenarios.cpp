// The two transfers: a dispensing into a tanker at post 1 and a receipt from a tanker at
// the receiving post.
#include <cmath>
#include <cstdio>

#include "HostActions.h"
#include "ReceiptDesk.h"
#include "Scenarios.h"
#include "korvane/RxSwitch.h"
#include "korvane/StdControls.h"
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

// Units count from 1 and bits from 0: for unit 3 and mask 4, 4 >> 2 is 1, so the unit is on.
bool Has(uint8_t Mask, int Unit)
{
    return (Mask >> (Unit - 1) & 1) != 0;
}

// What the receipt frame would find: the list behind HostQuery 83 with a receipt object
// under the post's decimal text.
bool ReceiptAt(TTankFarm& Farm, int Post)
{
    // The host answers with a number that stands for an object handle. The cast turns both an
    // unknown handle and an object of another class into null, and either one means there is no
    // receipt to find.
    const auto* List = dynamic_cast<const TReceiptList*>(ObjectHandles::Find(Farm.Answer(83, 0).AsInteger()));
    if (List == nullptr)
        return false;
    const int Index = List->IndexOf(std::to_string(Post));
    return Index >= 0 && dynamic_cast<const TReceiptObject*>(List->Object(static_cast<std::size_t>(Index))) != nullptr;
}

// Joins the codes with spaces in the order received, so {3, 0} reads "3 0"; an empty list reads
// "none" to keep the printed line meaningful.
std::string CodesText(const std::vector<uint8_t>& Codes)
{
    std::string Text;
    for (uint8_t Code : Codes)
        Text += (Text.empty() ? "" : " ") + std::to_string(Code);
    return Text.empty() ? "none" : Text;
}

// The operator in the dispensing frame of post index 0, through the host's controls.
class TFrameOperator {
public:
    // Keeps only a reference to the run, which must outlive this object.
    explicit TFrameOperator(TScenarioRun& ScenarioRun) : Run(ScenarioRun) {}

    template <class T>
    T* Find(const std::string& Name) const
    {
        // Looks the control up again at each call instead of keeping pointers. The result is null
        // when the name is absent or the control is of another class than T.
        return dynamic_cast<T*>(Run.Host.DispenseControl(0, Name));
    }
    // Whether every control the story uses is there.
    bool Complete() const
    {
        // Looks and the two phases use what Find returns mostly without a null check, so this has
        // to pass before they run. A control that the story starts to use belongs in this list
        // too.
        for (const char* Name : {"SiloListEdit", "AddSiloBtn", "SiloSelect", "BeforeMassa", "AfterMassa",
                                 "BeforeMassaBtn", "AfterMassaBtn", "PFSilo"})
            if (Find<TControl>(Name) == nullptr)
                return false;
        for (const char* Name : Switches)
            if (Find<TRxSwitch>(Name) == nullptr)
                return false;
        return true;
    }
    void Does(const std::string& What) { Run.Out.Note("operator", What); }
    // What the frame shows him.
    void Looks()
    {
        // Reads the frame's controls only and changes nothing, so it can be called between any two
        // steps once Complete has passed.
        std::string Tanks;
        for (const std::string& Line : Find<TMemo>("SiloListEdit")->Lines())
            Tanks += (Tanks.empty() ? "" : ", ") + Line;
        std::string On;
        for (const char* Name : Switches)
            if (Find<TRxSwitch>(Name)->StateOn())
                On += (On.empty() ? "" : ", ") + std::string(Name);
        const auto Offered = [&](const char* Button) { return Find<TButton>(Button)->Enabled() ? "offered" : "not offered"; };
        Run.Out.Note("operator", "sees: tanks [" + Tanks + "], \"" + Find<TButton>("AddSiloBtn")->Caption() + "\" " +
                                     (Find<TButton>("AddSiloBtn")->Enabled() ? "enabled" : "disabled") +
                                     "; empty weight \"" + Find<TEdit>("BeforeMassa")->Text() + "\" (weighing " +
                                     Offered("BeforeMassaBtn") + "), full weight \"" + Find<TEdit>("AfterMassa")->Text() +
                                     "\" (weighing " + Offered("AfterMassaBtn") + "); switched on: " +
                                     (On.empty() ? "none" : On));
    }
    // Maps a unit number from 1 to 4 to its switch, so unit 3 gives "Nasos1". Any other number
    // gives an empty name, and the caller checks the lookup that follows for null.
    static const char* SwitchOf(int Unit)
    {
        return Unit >= 1 && Unit <= 4 ? Switches[Unit - 1] : "";
    }

    // The order is the unit numbering: index 0 is unit 1, so the compressors are units 1 and 2 and
    // the pumps 3 and 4. SwitchOf depends on it.
    static constexpr const char* Switches[4] = {"Compressor1", "Compressor2", "Nasos1", "Nasos2"};

private:
    TScenarioRun& Run;
};

std::string Mass(long double Value)
{
    // The cast is needed because "%.0f" reads a double; passing a long double to it would be
    // undefined.
    char Buffer[32];
    std::snprintf(Buffer, sizeof Buffer, "%.0f", static_cast<double>(Value));
    return Buffer;
}

// The first phase through the frame: weighing, the tank, the aggregate, StartDispense.
bool PrepareDispensing(TScenarioRun& Run, int Tank, int Unit)
{
    TStationHost& Host = Run.Host;
    const std::string Name = Host.Farm().Name(Tank);
    const std::string Product = Run.Config.Tanks[static_cast<std::size_t>(Tank)].Product;
    TFrameOperator Operator(Run);

    Run.Step("a tanker for " + Product + " at dispensing post 1: the host shows its dispensing frame (first phase)");
    Host.ShowDispenseFrame(0, 0, Product);
    // Stops here if a control is absent, since the steps below dereference the controls straight
    // away.
    if (!Run.Expect(Host.DispenseFrameShown(0) && Operator.Complete(), "the dispensing frame of post 1 is shown"))
        return false;
    Operator.Looks();
    // StartDispense answers with an empty text on success and with a message otherwise. This early
    // confirmation is meant to be refused, and the frame has to stay up for the weighing that
    // follows.
    Run.Expect(Host.StartDispense(0, mrOk) == "Необходимо взвесить газовоз",
               "confirmed before the weighing, the frame answers \"Необходимо взвесить газовоз\"");
    Run.Expect(Host.DispenseFrameShown(0), "and stays shown");

    Run.Step("the operator weighs the empty tanker");
    Operator.Does("presses \"Взвесить\" under \"Масса пустого\"");
    Operator.Find<TButton>("BeforeMassaBtn")->Click();
    Operator.Looks();
    Run.Out.Note("host", "the dispensing window reads \"" + Host.WeightText() + "\"");
    Run.Expect(Host.WeightText() == "Пост 1 Вес1: 123", "the window's weight text is \"Пост 1 Вес1: 123\"");

    Run.Step("the operator chooses the tank " + Name);
    Operator.Does("presses \" Добавить резервуар\"");
    Operator.Find<TButton>("AddSiloBtn")->Click();
    auto* Select = Operator.Find<TComboBox>("SiloSelect");
    std::string Offered;
    for (const std::string& Item : Select->Items())
        Offered += (Offered.empty() ? "" : ", ") + Item;
    Operator.Does("is offered [" + Offered + "] and picks " + Name);
    // Picks by position, so the tank's name is first turned into its index in the offered list.
    // The check below then confirms that the pick reached the frame's tank list as its single
    // line.
    Select->PickItem(Select->IndexOfItem(Name));
    Run.Expect(Operator.Find<TMemo>("SiloListEdit")->Lines() == std::vector<std::string>{Name},
               "the frame's tank list holds " + Name);

    const char* Switch = TFrameOperator::SwitchOf(Unit);
    Run.Step("the operator chooses " + UnitName(Unit));
    auto* Chosen = Operator.Find<TRxSwitch>(Switch);
    // Expect hands back the condition it was given, so this both reports the failure and returns
    // false.
    if (Chosen == nullptr)
        return Run.Expect(false, "the frame has a switch for " + UnitName(Unit));
    // A click toggles the switch, so one that is already on must be left alone or the chosen unit
    // would be switched off.
    if (!Chosen->StateOn()) {
        Operator.Does(std::string("switches ") + Switch + " on");
        Chosen->Click();
    } else {
        Operator.Does(std::string("keeps ") + Switch + ", which is on");
    }
    // Units 1 and 2 are the compressors, and only for them does the operator choose a vapour-phase
    // tank; for a pump this step is skipped.
    if (Unit <= 2) {
        auto* Vapour = Operator.Find<TComboBox>("PFSilo");
        Operator.Does("picks " + (Vapour->ItemCount() > 0 ? Vapour->Item(0) : std::string("nothing")) +
                      " as the vapour-phase tank");
        Vapour->PickItem(0);
    }
    Operator.Looks();

    Run.Step("the host confirms the dispensing");
    // Counted before StartDispense so that the check afterwards can demand exactly one new notice,
    // not just a matching one left from earlier. Notices number the posts from 0, so post 1
    // appears there as 0.
    const std::size_t Notices = Host.Farm().StartNotices().size();
    if (!Run.Expect(Host.StartDispense(0, mrOk).empty(), "StartDispense takes the operator's choices"))
        return false;
    Run.Expect(!Host.DispenseFrameShown(0), "the frame hides");
    const std::vector<TStartNotice> Told = Host.Farm().StartNotices();
    Run.Expect(Told.size() == Notices + 1 && Told.back().Post == 0 && Told.back().Tank == Tank,
               "HostQuery 94 names " + Name + " as the tank post 1 starts from");
    return true;
}

// The second phase through the frame: the full weighing and StartDispense with result 4.
bool FinishDispensing(TScenarioRun& Run, int Tank)
{
    TStationHost& Host = Run.Host;
    const std::string Product = Run.Config.Tanks[static_cast<std::size_t>(Tank)].Product;
    TFrameOperator Operator(Run);

    Run.Step("the host shows the frame again for the full weighing (second phase)");
    // The phase is set before the frame is shown again, and the check below expects the frame to
    // come up with only the second weighing enabled.
    Host.Farm().SetDispensePhase(0, 1);
    Host.ShowDispenseFrame(0, 0, Product);
    if (!Run.Expect(Host.DispenseFrameShown(0), "the dispensing frame of post 1 is shown again"))
        return false;
    Operator.Looks();
    Run.Expect(!Operator.Find<TButton>("BeforeMassaBtn")->Enabled() && Operator.Find<TButton>("AfterMassaBtn")->Enabled(),
               "only the full weighing is offered");

    Run.Step("the operator weighs the full tanker");
    Operator.Does("presses \"Взвесить\" under \"Масса полного\"");
    Operator.Find<TButton>("AfterMassaBtn")->Click();
    Operator.Looks();

    Run.Step("the host finishes the dispensing with its window's result 4");
    if (!Run.Expect(Host.StartDispense(0, DispenseWindow::ResultFinish).empty(), "StartDispense finishes it"))
        return false;
    Run.Expect(!Host.DispenseFrameShown(0), "the frame hides");
    Run.Out.Note("host", "the dispensing window reads \"" + Host.WeightText() + "\", net mass " + Mass(Host.NetMass()));
    Run.Expect(Host.WeightText() == "Пост 1 Вес2: 321", "the window's weight text is \"Пост 1 Вес2: 321\"");
    // The full weight less the empty one: 321 - 123 = 198. These are whole numbers, so the exact
    // comparison holds.
    Run.Expect(Host.NetMass() == 198, "the net mass is 198");
    return true;
}

} // namespace

// Runs the dispensing from the first weighing to the closed post. A step that later ones depend on
// ends the story when it fails, while other failed checks are only reported and the story goes on.
// Post is 1 here, but the frame calls and Farm.Dispensed count posts from 0, hence the literal 0
// and Post - 1.
void DispenseStory(TScenarioRun& Run)
{
    const TStationConfig& Config = Run.Config;
    TTankFarm& Farm = Run.Host.Farm();
    const int Post = 1;
    const int Tank = Config.DispenseTank;
    const int Unit = PostUnit(Config, Post);
    // Marked before the station starts working, so the fault count at the end covers the whole
    // story.
    const std::size_t Log = Run.LogMark();

    if (!StartWorking(Run) || !PrepareDispensing(Run, Tank, Unit))
        return;
    // Both marks and the reset come before the first valve is told to open. Taken later, they
    // would miss the start of the opening sequence that is checked further down.
    const uint64_t Mark = Run.WriteMark();
    const uint64_t OpenBefore = Run.Host.Snapshot().ValveOpen;
    Run.ResetMostOpening();
    if (!OpenDispensing(Run, Post))
        return;
    Run.Expect(Run.Host.Snapshot().AggregateCommand == 0, "no aggregate is told to run before START");

    // Read before the pump is started, so whatever leaves the tank during the start counts towards
    // the fall checked later.
    const double LevelBefore = Farm.Level(Tank);
    if (!StartDispensePump(Run, Post))
        return;
    // The scheme's table is indexed from 0 and units count from 1, hence Unit - 1. Each unit has a
    // pair of valves, and both must be open while it runs.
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
    // Finds the first one-byte aggregate mask that has the unit's bit; the null test keeps later
    // masks from replacing it. The pointer refers into AggregateWrites, so that vector must stay
    // unchanged while it is used.
    const Sim::TShieldWrite* PumpOn = nullptr;
    for (const Sim::TShieldWrite& W : AggregateWrites)
        if (PumpOn == nullptr && W.Bytes.size() == 1 && Has(W.Bytes[0], Unit))
            PumpOn = &W;
    if (Run.Expect(PumpOn != nullptr && !ValveWrites.empty(), "an aggregate mask switched " + UnitName(Unit) + " on")) {
        // The last valve write numbered before the pump's: each match overwrites the one before,
        // which relies on the writes being listed in order. Valve writes made after the pump
        // started are passed over.
        const Sim::TShieldWrite* LastValve = nullptr;
        for (const Sim::TShieldWrite& W : ValveWrites)
            if (W.Sequence < PumpOn->Sequence)
                LastValve = &W;
        // The unit may come on no sooner than 2 s after that valve write: a valve written at 10.0
        // s allows a start from 12.0 s. With no earlier valve write the check fails before the
        // pointer is used.
        Run.Expect(LastValve != nullptr && PumpOn->Time - LastValve->Time >= 2s,
                   "only after the last valve had travelled open");
    }

    Run.Step("pumping for 12 s");
    Run.Pass(12s);
    const double LevelPumped = Farm.Level(Tank);
    Run.Out.Note("station", Farm.Name(Tank) + ": " + Amount(LevelBefore) + " -> " + Amount(LevelPumped) + " cm");
    // Asks for half of the expected fall, which leaves room for the pump's start. At a rate of 0.5
    // cm/s, 12 s would take 6 cm, and the check wants more than 3.
    Run.Expect(LevelPumped < LevelBefore - 0.5 * Config.DispenseRate * 12, "the level of " + Farm.Name(Tank) + " falls");
    // Compared exactly with the configured levels, so this holds only if nothing has moved the
    // other tanks since the station was set up.
    for (int Other = 0; Other < Farm.TankCount(); ++Other)
        if (Other != Tank)
            Run.Expect(Farm.Level(Other) == Config.Tanks[static_cast<std::size_t>(Other)].Level,
                       "the level of " + Farm.Name(Other) + " stays");

    Run.Step("the operator presses STOP at the dispensing post");
    // Marked just before the press so that only messages caused by this STOP are counted.
    const std::size_t StopLog = Run.LogMark();
    Run.Host.Panel().Press(Sim::ShieldSignal::DispenseStop);
    if (!Run.WaitFor(UnitName(Unit) + " stops", [&] { return !UnitRunning(Run.Host.Snapshot(), Unit); }, 10s))
        return;
    Run.Expect(Run.CountLog(StopLog, 1, "Нажат СТОП на посту ВЫДАЧИ") >= 1, "the host log has \"Нажат СТОП на посту ВЫДАЧИ\"");
    // Read only after the unit is seen to have stopped, since the level may still fall between the
    // press and the stop. The 1e-9 below allows for rounding alone.
    const double LevelStopped = Farm.Level(Tank);
    Run.Pass(3s);
    Run.Expect(std::abs(Farm.Level(Tank) - LevelStopped) < 1e-9, "the level stays once the pump has stopped");

    // The full weighing comes first; the closing is not attempted when it fails.
    if (!FinishDispensing(Run, Tank) || !CloseDispensing(Run, Post))
        return;
    Run.Expect(Run.CountLogLevel(Log, 3) == 0, "no fault was reported to the host");
    Run.Out.Note("station", "dispensed at post 1: " + Amount(Farm.Dispensed(Post - 1)) + " cm of " + Farm.Name(Tank));
}

// The receipt as the operator works it in the plug-in's receipt frame: the host chooses
// the tank and opens the receipt, the operator chooses the aggregates, the host starts the
// receipt through ReceiptEvent, the operator pauses and resumes, the host ends it.
void ReceiptStory(TScenarioRun& Run)
{
    const TStationConfig& Config = Run.Config;
    TTankFarm& Farm = Run.Host.Farm();
    const int Tank = Config.ReceiptTank;
    // Receiving posts count from 0, and the receipt list finds this one under the text "0".
    constexpr int ReceiptPost = 0;
    constexpr int Compressor = HostActions::ReceiptCompressor;
    constexpr int Pump = HostActions::ReceiptPump;
    const std::size_t Log = Run.LogMark();
    TReceiptDesk Desk(Run.Host);

    // Checked before anything else because the operator's part of the story works through this
    // frame.
    if (!Run.Expect(Desk.Frame() != nullptr, "the plug-in placed its receipt frame on the receipt window"))
        return;
    Run.Out.Note("frame", Desk.Shows());
    if (!StartWorking(Run))
        return;
    Run.Step("a tanker is connected at receiving post 0; the host lets " + Farm.Name(Tank) +
             " take it and opens the receipt");
    HostActions::OpenReceipt(Run.Host, ReceiptPost, Tank, Config.Tanker);
    Run.Expect(ReceiptAt(Farm, ReceiptPost), "HostQuery 83 leads to the open receipt of receiving post 0");
    // One bit per unit, with unit 1 in bit 0: units 1 and 3 would give 1 | 4 = 5.
    Run.Host.Panel().SetReceiptFlow(static_cast<uint8_t>(1u << (Compressor - 1) | 1u << (Pump - 1)), 10);

    Run.Step("the operator keeps compressor 1 and chooses pump 1 in the receipt frame");
    // Only the pump is clicked. Compressor 1 is expected to be on already, and a click would turn
    // it off. An empty answer means the frame raised no objection.
    Run.Expect(Desk.Click("Nasos1").empty(), "the switch takes the click");
    Run.Expect(Desk.SwitchedOn("Compressor1") && Desk.SwitchedOn("Nasos1") && !Desk.SwitchedOn("Compressor2") &&
                   !Desk.SwitchedOn("Nasos2"),
               "compressor 1 and pump 1 are chosen");

    Run.Step("the host checks the choice and starts the receipt");
    // The second argument selects the stage of the receipt: 0 checks the choice, 1 starts it, and
    // 2 ends it further down.
    Run.Expect(Desk.Event(ReceiptPost, 0).empty(), "the check passes");
    Run.Expect(Desk.Event(ReceiptPost, 1).empty(), "the start passes");
    const int Vapour = TankValve(Config, Tank, 0);
    const int Liquid = TankValve(Config, Tank, 2);
    // The three conditions are read from one snapshot, so they describe the same moment.
    // ValvesSettled also keeps the story from going on while some other valve is still moving. The
    // same test is used again after the pause.
    const auto ValvesReady = [&] {
        const Sim::TShieldSnapshot Panel = Run.Host.Snapshot();
        return ValveOpen(Panel, Vapour) && ValveOpen(Panel, Liquid) && ValvesSettled(Panel);
    };
    const std::string ValvesText = "the tank's vapour (" + std::to_string(Vapour) + ") and receiving (" +
                                   std::to_string(Liquid) + ") valves are open and every valve rests";
    if (!Run.WaitFor(ValvesText, ValvesReady, 40s))
        return;

    // BothRun and BothStopped are not opposites: with just one unit running both are false, so
    // each wait lasts until the second unit has followed.
    const auto BothRun = [&] {
        const Sim::TShieldSnapshot Panel = Run.Host.Snapshot();
        return UnitRunning(Panel, Compressor) && UnitRunning(Panel, Pump);
    };
    const auto BothStopped = [&] {
        const Sim::TShieldSnapshot Panel = Run.Host.Snapshot();
        return !UnitRunning(Panel, Compressor) && !UnitRunning(Panel, Pump);
    };
    Run.Step("the driver presses START at the receiving post");
    const std::size_t StartLog = Run.LogMark();
    // Cleared after the tank's valves have opened, so the figure checked below covers only the
    // valves that START opens.
    Run.ResetMostOpening();
    Run.Host.Panel().Press(Sim::ShieldSignal::ReceiptStart);
    if (!Run.WaitFor("compressor 1 and pump 1 run", BothRun, 40s))
        return;
    // One message is expected from each of the two units, hence at least 2.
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
    // Half of the expected rise is enough here too: at 0.4 cm/s, 15 s would bring 6 cm, and the
    // check wants more than 3.
    Run.Expect(LevelDrained > LevelBefore + 0.5 * Config.ReceiptRate * 15, "the level of " + Farm.Name(Tank) + " rises");
    Run.Expect(Run.Host.ReceiptCounter() > CounterBefore,
               "the plug-in's receipt counter advances (" + std::to_string(CounterBefore) + " -> " +
                   std::to_string(Run.Host.ReceiptCounter()) + ")");

    Run.Step("the operator pauses the draining in the receipt frame");
    // Taken before the pause so that exactly one new message, the reminder, can be required.
    const int MessagesBefore = Desk.MessagesSeen();
    Run.Expect(Desk.Click("StopBtn").empty(), "the pause passes");
    Run.Expect(Desk.MessagesSeen() == MessagesBefore + 1, "the frame reminds the operator to align the pressure");
    if (!Run.WaitFor("compressor 1 and pump 1 stop", BothStopped, 10s))
        return;
    // Read once both units have stopped. It also serves as the base for the check after the
    // resumption, which then proves new inflow and not the rise from before the pause.
    const double LevelPaused = Farm.Level(Tank);
    Run.Pass(3s);
    Run.Expect(std::abs(Farm.Level(Tank) - LevelPaused) < 1e-9, "the level stays while the draining is paused");

    Run.Step("the operator resumes the draining and the driver presses START again");
    Run.Expect(Desk.Click("ContinueBtn").empty(), "the resumption passes");
    // The resumption has to bring the tank's valves back to open and at rest before the driver's
    // START is pressed; the units run only after that press.
    if (!Run.WaitFor(ValvesText, ValvesReady, 40s))
        return;
    Run.Host.Panel().Press(Sim::ShieldSignal::ReceiptStart);
    if (!Run.WaitFor("compressor 1 and pump 1 run again", BothRun, 40s))
        return;
    Run.Pass(5s);
    Run.Expect(Farm.Level(Tank) > LevelPaused, "the level of " + Farm.Name(Tank) + " rises again");

    Run.Step("the driver presses STOP at the receiving post");
    const std::size_t StopLog = Run.LogMark();
    Run.Host.Panel().Press(Sim::ShieldSignal::ReceiptStop);
    if (!Run.WaitFor("compressor 1 and pump 1 stop", BothStopped, 10s))
        return;
    Run.Expect(Run.CountLog(StopLog, 1, "Нажат СТОП на посту ПРИЕМА") >= 2,
               "the host log has \"Нажат СТОП на посту ПРИЕМА\" for both units");

    Run.Step("the receipt is over: the host ends it in the frame, disconnects the tanker and closes the receipt");
    Run.Expect(Desk.Event(ReceiptPost, 2).empty(), "the end passes");
    // The tank's state is reset and the tanker disconnected after the frame has ended the receipt.
    // The codes are read next, while the receipt is still open, because CloseReceipt takes it out
    // of the list.
    Farm.SetState(Tank, 0);
    Farm.ConnectTanker(0);
    const std::vector<uint8_t> Codes = Farm.ReceiptCodes(ReceiptPost);
    Run.Out.Note("host", "receipt closed at receiving post 0, codes received: " + CodesText(Codes));
    // The whole list is compared, so an extra code or the reverse order fails as well.
    Run.Expect(Codes == std::vector<uint8_t>{3, 0}, "the receipt heard the pause (3) and the resumption (0)");
    Farm.CloseReceipt(ReceiptPost);
    Run.Expect(!ReceiptAt(Farm, ReceiptPost), "the receipt list holds no receipt for receiving post 0 any more");
    // Both masks must be zero: a valve on its way counts as moving even when it is no longer
    // reported open.
    if (!Run.WaitFor("every valve is closed",
                     [&] {
                         const Sim::TShieldSnapshot Panel = Run.Host.Snapshot();
                         return Panel.ValveOpen == 0 && Panel.ValveMoving == 0;
                     },
                     30s))
        return;

    Run.Step("the operator presses the pause once more, after the host closed the receipt");
    // The same click gave an empty answer while the receipt was open; now the frame must answer
    // with this message.
    Run.Expect(Desk.Click("StopBtn") == "Попытка завершить отсутствующий приход 0",
               "the frame says there is no receipt to pause");
    // Gives a wrongly issued command a second to show up in the snapshot before the check that
    // nothing was switched on.
    Run.Pass(1s);
    const Sim::TShieldSnapshot After = Run.Host.Snapshot();
    Run.Expect(After.ValveOpen == 0 && !UnitRunning(After, Compressor) && !UnitRunning(After, Pump),
               "nothing was switched on");
    Run.Expect(Run.CountLogLevel(Log, 3) == 0, "no fault was reported to the host");
    Run.Out.Note("station", "received at post 0: " + Amount(Farm.Received()) + " cm into " + Farm.Name(Tank));
}

} // namespace Korvane::Station
