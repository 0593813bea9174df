// The pressure alignment window as the operator uses it: opened from the host's menu item
// that the plug-in added, three tanks chosen, sorted by the pressures the host reports,
// aligned together with the drain post, stopped and closed. The window is modal: the
// operator's actions run as work inside its loop, and the host keeps ticking meanwhile.
#include <string>
#include <vector>

#include "Scenarios.h"
#include "korvane/Application.h"
#include "korvane/Forms.h"
#include "korvane/RxSwitch.h"
#include "korvane/StdControls.h"

namespace Korvane::Station {

namespace {

using namespace std::chrono_literals;
using namespace Steps;

// FindItem compares this with the whole caption, so it must match the plug-in's text exactly.
const char* const ItemCaption = "Выравнивание давления";

// The separator is added once Text holds something, so {"A", "B"} gives "A, B". An empty list
// reads "(none)", which keeps an empty list box visible in the transcript.
std::string Joined(const std::vector<std::string>& Names)
{
    std::string Text;
    for (const std::string& Name : Names)
        Text += (Text.empty() ? "" : ", ") + Name;
    return Text.empty() ? "(none)" : Text;
}

std::string ValveList(const std::vector<int>& Valves)
{
    std::string Text;
    for (int Valve : Valves)
        Text += (Text.empty() ? "" : ", ") + std::to_string(Valve);
    return Text;
}

// The item the plug-in appended under one of the host's top-level items.
TMenuItem* FindItem(TMainMenu& Menu)
{
    // Looks exactly one level below the top items and takes the first match. The menu keeps
    // ownership of the item; nullptr means that no caption matched.
    for (int I = 0; I < Menu.Items()->Count(); ++I) {
        TMenuItem* Top = Menu.Items()->Items(I);
        for (int J = 0; J < Top->Count(); ++J)
            if (Top->Items(J)->Caption() == ItemCaption)
                return Top->Items(J);
    }
    return nullptr;
}

// The alignment window as the station sees it: a form of the runtime found by its design
// name when the plug-in makes it, and its components by theirs.
class TWindowWatch {
public:
    TWindowWatch()
    {
        // The form is caught at the moment it receives its name, so the watch must exist before
        // the menu item is clicked. The event hands out a const component, hence the const_cast.
        // On destruction only addresses are compared, and Form goes back to null so that nobody
        // uses a dead window.
        Token = ControlEvents().Subscribe([this](const TComponent& C, TControlChange Change) {
            if (Change == TControlChange::Name && C.Name() == "PressureAlignmentForm")
                Form = dynamic_cast<TCustomForm*>(const_cast<TComponent*>(&C));
            else if (Change == TControlChange::Destroyed && Form != nullptr && &C == static_cast<TComponent*>(Form))
                Form = nullptr;
        });
    }
    // The subscription captures this, so it has to end with the object; for the same reason the
    // class cannot be copied.
    ~TWindowWatch() { ControlEvents().Unsubscribe(Token); }
    TWindowWatch(const TWindowWatch&) = delete;
    TWindowWatch& operator=(const TWindowWatch&) = delete;

    // Not owned. Null until the window is named and again once it is destroyed, so test it before
    // each use.
    TCustomForm* Form = nullptr;

    template <class TKind>
    TKind* Part(const char* Name) const
    {
        // Gives nullptr in three cases alike: no window, no component of that name, or a component
        // of another kind.
        return Form != nullptr ? dynamic_cast<TKind*>(Form->FindComponent(Name)) : nullptr;
    }

private:
    TControlEvents::TToken Token;
};

// True for an empty list.
bool AllOpen(const Sim::TShieldSnapshot& Panel, const std::vector<int>& Valves)
{
    for (int Valve : Valves)
        if (!ValveOpen(Panel, Valve))
            return false;
    return true;
}

// Not the opposite of AllOpen: with one of two valves open, both functions return false.
bool NoneOpen(const Sim::TShieldSnapshot& Panel, const std::vector<int>& Valves)
{
    for (int Valve : Valves)
        if (ValveOpen(Panel, Valve))
            return false;
    return true;
}

// What the operator does and sees while the window is open; false where the story stops.
bool OperateWindow(TScenarioRun& Run, const TWindowWatch& Watch, const std::vector<int>& TankValves,
                   const std::vector<int>& DrainValves)
{
    TTankFarm& Farm = Run.Host.Farm();
    // Any of these may be null; the check below returns before the first of them is used.
    auto* All = Watch.Part<TListBox>("AllSiloList");
    auto* Chosen = Watch.Part<TListBox>("AlignmentList");
    auto* Start = Watch.Part<TButton>("StartBtn");
    auto* Drain = Watch.Part<TRxSwitch>("AcceptSliv");
    if (!Run.Expect(Watch.Form != nullptr && Watch.Form->Visible() && Watch.Form->Modal(),
                    "the window \"Выравнивание давления\" is shown modally") ||
        !Run.Expect(All && Chosen && Start && Drain, "it has its lists, its start button and its drain-post switch"))
        return false;
    TTranscript& Out = Run.Out;
    Out.Note("window", "not chosen: " + Joined(All->Items()) + "; chosen: " + Joined(Chosen->Items()));
    // The result is dropped here, so a failed expectation does not stop the story. Only the checks
    // that later steps depend on return false.
    Run.Expect(Drain->Enabled() && !Drain->StateOn(), "\"" + Drain->Caption() + "\" is enabled and off");

    std::vector<std::string> Names;
    for (int Tank = 0; Tank < 3; ++Tank)
        Names.push_back(Farm.Name(Tank));
    // The index is looked up anew for each name, because a double-click is expected to move the
    // tank to the other list and shift the remaining rows.
    for (const std::string& Name : Names) {
        Out.Note("operator", "double-clicks " + Name);
        All->DblClickItem(All->IndexOfItem(Name));
    }
    Out.Note("window", "not chosen: " + Joined(All->Items()) + "; chosen: " + Joined(Chosen->Items()));
    Run.Expect(Chosen->Items() == Names, "the chosen list holds the three tanks in the order they were picked");

    Out.Note("operator", "presses \"" + Start->Caption() + "\"");
    // The same button serves three steps: this click sorts the chosen tanks, the next one starts
    // the alignment and the last one stops it. The caption is checked after each click to confirm
    // the step reached.
    Start->Click();
    // Walks the list in the window's order and looks up each tank by name to add its pressure, so
    // the transcript shows the order the window really chose.
    std::string Order;
    for (const std::string& Name : Chosen->Items())
        for (int Tank = 0; Tank < 3; ++Tank)
            if (Names[static_cast<std::size_t>(Tank)] == Name)
                Order += (Order.empty() ? "" : ", ") + Name + " (" + std::to_string(Farm.Pressure(Tank)) + ")";
    Out.Note("window", "chosen, by pressure: " + Order + "; the button reads \"" + Start->Caption() + "\"");
    // AlignmentStory set 5, 2 and 9 for tanks 0, 1 and 2, so ascending pressure gives tanks 1, 0,
    // 2.
    if (!Run.Expect(Chosen->Items() == std::vector<std::string>{Names[1], Names[0], Names[2]},
                    "the tanks are in the order of the pressures 2, 5, 9") ||
        !Run.Expect(Start->Caption() == "ПУСК", "the button reads \"ПУСК\""))
        return false;

    Out.Note("operator", "switches \"" + Drain->Caption() + "\" on");
    Drain->Click();
    // Both marks are taken before the start click: Mark so that the first valve write is included,
    // OpenBefore so that valves already open are known to OpeningSequence.
    const uint64_t Mark = Run.WriteMark();
    const uint64_t OpenBefore = Run.Host.Snapshot().ValveOpen;
    Out.Note("operator", "presses \"ПУСК\"");
    Start->Click();
    Out.Note("window", "the button reads \"" + Start->Caption() + "\", the lists are " +
                           (All->Enabled() || Chosen->Enabled() ? "enabled" : "disabled"));
    Run.Expect(Start->Caption() == "СТОП" && !All->Enabled() && !Chosen->Enabled(),
               "running: \"СТОП\" and both lists disabled");
    // The tanks' valves and the drain post's must be open together, since the drain switch was
    // turned on before the start.
    std::vector<int> Aligned = TankValves;
    Aligned.insert(Aligned.end(), DrainValves.begin(), DrainValves.end());
    if (!Run.WaitFor("the vapour-phase valves of the three tanks (" + ValveList(TankValves) + ") and of the drain post (" +
                         ValveList(DrainValves) + ") are open and every valve rests",
                     [&] {
                         // One snapshot serves both tests, so they judge the same moment. Asking
                         // for settled valves keeps the wait going while one is still travelling.
                         const Sim::TShieldSnapshot Panel = Run.Host.Snapshot();
                         return AllOpen(Panel, Aligned) && ValvesSettled(Panel);
                     },
                     60s))
        return false;
    // The end state alone would not show the order, so it is rebuilt from the valve masks written
    // since Mark.
    const std::vector<int> Sequence = OpeningSequence(Run.Writes(Mark, PanelCommand::ValveMask), OpenBefore);
    Out.Note("panel", "opened one at a time: " + ValveList(Sequence));
    Run.Expect(InPriorityOrder(Run.Config, Sequence), "in the scheme's priority order");

    Out.Note("operator", "presses \"СТОП\"");
    Start->Click();
    Run.Expect(Start->Caption() == "ПУСК" && All->Enabled() && Chosen->Enabled(),
               "stopped: \"ПУСК\" and both lists enabled again");
    if (!Run.WaitFor("the tanks' vapour-phase valves close; the drain post stays connected",
                     [&] {
                         // Stopping must close the tanks' valves only; the drain post's are
                         // released later, when the window closes, as the last wait of
                         // AlignmentStory checks.
                         const Sim::TShieldSnapshot Panel = Run.Host.Snapshot();
                         return NoneOpen(Panel, TankValves) && AllOpen(Panel, DrainValves) && ValvesSettled(Panel);
                     },
                     30s))
        return false;
    return true;
}

} // namespace

void AlignmentStory(TScenarioRun& Run)
{
    const TStationConfig& Config = Run.Config;
    TTankFarm& Farm = Run.Host.Farm();
    // The tank count is checked first because tanks 0 to 2 are addressed by index from here on.
    if (!Run.Expect(Farm.TankCount() >= 3, "the station has three tanks") || !StartWorking(Run))
        return;

    // All different and not already ascending, so the sorted list differs from the order in which
    // the tanks are picked.
    const int Pressures[3] = {5, 2, 9};
    for (int Tank = 0; Tank < 3; ++Tank)
        Farm.SetPressure(Tank, Pressures[Tank]);
    // Sets bit 3 and keeps the other bits of the state: 1 would become 9. The cast is needed
    // because the OR is computed as int.
    Farm.SetState(1, static_cast<uint8_t>(Farm.State(1) | 8));
    Run.Step("the host reports the pressures " + Farm.Name(0) + " 5, " + Farm.Name(1) + " 2, " + Farm.Name(2) +
             " 9, and that " + Farm.Name(1) + " may take the drain post");

    // Has to be in place before Item->Click() below, or the window's naming would go unseen.
    TWindowWatch Watch;
    TMenuItem* Item = FindItem(Run.Host.Menu());
    if (!Run.Expect(Item != nullptr, "InstallMenu put \"Выравнивание давления\" under \"Щит СУГ/ЖМТ \""))
        return;

    std::vector<int> TankValves;
    for (int Tank = 0; Tank < 3; ++Tank)
        TankValves.push_back(TankValve(Config, Tank, 0));
    // The drain post has two vapour-phase valves, and both are expected to open and close.
    const std::vector<int> DrainValves = {Config.Scheme.SlivPF[0], Config.Scheme.SlivPF[1]};

    bool Operated = false;
    // Posted before the click because the click stays inside the window's modal loop, and this
    // work runs in that loop. The locals it captures by reference are still alive then.
    Application().Post([&] {
        Operated = OperateWindow(Run, Watch, TankValves, DrainValves);
        // Reached whether or not OperateWindow finished, so a story that stopped halfway still
        // closes its window.
        if (Watch.Form != nullptr && Watch.Form->Modal()) {
            Run.Out.Note("operator", "closes the window with Esc");
            Watch.Form->PressKey(vkEscape);
            // Should Esc not close it, the story must not hang in its loop.
            if (Watch.Form->ModalResult() == mrNone)
                Watch.Form->SetModalResult(mrAbort);
        }
    });
    Run.Step("the operator picks \"Выравнивание давления\" in the host's menu");
    Item->Click();
    // The form must still exist but be hidden: closing is expected to hide the window, not to
    // destroy it. Operated stays false if the posted work never ran.
    if (!Run.Expect(Operated, "the operator went through the window") ||
        !Run.Expect(Watch.Form != nullptr && !Watch.Form->Visible(), "the window is closed"))
        return;
    // Looks at the whole panel rather than at the listed valves, so any other valve left open or
    // moving fails the wait too.
    Run.WaitFor("closing ends the alignment: the drain post's valves close too and every valve rests", [&] {
        const Sim::TShieldSnapshot Panel = Run.Host.Snapshot();
        return Panel.ValveOpen == 0 && Panel.ValveMoving == 0;
    }, 30s);
}

} // namespace Korvane::Station
