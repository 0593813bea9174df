/*
 * Drives the receipt frame through host events and operator clicks, then checks which controls it
 * enables and whom it calls. The first fixture puts a recording panel object, recording receipts
 * and a message responder behind the frame, and they write into one vector of strings, so
 * comparing that vector also checks the order between different partners. Tests usually empty the
 * record after the setup steps, act, and then compare the button states and the fresh record. The
 * frame reaches the receipt list through a handle carried in the answer to host query 83. The
 * second fixture repeats the main path on a TKorvane object and reads its request words instead of
 * recorded calls. The responder and the handles outlive a single test, so TearDown has to give
 * them back.
 */
#include "ui/PrxFrameUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvane/Application.h"
#include "korvane/Controls.h"
#include "korvane/Dialogs.h"
#include "korvane/Receipt.h"
#include "panel/ShieldGlobals.h"
#include "platform/ObjectHandles.h"
#include "storage/KorvaneUnit.h"
#include "support/Sandbox.h"
#include "support/UnitHooks.h"

namespace Korvane {
namespace {

using TEvents = std::vector<std::string>;

// Compared as part of "Message: " + Reminder, so it must equal the box's text to the last
// character.
const std::string Reminder = "Не забудьте выровнить давление с постом слива";
// The exact text of the error raised when none of the four switches is on.
const std::string NoAggregate = "Не выбран агрегат налива";

// The error for a post with no receipt in the host's list; Missing(1) ends in " 1", so a wrong
// post number fails the comparison too.
std::string Missing(int Post)
{
    return "Попытка завершить отсутствующий приход " + std::to_string(Post);
}

// The host's receipt: it writes each call into the one record of what happened.
class TRecordingReceipt : public TReceiptObject {
public:
    // Keeps a reference, so the vector must outlive the receipt. The fixtures hand over a member
    // that stays the same object even when its contents are swapped out.
    explicit TRecordingReceipt(TEvents& Record) : Events(Record) {}
    int32_t ChangeReceiptState(uint8_t Post, uint8_t Code, const Variant& Param, uint8_t Flag) override
    {
        // std::to_string turns the uint8_t values into decimal digits, where a stream would print
        // them as characters. AsString is asked only of a value that is not null, so a call with
        // no parameter reads "ChangeReceiptState(1, 3, null, 1)".
        Events.push_back("ChangeReceiptState(" + std::to_string(Post) + ", " + std::to_string(Code) + ", " +
                         (Param.IsNull() ? "null" : Param.AsString()) + ", " + std::to_string(Flag) + ")");
        return 0;
    }

private:
    TEvents& Events;
};

// The panel object as the frame sees it, with the host behind its query function.
class TRecordingPanel final : public TPrxPanel {
public:
    explicit TRecordingPanel(TEvents& Record) : Events(Record) {}
    // Reports success whatever the arguments, so the tests see how the frame behaves when its
    // requests are accepted.
    bool SwitchAggregateOn(int32_t Post, int32_t ReceiptPost, uint8_t Unit) override
    {
        Events.push_back("On(" + Args(Post, ReceiptPost, Unit) + ")");
        return true;
    }
    bool SwitchAggregateOff(int32_t Post, int32_t ReceiptPost, uint8_t Unit) override
    {
        Events.push_back("Off(" + Args(Post, ReceiptPost, Unit) + ")");
        return true;
    }
    // The query is recorded before the answer is worked out, so it stays on record even when
    // Answer throws.
    Variant HostQuery(int32_t Id, int32_t Index) override
    {
        Events.push_back("HostQuery(" + std::to_string(Id) + ", " + std::to_string(Index) + ")");
        return Answer(Id, Index);
    }

    // Must be set before the first query, because calling an empty std::function throws
    // std::bad_function_call; SetUp fills it in right after making the frame.
    std::function<Variant(int32_t, int32_t)> Answer;

private:
    // Shared by both switch methods so that their entries differ in the prefix alone: unit 3 for
    // receipt post 1 gives "On(0, 1, 3)" and "Off(0, 1, 3)".
    static std::string Args(int32_t Post, int32_t ReceiptPost, uint8_t Unit)
    {
        return std::to_string(Post) + ", " + std::to_string(ReceiptPost) + ", " + std::to_string(Unit);
    }
    TEvents& Events;
};

// The enabled states of the frame's groups and buttons.
struct TButtons {
    // The tests fill these by position, so the order is part of their meaning: {true, false, true,
    // true, false} is a pause with a compressor chosen, with the groups, continue and enable on,
    // stop and disable off.
    bool Groups, Stop, Continue, Enable, Disable;
    bool operator==(const TButtons&) const = default;
};

// GoogleTest finds this through the argument's namespace and prints a failed comparison in words
// instead of raw bytes.
std::ostream& operator<<(std::ostream& Out, const TButtons& B)
{
    return Out << "groups " << B.Groups << ", stop " << B.Stop << ", continue " << B.Continue << ", enable "
               << B.Enable << ", disable " << B.Disable;
}

// One frame on a host control, the host's receipt list with an open receipt for post 1,
// and a record of every call to the panel object, to the host and of every message box.
class PrxFrame : public ::testing::Test {
public:  // the rows of a table reach the fixture through a reference
    void SetUp() override
    {
        Application().BindMainThread();
        // No panel object from an earlier test.
        SetShieldObject(nullptr);
        // The responder that was in place is kept for TearDown, because this one captures the
        // fixture and must not stay installed after it. The text is recorded before the box is
        // answered, which places the message correctly among the calls around it.
        Previous = SetMessageResponder([this](TMessageForm& Box) {
            Events.push_back("Message: " + Box.Text());
            Box.Answer(mrOk);
        });
        Host.SetBounds(0, 0, 400, 447);
        NewFrame();
        // ReceiptAnswer is read at the moment of the query, so a test can assign a new answer
        // without touching the panel. Ids other than 83 get a null Variant.
        Panel.Answer = [this](int32_t Id, int32_t) { return Id == 83 ? ReceiptAnswer : Variant(); };
        OpenReceipt(1);
    }
    void TearDown() override
    {
        SetMessageResponder(Previous);
        // The handle is released while Receipts still exists, so it does not go on naming a
        // destroyed list.
        ObjectHandles::Unregister(ListHandle);
    }

    // A frame as the design makes it, in place of the one there was.
    void NewFrame()
    {
        // On the first call Frame is null and delete does nothing. Later calls drop the old frame
        // with its switch choice, button states and stored post, so pointers to its controls are
        // dead from here on.
        delete Frame;
        Frame = new TPrxFrame(&Host);
        Frame->SetParent(&Host);
        // The finder looks at PanelPresent each time it runs, so a test can take the panel object
        // away from a living frame. It belongs to the frame and has to be set again on each new
        // one.
        Frame->SetPanelFinder([this]() -> TPrxPanel* { return PanelPresent ? &Panel : nullptr; });
    }

    // The list's key is the post number as decimal text, so post 1 is stored under "1".
    void OpenReceipt(int Post) { Receipts.Add(std::to_string(Post), new TRecordingReceipt(Events)); }
    // The post must be in the list, since the index found goes to Delete without a check.
    void CloseReceipt(int Post) { Receipts.Delete(static_cast<std::size_t>(Receipts.IndexOf(std::to_string(Post)))); }

    TButtons Buttons() const
    {
        // The result carries the compressor group's state for both groups; this check, made on
        // each call, is what allows one Groups field to stand for the pair.
        EXPECT_EQ(Frame->CompressorGroup->Enabled(), Frame->NasosGroup->Enabled()) << "the groups go together";
        return {Frame->CompressorGroup->Enabled(), Frame->StopBtn->Enabled(), Frame->ContinueBtn->Enabled(),
                Frame->ZaborPFEnable->Enabled(), Frame->ZaborPFDisable->Enabled()};
    }

    TEvents Take()
    {
        TEvents Taken;
        // Swapping empties the record while Events remains the same object, so the references held
        // by the panel and the receipts stay valid. Each Take therefore covers just the calls
        // since the one before.
        Taken.swap(Events);
        return Taken;
    }

    // The operator's click, and the error text it ends with ("" when none).
    static std::string Press(TControl& Control)
    {
        try {
            Control.Click();
        } catch (const std::exception& Error) {
            // The text is copied into the returned string because the exception object is gone
            // once the handler ends. An empty result does not prove that the control's handler
            // ran: a click on a switch in a disabled group also ends without an error.
            return Error.what();
        }
        return "";
    }
    // The arguments are in the opposite order to ReceiptEvent, which lets the post default to 1:
    // Event(0, 7) calls ReceiptEvent(7, 0).
    std::string Event(int32_t Kind, uint8_t Post = 1)
    {
        try {
            Frame->ReceiptEvent(Post, Kind);
        } catch (const std::exception& Error) {
            return Error.what();
        }
        return "";
    }

    // Pauses the draining started by the host, with the design's choice.
    void StartAndPause()
    {
        Frame->ReceiptEvent(1, 1);
        // A failed ASSERT leaves this helper but not the test that called it, which runs on from
        // wherever the frame then stands.
        ASSERT_EQ(Press(*Frame->StopBtn), "");
        // Drops the calls of the start and the pause, so the caller's next Take holds just its own
        // step.
        Take();
    }

    // Declared first because Panel binds to it during construction; members are destroyed in
    // reverse order, so it also goes last.
    TEvents Events;
    TMessageResponder Previous;
    TPanel Host{nullptr};
    TPrxFrame* Frame = nullptr;  // owned by Host
    TRecordingPanel Panel{Events};
    bool PanelPresent = true;
    TReceiptList Receipts{true};
    // Has to follow Receipts, whose address it registers, and to precede ReceiptAnswer, which is
    // built from its value.
    int32_t ListHandle = ObjectHandles::Register(&Receipts);
    Variant ReceiptAnswer{ListHandle};
};

// A stop for receipt post 1 addresses units 1 to 4 in this order, including units that were not
// running.
const TEvents AllOff = {"Off(0, 1, 1)", "Off(0, 1, 2)", "Off(0, 1, 3)", "Off(0, 1, 4)"};

TEvents Joined(std::initializer_list<TEvents> Parts)
{
    // The parts keep their order, since the comparison with the record depends on it.
    // Joined({AllOff, {"Message: " + Reminder}, Told(3)}) gives 4 + 1 + 2 = 7 entries: units off,
    // reminder, query, state change.
    TEvents All;
    for (const TEvents& Part : Parts)
        All.insert(All.end(), Part.begin(), Part.end());
    return All;
}

// What telling the host costs for post 1: the list is queried first, then the receipt found there
// gets the code. The table below expects 3 when a pause begins or the intake ends, 0 on continuing
// and 2 when the intake begins.
TEvents Told(int Code)
{
    return {"HostQuery(83, 0)", "ChangeReceiptState(1, " + std::to_string(Code) + ", null, 1)"};
}

TEST_F(PrxFrame, TheDesignHoldsEveryComponentWithItsNameKindPlaceAndState)
{
    EXPECT_STREQ(Frame->ClassName(), "TPrxFrame");
    EXPECT_EQ(Frame->Name(), "PrxFrame");
    EXPECT_EQ(Frame->Width(), 232);
    EXPECT_EQ(Frame->Height(), 447);
    EXPECT_EQ(Frame->Owner(), &Host);
    EXPECT_EQ(Frame->PostNo, 0);

    struct TPart {
        const char* Name;
        const char* Kind;
        const char* Caption;
        const char* Parent;
        int Left, Top, Width, Height;
        bool Enabled;
    };
    // Listed in the order the frame owns its parts, not by their place on screen: ZaborPFEnable at
    // top 351 comes before ContinueBtn at top 295.
    const TPart Design[] = {
        {"CompressorGroup", "TGroupBox", "Выбор компрессора", "PrxFrame", 3, 3, 220, 120, true},
        {"NasosGroup", "TGroupBox", "Выбор насоса", "PrxFrame", 3, 125, 220, 120, true},
        {"StopBtn", "TButton", "Приостановить слив", "PrxFrame", 8, 249, 209, 40, false},
        {"ZaborPFEnable", "TButton", "Включить забор ПФ", "PrxFrame", 8, 351, 209, 40, false},
        {"Compressor1", "TRxSwitch", "Использовать", "CompressorGroup", 2, 16, 102, 100, true},
        {"Compressor2", "TRxSwitch", "Не использовать", "CompressorGroup", 115, 16, 100, 100, true},
        {"Nasos2", "TRxSwitch", "Не использовать", "NasosGroup", 115, 16, 100, 100, true},
        {"Nasos1", "TRxSwitch", "Не использовать", "NasosGroup", 2, 16, 102, 100, true},
        {"ContinueBtn", "TButton", "Продолжить слив", "PrxFrame", 8, 295, 209, 40, false},
        {"ZaborPFDisable", "TButton", "Отключить забор ПФ", "PrxFrame", 8, 397, 209, 40, false},
    };
    const std::vector<TControl*> Owned = OwnedControls(*Frame);
    // Fatal on purpose, because the loop uses the same index for both sequences and a longer owned
    // list would read past the end of Design.
    ASSERT_EQ(Owned.size(), std::size(Design));
    for (std::size_t I = 0; I < Owned.size(); ++I) {
        const TPart& P = Design[I];
        const TControl& C = *Owned[I];
        EXPECT_EQ(C.Name(), P.Name) << "declaration order";
        EXPECT_STREQ(C.ClassName(), P.Kind) << P.Name;
        EXPECT_EQ(C.Caption(), P.Caption) << P.Name;
        ASSERT_NE(C.Parent(), nullptr) << P.Name;
        EXPECT_EQ(C.Parent()->Name(), P.Parent) << P.Name;
        EXPECT_EQ((std::vector<int>{C.Left(), C.Top(), C.Width(), C.Height()}),
                  (std::vector<int>{P.Left, P.Top, P.Width, P.Height}))
            << P.Name;
        EXPECT_EQ(C.Enabled(), P.Enabled) << P.Name;
        // Held as std::string so that == compares the text and not two pointers.
        const std::string Kind = P.Kind;
        const std::string Font = C.Font().Name + " " + std::to_string(C.Font().Size);
        if (Kind == "TButton") {
            EXPECT_EQ(Font, "Tahoma 12") << P.Name;
        } else if (Kind == "TRxSwitch") {
            EXPECT_EQ(Font, "Tahoma 10") << P.Name;
        }
    }
    // Compressor 1 alone is on in a new frame; tests that set no switch rely on this starting
    // choice.
    EXPECT_TRUE(Frame->Compressor1->StateOn());
    EXPECT_FALSE(Frame->Compressor2->StateOn());
    EXPECT_FALSE(Frame->Nasos1->StateOn());
    EXPECT_FALSE(Frame->Nasos2->StateOn());
    for (TRxSwitch* S : {Frame->Compressor1, Frame->Compressor2})
        EXPECT_EQ(S->GlyphOn(), (TPicture{"CompressorOn", 88, 70})) << S->Name();
    for (TRxSwitch* S : {Frame->Nasos1, Frame->Nasos2})
        EXPECT_EQ(S->GlyphOff(), (TPicture{"NasosOff", 85, 59})) << S->Name();
    EXPECT_EQ(Frame->Compressor1->TextPosition(), tpBelow);
    EXPECT_TRUE(Take().empty()) << "making the frame calls nobody";
}

// Each step of the receipt table, from the state a receipt reaches before it, for each
// kind of choice. "Same" keeps what the step found; "Chosen" is on exactly when a
// compressor is.
TEST_F(PrxFrame, EachStepOfTheReceiptChangesTheControlsTheTableNamesAndCallsWhatItSays)
{
    // Started is what a start must ask for with this choice: unit 1 for compressor 1 and unit 3
    // for pump 1, in that order when both are on.
    struct TChoice {
        const char* Name;
        bool Compressor1, Nasos1;
        TEvents Started;  // what the start asks for
    };
    const TChoice Choices[] = {
        {"compressor 1", true, false, {"On(0, 1, 1)"}},
        {"compressor 1 and pump 1", true, true, {"On(0, 1, 1)", "On(0, 1, 3)"}},
        {"pump 1 alone", false, true, {"On(0, 1, 3)"}},
    };
    enum TCell { Off, On, Same, Chosen };
    struct TRow {
        const char* Step;
        // May be empty, which means that the step acts on a new frame; the loop tests it before
        // calling.
        std::function<void(PrxFrame&)> Before;
        std::function<std::string(PrxFrame&)> Act;
        TCell Groups, Stop, Continue, Enable, Disable;
        std::function<TEvents(const TChoice&)> Calls;
        // Such a row is skipped for the pump-only choice, where the button is disabled and a click
        // would not reach its handler.
        bool NeedsCompressor = false;  // the step's button is enabled only with a compressor
    };
    // Calls ReceiptEvent directly and not through Event, so an error during preparation fails the
    // test instead of coming back as text nobody reads.
    const auto Start = [](PrxFrame& T) { T.Frame->ReceiptEvent(1, 1); };
    const auto Pause = [](PrxFrame& T) {
        T.Frame->ReceiptEvent(1, 1);
        T.Frame->StopBtn->Click();
    };
    const auto PauseAndIntake = [](PrxFrame& T) {
        T.Frame->ReceiptEvent(1, 1);
        T.Frame->StopBtn->Click();
        T.Frame->ZaborPFEnable->Click();
    };
    // The five cells follow the order of TButtons. For StopBtn with pump 1 alone they give groups
    // on, stop off, continue on, enable off because no compressor is chosen, and disable as it
    // was. The expected calls also fix an order: a pause switches the units off before the host is
    // told, while continuing tells the host before it switches them on.
    const TRow Rows[] = {
        {"host: ReceiptEvent kind 0", nullptr, [](PrxFrame& T) { return T.Event(0); }, Same, Same, Same, Same, Same,
         [](const TChoice&) { return TEvents{}; }},
        {"host: ReceiptEvent kind 1", nullptr, [](PrxFrame& T) { return T.Event(1); }, Off, On, Same, Same, Same,
         [](const TChoice& C) { return C.Started; }},
        {"operator: StopBtn", Start, [](PrxFrame& T) { return Press(*T.Frame->StopBtn); }, On, Off, On, Chosen, Same,
         [](const TChoice&) { return Joined({AllOff, {"Message: " + Reminder}, Told(3)}); }},
        {"operator: ContinueBtn", Pause, [](PrxFrame& T) { return Press(*T.Frame->ContinueBtn); }, Off, On, Off, Off,
         Same, [](const TChoice& C) { return Joined({Told(0), C.Started}); }},
        {"operator: ZaborPFEnable", Pause, [](PrxFrame& T) { return Press(*T.Frame->ZaborPFEnable); }, Off, On, Off,
         Off, On, [](const TChoice& C) { return Joined({Told(2), C.Started}); }, true},
        {"operator: ZaborPFDisable", PauseAndIntake, [](PrxFrame& T) { return Press(*T.Frame->ZaborPFDisable); }, On,
         Same, On, Chosen, Off, [](const TChoice&) { return Joined({AllOff, Told(3)}); }, true},
        {"host: ReceiptEvent kind 2", Start, [](PrxFrame& T) { return T.Event(2); }, Same, Same, Same, Same, Same,
         [](const TChoice&) { return AllOff; }},
        {"host: ReceiptEvent kind 2 while paused", Pause, [](PrxFrame& T) { return T.Event(2); }, Same, Same, Same,
         Same, Same, [](const TChoice&) { return AllOff; }},
    };
    for (const TRow& Row : Rows)
        for (const TChoice& Choice : Choices) {
            if (Row.NeedsCompressor && !Choice.Compressor1)
                continue;
            SCOPED_TRACE(std::string(Row.Step) + ", " + Choice.Name);
            // A new frame for each combination keeps one row's buttons and choice from leaking
            // into the next.
            NewFrame();
            Frame->Nasos1->SetStateOn(Choice.Nasos1);
            // Set explicitly even when false, because the design starts with compressor 1 on. The
            // choice has to stand before the preparation runs, since the start reads it.
            Frame->Compressor1->SetStateOn(Choice.Compressor1);
            if (Row.Before)
                Row.Before(*this);
            Take();
            // Read after the preparation, so Same means unchanged by this step and not unchanged
            // since the frame was made.
            const TButtons Was = Buttons();
            EXPECT_EQ(Row.Act(*this), "");
            const auto Cell = [&](TCell C, bool Old) {
                // Chosen can use Compressor1 alone because none of the choices turns compressor 2
                // on. For pump 1 alone it yields false, and for the other two choices true.
                return C == Same ? Old : C == Chosen ? Choice.Compressor1 : C == On;
            };
            EXPECT_EQ(Buttons(), (TButtons{Cell(Row.Groups, Was.Groups), Cell(Row.Stop, Was.Stop),
                                           Cell(Row.Continue, Was.Continue), Cell(Row.Enable, Was.Enable),
                                           Cell(Row.Disable, Was.Disable)}));
            EXPECT_EQ(Take(), Row.Calls(Choice));
        }
}

TEST_F(PrxFrame, WithinEachGroupTheSwitchesExcludeEachOtherAndTheCaptionSaysTheState)
{
    Frame->Nasos1->Click();
    EXPECT_TRUE(Frame->Nasos1->StateOn());
    EXPECT_EQ(Frame->Nasos1->Caption(), "Использовать");
    // One click does two things: it turns pump 2 on and, through the exclusion, pump 1 off, and
    // both captions follow.
    Frame->Nasos2->Click();
    EXPECT_FALSE(Frame->Nasos1->StateOn());
    EXPECT_EQ(Frame->Nasos1->Caption(), "Не использовать");
    EXPECT_TRUE(Frame->Nasos2->StateOn());
    EXPECT_EQ(Frame->Nasos2->Caption(), "Использовать");
    EXPECT_TRUE(Frame->Compressor1->StateOn()) << "the pumps leave the compressors alone";

    Frame->Compressor2->Click();
    EXPECT_FALSE(Frame->Compressor1->StateOn());
    EXPECT_EQ(Frame->Compressor1->Caption(), "Не использовать");
    EXPECT_EQ(Frame->Compressor2->Caption(), "Использовать");
    EXPECT_TRUE(Frame->Nasos2->StateOn()) << "the compressors leave the pumps alone";

    // Switched from code, the same handlers run; a click on a switch that is on turns it off.
    Frame->Compressor1->SetStateOn(true);
    EXPECT_FALSE(Frame->Compressor2->StateOn());
    EXPECT_EQ(Frame->Compressor2->Caption(), "Не использовать");
    EXPECT_EQ(Frame->Compressor1->Caption(), "Использовать");
    Frame->Nasos2->Click();
    EXPECT_FALSE(Frame->Nasos2->StateOn());
    EXPECT_EQ(Frame->Nasos2->Caption(), "Не использовать");
    Frame->Compressor1->SetStateOn(false);
    EXPECT_EQ(Frame->Compressor1->Caption(), "Не использовать");
    EXPECT_FALSE(Frame->CompressorChosen());
    EXPECT_EQ(Buttons(), (TButtons{true, false, false, false, false})) << "no receipt runs: the buttons stay";
    EXPECT_TRUE(Take().empty()) << "choosing calls nobody";
}

TEST_F(PrxFrame, WhilePausedTheIntakeButtonFollowsTheCompressorChoice)
{
    // Keeps one unit chosen while both compressors are off, so the disabled intake button below is
    // due to the missing compressor and not to an empty choice.
    Frame->Nasos1->SetStateOn(true);
    Frame->Compressor1->SetStateOn(false);
    StartAndPause();
    EXPECT_FALSE(Frame->ZaborPFEnable->Enabled()) << "paused with no compressor";

    Frame->Compressor2->Click();
    EXPECT_TRUE(Frame->ZaborPFEnable->Enabled());
    Frame->Compressor1->Click();  // compressor 2 goes off on the way
    EXPECT_TRUE(Frame->ZaborPFEnable->Enabled());
    // The second click on the same switch turns it off, which leaves no compressor chosen and
    // disables the button again.
    Frame->Compressor1->Click();
    EXPECT_FALSE(Frame->ZaborPFEnable->Enabled());
    Frame->Nasos2->Click();
    EXPECT_FALSE(Frame->ZaborPFEnable->Enabled()) << "the pumps do not touch the buttons";
    Frame->Compressor2->SetStateOn(true);
    EXPECT_TRUE(Frame->ZaborPFEnable->Enabled()) << "from code too";
    EXPECT_TRUE(Take().empty());
}

TEST_F(PrxFrame, WhileDrainingTheChoiceIsLockedAndOutsideAPauseItLeavesTheButtonsAlone)
{
    Frame->ReceiptEvent(1, 1);
    Take();
    // The switch itself is not disabled, but its group is, and that is enough for the click to
    // have no effect.
    Frame->Compressor2->Click();
    Frame->Nasos1->Click();
    EXPECT_TRUE(Frame->Compressor1->StateOn()) << "the groups are disabled";
    EXPECT_FALSE(Frame->Nasos1->StateOn());

    // From code the choice still changes; ContinueBtn is disabled, so ZaborPFEnable stays.
    Frame->Compressor1->SetStateOn(false);
    Frame->Compressor2->SetStateOn(true);
    EXPECT_EQ(Buttons(), (TButtons{false, true, false, false, false}));
    EXPECT_TRUE(Take().empty());
}

TEST_F(PrxFrame, NoAggregateChosenIsRefusedBeforeAnythingChanges)
{
    // Compressor 1 was the only switch on in the design, so this leaves nothing chosen.
    Frame->Compressor1->SetStateOn(false);
    EXPECT_EQ(Event(0, 7), NoAggregate);
    EXPECT_EQ(Frame->PostNo, 7) << "the post is stored before the check";

    // Kind 1 does not check the choice: with nothing chosen it still starts and enables StopBtn,
    // which is how the test gets to a pause. The check sits in kind 0 and in ContinueBtn.
    Frame->ReceiptEvent(1, 1);
    ASSERT_EQ(Press(*Frame->StopBtn), "");
    Take();
    const TButtons Paused = Buttons();
    EXPECT_EQ(Press(*Frame->ContinueBtn), NoAggregate);
    EXPECT_EQ(Buttons(), Paused);
    EXPECT_TRUE(Take().empty()) << "neither the host nor the panel object hears of it";

    for (TRxSwitch* Only : {Frame->Compressor2, Frame->Nasos1, Frame->Nasos2}) {
        // Without clearing the four switches, one left on by the previous round could satisfy the
        // check in place of the switch under test.
        Frame->Compressor1->SetStateOn(false);
        Frame->Compressor2->SetStateOn(false);
        Frame->Nasos1->SetStateOn(false);
        Frame->Nasos2->SetStateOn(false);
        Only->SetStateOn(true);
        EXPECT_EQ(Event(0), "") << Only->Name();
    }
}

TEST_F(PrxFrame, OtherKindsStoreThePostAndDoNothingElse)
{
    for (int32_t Kind : {3, 5, -1, 1000}) {
        const TButtons Was = Buttons();
        // The low byte gives each kind a different post, so a post that was not stored would show:
        // -1 becomes 255 and 1000 becomes 232.
        EXPECT_EQ(Event(Kind, static_cast<uint8_t>(Kind & 0xFF)), "") << Kind;
        EXPECT_EQ(Frame->PostNo, static_cast<uint8_t>(Kind & 0xFF)) << Kind;
        EXPECT_EQ(Buttons(), Was) << Kind;
    }
    EXPECT_TRUE(Take().empty());
}

TEST_F(PrxFrame, TheDesignsChoiceStartsCompressorOneAloneForThePostTheHostNamed)
{
    // Kind 0 passes the check and calls nobody, which is why the record after both events holds
    // the single entry from kind 1.
    EXPECT_EQ(Event(0, 9), "");
    EXPECT_EQ(Event(1, 9), "");
    EXPECT_EQ(Take(), (TEvents{"On(0, 9, 1)"}));
    Frame->ReceiptEvent(9, 2);
    EXPECT_EQ(Take(), (TEvents{"Off(0, 9, 1)", "Off(0, 9, 2)", "Off(0, 9, 3)", "Off(0, 9, 4)"}))
        << "all four units, whatever the switches show";
}

// The pause stops the aggregates before anything else: they are off while the reminder
// waits for the operator, and off when the host has no receipt to tell.
TEST_F(PrxFrame, APauseStopsTheAggregatesBeforeTheReminderAndBeforeTheHostIsAsked)
{
    Frame->Nasos2->SetStateOn(true);
    Frame->ReceiptEvent(1, 1);
    Take();
    TEvents AtReminder;
    // Replaces the fixture's responder for the rest of the test, so no "Message: " entries are
    // written and the lists expected further down have none. It refers to the local AtReminder, so
    // no box may open after the test body ends; TearDown then restores the earlier responder.
    SetMessageResponder([&](TMessageForm& Box) {
        // A copy taken while the box is still open; a host query made too early would show up here
        // next to the four stops.
        AtReminder = Events;
        EXPECT_EQ(Box.Type(), mtInformation);
        EXPECT_NE(Box.Button(mrOk), nullptr);
        EXPECT_FALSE(Frame->StopBtn->Operable()) << "the reminder is modal";
        Box.Answer(mrOk);
    });
    EXPECT_EQ(Press(*Frame->StopBtn), "");
    EXPECT_EQ(AtReminder, AllOff);

    // The host closed the receipt meanwhile: the pause still stops, then the error comes.
    Frame->ReceiptEvent(1, 1);
    CloseReceipt(1);
    Take();
    EXPECT_EQ(Press(*Frame->StopBtn), Missing(1));
    EXPECT_EQ(Take(), Joined({AllOff, {"HostQuery(83, 0)"}}));

    // Ending the vapour-phase intake likewise.
    OpenReceipt(1);
    // The failed pause had already enabled this button, with compressor 1 chosen, so the click
    // takes effect and enables ZaborPFDisable for the press below.
    Frame->ZaborPFEnable->Click();
    CloseReceipt(1);
    Take();
    EXPECT_EQ(Press(*Frame->ZaborPFDisable), Missing(1));
    EXPECT_EQ(Take(), Joined({AllOff, {"HostQuery(83, 0)"}}));
}

// Each button pressed when the host lists no receipt for the post: the controls the
// handler set before it asked stay, the aggregates are switched on by none of them.
TEST_F(PrxFrame, AButtonWithoutTheReceiptEndsWithTheErrorAndLeavesWhatItHadSet)
{
    struct TCase {
        const char* Button;
        std::function<void(PrxFrame&)> Before;  // up to the press, with the receipt open
        std::function<TControl&(PrxFrame&)> Pressed;
        TButtons After;
        TEvents Calls;
    };
    // After shows how far each handler got before the missing receipt stopped it. ContinueBtn has
    // already disabled itself and ZaborPFEnable, but the groups are still enabled and StopBtn
    // still off, because those change once the host has been told.
    const TCase Cases[] = {
        {"StopBtn", [](PrxFrame& T) { T.Frame->ReceiptEvent(1, 1); },
         [](PrxFrame& T) -> TControl& { return *T.Frame->StopBtn; }, {true, false, true, true, false},
         Joined({AllOff, {"Message: " + Reminder, "HostQuery(83, 0)"}})},
        {"ContinueBtn", [](PrxFrame& T) { T.StartAndPause(); },
         [](PrxFrame& T) -> TControl& { return *T.Frame->ContinueBtn; }, {true, false, false, false, false},
         {"HostQuery(83, 0)"}},
        {"ZaborPFEnable", [](PrxFrame& T) { T.StartAndPause(); },
         [](PrxFrame& T) -> TControl& { return *T.Frame->ZaborPFEnable; }, {true, false, true, false, true},
         {"HostQuery(83, 0)"}},
        {"ZaborPFDisable",
         [](PrxFrame& T) {
             T.StartAndPause();
             T.Frame->ZaborPFEnable->Click();
         },
         [](PrxFrame& T) -> TControl& { return *T.Frame->ZaborPFDisable; }, {true, true, true, true, false},
         Joined({AllOff, {"HostQuery(83, 0)"}})},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Button);
        NewFrame();
        Case.Before(*this);
        CloseReceipt(1);
        OpenReceipt(2);  // another post's receipt is no receipt of this one
        Take();
        EXPECT_EQ(Press(Case.Pressed(*this)), Missing(1));
        EXPECT_EQ(Buttons(), Case.After);
        EXPECT_EQ(Take(), Case.Calls);
        // Puts the list back as it was, since the next case's preparation needs the receipt for
        // post 1 open.
        CloseReceipt(2);
        OpenReceipt(1);
    }
}

// Whatever the host answers to 83, a pause stops the aggregates and ends in an error the
// operator can read.
TEST_F(PrxFrame, AnyAnswerThatIsNoReceiptListEndsThePauseInAnErrorNotACrash)
{
    TReceiptList Empty;
    TPanel Stranger(nullptr);
    const int32_t EmptyHandle = ObjectHandles::Register(&Empty);
    const int32_t StrangerHandle = ObjectHandles::Register(&Stranger);
    // Registered and released at once, so the number was handed out as a handle but no longer
    // names this registration.
    const int32_t GoneHandle = ObjectHandles::Register(&Empty);
    ObjectHandles::Unregister(GoneHandle);
    struct TAnswer {
        const char* Name;
        Variant Answer;
        std::string Error;  // the start of the error's text
    };
    const TAnswer Answers[] = {
        {"an empty list", Variant(EmptyHandle), Missing(1)},
        {"handle 0", Variant(0), Missing(1)},
        {"null", Variant(), Missing(1)},
        {"a handle nobody holds", Variant(GoneHandle), Missing(1)},
        {"another object", Variant(StrangerHandle), "Хост дал вместо списка приходов другой объект"},
        {"a text", Variant("нет"), "Хост не дал список приходов: "},
    };
    for (const TAnswer& Case : Answers) {
        SCOPED_TRACE(Case.Name);
        ReceiptAnswer = Case.Answer;
        // The failed pause of the previous round left StopBtn disabled; starting again enables it
        // for the next press.
        Frame->ReceiptEvent(1, 1);
        Take();
        // Compares just the beginning, so for the text answer whatever follows the colon is left
        // open.
        EXPECT_EQ(Press(*Frame->StopBtn).substr(0, Case.Error.size()), Case.Error);
        EXPECT_EQ(Take(), Joined({AllOff, {"Message: " + Reminder, "HostQuery(83, 0)"}}));
    }
    // Released here because the handles name local objects that end with this function.
    ObjectHandles::Unregister(EmptyHandle);
    ObjectHandles::Unregister(StrangerHandle);
}

TEST_F(PrxFrame, WithoutAPanelObjectTheFrameChangesOnlyItsControls)
{
    // Takes effect at the frame's next search for its panel; the frame itself stays the same.
    PanelPresent = false;
    Frame->Nasos1->SetStateOn(true);
    EXPECT_EQ(Event(1), "");
    EXPECT_EQ(Buttons(), (TButtons{false, true, false, false, false}));
    EXPECT_EQ(Press(*Frame->StopBtn), "") << "no host to tell, no error";
    EXPECT_EQ(Buttons(), (TButtons{true, false, true, true, false}));
    EXPECT_EQ(Press(*Frame->ZaborPFEnable), "");
    EXPECT_EQ(Buttons(), (TButtons{false, true, false, false, true}));
    EXPECT_EQ(Press(*Frame->ZaborPFDisable), "");
    EXPECT_EQ(Press(*Frame->ContinueBtn), "");
    EXPECT_EQ(Buttons(), (TButtons{false, true, false, false, false}));
    EXPECT_EQ(Event(2), "");
    // A single entry for the whole sequence: StopBtn was pressed once, and ending the intake with
    // ZaborPFDisable shows no reminder.
    EXPECT_EQ(Take(), (TEvents{"Message: " + Reminder}));

    // The frame's own search finds the process-wide panel object, and there is none.
    Frame->SetPanelFinder(nullptr);
    EXPECT_EQ(Event(1), "");
    EXPECT_EQ(Press(*Frame->StopBtn), "");
    EXPECT_EQ(Take(), (TEvents{"Message: " + Reminder}));
}

TEST_F(PrxFrame, TheBoundReceiptEventReachesTheFrameWhileItLivesAndFailsCleanlyAfter)
{
    // Takes the post first and then the kind, like ReceiptEvent, and is kept here beyond the
    // frame's life.
    const TReceiptEvent Handler = Frame->ReceiptEventHandler();
    ASSERT_TRUE(Handler);
    Handler(4, 1);
    EXPECT_EQ(Frame->PostNo, 4);
    EXPECT_EQ(Take(), (TEvents{"On(0, 4, 1)"}));
    Frame->Compressor1->SetStateOn(false);
    try {
        Handler(4, 0);
        ADD_FAILURE() << "no error";
    } catch (const EPrxError& Error) {
        EXPECT_EQ(std::string(Error.what()), NoAggregate);
    }

    delete Frame;
    // The fixture's pointer must not keep the dead frame, because NewFrame would delete it a
    // second time.
    Frame = nullptr;
    try {
        // The handler notices that its frame is gone and raises EPrxError instead of reaching into
        // freed memory.
        Handler(4, 1);
        ADD_FAILURE() << "no error";
    } catch (const EPrxError& Error) {
        EXPECT_EQ(std::string(Error.what()), "Кадр прихода уже удалён");
    }
    EXPECT_TRUE(Take().empty());
}

// Slot 36 on the storage installation's panel object, which the frame then finds as the
// process-wide one.
std::atomic<int32_t> HostListHandle{0};

// A free function cannot capture the fixture, so the list's handle reaches it through
// HostListHandle. An id outside the three cases throws, so an unexpected query does not pass as an
// ordinary answer.
Variant AnswerHost(int32_t Id, int32_t)
{
    switch (Id) {
    case 76:
        return Variant::Array({});
    case 79:
        return Variant(0);
    case 83:
        return Variant(HostListHandle.load());
    default:
        throw std::runtime_error("unexpected id " + std::to_string(Id));
    }
}

class ReceiptFrameSlot : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application().BindMainThread();
        Previous = SetMessageResponder([this](TMessageForm& Box) {
            Shown.push_back(Box.Text());
            // Words reads through Panel, and one test destroys the panel object before a box
            // opens, so the snapshot is taken only while it exists.
            if (Panel)
                WordsAtMessage = Words();
            Box.Answer(mrOk);
        });
        // Set before the query function is installed, so that an answer to 83 already carries this
        // test's list.
        HostListHandle = ListHandle;
        Receipts.Add("1", new TRecordingReceipt(Codes));
        Host->SetBounds(0, 0, 400, 300);
        Panel->SetHostQuery(&AnswerHost);
        // Handler comes back filled with the event bound to the new frame; the tests use it in the
        // host's place.
        Panel->CreateReceiptFrame(Host.get(), Handler);
        ASSERT_EQ(Host->ControlCount(), 1);
        // Borrowed from the host control, which owns the frame. A control of another class gives
        // null, and the fatal check then keeps the test body from running.
        Frame = dynamic_cast<TPrxFrame*>(Host->Controls(0));
        ASSERT_NE(Frame, nullptr);
    }
    void TearDown() override
    {
        SetMessageResponder(Previous);
        HostListHandle = 0;
        ObjectHandles::Unregister(ListHandle);
    }

    std::vector<uint32_t> Words() const
    {
        std::vector<uint32_t> Result;
        // One word per unit, copied by separate atomic loads: index 0 belongs to unit 1 and index
        // 3 to unit 4.
        for (const auto& Word : Panel->Storage().AggregateRequests)
            Result.push_back(Word.load());
        return Result;
    }

    Korvane::Test::TSandboxDir Dir;
    std::unique_ptr<TKorvane> Panel = std::make_unique<TKorvane>();
    // Its journal lies in Dir, so it has to be declared after the directory and is destroyed
    // before it.
    Korvane::Test::TReportHooks Reports{Dir.File("journal.log")};
    std::unique_ptr<TPanel> Host = std::make_unique<TPanel>(nullptr);
    TReceiptEvent Handler;
    TPrxFrame* Frame = nullptr;
    // Receives the receipts' calls alone; the panel's effects are read from the request words
    // instead.
    TEvents Codes;
    TReceiptList Receipts{true};
    int32_t ListHandle = ObjectHandles::Register(&Receipts);
    TMessageResponder Previous;
    std::vector<std::string> Shown;
    std::vector<uint32_t> WordsAtMessage;
};

TEST_F(ReceiptFrameSlot, TheFrameSitsRightOfWhatTheHostShowedAndWidensIt)
{
    EXPECT_EQ(Frame->Owner(), Host.get()) << "the host control owns it";
    EXPECT_EQ(Frame->Parent(), Host.get());
    EXPECT_EQ(Frame->Left(), 400);
    EXPECT_EQ(Frame->Top(), 0);
    // The frame is placed at the old right edge, 400, and the host grows by the frame's 232 to
    // 632. The height stays 300 although the design makes the frame 447 high.
    EXPECT_EQ(Host->Width(), 400 + 232);
    EXPECT_EQ(Host->Height(), 300);
    EXPECT_TRUE(Handler);
    EXPECT_EQ(Words(), (std::vector<uint32_t>{0, 0, 0, 0}));
}

TEST_F(ReceiptFrameSlot, TheBoundEventAndTheButtonsSetAndClearTheReceivingPostsBits)
{
    Frame->Nasos1->SetStateOn(true);
    Handler(1, 0);
    Handler(1, 1);
    // Post 1 shows up as bit 17 in the word of each unit that is on. With compressor 1 and pump 1
    // chosen, those are the words at index 0 and 2.
    const uint32_t Post1 = 1u << 17;
    EXPECT_EQ(Words(), (std::vector<uint32_t>{Post1, 0, Post1, 0}));

    Frame->StopBtn->Click();
    EXPECT_EQ(WordsAtMessage, (std::vector<uint32_t>{0, 0, 0, 0})) << "stopped before the reminder";
    EXPECT_EQ(Shown, (std::vector<std::string>{Reminder}));
    EXPECT_EQ(Codes, (TEvents{"ChangeReceiptState(1, 3, null, 1)"}));

    // The pause has enabled the groups again, so these clicks move the choice from pump 1 to pump
    // 2, and the bit moves from index 2 to index 3 on continuing.
    Frame->Nasos1->Click();
    Frame->Nasos2->Click();
    Frame->ContinueBtn->Click();
    EXPECT_EQ(Words(), (std::vector<uint32_t>{Post1, 0, 0, Post1}));
    Handler(1, 2);
    EXPECT_EQ(Words(), (std::vector<uint32_t>{0, 0, 0, 0}));
    // Still the code from ContinueBtn: kind 2 clears the bits without telling the receipt
    // anything.
    EXPECT_EQ(Codes.back(), "ChangeReceiptState(1, 0, null, 1)");

}

TEST_F(ReceiptFrameSlot, AFrameThatOutlivesThePanelObjectChangesOnlyItsControls)
{
    // The frame survives this because the host control owns it, and Handler is bound to the frame
    // and not to the panel object.
    Panel.reset();
    Handler(1, 1);
    EXPECT_FALSE(Frame->CompressorGroup->Enabled());
    Frame->StopBtn->Click();
    EXPECT_TRUE(Frame->ContinueBtn->Enabled());
    EXPECT_TRUE(Codes.empty()) << "the host's query function went with the panel object";

    // Destroys the frame too, so the fixture's Frame pointer must not be used after this line.
    Host.reset();
    EXPECT_THROW(Handler(1, 1), EPrxError) << "the frame went with its host control";
}

} // namespace
} // namespace Korvane
