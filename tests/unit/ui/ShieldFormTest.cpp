/*
 * Runs the shield mode window through whole operator sessions, with the driver, the host's answers
 * and the clock all scripted. The fixture builds a panel object with named signals and points the
 * window's settings at a sandbox file before the window is first shown. RunShown then opens it
 * modally, while a runner posts the test's steps one per loop turn and finally presses Esc.
 * Results are read where the window leaves them: the mode command queue and manual block, the
 * recorded driver calls, the message box texts and the settings file. On the way out the window is
 * freed before the panel, and the clock and message responder are put back last.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "drivers/ScriptedDriver.h"
#include "korvane/Application.h"
#include "korvane/Clock.h"
#include "korvane/Dialogs.h"
#include "korvane/Menus.h"
#include "panel/AlarmDisplay.h"
#include "panel/PanelWindow.h"
#include "panel/ShieldGlobals.h"
#include "platform/Codepage.h"
#include "platform/IniFile.h"
#include "storage/KorvaneUnit.h"
#include "support/Sandbox.h"
#include "support/ScriptedDriverLibrary.h"
#include "support/UnitHooks.h"
#include "ui/ShieldForm.h"

namespace Korvane {
namespace {

using namespace std::chrono_literals;
using Korvane::Test::TDriverCall;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Compared with the whole text of the message box, so any change of wording breaks the tests that
// use it. The doubled backslash is a single one in the text itself.
const char* const Refusal = "Переход в ручной режим не возможен. Проводятся операции ПРИЕМА\\ВЫДАЧИ СУГ";

// What the test host answers: one tank, and the operator's access level.
int32_t AccessLevel = 0;

// A free function captures nothing, so the level it answers with sits at namespace scope, where a
// test can change it between two shows. A query with no case here throws with its id and index
// instead of getting an invented answer.
Variant AnswerHost(int32_t Id, int32_t Index)
{
    switch (Id) {
    case 56:
        return Variant(AccessLevel);
    case 76: {
        // Strings go to the host side in code page 1251, so the literal is converted first. The
        // row is wrapped twice: the third element of the answer is a list of rows, and this list
        // has just one.
        const Variant Row = Variant::Array({Variant(Codepage::ToCp1251("Р1")), Variant(0), Variant(10), Variant(300)});
        return Variant::Array({Variant(), Variant(), Variant::Array({Row})});
    }
    case 79:
        return Variant(1);
    case 90:
        return Variant(0);
    case 91:
        return Variant(Codepage::ToCp1251("Р1"));
    case 99:
        return Variant(100.0);
    default:
        throw std::runtime_error("unexpected query " + std::to_string(Id) + " " + std::to_string(Index));
    }
}

// Makes members of the panel class public for the tests and adds helpers that change or copy its
// state. Building one already opens the scripted driver, so the driver library must exist before
// it.
class TProbe : public TKorvane {
public:
    using TKorvane::CommandLock;
    using TKorvane::HandModeAllowed;
    using TKorvane::ManualBlock;
    using TKorvane::ModeAllowed;
    using TKorvane::ModeCommands;
    using TKorvane::PanelDriver;

    TProbe()
    {
        // Throwing here stops the test during its set-up, rather than letting it run on with no
        // driver behind the panel.
        if (Korvane::Test::OpenScriptedDriver(PanelDriver) != TDriverLink::TOpenResult::Opened)
            throw std::runtime_error("the scripted driver does not open");
        // Dispensing post 1 (unit 1) wants valve 12.
        Storage().TRK[0] = 12;
        Storage().ClapanPriority[0] = 12;
        SetHostQuery(&AnswerHost);
    }
    // A running poll thread calls the table: it ends before this class's part goes.
    ~TProbe() override { StopPolling(); }

    // Signal i: its name and state; an empty name leaves it undefined.
    void SetSignal(int I, const std::string& Name, bool State = false)
    {
        // Written without StateLock, so name the signals before polling starts; SetState is the
        // way to change a state later.
        Signals[I].Name = Name;
        // An unnamed signal gets number 255 and a named one gets its own index. The indexes used
        // here end at 70, so they fit the byte and cannot collide with 255.
        Signals[I].Number = Name.empty() ? 255 : static_cast<uint8_t>(I);
        Signals[I].State = State;
    }
    // Takes the lock because other threads may use the signal table; only the state changes, while
    // the name and number stay as SetSignal left them.
    void SetState(int I, bool State)
    {
        std::lock_guard<std::mutex> Guard(StateLock);
        Signals[I].State = State;
    }

    // A dispensing holds valves, or none does, as the next control cycle finds it.
    void Dispensing(bool Running)
    {
        // The request alone changes nothing the window looks at. The control cycle runs right here
        // on the calling thread, so the wanted valves are up to date when this returns.
        Storage().AggregateRequests[0].store(Running ? 1 : 0);
        EXPECT_TRUE(RunControlCycle());
    }

    // Copies the texts under the lock, so the caller can compare them at leisure. The mutex is not
    // recursive: calling this, or Block, with CommandLock already held would hang.
    std::vector<std::string> Queued()
    {
        std::lock_guard<std::mutex> Guard(CommandLock);
        std::vector<std::string> Texts;
        for (std::size_t I = 0; I < ModeCommands.Count(); ++I)
            Texts.push_back(ModeCommands[I]);
        return Texts;
    }
    // Nine bytes: the first eight hold the valve mask, lowest byte first, and the last holds the
    // aggregates.
    std::array<uint8_t, 9> Block()
    {
        std::lock_guard<std::mutex> Guard(CommandLock);
        return ManualBlock;
    }
};

using TStep = std::function<void(TShieldFrm&)>;

// The operator's actions while the window is shown, one per turn of the modal loop, so
// that due timers run in between; then Esc.
struct TRunner : std::enable_shared_from_this<TRunner> {
    std::vector<TStep> Steps;
    // Index of the next step; once it equals the number of steps, only Esc is left to send.
    std::size_t At = 0;

    void PostNext()
    {
        // The posted call owns a share of the runner, so the runner lives as long as a turn is
        // queued. It must therefore be created through make_shared, since shared_from_this throws
        // for an object that no shared_ptr owns.
        Application().Post([Self = shared_from_this()] { Self->RunNext(); });
    }
    void RunNext()
    {
        TShieldFrm* Window = ShieldFrm();
        // A step may have closed or destroyed the window. Returning without posting again ends the
        // chain, so nothing keeps acting on a window that is gone.
        if (Window == nullptr || !Window->Visible())
            return;
        // A remembered manual choice builds the pairs as the window opens.
        if (Window->BuildingPairs()) {
            // Tries again on a later turn without using up a step, so each step starts with the
            // pairs complete.
            PostNext();
            return;
        }
        if (At == Steps.size()) {
            // Nothing is posted after this, so the chain stops here and the modal call can return.
            Window->PressKey(vkEscape);
            return;
        }
        // The next step follows even when this one throws into the modal loop.
        struct TNext {
            TRunner& Runner;
            // Runs after the step has returned or while its exception unwinds. The next turn is
            // thus queued behind whatever the step itself posted, and a step that processes
            // messages is not entered a second time.
            ~TNext() { Runner.PostNext(); }
        } Next{*this};
        // The index moves on before the step is called, so a step that throws is not repeated.
        Steps[At++](*Window);
    }
};

class ShieldForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application().BindMainThread();
        // From here on the window's time moves only when a test advances the manual clock, which
        // lets a timer be checked to the millisecond.
        Clock::Install(&Manual);
        Script.Reset();
        // The level is a global and would otherwise carry over from the test before.
        AccessLevel = 0;
        InstallShieldForm();
        // Answers every message box at once, so that none waits for a person, and keeps its text
        // for the test. It captures the fixture, which is why TearDown has to restore the previous
        // responder.
        OldResponder = SetMessageResponder([this](TMessageForm& Box) {
            Boxes.push_back(Box.Text());
            Box.Answer(mrOk);
        });
        Panel = std::make_unique<TProbe>();
        // Signals 0 to 63 are valves and 64 to 70 aggregates, so 63 is named V63 and 64 is named
        // A64.
        for (int I = 0; I < TShieldFrm::PairCount; ++I)
            Panel->SetSignal(I, (I < 64 ? "V" : "A") + std::to_string(I));
    }
    // The window goes first, while the panel it works with still exists. The manual clock is
    // uninstalled at the end, before the fixture member behind it is destroyed.
    void TearDown() override
    {
        FreeShieldFrm();
        Panel.reset();
        SetMessageResponder(OldResponder);
        Clock::Install(nullptr);
    }

    // The window as the first show will find it: its settings in a file of the test's.
    TShieldFrm& Window()
    {
        TShieldFrm& Made = EnsureShieldFrm();
        // Set on every call, because a window made after FreeShieldFrm has a new storage object
        // that does not know the sandbox file yet.
        Made.FormStorage1->SetIniFileName(FormsFile);
        return Made;
    }

    // Opens the window through the host's path and acts in it.
    void RunShown(std::vector<TStep> Steps)
    {
        // Called for its effect only: the window must exist and know its settings file before the
        // host's path shows it.
        Window();
        auto Runner = std::make_shared<TRunner>();
        Runner->Steps = std::move(Steps);
        // Posted before the modal call below, which returns only after the window has closed;
        // posting afterwards would leave nobody to press Esc.
        Runner->PostNext();
        TShieldThread::ShowPanelWindow();
        // What is left of the run has nothing to act on any more.
        Application().ProcessMessages();
    }

    // Picks the sound calls out of everything the driver recorded, in the order they were made, so
    // opening the driver and other traffic do not disturb the counts.
    std::vector<TDriverCall> SoundCalls()
    {
        std::vector<TDriverCall> Found;
        for (const TDriverCall& Call : Script.CallsCopy())
            if (Call.Operation == "SetSound")
                Found.push_back(Call);
        return Found;
    }

    // Uses EXPECT because GoogleTest's ASSERT macros work only in functions returning void. The
    // failure names the component that was not found or is no check box.
    static TCheckBox* Box(TShieldFrm& W, const std::string& Name)
    {
        auto* Found = dynamic_cast<TCheckBox*>(W.FindComponent(Name));
        EXPECT_NE(Found, nullptr) << Name;
        return Found;
    }

    // The order of these members matters: FormsFile is built from Dir and Script refers into
    // Library, so each must follow what it uses. Panel stands last and is therefore destroyed
    // first, while the driver library is still there.
    Korvane::Test::TSandboxDir Dir;
    Korvane::Test::TScriptedDriverLibrary Library;
    Korvane::Test::TScriptedDriverControl& Script = Library.Control();
    std::string FormsFile = Dir.File("forms.ini");
    TManualClock Manual;
    TMessageResponder OldResponder;
    std::vector<std::string> Boxes;
    std::unique_ptr<TProbe> Panel;
};

TEST_F(ShieldForm, TheWindowIsBuiltAsDesigned)
{
    TShieldFrm& W = Window();
    EXPECT_EQ(W.Name(), "ShieldFrm");
    EXPECT_EQ(W.Caption(), "Управление щитом СУГ/ЖМТ");
    EXPECT_EQ(W.BorderStyle(), bsDialog);
    EXPECT_EQ(W.ClientWidth(), 744);
    EXPECT_EQ(W.ClientHeight(), 365);
    EXPECT_EQ(W.HelpContext(), 22);
    EXPECT_EQ(W.Font().Name, "MS Sans Serif");
    EXPECT_EQ(W.Font().Size, 8);
    EXPECT_FALSE(W.Visible());

    struct TPlace {
        TControl* Control;
        const char* Name;
        const char* Caption;
        TWinControl* Parent;
        int L, T, Wd, H;
    };
    // Left and top count from the parent, so the two sound boxes are placed within GroupBox1 and
    // MRLabel within ConfigPanel.
    const TPlace Places[] = {
        {W.RegimButton, "RegimButton", "Установить режим", &W, 8, 8, 113, 25},
        {W.SoundOn, "SoundOn", "Включить звук", &W, 8, 168, 113, 25},
        {W.SoundOff, "SoundOff", "Выключить звук", &W, 8, 199, 113, 25},
        {W.RegMode, "RegMode", "Режим", &W, 129, 1, 145, 155},
        {W.GroupBox1, "GroupBox1", "Генераторы", &W, 130, 162, 145, 65},
        {W.InnerSound, "InnerSound", "Внутренний", W.GroupBox1, 8, 16, 97, 17},
        {W.OuterSound, "OuterSound", "Внешний", W.GroupBox1, 8, 39, 97, 17},
        {W.Button1, "Button1", "", &W, 305, 280, 0, 0},
        {W.ConfigPanel, "ConfigPanel", "", &W, 281, 0, 463, 365},
        {W.MRLabel, "MRLabel", "Параметры ручного режима", W.ConfigPanel, 18, 1, 279, 24},
    };
    for (const TPlace& P : Places) {
        SCOPED_TRACE(P.Name);
        EXPECT_EQ(W.FindComponent(P.Name), P.Control);
        EXPECT_EQ(P.Control->Caption(), P.Caption);
        EXPECT_EQ(P.Control->Parent(), P.Parent);
        EXPECT_EQ(P.Control->Left(), P.L);
        EXPECT_EQ(P.Control->Top(), P.T);
        EXPECT_EQ(P.Control->Width(), P.Wd);
        EXPECT_EQ(P.Control->Height(), P.H);
    }
    EXPECT_EQ(W.RegMode->TabOrder(), 0);
    EXPECT_EQ(W.RegimButton->TabOrder(), 1);
    EXPECT_EQ(W.GroupBox1->TabOrder(), 2);
    EXPECT_EQ(W.SoundOn->TabOrder(), 3);
    EXPECT_EQ(W.SoundOff->TabOrder(), 4);
    EXPECT_EQ(W.RegMode->Font().Size, 10);
    EXPECT_EQ(W.RegMode->Items(), (std::vector<std::string>{"Рабочий", "Ожидание", "Выдача СУГ", "Прием СУГ",
                                                            "Авар. слив в АЦ", "Авар. слив в ТРК", "Ручной"}));
    // No mode is chosen until the operator or the settings file chooses one.
    EXPECT_EQ(W.RegMode->ItemIndex(), -1);
    // By VCL convention Esc presses the button marked Cancel, and its ModalResult ends the modal
    // loop. That is how a button of zero size can still close the window.
    EXPECT_TRUE(W.Button1->Cancel());
    EXPECT_EQ(W.Button1->ModalResult(), mrCancel);
    EXPECT_EQ(W.ConfigPanel->Align(), alRight);
    EXPECT_EQ(W.MRLabel->Alignment(), taCenter);
    EXPECT_EQ(W.MRLabel->Font(), (TFont{"MS Sans Serif", 14, true, RGB(0, 128, 255)}));
    EXPECT_FALSE(W.SlTimer->Enabled());
    EXPECT_EQ(W.SlTimer->Interval(), 1000u);
    EXPECT_EQ(W.FormStorage1->Name(), "FormStorage1");
    EXPECT_EQ(W.FormStorage1->StoredProps(),
              (std::vector<std::string>{"RegMode.ItemIndex", "OuterSound.Checked", "InnerSound.Checked"}));
    EXPECT_THAT(W.ManualPairs(), IsEmpty());
}

TEST_F(ShieldForm, ModesThatThePanelOrHandModeDisallowAreDisabledFromTheStart)
{
    struct TCase {
        const char* Why;
        int ModeOff;   // -1: none
        int HandOff;   // -1: none
        std::vector<bool> Enabled;
    };
    // Both tables are indexed by mode number, which is the item index plus one: mode 3 off greys
    // item 2, hand mode 5 off greys item 4. Either table alone is enough to disable an item, and
    // entry 0 belongs to none.
    const TCase Cases[] = {
        {"all allowed", -1, -1, {true, true, true, true, true, true, true}},
        {"hand mode 7 off", -1, 7, {true, true, true, true, true, true, false}},
        {"mode 3 off", 3, -1, {true, true, false, true, true, true, true}},
        {"mode 1 and hand mode 5 off", 1, 5, {false, true, true, true, false, true, true}},
        {"mode 0 is no item", 0, 0, {true, true, true, true, true, true, true}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Why);
        // Each case needs a newly made window, because the flags are to take effect from the
        // moment it is built.
        FreeShieldFrm();
        Panel->ModeAllowed.fill(true);
        Panel->HandModeAllowed.fill(true);
        if (Case.ModeOff >= 0)
            Panel->ModeAllowed[static_cast<std::size_t>(Case.ModeOff)] = false;
        if (Case.HandOff >= 0)
            Panel->HandModeAllowed[static_cast<std::size_t>(Case.HandOff)] = false;
        TShieldFrm& W = Window();
        for (int K = 0; K < 7; ++K)
            EXPECT_EQ(W.RegMode->ItemEnabled(K), Case.Enabled[static_cast<std::size_t>(K)]) << "item " << K;
    }
}

TEST_F(ShieldForm, TheAccessLevelDecidesWhetherTheManualPairsCanBeChanged)
{
    struct TCase {
        int32_t Level;
        bool Enabled;
    };
    // The expected values follow the low byte of the level, where 0 and 1 may change the pairs. So
    // 256 counts as 0 and 257 as 1, while 258 counts as 2 and -1 as 255, which are both refused.
    const TCase Cases[] = {{0, true}, {1, true}, {2, false}, {7, false}, {256, true}, {257, true}, {258, false}, {-1, false}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Level);
        AccessLevel = Case.Level;
        bool Seen = false;
        RunShown({[&](TShieldFrm& W) {
            Seen = W.ConfigPanel->Enabled();
            W.RegMode->PickItem(6);
            Box(W, "MR_E_3")->Click();  // only an open configuration takes the tick
        }});
        EXPECT_EQ(Seen, Case.Enabled);
        ASSERT_EQ(ShieldFrm()->ManualPairs().size(), 71u);
        EXPECT_EQ(ShieldFrm()->ManualPairs()[3].Edit->Checked(), Case.Enabled);
        // Leaving manual mode destroys the pairs. If they stayed, a box ticked in this case would
        // be unticked by the next case's click.
        ShieldFrm()->RegMode->SetItemIndex(0);
    }
}

TEST_F(ShieldForm, TheTimerRunsOnlyWhileTheWindowIsShownAndHidingHandsBackTheStateLabels)
{
    TRxLabel Label1(nullptr), Label2(nullptr);
    Panel->SetStateLabels(&Label1, &Label2);
    bool Running = false;
    // The state is copied out inside the step, because the window is already hidden again when
    // RunShown returns.
    RunShown({[&](TShieldFrm& W) { Running = W.SlTimer->Enabled(); }});
    EXPECT_TRUE(Running);
    EXPECT_FALSE(ShieldFrm()->SlTimer->Enabled());
    EXPECT_EQ(ProcessDisplayState().StateLabel1.load(), nullptr);
    EXPECT_EQ(ProcessDisplayState().StateLabel2.load(), nullptr);
}

TEST_F(ShieldForm, ManualModeBuildsSeventyOnePairsInFiveColumns)
{
    Panel->SetSignal(5, "V5", true);
    Panel->SetSignal(20, "");         // undefined: a gap
    Panel->SetSignal(66, "A66", true);
    RunShown({[](TShieldFrm& W) { W.RegMode->PickItem(6); }});
    TShieldFrm& W = *ShieldFrm();
    const auto& Pairs = W.ManualPairs();
    ASSERT_EQ(Pairs.size(), 71u);
    EXPECT_EQ(W.MRLabel->Caption(), "Параметры ручного режима");
    EXPECT_TRUE(W.MRLabel->Visible());

    struct TPlace {
        int I, EditLeft, ViewLeft, Top;
    };
    // Sixteen pairs fill a column. The box is at 4 + 90 * (I / 16), its view 58 further right, and
    // the top is 36 + 20 * (I % 16). For 70 that is column 4, row 6: left 364, view 422, top 156.
    const TPlace Places[] = {{0, 4, 62, 36},     {1, 4, 62, 56},     {15, 4, 62, 336},  {16, 94, 152, 36},
                             {31, 94, 152, 336}, {32, 184, 242, 36}, {48, 274, 332, 36}, {63, 274, 332, 336},
                             {64, 364, 422, 36}, {70, 364, 422, 156}};
    for (const TPlace& P : Places) {
        SCOPED_TRACE(P.I);
        const TShieldFrm::TManualPair& Pair = Pairs[static_cast<std::size_t>(P.I)];
        EXPECT_EQ(Pair.Edit->Name(), "MR_E_" + std::to_string(P.I));
        EXPECT_EQ(Pair.View->Name(), "MR_V_" + std::to_string(P.I));
        EXPECT_EQ(W.FindComponent(Pair.Edit->Name()), Pair.Edit);
        EXPECT_EQ(Pair.Edit->Parent(), W.ConfigPanel);
        EXPECT_EQ(Pair.View->Parent(), W.ConfigPanel);
        EXPECT_EQ(Pair.Edit->Left(), P.EditLeft);
        EXPECT_EQ(Pair.View->Left(), P.ViewLeft);
        EXPECT_EQ(Pair.Edit->Top(), P.Top);
        EXPECT_EQ(Pair.View->Top(), P.Top);
        EXPECT_EQ(Pair.Edit->Width(), 54);
        EXPECT_EQ(Pair.View->Width(), 14);
        EXPECT_EQ(Pair.Edit->Alignment(), taLeftJustify);
        EXPECT_EQ(Pair.View->Alignment(), taLeftJustify);
        EXPECT_EQ(Pair.Edit->Caption(), (P.I < 64 ? "V" : "A") + std::to_string(P.I));
        EXPECT_EQ(Pair.View->Caption(), "");
        EXPECT_FALSE(Pair.View->Enabled());
        EXPECT_TRUE(Pair.Edit->Visible());
    }
    EXPECT_TRUE(Pairs[5].Edit->Checked());
    EXPECT_TRUE(Pairs[5].View->Checked());
    EXPECT_TRUE(Pairs[66].Edit->Checked());
    EXPECT_FALSE(Pairs[6].Edit->Checked());
    // An undefined signal still has its pair, only hidden, so the index into the list always
    // equals the signal's number.
    EXPECT_FALSE(Pairs[20].Edit->Visible());
    EXPECT_FALSE(Pairs[20].View->Visible());

    // Another mode: the pairs go, the label stays empty, the panel's controls are shown.
    ShieldFrm()->RegMode->SetItemIndex(1);
    // The window is closed by now, yet the change of mode takes effect at once, without a modal
    // loop.
    EXPECT_THAT(W.ManualPairs(), IsEmpty());
    EXPECT_EQ(W.FindComponent("MR_E_0"), nullptr);
    EXPECT_EQ(W.MRLabel->Caption(), "");
    EXPECT_TRUE(W.MRLabel->Visible());
}

TEST_F(ShieldForm, ASignalNameEndingInAnUnderscoreMakesItsBoxReadOnly)
{
    struct TCase {
        const char* Name;
        bool Enabled;
    };
    // Only the last character decides: an underscore at the start or in the middle leaves the box
    // open, and a name that is nothing but an underscore is read-only. Each case is placed at the
    // signal with its own index.
    const TCase Cases[] = {{"V1", true}, {"V1_", false}, {"_V1", true}, {"V_1", true}, {"__", false}, {"_", false},
                           {"Клапан_", false}, {"Клапан", true}};
    for (std::size_t K = 0; K < std::size(Cases); ++K)
        Panel->SetSignal(static_cast<int>(K), Cases[K].Name);
    RunShown({[](TShieldFrm& W) { W.RegMode->PickItem(6); }});
    for (std::size_t K = 0; K < std::size(Cases); ++K) {
        SCOPED_TRACE(Cases[K].Name);
        EXPECT_EQ(ShieldFrm()->ManualPairs()[K].Edit->Enabled(), Cases[K].Enabled);
    }
}

TEST_F(ShieldForm, OnEveryTickTheViewsAndTheReadOnlyBoxesFollowThePanel)
{
    Panel->SetSignal(1, "V1_");
    Panel->SetSignal(2, "V2");
    std::vector<bool> AfterTick;
    RunShown({[](TShieldFrm& W) {
                  W.RegMode->PickItem(6);
                  W.ManualPairs()[2].Edit->Click();  // the operator's choice
              },
              [this](TShieldFrm&) {
                  Panel->SetState(1, true);
                  Panel->SetState(2, false);
                  Panel->SetState(3, true);
                  // One millisecond short of the timer's interval of 1000, so the next step must
                  // still find the old states.
                  Manual.Advance(999ms);
              },
              [&](TShieldFrm& W) {
                  // Despite the name, these first two values are taken before the tick; the final
                  // millisecond then makes the timer due.
                  AfterTick = {W.ManualPairs()[1].View->Checked(), W.ManualPairs()[1].Edit->Checked()};
                  Manual.Advance(1ms);
              },
              [&](TShieldFrm& W) {
                  const auto& P = W.ManualPairs();
                  AfterTick.insert(AfterTick.end(), {P[1].View->Checked(), P[1].Edit->Checked(), P[2].Edit->Checked(),
                                                     P[3].View->Checked(), P[3].Edit->Checked()});
              }});
    // Two values before the tick, then five after it. Read-only signal 1 has both view and box on.
    // Box 2 keeps the operator's tick although its signal is off, and signal 3 turns on its view
    // but not its open box.
    EXPECT_EQ(AfterTick, (std::vector<bool>{false, false, true, true, true, true, false}));
}

TEST_F(ShieldForm, SettingAModePostsItsCommand)
{
    struct TCase {
        int Item;
        std::string Queued;
    };
    const TCase Cases[] = {{0, "1"}, {1, "2"}, {2, "3"}, {3, "4"}, {4, "5"}, {5, "6"}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Item);
        {
            // Held only to the end of this inner block, since Queued and Block take the same mutex
            // further down.
            std::lock_guard<std::mutex> Guard(Panel->CommandLock);
            Panel->ModeCommands.Clear();
            // A filler that no command here would write, so the bytes that were touched can be
            // told from those left alone.
            Panel->ManualBlock.fill(0x11);
        }
        RunShown({[&](TShieldFrm& W) {
            W.RegMode->PickItem(Case.Item);
            W.RegimButton->Click();
        }});
        EXPECT_EQ(Panel->Queued(), std::vector<std::string>{Case.Queued});
        // An ordinary mode clears the eight valve bytes and leaves the aggregate byte as it was.
        EXPECT_EQ(Panel->Block(), (std::array<uint8_t, 9>{0, 0, 0, 0, 0, 0, 0, 0, 0x11}));
    }
}

TEST_F(ShieldForm, ManualModePostsTheTickedValvesAndPutsTheAggregatesIntoTheManualBlock)
{
    Panel->SetSignal(0, "V0", true);
    Panel->SetSignal(9, "", true);    // undefined: never part of the mask, ticked or not
    Panel->SetSignal(64, "A64", true);
    RunShown({[](TShieldFrm& W) {
        W.RegMode->PickItem(6);
        const auto& P = W.ManualPairs();
        // The box came up ticked because signal 0 is on. Valve 0 missing from the result shows
        // that the mask is made from the boxes, not from the signal states.
        P[0].Edit->Click();   // untick
        P[12].Edit->Click();
        P[63].Edit->Click();
        P[66].Edit->Click();
        P[70].Edit->Click();
        W.RegimButton->Click();
    }});
    EXPECT_EQ(Panel->Queued(), std::vector<std::string>{"7"});
    // Bit number equals signal number. Spread lowest byte first, bit 12 becomes 0x10 in byte 1 and
    // bit 63 becomes 0x80 in byte 7.
    const uint64_t Valves = (uint64_t{1} << 12) | (uint64_t{1} << 63);
    std::array<uint8_t, 9> Expected{};
    for (int I = 0; I < 8; ++I)
        Expected[static_cast<std::size_t>(I)] = static_cast<uint8_t>(Valves >> (8 * I));
    // Aggregate bits count from signal 64: 64 gives 0x01, 66 gives 0x04 and 70 gives 0x40. Number
    // 64 was not clicked; it is ticked because its signal is on.
    Expected[8] = 0x01 | 0x04 | 0x40;
    EXPECT_EQ(Panel->Block(), Expected);
}

TEST_F(ShieldForm, ManualModeIsRefusedWhileATransferHoldsValves)
{
    Panel->Dispensing(true);
    // Without wanted valves there would be nothing to refuse, and the rest of the test would prove
    // nothing.
    ASSERT_NE(Panel->Storage().WantedValves, 0u);
    {
        std::lock_guard<std::mutex> Guard(Panel->CommandLock);
        Panel->ModeCommands.Clear();
        Panel->ManualBlock.fill(0x22);
    }
    RunShown({[](TShieldFrm& W) {
                  W.RegMode->PickItem(6);
                  W.ManualPairs()[64].Edit->Click();
              },
              [](TShieldFrm& W) { W.RegimButton->Click(); }});
    EXPECT_THAT(Boxes, ElementsAre(Refusal));
    EXPECT_THAT(Panel->Queued(), IsEmpty());
    // A refusal is complete: neither the queue nor a single byte of the block has changed.
    EXPECT_EQ(Panel->Block(), (std::array<uint8_t, 9>{0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22}));

    // Once the transfer has ended it goes through.
    Panel->Dispensing(false);
    Boxes.clear();
    // Nothing is picked or ticked again here. The kept window still has manual mode and the tick
    // on signal 64, which is the 0x01 expected in the last byte.
    RunShown({[](TShieldFrm& W) { W.RegimButton->Click(); }});
    EXPECT_THAT(Boxes, IsEmpty());
    EXPECT_EQ(Panel->Queued(), std::vector<std::string>{"7"});
    EXPECT_EQ(Panel->Block()[8], 0x01);
}

TEST_F(ShieldForm, NoChoiceOrADisabledRememberedChoicePostsNothing)
{
    RunShown({[](TShieldFrm& W) { W.RegimButton->Click(); }});
    // An item index of -1 plus one would give mode 0, so the button has to stop before posting.
    EXPECT_THAT(Panel->Queued(), IsEmpty()) << "no choice would be mode 0";

    FreeShieldFrm();
    Panel->HandModeAllowed[7] = false;
    TIniFile Seed(FormsFile);
    // Item 6 is mode 7, which was disallowed just above. The settings file brings it back as the
    // choice even though the item is disabled, so the button has to check this for itself.
    Seed.WriteString("ShieldFrm", "RegMode.ItemIndex", "6");
    Seed.UpdateFile();
    int Shown = -1;
    RunShown({[&](TShieldFrm& W) {
        Shown = W.RegMode->ItemIndex();
        W.RegimButton->Click();
    }});
    EXPECT_EQ(Shown, 6);
    EXPECT_THAT(Panel->Queued(), IsEmpty());
}

TEST_F(ShieldForm, TheSoundButtonsSwitchTheTickedSounders)
{
    struct TCase {
        bool Inner, Outer;
        uint8_t Channels;
    };
    // The inner sounder is bit 0 and the outer one bit 1, so both together give 1 + 2 = 3. With
    // neither ticked the calls are still made, with mask 0.
    const TCase Cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 2}, {true, true, 3}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(static_cast<int>(Case.Channels));
        // Drops the calls recorded for the case before, so that exactly two remain to be counted.
        Script.Reset();
        RunShown({[&](TShieldFrm& W) {
            W.InnerSound->SetChecked(Case.Inner);
            W.OuterSound->SetChecked(Case.Outer);
            W.SoundOn->Click();
            W.SoundOff->Click();
        }});
        const std::vector<TDriverCall> Calls = SoundCalls();
        ASSERT_EQ(Calls.size(), 2u);
        // The first byte is on or off, the second the mask of sounders.
        EXPECT_EQ(Calls[0].Bytes, (std::vector<uint8_t>{1, Case.Channels}));
        EXPECT_EQ(Calls[1].Bytes, (std::vector<uint8_t>{0, Case.Channels}));
    }
}

TEST_F(ShieldForm, TheThreeSettingsComeBackInTheNextWindow)
{
    RunShown({[](TShieldFrm& W) {
        W.RegMode->PickItem(3);
        W.OuterSound->Click();
    }});
    // Read through a separate object, so the values must have reached the file itself when the
    // window closed.
    TIniFile Saved(FormsFile);
    EXPECT_EQ(Saved.ReadString("ShieldFrm", "RegMode.ItemIndex", "?"), "3");
    EXPECT_EQ(Saved.ReadString("ShieldFrm", "OuterSound.Checked", "?"), "1");
    EXPECT_EQ(Saved.ReadString("ShieldFrm", "InnerSound.Checked", "?"), "0");

    // A new panel object, a new window: what the operator chose is there again.
    FreeShieldFrm();
    // The new panel is built before the old one is destroyed. SetUp's signal names are not given
    // to it, which does not matter to the pair count below, as undefined signals have pairs too.
    Panel = std::make_unique<TProbe>();
    std::vector<int> Seen;
    RunShown({[&](TShieldFrm& W) {
        Seen = {W.RegMode->ItemIndex(), W.OuterSound->Checked(), W.InnerSound->Checked()};
        W.RegMode->PickItem(6);
        W.InnerSound->Click();
    }});
    EXPECT_EQ(Seen, (std::vector<int>{3, 1, 0}));
    FreeShieldFrm();
    std::size_t Pairs = 0;
    RunShown({[&](TShieldFrm& W) {
        Seen = {W.RegMode->ItemIndex(), W.OuterSound->Checked(), W.InnerSound->Checked()};
        Pairs = W.ManualPairs().size();
    }});
    EXPECT_EQ(Seen, (std::vector<int>{6, 1, 1}));
    EXPECT_EQ(Pairs, 71u) << "a remembered manual choice builds the pairs";
}

TEST_F(ShieldForm, TheWindowIsMadeOnceAndKeepsItsChoices)
{
    RunShown({[](TShieldFrm& W) { W.RegMode->PickItem(2); }});
    TShieldFrm* First = ShieldFrm();
    int Seen = -1;
    RunShown({[&](TShieldFrm& W) { Seen = W.RegMode->ItemIndex(); }});
    EXPECT_EQ(ShieldFrm(), First);
    EXPECT_EQ(Seen, 2);
}

TEST_F(ShieldForm, TheHostMenuItemOpensTheWindow)
{
    TMainMenu Menu(nullptr);
    auto* Top = new TMenuItem(&Menu);
    Top->SetCaption("Щит СУГ/ЖМТ ");
    Menu.Items()->Add(Top);
    auto* Item = new TMenuItem(&Menu);
    Item->SetCaption("Управление щитом СУГ...");
    Top->Add(Item);
    Panel->InstallMenu(&Menu);
    Window();
    bool Shown = false;
    // Posted ahead of the click, because Click does not return until the window has closed. The
    // captured locals are therefore still alive when this runs.
    Application().Post([&] {
        Shown = ShieldFrm()->Visible() && ShieldFrm()->Modal();
        ShieldFrm()->PressKey(vkEscape);
    });
    Item->Click();
    EXPECT_TRUE(Shown);
    EXPECT_FALSE(ShieldFrm()->Visible());
}

TEST_F(ShieldForm, WithoutAPanelObjectTheWindowChangesOnlyItsOwnControls)
{
    Panel.reset();
    ASSERT_EQ(ShieldObject(), nullptr);
    std::vector<bool> Seen;
    RunShown({[&](TShieldFrm& W) {
        W.RegMode->PickItem(6);
        W.RegimButton->Click();
        W.SoundOn->Click();
        // With no panel, picking manual mode hides the label and builds nothing; picking another
        // mode afterwards shows the label again.
        Seen = {W.MRLabel->Visible(), W.ManualPairs().empty(), W.ConfigPanel->Enabled()};
        W.RegMode->PickItem(0);
        Seen.push_back(W.MRLabel->Visible());
    }});
    EXPECT_EQ(Seen, (std::vector<bool>{false, true, true, true}));
    EXPECT_THAT(SoundCalls(), IsEmpty());
}

// Processing messages between two pairs must not let a queued change of mode destroy the
// pairs being built; the change is taken up once the build has ended.
TEST_F(ShieldForm, AModeChangeQueuedWhileThePairsAreBuiltWaitsForTheBuild)
{
    struct TCase {
        const char* Why;
        std::vector<int> Queued;  // picks posted before "Ручной" is picked
        std::size_t Pairs;
        const char* Label;
    };
    const TCase Cases[] = {
        {"another mode", {0}, 0, ""},
        {"another mode, then manual again", {0, 6}, 71, "Параметры ручного режима"},
        {"manual again (no change)", {6}, 71, "Параметры ручного режима"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Why);
        // A value no case expects, so a second step that never ran would be noticed.
        std::size_t Built = 99;
        std::string Label = "?";
        std::vector<std::size_t> PairsAtPick;
        RunShown({[&](TShieldFrm& W) {
                      // Makes the later pick of item 6 a real change that starts a build, even
                      // when the case before ended in manual mode.
                      W.RegMode->SetItemIndex(1);
                      for (int Pick : Case.Queued)
                          Application().Post([&W, &PairsAtPick, Pick] {
                              // Records how far the build had come when the queued pick was
                              // handled.
                              PairsAtPick.push_back(W.ManualPairs().size());
                              W.RegMode->PickItem(Pick);
                          });
                      W.RegMode->PickItem(6);
                  },
                  [&](TShieldFrm& W) {
                      Built = W.ManualPairs().size();
                      Label = W.MRLabel->Caption();
                  }});
        // One pair each time: the queued picks were all handled in the first pause, after pair 0
        // was made and before pair 1.
        EXPECT_EQ(PairsAtPick, std::vector<std::size_t>(Case.Queued.size(), 1u)) << "the picks came inside the build";
        EXPECT_EQ(Built, Case.Pairs);
        EXPECT_EQ(Label, Case.Label);
        for (std::size_t I = 0; I < Built; ++I)
            EXPECT_NE(ShieldFrm()->FindComponent("MR_E_" + std::to_string(I)), nullptr);
        // The name just past the last pair must be free, which shows that no box is left over from
        // a build that was given up.
        EXPECT_EQ(ShieldFrm()->FindComponent("MR_E_" + std::to_string(Built)), nullptr);
    }
}

TEST_F(ShieldForm, TheModeButtonWaitsUntilThePairsAreBuilt)
{
    Panel->SetSignal(40, "V40", true);
    RunShown({[](TShieldFrm& W) {
        // Queued before the pick, so the click arrives while the pairs are still being made.
        // Signal 40 is on but has no box yet at that point, and a mask made then would lack it.
        Application().Post([&W] { W.RegimButton->Click(); });
        W.RegMode->PickItem(6);
    }});
    EXPECT_THAT(Panel->Queued(), IsEmpty()) << "half the valves would have been dropped";
}

TEST_F(ShieldForm, ThePanelObjectGoingWhileTheWindowIsInUseClosesItAndFreesItAfterwards)
{
    // The panel goes once from within a step and once from a message handled in the middle of the
    // build. Both times window code may still be running, so the window can only be freed once
    // that has returned.
    for (bool DuringBuild : {false, true}) {
        SCOPED_TRACE(DuringBuild);
        // The first round destroyed the panel, so the second needs a new one.
        if (!Panel)
            Panel = std::make_unique<TProbe>();
        RunShown({[&](TShieldFrm& W) {
            if (DuringBuild) {
                Application().Post([this] { Panel.reset(); });
                W.RegMode->PickItem(6);
            } else {
                Panel.reset();
            }
        }});
        EXPECT_EQ(ShieldFrm(), nullptr);
        EXPECT_EQ(ModalWindow(), nullptr);
    }
}

} // namespace
} // namespace Korvane

namespace Korvane {
namespace {

// The window reads what the poll thread writes (the signal table, the wanted valves) and
// writes what it reads (the queue, the manual block): with the poll thread running, for
// the thread checker.
TEST_F(ShieldForm, TheWindowWorksBesideThePollThread)
{
    // Set directly instead of through Dispensing, which would run a control cycle on this thread;
    // here the poll thread has to do that work.
    Panel->Storage().AggregateRequests[0].store(1);
    Panel->Start();
    Panel->PostModeCommand(0, 1, false, 0, nullptr);
    // Real waiting, served like the host's loop: the poll thread runs on its own time.
    for (int Turn = 0; Turn < 20000 && Panel->WantedValvesNow() == 0; ++Turn) {
        Application().ProcessMessages();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_NE(Panel->WantedValvesNow(), 0u);
    RunShown({[](TShieldFrm& W) { W.RegMode->PickItem(6); },
              [this](TShieldFrm&) { Manual.Advance(1s); },
              [](TShieldFrm& W) { W.RegimButton->Click(); },
              [](TShieldFrm& W) { W.RegMode->PickItem(1); },
              [](TShieldFrm& W) { W.RegimButton->Click(); }});
    // Exactly one refusal: the manual mode was turned down, while the ordinary mode set afterwards
    // went through without a box.
    EXPECT_THAT(Boxes, ElementsAre(Refusal));
    // Ends the poll thread inside the test, while the window still exists, instead of leaving it
    // to TearDown, which frees the window first.
    Panel.reset();
}

} // namespace
} // namespace Korvane
