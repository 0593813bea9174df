// The pressure alignment window driven as the operator drives it: double-clicks on the
// two lists, the start button, the drain-post switch and Esc, inside the modal loop of
// ShowPressureAlignment. A test host answers the queries and records them; a receiver
// records every selection the window hands on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "korvane/Application.h"
#include "korvane/Dialogs.h"
#include "ui/PressureAlignmentFrm.h"

namespace Korvane {
namespace {

using TNames = std::vector<std::string>;
using TCall = std::pair<int32_t, int32_t>;

// The host: tank count, state flags per tank, pressure per position in the names.
struct TTestHost {
    // The answer to query 79. UseTanks keeps it equal to the number of names and flags.
    int32_t Tanks = 0;
    std::vector<int32_t> Flags;
    // Keyed by position in the host's names. A map rather than a vector, because one test needs an
    // answer for position -1; a position without an entry makes at() throw.
    std::map<int32_t, Variant> Pressures;
    // When set, answers query 92 in place of the table.
    std::function<Variant(int32_t Position)> PressureAnswer;
    // Queries in the order asked, as pairs of query number and index.
    std::vector<TCall> Calls;
};

// The window takes the query as a plain function pointer, which cannot carry a reference to the
// fixture, so Answer finds its data through this global. SetUp points it at the running test's
// TestHost and TearDown clears it.
TTestHost* Host = nullptr;

// Stands in for the host: 79 gives the tank count, 90 a tank's flags and 92 its pressure. The call
// is recorded before it is answered, so queries that end in an exception are in the record as
// well. An unknown number throws instead of returning something plausible.
Variant Answer(int32_t Id, int32_t Index)
{
    Host->Calls.push_back({Id, Index});
    switch (Id) {
    case 79:
        return Variant(Host->Tanks);
    case 90:
        return Variant(Host->Flags.at(static_cast<std::size_t>(Index)));
    case 92:
        if (Host->PressureAnswer)
            return Host->PressureAnswer(Index);
        return Host->Pressures.at(Index);
    default:
        throw std::runtime_error("unexpected query " + std::to_string(Id));
    }
}

// A selection as handed on: the names, or nothing for the null selection.
using TSent = std::optional<TNames>;

// Wraps a list so that Names({}) means an empty selection was sent. That is different from
// NullSelection: pressing the button sends an empty list when there is nothing to run, while
// closing the window sends null.
TSent Names(const TNames& List)
{
    return TSent(List);
}

const TSent NullSelection = std::nullopt;

class PressureAlignment : public ::testing::Test {
protected:
    // The window object outlives its closing and keeps its state, so one left by an earlier test
    // is freed first. The responder records each message box and answers it with OK, as no
    // operator is there to close it.
    void SetUp() override
    {
        Application().BindMainThread();
        FreePressureAlignment();
        Host = &TestHost;
        Previous = SetMessageResponder([this](TMessageForm& Box) {
            Boxes.push_back(Box.Text());
            Box.Answer(mrOk);
        });
        UseTanks({{"Р1", 5}, {"Р2", 2}, {"Р3", 9}, {"Р4", 7}});
    }

    void TearDown() override
    {
        // Work still queued is run before the window is freed and Host is cleared, because queued
        // steps use both. The previous responder is put back first, since the test's own one
        // refers to this fixture.
        SetMessageResponder(Previous);
        Application().ProcessMessages();
        FreePressureAlignment();
        Host = nullptr;
    }

    // Tank names in host order with their pressures; no tank has a flag.
    void UseTanks(const std::vector<std::pair<std::string, int>>& Tanks)
    {
        // Count is read before the name is added, so it is the position the name is about to take:
        // Р1 gets 0 and Р4 gets 3. Names, pressures, flags and tank count are replaced together to
        // stay in step.
        SiloNames.Clear();
        TestHost.Pressures.clear();
        for (const auto& [Name, Pressure] : Tanks) {
            TestHost.Pressures[static_cast<int32_t>(SiloNames.Count())] = Variant(Pressure);
            SiloNames.Add(Name);
        }
        TestHost.Tanks = static_cast<int32_t>(Tanks.size());
        TestHost.Flags.assign(Tanks.size(), 0);
    }

    // The window must exist: this dereferences the pointer without a check, so it is for use while
    // the window is open or after a first opening.
    static TPressureAlignmentForm& Form() { return *PressureAlignmentForm(); }

    // Opens the window and runs each step as work of its own inside the modal loop, so
    // that a step that fails shows its error box and the next step still runs. The
    // window is closed after the last step if no step closed it.
    void Open(const std::vector<std::function<void(TPressureAlignmentForm&)>>& Steps, bool WithReceiver = true)
    {
        // Everything is posted before the window is shown, because ShowPressureAlignment returns
        // only after the window closes. Each posted job holds its own copy of the step.
        for (const auto& Step : Steps)
            Application().Post([Step] { Step(Form()); });
        Application().Post([] {
            // Posted last, so it comes after the steps. Without it a test whose steps leave the
            // window open would wait in the modal loop for good.
            if (Form().ModalResult() == mrNone)
                Form().SetModalResult(mrAbort);
        });
        TAlignmentDone Receiver;
        if (WithReceiver)
            Receiver = [this](TStringList* Selection) {
                // FailWith is looked at on each call, so a step can switch the refusal on and off
                // while the window is open. The throw comes before anything is recorded, which
                // keeps refused selections out of Sent.
                if (FailWith)
                    throw std::runtime_error(FailWith);
                if (Selection == nullptr) {
                    Sent.push_back(NullSelection);
                    return;
                }
                // The names are copied out during the call, so Sent does not depend on how long
                // the window keeps its list.
                TNames Copy;
                for (std::size_t I = 0; I < Selection->Count(); ++I)
                    Copy.push_back((*Selection)[I]);
                Sent.push_back(Copy);
            };
        ShowPressureAlignment(SiloNames, &Answer, Receiver);
    }

    // Double-clicks the tank of that name in the list.
    static void Pick(TListBox& List, const std::string& Name)
    {
        // Looking the item up by name each time is needed because indices shift whenever a tank
        // moves between the lists. The ASSERT ends this helper only; the step that called it goes
        // on.
        const int Index = List.IndexOfItem(Name);
        ASSERT_GE(Index, 0) << Name;
        List.DblClickItem(Index);
    }

    static void Choose(TPressureAlignmentForm& F, const TNames& Tanks)
    {
        // The order of the names matters: the chosen list is unsorted and shows the tanks in the
        // order they were clicked until the button sorts them.
        for (const std::string& Name : Tanks)
            Pick(*F.AllSiloList, Name);
    }

    // What the window shows: state, caption, lists and their enabled state.
    struct TShown {
        int State;
        std::string Caption;
        TNames All;
        TNames Chosen;
        bool ListsEnabled;
        // The defaulted comparison covers the five fields, so one EXPECT_EQ checks a whole
        // snapshot. PrintTo is the hook gtest uses to make a mismatch readable.
        bool operator==(const TShown&) const = default;
        friend void PrintTo(const TShown& S, std::ostream* Out)
        {
            *Out << "{" << S.State << " \"" << S.Caption << "\" all:";
            for (const std::string& N : S.All)
                *Out << " " << N;
            *Out << " chosen:";
            for (const std::string& N : S.Chosen)
                *Out << " " << N;
            *Out << (S.ListsEnabled ? " enabled}" : " disabled}");
        }
    };

    static TShown Shown(const TPressureAlignmentForm& F)
    {
        // Both lists must be enabled or disabled together, which is why a single flag in TShown is
        // enough.
        EXPECT_EQ(F.AllSiloList->Enabled(), F.AlignmentList->Enabled());
        return {F.AlignmentState, F.StartBtn->Caption(), F.AllSiloList->Items(), F.AlignmentList->Items(),
                F.AlignmentList->Enabled()};
    }

    std::vector<TCall> PressureCalls() const
    {
        // Opening the window also asks for the tank count and the flags, so tests about sorting
        // look at the calls with number 92 alone.
        std::vector<TCall> Calls;
        for (const TCall& Call : TestHost.Calls)
            if (Call.first == 92)
                Calls.push_back(Call);
        return Calls;
    }

    TTestHost TestHost;
    TStringList SiloNames;
    // What the receiver accepted, oldest first. It collects across openings, so a test that opens
    // the window more than once clears it or counts the earlier entries in.
    std::vector<TSent> Sent;
    std::vector<std::string> Boxes;
    // Message the receiver throws with; null means it accepts the selection.
    const char* FailWith = nullptr;
    TMessageResponder Previous;
};

TEST_F(PressureAlignment, IsBuiltFromItsDesignOnceAndReused)
{
    // Nothing has opened the window yet, so there is no object. After the first opening it
    // remains, hidden, which lets its properties be read below without a modal loop.
    EXPECT_EQ(PressureAlignmentForm(), nullptr);
    Open({[](TPressureAlignmentForm& F) {
        EXPECT_TRUE(F.Visible());
        EXPECT_TRUE(F.Modal());
        F.PressKey(vkEscape);
    }});
    TPressureAlignmentForm* First = PressureAlignmentForm();
    ASSERT_NE(First, nullptr);
    const TPressureAlignmentForm& F = *First;
    EXPECT_STREQ(F.ClassName(), "TPressureAlignmentForm");
    EXPECT_EQ(F.Caption(), "Выравнивание давления");
    EXPECT_EQ(F.BorderStyle(), bsDialog);
    EXPECT_EQ(F.ClientWidth(), 354);
    EXPECT_EQ(F.ClientHeight(), 274);
    EXPECT_EQ(F.Position(), poDesigned);
    EXPECT_EQ(F.Left(), 600);
    EXPECT_EQ(F.Top(), 328);
    EXPECT_EQ(F.Font().Name, "Tahoma");
    EXPECT_EQ(TextLineHeight(F.Font()), 13) << "11-pixel font";
    EXPECT_FALSE(F.Visible()) << "closed";

    struct TPart {
        const char* Name;
        const char* Kind;
        std::string Caption;
        int L, T, W, H;
    };
    // Listed in the order the window creates its components, since the loop below matches them by
    // index. Position and size are left, top, width and height.
    const TPart Parts[] = {
        {"AllSiloList", "TListBox", "", 8, 45, 80, 220},
        {"AlignmentList", "TListBox", "", 94, 45, 80, 220},
        {"StartBtn", "TButton", "Сортировать по давлению", 185, 137, 161, 33},
        {"Button4", "TButton", "Отмена", 185, 233, 161, 33},
        {"Label1", "TLabel", "Список невыбранных резервуаров", 8, 0, 70, 39},
        {"Label2", "TLabel", "Список выбранных резервуаров", 94, 0, 65, 39},
        {"Label3", "TLabel",
         "Выбор и отмена выбора резервуара производится двойным щелчком мыши по необходимому резервуару", 185, 8, 142,
         52},
        {"AcceptSliv", "TRxSwitch", "Подключить пост слива", 185, 79, 161, 36},
    };
    // An ASSERT because the loop runs to ComponentCount and indexes Parts with it; a surplus
    // component would read past the array.
    ASSERT_EQ(F.ComponentCount(), static_cast<int>(std::size(Parts)));
    for (int I = 0; I < F.ComponentCount(); ++I) {
        const TPart& Part = Parts[I];
        SCOPED_TRACE(Part.Name);
        const auto* Control = dynamic_cast<const TControl*>(F.Component(I));
        ASSERT_NE(Control, nullptr);
        EXPECT_EQ(Control->Name(), Part.Name) << "declared in the design's order";
        EXPECT_STREQ(Control->ClassName(), Part.Kind);
        EXPECT_EQ(Control->Caption(), Part.Caption);
        EXPECT_EQ(Control->Parent(), &F);
        EXPECT_EQ((std::vector<int>{Control->Left(), Control->Top(), Control->Width(), Control->Height()}),
                  (std::vector<int>{Part.L, Part.T, Part.W, Part.H}));
        EXPECT_EQ(Control->Font().Name, "Tahoma");
    }
    // The list of unchosen tanks sorts itself by name. The chosen list must not, or it would undo
    // both the order of the clicks and the order by pressure.
    EXPECT_TRUE(F.AllSiloList->Sorted());
    EXPECT_FALSE(F.AlignmentList->Sorted());
    EXPECT_EQ(F.StartBtn->Anchors(), akTop | akRight);
    EXPECT_EQ(F.Button4->Anchors(), akTop | akRight);
    EXPECT_TRUE(F.Button4->Cancel());
    EXPECT_EQ(F.Button4->ModalResult(), mrCancel);
    for (const TLabel* Label : {F.Label1, F.Label2, F.Label3})
        EXPECT_TRUE(Label->WordWrap()) << Label->Name();
    EXPECT_EQ(F.Label1->Alignment(), taCenter);
    EXPECT_EQ(F.Label2->Alignment(), taCenter);
    EXPECT_EQ(F.Label3->Font().Color, clBlue);
    EXPECT_EQ(F.AcceptSliv->TextPosition(), tpRight);
    EXPECT_EQ(F.AcceptSliv->GlyphOn().Width, 32);
    EXPECT_EQ(F.AcceptSliv->GlyphOff().Height, 32);

    // Closes by the button this time, where the first opening used Esc. Each way sends null once,
    // hence the two entries expected in Sent.
    Open({[](TPressureAlignmentForm& W) { W.Button4->Click(); }});
    EXPECT_EQ(PressureAlignmentForm(), First) << "reused";
    EXPECT_EQ(Sent, (std::vector<TSent>{NullSelection, NullSelection})) << "each close ends the alignment";
}

TEST_F(PressureAlignment, TheDrainPostSwitchIsEnabledOnlyWhileSomeTankHasBit3)
{
    struct TCase {
        const char* Name;
        std::vector<int32_t> Flags;
        bool Enabled;
        std::vector<int32_t> Asked;  // the tanks whose flags were asked, in order
    };
    // Bit 3 has the value 8, so 0xFF contains it while 1, 2 and 4 do not. 0x800 is bit 11 and must
    // not count. The search ends at the first tank that has the bit: with flags 1, 8, 8, 0 tanks 0
    // and 1 are asked, and 2 and 3 are not.
    const TCase Cases[] = {
        {"no tank flagged", {0, 1, 2, 4}, false, {0, 1, 2, 3}},
        {"bit 3 on the second tank stops the search", {1, 8, 8, 0}, true, {0, 1}},
        {"other bits with bit 3", {0, 0, 0, 0xFF}, true, {0, 1, 2, 3}},
        {"only bits above the low byte", {0x100, 0x800, 0, 0}, false, {0, 1, 2, 3}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TestHost.Flags = Case.Flags;
        TestHost.Calls.clear();
        // Starts as the opposite of what is expected, so the check fails if the step never ran.
        bool Enabled = !Case.Enabled;
        Open({[&](TPressureAlignmentForm& F) {
            Enabled = F.AcceptSliv->Enabled();
            EXPECT_FALSE(F.AcceptSliv->StateOn());
            F.PressKey(vkEscape);
        }});
        EXPECT_EQ(Enabled, Case.Enabled);
        // The tank count is asked once, with index 0, before the flags. Comparing the complete
        // record also shows that opening asks for no pressures.
        std::vector<TCall> Expected = {{79, 0}};
        for (int32_t Tank : Case.Asked)
            Expected.push_back({90, Tank});
        EXPECT_EQ(TestHost.Calls, Expected);
    }
    // A disabled switch does not answer the operator.
    TestHost.Flags = {0, 0, 0, 0};
    Open({[](TPressureAlignmentForm& F) {
        F.AcceptSliv->Click();
        EXPECT_FALSE(F.AcceptSliv->StateOn());
    }});
    // One null per opening: four cases and the extra one above, which has no closing step and is
    // ended by Open itself.
    EXPECT_EQ(Sent, std::vector<TSent>(std::size(Cases) + 1, NullSelection));
}


TEST_F(PressureAlignment, StartSortsByPressureThenRunsAndStops)
{
    // Pressures: Р1 5, Р2 2, Р3 9, Р4 7.
    std::vector<TShown> Seen;
    Open({[&](TPressureAlignmentForm& F) {
              Seen.push_back(Shown(F));
              Choose(F, {"Р3", "Р1", "Р2"});
              Seen.push_back(Shown(F));
          },
          [&](TPressureAlignmentForm& F) {
              // The first press only sorts: by pressure 2, 5, 9 the clicked order Р3, Р1, Р2
              // becomes Р2, Р1, Р3, and the state goes from 0 to 1. The second press starts (state
              // 2) and the third stops again (back to 1).
              F.StartBtn->Click();
              Seen.push_back(Shown(F));
          },
          [&](TPressureAlignmentForm& F) {
              F.StartBtn->Click();
              Seen.push_back(Shown(F));
              // The lists are out of the operator's reach while running.
              F.AlignmentList->DblClickItem(0);
              F.AllSiloList->DblClickItem(0);
              Seen.push_back(Shown(F));
          },
          [&](TPressureAlignmentForm& F) {
              F.StartBtn->Click();
              Seen.push_back(Shown(F));
              F.PressKey(vkEscape);
          }});
    const std::vector<TShown> Expected = {
        {0, "Сортировать по давлению", {"Р1", "Р2", "Р3", "Р4"}, {}, true},
        {0, "Сортировать по давлению", {"Р4"}, {"Р3", "Р1", "Р2"}, true},
        {1, "ПУСК", {"Р4"}, {"Р2", "Р1", "Р3"}, true},
        {2, "СТОП", {"Р4"}, {"Р2", "Р1", "Р3"}, false},
        {2, "СТОП", {"Р4"}, {"Р2", "Р1", "Р3"}, false},
        {1, "ПУСК", {"Р4"}, {"Р2", "Р1", "Р3"}, true},
    };
    EXPECT_EQ(Seen, Expected);
    // The sorting press sends an empty list, the start sends the sorted tanks, the stop sends an
    // empty list again and Esc sends null. Р4, at position 3, was not chosen, so the pressure
    // queries may name positions 0 to 2 only.
    EXPECT_EQ(Sent, (std::vector<TSent>{Names({}), Names({"Р2", "Р1", "Р3"}), Names({}), NullSelection}));
    // Each comparison asked for both tanks by their places in the host's names.
    for (const TCall& Call : PressureCalls())
        EXPECT_TRUE(Call.second >= 0 && Call.second <= 2) << Call.second;
    EXPECT_FALSE(PressureCalls().empty());
}

TEST_F(PressureAlignment, TheDrainPostGoesFirstAndEverySwitchClickSendsAtOnce)
{
    // A single tank with the value 8 is enough to enable the switch; otherwise the clicks below
    // would do nothing.
    TestHost.Flags = {0, 0, 8, 0};
    Open({[](TPressureAlignmentForm& F) {
              Choose(F, {"Р4", "Р2"});
              F.AcceptSliv->Click();  // unsorted: the drain post alone
              F.StartBtn->Click();    // sorted
              F.StartBtn->Click();    // running
              F.AcceptSliv->Click();  // off while running
              F.AcceptSliv->Click();  // on again
          },
          [](TPressureAlignmentForm& F) {
              // Switching the drain post while running must not stop the alignment, so the state
              // is still 2.
              EXPECT_EQ(F.AlignmentState, 2);
              F.PressKey(vkEscape);
          }});
    // The drain post is sent whether or not the alignment runs, the tanks only while it does. In
    // order: switch on, sort, start, switch off, switch on, close. SlivPF stands before the tanks,
    // which follow by rising pressure, Р2 with 2 and then Р4 with 7.
    EXPECT_EQ(Sent, (std::vector<TSent>{Names({"SlivPF"}), Names({"SlivPF"}), Names({"SlivPF", "Р2", "Р4"}),
                                        Names({"Р2", "Р4"}), Names({"SlivPF", "Р2", "Р4"}), NullSelection}));
}

TEST_F(PressureAlignment, MovingATankAfterSortingSortsAgainOnTheNextPress)
{
    std::vector<TShown> Seen;
    Open({[&](TPressureAlignmentForm& F) {
              Choose(F, {"Р1", "Р2"});
              F.StartBtn->Click();
              Seen.push_back(Shown(F));
              // The host's pressures change; moving a tank back and forth unsorts the list.
              TestHost.Pressures[0] = Variant(1);
              // Р4 goes over and comes back, so the chosen tanks end as they were. The state still
              // falls back to 0 on the first move and stays there, so the next press sorts instead
              // of starting.
              Pick(*F.AllSiloList, "Р4");
              Seen.push_back(Shown(F));
              Pick(*F.AlignmentList, "Р4");
              Seen.push_back(Shown(F));
          },
          [&](TPressureAlignmentForm& F) {
              F.StartBtn->Click();
              Seen.push_back(Shown(F));
              F.PressKey(vkEscape);
          }});
    // The first sort sees pressures 5 for Р1 and 2 for Р2, giving Р2, Р1. By the second Р1 has
    // dropped to 1, giving Р1, Р2, which shows that the pressures are asked for again and not
    // remembered.
    const std::vector<TShown> Expected = {
        {1, "ПУСК", {"Р3", "Р4"}, {"Р2", "Р1"}, true},
        {0, "Сортировать по давлению", {"Р3"}, {"Р2", "Р1", "Р4"}, true},
        {0, "Сортировать по давлению", {"Р3", "Р4"}, {"Р2", "Р1"}, true},
        {1, "ПУСК", {"Р3", "Р4"}, {"Р1", "Р2"}, true},
    };
    EXPECT_EQ(Seen, Expected);
    EXPECT_EQ(Sent, (std::vector<TSent>{Names({}), Names({}), NullSelection})) << "moves send nothing";
}

TEST_F(PressureAlignment, ADoubleClickWithoutAChosenTankMovesNothing)
{
    std::vector<TShown> Seen;
    Open({[&](TPressureAlignmentForm& F) {
        // Four tanks are listed, so index 7 hits no item; the chosen list is still empty, so index
        // 0 hits none there either.
        F.AllSiloList->DblClickItem(7);  // below the items
        F.AlignmentList->DblClickItem(0);
        Seen.push_back(Shown(F));
        Pick(*F.AllSiloList, "Р2");
        // If the choice stayed behind, the next double-click on empty space would move whichever
        // tank had taken the place of Р2.
        EXPECT_EQ(F.AllSiloList->ItemIndex(), -1) << "the moved tank took the choice with it";
        F.AllSiloList->DblClickItem(5);
        Seen.push_back(Shown(F));
        F.PressKey(vkEscape);
    }});
    const std::vector<TShown> Expected = {
        {0, "Сортировать по давлению", {"Р1", "Р2", "Р3", "Р4"}, {}, true},
        {0, "Сортировать по давлению", {"Р1", "Р3", "Р4"}, {"Р2"}, true},
    };
    EXPECT_EQ(Seen, Expected);
}

TEST_F(PressureAlignment, AllTanksStayInAlphabeticalOrderAndReturnToTheirPlace)
{
    // Upper and lower case are mixed on purpose. By character code the capitals would come first,
    // Б2, Г4, а1, в3; the list must show а1, Б2, в3, Г4, ignoring case.
    UseTanks({{"в3", 1}, {"Б2", 2}, {"а1", 3}, {"Г4", 4}});
    std::vector<TShown> Seen;
    Open({[&](TPressureAlignmentForm& F) {
        Seen.push_back(Shown(F));
        Choose(F, {"Б2", "а1"});
        // А tank sent back is put in its alphabetical place, not at the end: Б2 returns ahead of
        // в3 and Г4.
        Pick(*F.AlignmentList, "Б2");
        Seen.push_back(Shown(F));
        F.PressKey(vkEscape);
    }});
    const std::vector<TShown> Expected = {
        {0, "Сортировать по давлению", {"а1", "Б2", "в3", "Г4"}, {}, true},
        {0, "Сортировать по давлению", {"Б2", "в3", "Г4"}, {"а1"}, true},
    };
    EXPECT_EQ(Seen, Expected);
}

TEST_F(PressureAlignment, ClosingWhileRunningEndsTheAlignmentAndTheStateCarriesOver)
{
    Open({[](TPressureAlignmentForm& F) {
        Choose(F, {"Р1", "Р3"});
        F.StartBtn->Click();
        F.StartBtn->Click();
        F.PressKey(vkEscape);
    }});
    EXPECT_EQ(Sent, (std::vector<TSent>{Names({}), Names({"Р1", "Р3"}), NullSelection}));
    // Dropped so that the expectations below cover the second opening alone.
    Sent.clear();

    // The next opening refills the lists but keeps the running state, its caption and
    // the disabled lists until the button is pressed; the empty list runs with nothing.
    TestHost.Flags = {8, 0, 0, 0};
    std::vector<TShown> Seen;
    Open({[&](TPressureAlignmentForm& F) {
              Seen.push_back(Shown(F));
              F.AcceptSliv->Click();
              F.StartBtn->Click();
              Seen.push_back(Shown(F));
              F.StartBtn->Click();
              Seen.push_back(Shown(F));
          },
          [](TPressureAlignmentForm& F) { F.Button4->Click(); }});
    const std::vector<TShown> Expected = {
        {2, "СТОП", {"Р1", "Р2", "Р3", "Р4"}, {}, false},
        {1, "ПУСК", {"Р1", "Р2", "Р3", "Р4"}, {}, true},
        {2, "СТОП", {"Р1", "Р2", "Р3", "Р4"}, {}, false},
    };
    EXPECT_EQ(Seen, Expected);
    // The switch click sends the drain post, the press that stops leaves it as the whole
    // selection, and the next start has no tanks to add. That makes three equal entries before the
    // null.
    EXPECT_EQ(Sent, (std::vector<TSent>{Names({"SlivPF"}), Names({"SlivPF"}), Names({"SlivPF"}), NullSelection}));
    EXPECT_TRUE(PressureAlignmentForm()->AcceptSliv->StateOn()) << "on until the next opening";

    Sent.clear();
    Open({[](TPressureAlignmentForm& F) {
        EXPECT_FALSE(F.AcceptSliv->StateOn()) << "switched off at every opening";
        // The window was closed in state 2 again, so this press stops. With the switch reset and
        // nothing running, the selection is empty.
        F.StartBtn->Click();
        F.PressKey(vkEscape);
    }});
    EXPECT_EQ(Sent, (std::vector<TSent>{Names({}), NullSelection}));
}

// Each comparison asks the host anew; a host whose answers change during the sort (or
// contradict each other outright) must neither take the sort outside the list nor keep
// it from ending, and the list keeps exactly its tanks.
TEST_F(PressureAlignment, ASortWhoseAnswersChangeOnEveryQueryStaysInsideTheList)
{
    std::vector<std::pair<std::string, int>> Tanks;
    for (int I = 0; I < 24; ++I)
        Tanks.push_back({"T" + std::to_string(I), I});
    UseTanks(Tanks);
    struct TCase {
        const char* Name;
        std::function<Variant(int32_t)> Answer;
    };
    // Shared by the lambdas below through references. Neither is reset between cases, which does
    // no harm, as only the relation between successive answers matters.
    uint32_t Seed = 12345;
    int Calls = 0;
    // The rising and falling answers make the second tank of a comparison differ the same way each
    // time, whatever pair is compared, so no order is consistent. The extreme pair catches a
    // comparison by subtraction, since INT32_MIN - INT32_MAX does not fit in 32 bits.
    const TCase Cases[] = {
        {"random answers", [&](int32_t) { Seed = Seed * 1103515245u + 12345u; return Variant(static_cast<int>(Seed >> 16)); }},
        {"every answer higher than the one before", [&](int32_t) { return Variant(++Calls); }},
        {"every answer lower than the one before", [&](int32_t) { return Variant(-(++Calls)); }},
        {"alternately extreme", [&](int32_t) { return Variant((++Calls % 2) != 0 ? INT32_MIN : INT32_MAX); }},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TestHost.PressureAnswer = Case.Answer;
        TestHost.Calls.clear();
        TNames Before, After;
        Open({[&](TPressureAlignmentForm& F) {
                  // Moves all 24 tanks, highest number first. The moves also put the state back to
                  // 0, although the previous case closed the window in state 1, so the single
                  // press below sorts.
                  for (int I = 23; I >= 0; --I)
                      Pick(*F.AllSiloList, "T" + std::to_string(I));
                  Before = F.AlignmentList->Items();
                  F.StartBtn->Click();
                  After = F.AlignmentList->Items();
                  EXPECT_EQ(F.AlignmentState, 1);
              },
              [](TPressureAlignmentForm& F) { F.PressKey(vkEscape); }});
        EXPECT_EQ(Boxes, std::vector<std::string>{});
        // No particular order can be expected from such answers. Sorting both copies by name
        // reduces the check to the same tanks being there, none lost and none doubled.
        std::sort(Before.begin(), Before.end());
        std::sort(After.begin(), After.end());
        EXPECT_EQ(After, Before);
        // Two questions per comparison, each for a tank of the list.
        const std::vector<TCall> Asked = PressureCalls();
        EXPECT_EQ(Asked.size() % 2, 0u);
        for (const TCall& Call : Asked)
            EXPECT_TRUE(Call.second >= 0 && Call.second < 24) << Call.second;
    }
}

TEST_F(PressureAlignment, EqualPressuresKeepTheirOrderAndEachComparisonAsksAnew)
{
    TestHost.Pressures = {{0, Variant(3)}, {1, Variant(3)}, {2, Variant(1)}, {3, Variant(3)}};
    TNames After;
    Open({[&](TPressureAlignmentForm& F) {
        Choose(F, {"Р4", "Р1", "Р3"});
        TestHost.Calls.clear();
        F.StartBtn->Click();
        After = F.AlignmentList->Items();
        F.PressKey(vkEscape);
    }});
    // The one lower pressure moves to the front, while Р4 and Р1, both at 3, keep the order in
    // which they were clicked.
    EXPECT_EQ(After, (TNames{"Р3", "Р4", "Р1"}));
    // Insertion of Р1 after Р4 (equal: stays), then of Р3 past both; positions in the names.
    const std::vector<TCall> Expected = {{92, 3}, {92, 0}, {92, 0}, {92, 2}, {92, 3}, {92, 2}};
    EXPECT_EQ(PressureCalls(), Expected);
}

TEST_F(PressureAlignment, ANameTheHostsNamesLackIsAskedForWithPositionMinusOne)
{
    // Opened and closed just to create the window and give it the names and the query; both are
    // still in use after closing, so ComparePressure can be called directly.
    Open({[](TPressureAlignmentForm& F) { F.PressKey(vkEscape); }});
    TestHost.Calls.clear();
    TestHost.Pressures[-1] = Variant(4);
    const TNames List = {"Р1", "нет такого", "р2"};
    // Р1 has 5 and the unknown name gets the 4 stored under -1, so the result is 1. Next, 4
    // against 2 gives 1 again, where "р2" in lower case is found as Р2 at position 1. A tank
    // compared with itself gives 0, yet still costs two queries.
    EXPECT_EQ(Form().ComparePressure(List, 0, 1), 1);
    EXPECT_EQ(Form().ComparePressure(List, 1, 2), 1);
    EXPECT_EQ(Form().ComparePressure(List, 2, 2), 0);
    EXPECT_EQ(PressureCalls(), (std::vector<TCall>{{92, 0}, {92, -1}, {92, -1}, {92, 1}, {92, 1}, {92, 1}}))
        << "names compare without regard to letter case";
}

TEST_F(PressureAlignment, APressureThatIsNoIntegerFailsThePressAndLeavesTheWindowAsItWas)
{
    struct TCase {
        const char* Name;
        Variant Answer;
    };
    // Each answer differs from an integer in another way; 1 shifted by 40 is a whole number but
    // does not fit in 32 bits.
    const TCase Cases[] = {
        {"a string", Variant("высокое")},
        {"null", Variant()},
        {"an array", Variant::Array({Variant(1)})},
        {"past 32 bits", Variant(int64_t{1} << 40)},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Boxes.clear();
        Sent.clear();
        TestHost.Pressures = {{0, Variant(5)}, {1, Case.Answer}, {2, Variant(9)}, {3, Variant(7)}};
        std::optional<TShown> Before, After;
        // The press is a step of its own because it throws: the error ends that step and shows a
        // box, and the third step can still take its snapshot. In one step the code after the
        // click would not run.
        Open({[&](TPressureAlignmentForm& F) {
                  Choose(F, {"Р3", "Р2"});
                  Before = Shown(F);
              },
              [](TPressureAlignmentForm& F) { F.StartBtn->Click(); },
              [&](TPressureAlignmentForm& F) {
                  After = Shown(F);
                  F.PressKey(vkEscape);
              }});
        EXPECT_EQ(After, Before);
        ASSERT_EQ(Boxes.size(), 1u);
        // The message has to name the query, the tank and its position, so that the operator can
        // tell which answer was wrong.
        EXPECT_NE(Boxes[0].find("HostQuery 92 for tank 'Р2' (position 1) gave no integer pressure"), std::string::npos)
            << Boxes[0];
        EXPECT_EQ(Sent, (std::vector<TSent>{NullSelection})) << "nothing sent before the close";
        // Frees the window so that the next case starts with a newly built one.
        FreePressureAlignment();
    }
}

// A receiver that refuses the choice (the panel object no longer knows a tank) fails the
// press: the window stays in its state, and the switch goes back to what was sent last.
TEST_F(PressureAlignment, AChoiceTheReceiverRefusesLeavesTheWindowAsItWas)
{
    TestHost.Flags = {8, 0, 0, 0};
    std::vector<TShown> Seen;
    // Starts as true, so the later check for false also fails if the step that sets it does not
    // run.
    bool SwitchAfterFailure = true;
    Open({[&](TPressureAlignmentForm& F) {
              Choose(F, {"Р1", "Р2"});
              F.StartBtn->Click();
              Seen.push_back(Shown(F));
              // Set after the sorting press, whose empty selection is still accepted. From here on
              // the receiver throws until a later step clears it.
              FailWith = "no tank named 'Р2'";
          },
          [](TPressureAlignmentForm& F) { F.StartBtn->Click(); },
          [&](TPressureAlignmentForm& F) {
              Seen.push_back(Shown(F));
              F.AcceptSliv->Click();
          },
          [&](TPressureAlignmentForm& F) {
              // The click turned the switch on, the receiver refused, and the switch must be off
              // again; otherwise it would show a drain post that was never accepted.
              SwitchAfterFailure = F.AcceptSliv->StateOn();
              FailWith = nullptr;
              F.StartBtn->Click();
              Seen.push_back(Shown(F));
              F.PressKey(vkEscape);
          }});
    const std::vector<TShown> Expected = {
        {1, "ПУСК", {"Р3", "Р4"}, {"Р2", "Р1"}, true},
        {1, "ПУСК", {"Р3", "Р4"}, {"Р2", "Р1"}, true},
        {2, "СТОП", {"Р3", "Р4"}, {"Р2", "Р1"}, false},
    };
    EXPECT_EQ(Seen, Expected);
    EXPECT_FALSE(SwitchAfterFailure);
    EXPECT_EQ(Boxes, (std::vector<std::string>{"no tank named 'Р2'", "no tank named 'Р2'"}));
    // The two refused selections are missing, and the accepted start lists just the tanks, without
    // SlivPF, in line with the switch having gone back.
    EXPECT_EQ(Sent, (std::vector<TSent>{Names({}), Names({"Р2", "Р1"}), NullSelection}));
}

TEST_F(PressureAlignment, WithoutAReceiverTheWindowChangesOnlyItsOwnControls)
{
    TestHost.Flags = {8, 0, 0, 0};
    std::vector<TShown> Seen;
    Open({[&](TPressureAlignmentForm& F) {
              Choose(F, {"Р3", "Р1"});
              F.AcceptSliv->Click();
              // Sorting and starting work as usual without a receiver: Р1 with 5 comes before Р3
              // with 9, and the state reaches 2.
              F.StartBtn->Click();
              F.StartBtn->Click();
              Seen.push_back(Shown(F));
              EXPECT_TRUE(F.AcceptSliv->StateOn());
              F.PressKey(vkEscape);
          }},
         false);
    EXPECT_EQ(Seen, (std::vector<TShown>{{2, "СТОП", {"Р2", "Р4"}, {"Р1", "Р3"}, false}}));
    EXPECT_TRUE(Sent.empty());
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(PressureAlignment, ASecondOpeningWhileItIsShownIsRefusedAndChangesNothing)
{
    std::optional<TShown> Before, After;
    Open({[&](TPressureAlignmentForm& F) {
        Choose(F, {"Р2"});
        Before = Shown(F);
        TStringList Other;
        Other.Add("Чужой");
        // Called from inside the modal loop of the first opening. The refusal must come before the
        // names or the receiver are replaced, so the second receiver fails the test if it is ever
        // called.
        EXPECT_THROW(ShowPressureAlignment(Other, &Answer, [](TStringList*) { FAIL() << "not this receiver"; }),
                     EInvalidOperation);
        After = Shown(F);
        EXPECT_THROW(FreePressureAlignment(), EInvalidOperation) << "not while shown";
        F.PressKey(vkEscape);
    }});
    EXPECT_EQ(After, Before);
    // The single null comes from the Esc and reaches the first receiver, which shows that it was
    // still in place.
    EXPECT_EQ(Sent, (std::vector<TSent>{NullSelection}));
}

TEST_F(PressureAlignment, WithoutTheHostsQueryTheWindowDoesNotOpen)
{
    EXPECT_THROW(ShowPressureAlignment(SiloNames, nullptr, [this](TStringList*) { Sent.push_back(NullSelection); }),
                 EHostQueryMissing);
    // The window object exists even though the opening failed; it just has not been shown. Form
    // below relies on that.
    ASSERT_NE(PressureAlignmentForm(), nullptr);
    EXPECT_FALSE(Form().Visible());
    EXPECT_TRUE(Sent.empty());
    // A tank count that is no number fails the same way, before the window shows.
    TestHost.Tanks = 0;
    TestHost.PressureAnswer = nullptr;
    struct TBadCount {
        // A static member function of a local struct yields a plain function pointer, which the
        // query parameter needs. It answers the tank count with a word and anything else with 0,
        // so the count is the one answer that can cause the error.
        static Variant Answer(int32_t Id, int32_t) { return Id == 79 ? Variant("много") : Variant(0); }
    };
    EXPECT_THROW(ShowPressureAlignment(SiloNames, &TBadCount::Answer, nullptr), EVariantError);
    EXPECT_FALSE(Form().Visible());
}

}  // namespace
}  // namespace Korvane
