// What goes wrong at an installation: a gas alarm, a dead line to the panel, a valve
// that sticks, a tanker's grounding lost.
#include <algorithm>

#include "HostActions.h"
#include "Scenarios.h"
#include "korvane/Forms.h"
#include "korvane/Menus.h"
#include "korvane/StdControls.h"

namespace Korvane::Station {

namespace {

using namespace std::chrono_literals;
using namespace Steps;

constexpr uint8_t ValveMaskCode = PanelCommand::ValveMask;
// The lost-link message is matched by its beginning only, since more text follows the colon; the
// other two are compared whole. All of them must agree with the program's own texts to the letter,
// or the waits in LinkStory time out.
const std::string LostPrefix = "Нарушена связь с щитом СУГ\\ЖМТ: ";
const std::string RestoredText = "Восстановлена связь с щитом СУГ\\ЖМТ";
const std::string NoLinkText = "Нет связи с щитом СУГ\\ЖМТ";

bool Lit(TStationHost& Host, const std::string& Text)
{
    const std::vector<std::string> Texts = Host.LitAlarmTexts();
    return std::find(Texts.begin(), Texts.end(), Text) != Texts.end();
}

// A valve under way is not closed yet, so both masks must be zero.
bool AllClosed(TStationHost& Host)
{
    const Sim::TShieldSnapshot Panel = Host.Snapshot();
    return Panel.ValveOpen == 0 && Panel.ValveMoving == 0;
}

// A control of the window that is shown modally, by its design name.
template <typename T>
T* InModalWindow(const std::string& Name)
{
    // Gives null both when no window is modal and when the component found is not a T, so callers
    // need to test only the pointer.
    const TControl* Window = ModalWindow();
    return Window != nullptr ? dynamic_cast<T*>(Window->FindComponent(Name)) : nullptr;
}

// While the alarm sounds the operator opens the panel window from the host menu, silences
// the external sounder there, closes it with Esc, then silences the rest with Ctrl+F2.
void SilenceFromThePanelWindow(TScenarioRun& Run)
{
    Run.Step("the operator opens \"Управление щитом СУГ...\" in the host menu \"Щит СУГ/ЖМТ \"");
    // Sound is read as a mask: 3 is both sounders, 1 the internal one alone, 0 silence. The
    // external sounder is therefore the 2 that goes away in the window.
    Run.Expect(Run.Host.Snapshot().Sound == 3, "the alarm sounds both sounders");
    bool Seen = false;
    // The operator's part is queued before the menu item is clicked, because it has to run while
    // the window is modal, and the click is what brings the window up. It captures this function's
    // locals by reference, so it must have run before the function returns.
    Application().Post([&] {
        const TControl* Window = ModalWindow();
        auto* Modes = InModalWindow<TRadioGroup>("RegMode");
        auto* Outer = InModalWindow<TCheckBox>("OuterSound");
        auto* Off = InModalWindow<TButton>("SoundOff");
        auto* Esc = InModalWindow<TButton>("Button1");
        // If a control is missing, Seen stays false and the expectation after the click reports
        // it.
        if (Window == nullptr || Modes == nullptr || Outer == nullptr || Off == nullptr || Esc == nullptr)
            return;
        Seen = true;
        std::string Items;
        for (int K = 0; K < Modes->ItemCount(); ++K)
            Items += (K > 0 ? ", " : "") + Modes->Item(K) + (Modes->ItemEnabled(K) ? "" : " (disabled)");
        Run.Out.Note("operator", "sees the window \"" + Window->Caption() + "\", modes: " + Items);
        Run.Out.Note("operator", "ticks \"" + Outer->Caption() + "\" and presses \"" + Off->Caption() + "\"");
        // A click toggles the box, so one that is already ticked must be left alone.
        if (!Outer->Checked())
            Outer->Click();
        Off->Click();
        Run.Out.Note("operator", "presses Esc");
        Esc->Click();
    });
    // The sounder calls are made on the host's thread, as the operator's inputs.
    Run.Host.Operate([&] { Run.Host.PanelWindowItem().Click(); });
    if (!Run.Expect(Seen, "the panel window was shown modally"))
        return;
    Run.Expect(Run.Host.Snapshot().Sound == 1, "only the internal sounder still sounds");
    Run.Step("the operator presses Ctrl+F2: \"Отключение звука щита СУГ/НБ\"");
    bool Taken = false;
    // The key after F1 is F2, hence vkF1 + 1.
    Run.Host.Operate([&] { Taken = Run.Host.Menu().IsShortCut(ShortCut(vkF1 + 1, ssCtrl)); });
    Run.Expect(Taken, "Ctrl+F2 is a menu item's");
    Run.Expect(Run.Host.Snapshot().Sound == 0, "both sounders are off");
    // The window handed the state labels back as it closed; the host gives them again.
    Run.Out.Note("host", "SetStateLabels(label 1, label 2)");
    Run.Host.RestoreStateLabels();
}

// The place of the valve in the opening order, counted from 0. With the order 5, 2, 7, valve 2
// gives 1; a valve that is not listed gives 3, the size of the list, and so ranks after all the
// listed ones.
int PriorityOf(const TStationConfig& Config, int Valve)
{
    const auto& Order = Config.Scheme.ClapanPriority;
    return static_cast<int>(std::find(Order.begin(), Order.end(), Valve) - Order.begin());
}

} // namespace

// Takes a running dispensing through a gas alarm and out again: the alarm must stop the pump and
// close the valves, and its end must not start them again. Each early return leaves the story
// where a later step would have nothing to stand on.
void AlarmStory(TScenarioRun& Run)
{
    const TStationConfig& Config = Run.Config;
    const int Post = 1;
    const int Unit = PostUnit(Config, Post);
    const int GasSignal = HostActions::GasSignal(Config);
    const auto Text = Config.AlarmTexts.find(Config.GasAlarm);
    // The second test guards the iterator, which is dereferenced just below. An empty text is
    // refused too, as the log and the alarm panel are searched for it.
    if (!Run.Expect(GasSignal != 0, "the scheme names a signal in [AlarmClose]") ||
        !Run.Expect(Text != Config.AlarmTexts.end() && !Text->second.empty(),
                    "message.dll names alarm " + std::to_string(Config.GasAlarm)))
        return;
    const std::string& GasText = Text->second;

    if (!StartWorking(Run) || !OpenDispensing(Run, Post) || !StartDispensePump(Run, Post))
        return;

    Run.Step("gas is detected: alarm " + std::to_string(Config.GasAlarm) + " and signal " + std::to_string(GasSignal) +
             " (in [AlarmClose]) come on");
    // The mark is taken before the gas is set, so that a message logged at once still falls within
    // the counted part of the log.
    const std::size_t Raised = Run.LogMark();
    HostActions::SetGas(Run.Host, true);
    Run.WaitFor("the host log has \"" + GasText + "\" at level 3", [&] { return Run.CountLog(Raised, 3, GasText) > 0; },
                3s);
    Run.WaitFor("the alarm panel shows it lit", [&] { return Lit(Run.Host, GasText); }, 3s);
    Run.WaitFor(UnitName(Unit) + " is stopped", [&] { return !UnitRunning(Run.Host.Snapshot(), Unit); }, 5s);
    Run.WaitFor("every valve closes: the dispensing is cancelled", [&] { return AllClosed(Run.Host); }, 20s);
    Run.Expect(Run.Host.Snapshot().AggregateCommand == 0, "no aggregate is told to run");
    SilenceFromThePanelWindow(Run);

    Run.Step("the gas clears");
    const std::size_t Cleared = Run.LogMark();
    HostActions::SetGas(Run.Host, false);
    Run.WaitFor("the host log has \"Снята ошибка: " + GasText + "\" at level 4",
                [&] { return Run.CountLog(Cleared, 4, "Снята ошибка: " + GasText) > 0; }, 3s);
    Run.WaitFor("the alarm panel shows it out", [&] { return !Lit(Run.Host, GasText); }, 3s);
    // A dispensing that wrongly resumed would need time to show, so 5 s pass before the snapshot
    // is judged.
    Run.Pass(5s);
    const Sim::TShieldSnapshot After = Run.Host.Snapshot();
    Run.Expect(!UnitRunning(After, Unit) && After.ValveOpen == 0,
               "the cancelled dispensing does not come back by itself: the host must ask again");
    // Counted only now, after the pause, so that a late repeat of either message is caught as
    // well.
    Run.Expect(Run.CountLog(Raised, 3, GasText) == 1 && Run.CountLog(Cleared, 4, "Снята ошибка: " + GasText) == 1,
               "raised and cleared are reported once each");
    // The dispensing was cancelled and CloseDispensing is not called here, so the tank's state is
    // put back to 0 directly.
    Run.Host.Farm().SetState(Config.DispenseTank, 0);
}

// Cuts the line for a fixed time and checks that the loss and the return are each reported once,
// then runs a dispensing to show that control works again.
void LinkStory(TScenarioRun& Run)
{
    if (!StartWorking(Run))
        return;
    Run.Step("the panel's line goes dead for 4 s");
    const std::size_t Log = Run.LogMark();
    Run.Host.Panel().DropLinkFor(4s);
    // The limit of 3 s is shorter than the 4 s outage, so the loss has to be noticed while the
    // line is still dead. The 10 s for the restored link include what is left of the outage.
    Run.WaitFor("the host log reports the lost link at level 3",
                [&] { return Run.CountLogPrefix(Log, 3, LostPrefix) > 0; }, 3s);
    Run.WaitFor("the alarm panel shows \"" + NoLinkText + "\"", [&] { return Lit(Run.Host, NoLinkText); }, 3s);
    Run.WaitFor("the host log reports the restored link at level 4",
                [&] { return Run.CountLog(Log, 4, RestoredText) > 0; }, 10s);
    // The waits above end at the first match; the extra 3 s let a repeated message appear before
    // the exact counts.
    Run.Pass(3s);
    Run.Expect(Run.CountLogPrefix(Log, 3, LostPrefix) == 1, "exactly one lost-link message");
    Run.Expect(Run.CountLog(Log, 4, RestoredText) == 1, "exactly one restored-link message");
    Run.Expect(!Lit(Run.Host, NoLinkText), "the link texts show the panel's modes again");

    Run.Step("the storage control goes on where it was");
    if (OpenDispensing(Run, 1))
        CloseDispensing(Run, 1);
}

// Follows a valve that will not open from the first command to its recovery. One log mark, taken
// before the fault, serves the whole story, so the final counts also cover the time after the
// valve is freed.
void ValveFaultStory(TScenarioRun& Run)
{
    const TStationConfig& Config = Run.Config;
    const int Valve = PostValve(Config, 1);
    const int TankV = TankValve(Config, Config.DispenseTank, 1);
    const std::string Stuck = "Не открывается клапан №" + std::to_string(Valve);
    const std::string Opened = "Открылся клапан №" + std::to_string(Valve);
    if (!Run.Expect(Valve != 0, "the scheme gives dispensing post 1 a valve") || !StartWorking(Run))
        return;

    Run.Step("valve " + std::to_string(Valve) + " (post 1) sticks closed; the host asks for post 1's aggregate");
    const std::size_t Log = Run.LogMark();
    // The fault is set before the host asks for the aggregate, so the very first command to open
    // already meets a stuck valve.
    Run.Host.Panel().SetValveFault(Valve, Sim::TValveFault::StuckClosed);
    Run.Host.Farm().SetState(Config.DispenseTank, 1);
    Run.Host.SwitchAggregateOn(1, 0, 0);
    // Taken after the request, so Sent counts only masks written from here on.
    const uint64_t Mark = Run.WriteMark();
    if (!Run.WaitFor("the host log has \"" + Stuck + "\" at level 3", [&] { return Run.CountLog(Log, 3, Stuck) > 0; },
                     30s))
        return;
    Run.Step("the valve stays stuck for another 30 s");
    Run.Pass(30s);
    Run.Expect(Run.CountLog(Log, 3, Stuck) == 1, "it is reported once");
    int Sent = 0;
    // A mask has 8 bytes with one bit per valve, counted from valve 1 at bit 0 of byte 0. Valve 10
    // gives byte 9 / 8 = 1 and bit 9 % 8 = 1, so byte 1 is shifted right by one and its lowest bit
    // tested. Writes of another length are passed over.
    for (const Sim::TShieldWrite& W : Run.Writes(Mark, ValveMaskCode))
        if (W.Bytes.size() == 8 && (W.Bytes[static_cast<std::size_t>((Valve - 1) / 8)] >> ((Valve - 1) % 8) & 1) != 0)
            ++Sent;
    Run.Expect(Sent >= 2, "the valve is told to open again (" + std::to_string(Sent) + " masks with it)");
    // Checked only when the scheme puts the tank's valve after the post's; otherwise it may
    // rightly be open by now.
    if (PriorityOf(Config, TankV) > PriorityOf(Config, Valve))
        Run.Expect(!ValveOpen(Run.Host.Snapshot(), TankV),
                   "valve " + std::to_string(TankV) + ", later in the opening order, waits for it");

    Run.Step("the valve is freed");
    Run.Host.Panel().SetValveFault(Valve, Sim::TValveFault::None);
    Run.WaitFor("the host log has \"" + Opened + "\" at level 1", [&] { return Run.CountLog(Log, 1, Opened) > 0; }, 20s);
    // Both valves are judged from one snapshot, so their states belong to the same moment.
    Run.WaitFor("the rest of the valves open", [&] {
        const Sim::TShieldSnapshot Panel = Run.Host.Snapshot();
        return ValveOpen(Panel, Valve) && ValveOpen(Panel, TankV) && ValvesSettled(Panel);
    }, 30s);
    Run.Expect(Run.CountLog(Log, 3, Stuck) == 1 && Run.CountLog(Log, 1, Opened) == 1,
               "the fault and the recovery are reported once each");
    CloseDispensing(Run, 1);
}

// Covers both ways the grounding can be missing: before START, which must be refused, and during
// pumping, which must stop the unit and tell the application server.
void GroundingStory(TScenarioRun& Run)
{
    const TStationConfig& Config = Run.Config;
    const int Unit = PostUnit(Config, 1);
    if (!StartWorking(Run) || !OpenDispensing(Run, 1))
        return;

    Run.Step("the tanker's grounding device УЗА-1 is not connected; the operator presses START");
    const std::size_t Refused = Run.LogMark();
    Run.Host.Panel().SetGrounding(Sim::TPostKind::Dispense, 1, false);
    Run.Host.Panel().Press(Sim::ShieldSignal::DispenseStart);
    Run.Pass(3s);
    // One or more is enough here, unlike the exact counts elsewhere; what matters is that the
    // refusal is logged and, below, that no aggregate is commanded.
    Run.Expect(Run.CountLog(Refused, 3, "Нажат ПУСК на посту ВЫДАЧИ 1 без подключения УЗА-1") >= 1,
               "START is refused with \"Нажат ПУСК на посту ВЫДАЧИ 1 без подключения УЗА-1\"");
    Run.Expect(Run.Host.Snapshot().AggregateCommand == 0, "no aggregate is told to run");

    Run.Step("УЗА-1 connected, START again");
    Run.Host.Panel().SetGrounding(Sim::TPostKind::Dispense, 1, true);
    if (!StartDispensePump(Run, 1))
        return;
    Run.Pass(3s);

    Run.Step("УЗА-1 comes off while pumping");
    const std::size_t Lost = Run.LogMark();
    Run.Host.Panel().SetGrounding(Sim::TPostKind::Dispense, 1, false);
    Run.WaitFor(UnitName(Unit) + " is stopped", [&] { return !UnitRunning(Run.Host.Snapshot(), Unit); }, 5s);
    Run.WaitFor("the application server is told", [&] { return !Run.Host.Server().Calls().empty(); }, 5s);
    Run.Pass(3s);
    const std::vector<TServerCall> Calls = Run.Host.Server().Calls();
    Run.Expect(Run.CountLog(Lost, 3, "Отключена УЗА-1 на посту ВЫДАЧИ") == 1,
               "the host log has \"Отключена УЗА-1 на посту ВЫДАЧИ\" once");
    // The calls are not cut off at a mark as the log is, so a call made earlier, for instance at
    // the refused START, would spoil this count too.
    Run.Expect(Calls.size() == 1, "one call of the application server (" + std::to_string(Calls.size()) + ")");
    // The list may be empty if the wait above failed, hence the guard before indexing. The second
    // argument is the post counted from 0, so post 1 appears as 0.
    if (!Calls.empty())
        Run.Expect(Calls[0].Method == "CommandTrkEx3" && Calls[0].Params == "[11,0,1,10,0,0,null,[0,0,false]]",
                   "CommandTrkEx3 for post 0 with its eight arguments");

    // The device is connected again before closing, so that the fault is not left set in the
    // panel.
    Run.Host.Panel().SetGrounding(Sim::TPostKind::Dispense, 1, true);
    CloseDispensing(Run, 1);
}

} // namespace Korvane::Station
