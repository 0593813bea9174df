/*
 * Tests the controls: ownership, parenting, autosizing, focus, clicks, and the notices they send
 * about changes. Two relations run side by side: an owner frees its components, while a parent
 * only lists the controls placed on it, and many tests set them apart on purpose. Changes belong
 * to the UI thread of the process-wide dispatcher, which the fixture binds to the test thread, and
 * work queued there for a control is dropped when the control goes. Order is mostly checked
 * through logs of names or notices, compared as whole lists.
 */
#include "korvane/Controls.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ControlChanges.h"
#include "korvane/Application.h"

namespace Korvane {
namespace {

// The test thread is the UI thread of the process-wide dispatcher.
class ControlsTest : public ::testing::Test {
protected:
    // Must come before the test body, because changing a control on a thread that is not bound
    // throws.
    void SetUp() override { Application().BindMainThread(); }
    // Runs what a test left on the process-wide queue, so that it does not turn up in the next
    // test.
    void TearDown() override { Application().ProcessMessages(); }
};

// Records its own destruction.
class TProbe : public TControl {
public:
    TProbe(TComponent* Owner, std::vector<std::string>& LogIn, std::string NameIn)
        : TControl(Owner), Log(LogIn), Tag(std::move(NameIn))
    {
    }
    // The derived destructor body runs before the base class frees what this control owns, so a
    // probe's own tag comes ahead of the tags of its components.
    ~TProbe() override { Log.push_back(Tag); }

private:
    // Held by reference, because the log has to be readable after the probe is gone. It must
    // therefore outlive the probe.
    std::vector<std::string>& Log;
    std::string Tag;
};

TEST_F(ControlsTest, OwnerFreesWhatItOwnsAndForgetsWhatWentFirst)
{
    std::vector<std::string> Gone;
    auto* Owner = new TPanel(nullptr);
    auto* A = new TProbe(Owner, Gone, "A");
    auto* B = new TProbe(Owner, Gone, "B");
    new TProbe(A, Gone, "A.1");  // owned by an owned one
    new TProbe(Owner, Gone, "C");
    // Only direct components count: A.1 belongs to A, so the owner has A, B and C.
    ASSERT_EQ(Owner->ComponentCount(), 3);
    EXPECT_EQ(A->Owner(), Owner);
    EXPECT_EQ(Owner->Component(1), B);
    // Valid indexes run from 0 to ComponentCount() - 1. The index is signed, so -1 has to be
    // refused as well as 3.
    EXPECT_THROW(Owner->Component(3), std::out_of_range);
    EXPECT_THROW(Owner->Component(-1), std::out_of_range);

    // A component deleted directly must take itself off its owner's list, or the owner would free
    // it a second time.
    delete B;
    EXPECT_EQ(Gone, std::vector<std::string>{"B"});
    ASSERT_EQ(Owner->ComponentCount(), 2);
    EXPECT_EQ(Owner->Component(0), A);

    // The rest goes with the owner, the last created first, and what A owns after A's own
    // destructor body; B is not freed twice.
    delete Owner;
    EXPECT_EQ(Gone, (std::vector<std::string>{"B", "C", "A", "A.1"}));
}

TEST_F(ControlsTest, ChildListsFollowSetParentAndDestruction)
{
    // Nothing here has an owner, so the lists below can only come from SetParent.
    TPanel Left(nullptr);
    TPanel Right(nullptr);
    TRxLabel Label(nullptr);
    auto Text = std::make_unique<TStaticText>(nullptr);

    Label.SetParent(&Left);
    Text->SetParent(&Left);
    ASSERT_EQ(Left.ControlCount(), 2);
    EXPECT_EQ(Left.Controls(0), &Label);
    EXPECT_EQ(Left.Controls(1), Text.get());
    EXPECT_THROW(Left.Controls(2), std::out_of_range);

    // One call moves the label: it leaves the old parent's list and joins the new one, so a
    // control is never listed by two parents.
    Label.SetParent(&Right);
    EXPECT_EQ(Label.Parent(), &Right);
    EXPECT_EQ(Left.ControlCount(), 1);
    EXPECT_EQ(Right.ControlCount(), 1);
    Label.SetParent(&Right);  // again: stays once
    EXPECT_EQ(Right.ControlCount(), 1);

    // Destruction takes the control off its parent's list too, which would otherwise keep a
    // dangling pointer.
    Text.reset();
    EXPECT_EQ(Left.ControlCount(), 0);
    Label.SetParent(nullptr);
    EXPECT_EQ(Right.ControlCount(), 0);

    // Not onto itself, nor onto a control inside it.
    Right.SetParent(&Left);
    // Right is already inside Left, so accepting this would close a loop of parents. The refused
    // calls must leave everything as it was: Left still has no parent and still lists Right.
    EXPECT_THROW(Left.SetParent(&Right), std::invalid_argument);
    EXPECT_THROW(Left.SetParent(&Left), std::invalid_argument);
    EXPECT_EQ(Left.Parent(), nullptr);
    EXPECT_EQ(Left.ControlCount(), 1);
}

TEST_F(ControlsTest, ContainerThatGoesLeavesChildrenItDoesNotOwnWithoutParent)
{
    std::vector<std::string> Gone;
    TPanel Form(nullptr);
    auto* Container = new TPanel(&Form);
    auto* Owned = new TProbe(Container, Gone, "owned");
    Owned->SetParent(Container);
    // A local object with an owner. Being declared after Form, it is destroyed first and leaves
    // the owner's list before Form frees what remains there.
    TRxLabel Stranger(&Form);
    Stranger.SetParent(Container);
    // Parented to the container but owned elsewhere, and created before it.
    auto* Elder = new TStaticText(nullptr);
    Elder->SetParent(Container);

    delete Container;
    EXPECT_EQ(Gone, std::vector<std::string>{"owned"});
    // Reading the parent after the delete shows that the container cleared the link in controls
    // that survive it.
    EXPECT_EQ(Stranger.Parent(), nullptr);
    EXPECT_EQ(Elder->Parent(), nullptr);
    // Only Stranger remains, because the container took itself off Form's list.
    EXPECT_EQ(Form.ComponentCount(), 1);
    // Elder has neither an owner nor a parent by now, so nobody else would free it.
    delete Elder;
}

TEST_F(ControlsTest, DefaultsOfEachKind)
{
    TPanel Panel(nullptr);
    TStaticText Text(nullptr);
    TRxLabel Label(nullptr);
    TControl Plain(nullptr);

    EXPECT_FALSE(Panel.AutoSize());
    EXPECT_FALSE(Plain.AutoSize());
    EXPECT_TRUE(Text.AutoSize());
    EXPECT_TRUE(Label.AutoSize());
    EXPECT_EQ(Text.BorderStyle(), sbsNone);
    EXPECT_EQ(Panel.Caption(), "");
    EXPECT_EQ(Panel.Width(), 185);
    EXPECT_EQ(Panel.Height(), 41);
    EXPECT_TRUE(Plain.Visible());

    const TFont& Font = Label.Font();
    EXPECT_EQ(Font.Name, "MS Sans Serif");
    EXPECT_EQ(Font.Size, 8);
    EXPECT_FALSE(Font.Bold);
    EXPECT_EQ(Font.Color, clWindowText);

    // Colours keep red in the lowest byte and blue in the third. RGB(191, 190, 194) therefore
    // gives BF lowest, BE next and C2 on top: 0xC2BEBF.
    EXPECT_EQ(clRed, 0x0000FFu);
    EXPECT_EQ(clBlue, 0xFF0000u);
    EXPECT_EQ(RGB(191, 190, 194), 0xC2BEBFu);

    Panel.Repaint();
    Panel.Repaint();
    // Requests are counted per control and not merged, which lets tests see how often a repaint
    // was asked for.
    EXPECT_EQ(Panel.RepaintCount(), 2);
    EXPECT_EQ(Text.RepaintCount(), 0);
}

TFont MakeFont(const char* Name, int Size, bool Bold)
{
    TFont Font;
    Font.Name = Name;
    Font.Size = Size;
    Font.Bold = Bold;
    return Font;
}

// One autosize case. Border is applied only when Static is true, since the label branch does not
// set it; the label rows leave it at sbsNone.
struct TSizeCase {
    const char* What;
    bool Static;  // TStaticText, else TRxLabel
    std::string Caption;
    TFont Font;
    TStaticBorderStyle Border;
    int Width;
    int Height;
};

TEST_F(ControlsTest, AutoSizeFollowsCaptionFontAndBorder)
{
    const TFont Alarm = MakeFont("Arial", 11, true);
    const TFont Plain11 = MakeFont("Arial", 11, false);
    // Width is the longest line's character count times a width per character, and height is the
    // line count times the line height; either border adds 4 to both. "Кэ1" in bold Arial 11 is 3
    // * 9 = 27 wide, or 31 by 21 with a border. Without bold the character width is 8, so
    // "A\nBCD\nEF" gives 3 * 8 = 24 by 3 * 17 = 51.
    const std::vector<TSizeCase> Cases = {
        {"empty caption is one line", false, "", TFont{}, sbsNone, 0, 13},
        {"default font", false, "Abc", TFont{}, sbsNone, 18, 13},
        {"Cyrillic counts letters", true, "Загазованность ТРК1", Alarm, sbsNone, 171, 17},
        {"single border", true, "Загазованность ТРК1", Alarm, sbsSingle, 175, 21},
        {"sunken border", true, "Кэ1", Alarm, sbsSunken, 31, 21},
        {"CR splits", true, "Неизвестное состояние\rA7", Plain11, sbsNone, 168, 34},
        {"CR LF is one break", true, "AB\r\nC", Plain11, sbsNone, 16, 34},
        {"LF splits, widest wins", false, "A\nBCD\nEF", Plain11, sbsNone, 24, 51},
        {"break at the end opens a line", false, "AB\r", Plain11, sbsNone, 16, 34},
        {"size below 1", false, "AB", MakeFont("Arial", 0, false), sbsNone, 2, 4},
    };
    for (const TSizeCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        // Caption first, so that the font and the border must each resize on their own.
        std::unique_ptr<TControl> Control;
        // SetBorderStyle is called through the concrete type, so the control is handed to the base
        // pointer only after it is set up.
        if (Case.Static) {
            auto Text = std::make_unique<TStaticText>(nullptr);
            Text->SetCaption(Case.Caption);
            Text->SetFont(Case.Font);
            Text->SetBorderStyle(Case.Border);
            Control = std::move(Text);
        } else {
            Control = std::make_unique<TRxLabel>(nullptr);
            Control->SetCaption(Case.Caption);
            Control->SetFont(Case.Font);
        }
        EXPECT_EQ(Control->Width(), Case.Width);
        EXPECT_EQ(Control->Height(), Case.Height);
    }
    EXPECT_EQ(TextLineHeight(Alarm), 17);
    // The text functions measure without a border: 27 here against 31 for the sunken control with
    // the same caption.
    EXPECT_EQ(TextWidth(Alarm, "Кэ1"), 27);
    EXPECT_EQ(TextWidth(Plain11, "Кэ1"), 24);
}

TEST_F(ControlsTest, SizeIsKeptOnceAutoSizeIsOff)
{
    TPanel Panel(nullptr);
    auto* Text = new TStaticText(&Panel);
    Text->SetParent(&Panel);
    Text->SetFont(MakeFont("Arial", 11, true));
    Text->SetCaption("Пожарная опасность");
    // 18 characters of 9 pixels each. The font was set before the caption, the other way round
    // from the size table.
    EXPECT_EQ(Text->Width(), 162);

    // While autosized, explicit sizes give way to the caption; the position holds.
    Text->SetBounds(3, 2, 500, 500);
    EXPECT_EQ(Text->Left(), 3);
    EXPECT_EQ(Text->Top(), 2);
    EXPECT_EQ(Text->Width(), 162);
    EXPECT_EQ(Text->Height(), 17);

    // Switching autosize off keeps the last measured size; from here on only explicit calls change
    // it.
    Text->SetAutoSize(false);
    EXPECT_EQ(Text->Width(), 162);
    EXPECT_EQ(Text->Height(), 17);
    Text->SetWidth(340);
    EXPECT_EQ(Text->Width(), 340);
    EXPECT_EQ(Text->Height(), 17);
    // Sets 2 * 17 = 34. The caption, border and font size changes that follow would all resize an
    // autosized control, but here they must leave 340 by 34.
    Text->SetHeight(2 * Text->Height());
    Text->SetCaption("Рабочее питание отключено\rи ещё строка");
    Text->SetBorderStyle(sbsSingle);
    Text->SetFontSize(20);
    EXPECT_EQ(Text->Width(), 340);
    EXPECT_EQ(Text->Height(), 34);

    // Switched on again, it measures at once.
    Text->SetFontSize(11);
    Text->SetAutoSize(true);
    // The longer line has 25 characters at 9 pixels plus 4 for the border, so 229; two lines of 17
    // plus 4 give 38.
    EXPECT_EQ(Text->Width(), 25 * 9 + 4);
    EXPECT_EQ(Text->Height(), 2 * 17 + 4);
    const int Height = Text->Height();
    // Colour is part of the font but not of its measurements, so the height holds.
    Text->SetFontColor(clRed);
    EXPECT_EQ(Text->Font().Color, clRed);
    EXPECT_EQ(Text->Height(), Height);
}

TEST_F(ControlsTest, KindTestsWorkThroughTheBase)
{
    struct TKind {
        std::unique_ptr<TControl> Control;
        const char* Name;
        bool Win;
        bool Static;
        bool Rx;
    };
    std::vector<TKind> Kinds;
    Kinds.push_back({std::make_unique<TControl>(nullptr), "TControl", false, false, false});
    Kinds.push_back({std::make_unique<TWinControl>(nullptr), "TWinControl", true, false, false});
    Kinds.push_back({std::make_unique<TPanel>(nullptr), "TPanel", true, false, false});
    Kinds.push_back({std::make_unique<TStaticText>(nullptr), "TStaticText", true, true, false});
    Kinds.push_back({std::make_unique<TRxLabel>(nullptr), "TRxLabel", false, false, true});
    for (const TKind& Kind : Kinds) {
        SCOPED_TRACE(Kind.Name);
        // The tests go through TObject, the base an event handler receives as its sender. A static
        // text must also pass as a windowed control, while a TRxLabel must not.
        TObject* Object = Kind.Control.get();
        EXPECT_STREQ(Kind.Control->ClassName(), Kind.Name);
        EXPECT_EQ(dynamic_cast<TWinControl*>(Object) != nullptr, Kind.Win);
        EXPECT_EQ(dynamic_cast<TStaticText*>(Object) != nullptr, Kind.Static);
        EXPECT_EQ(dynamic_cast<TRxLabel*>(Object) != nullptr, Kind.Rx);
        // Name is a char pointer, so one side is turned into std::string to compare the text and
        // not the addresses.
        EXPECT_EQ(dynamic_cast<TPanel*>(Object) != nullptr, Kind.Name == std::string("TPanel"));
        EXPECT_NE(dynamic_cast<TComponent*>(Object), nullptr);
    }
}

TEST_F(ControlsTest, ChangesOffTheUiThreadThrowAndChangeNothing)
{
    TPanel Panel(nullptr);
    TStaticText Text(nullptr);
    Text.SetCaption("before");
    const int Width = Text.Width();

    struct TChange {
        const char* What;
        std::function<void()> Run;
    };
    // The new values differ from the current ones, so a call that got through would show in the
    // state checks after the loop.
    const std::vector<TChange> Changes = {
        {"SetCaption", [&] { Text.SetCaption("after"); }},
        {"SetFont", [&] { Text.SetFont(MakeFont("Arial", 11, true)); }},
        {"SetFontColor", [&] { Text.SetFontColor(clRed); }},
        {"SetBounds", [&] { Text.SetBounds(1, 2, 3, 4); }},
        {"SetWidth", [&] { Text.SetWidth(340); }},
        {"SetAutoSize", [&] { Text.SetAutoSize(false); }},
        {"SetVisible", [&] { Text.SetVisible(false); }},
        {"SetBorderStyle", [&] { Text.SetBorderStyle(sbsSingle); }},
        {"SetParent", [&] { Text.SetParent(&Panel); }},
        {"SetName", [&] { Text.SetName("Other"); }},
        {"Repaint", [&] { Text.Repaint(); }},
    };
    for (const TChange& Change : Changes) {
        SCOPED_TRACE(Change.What);
        std::string Message;
        bool Read = false;
        std::thread Poller([&] {
            // Reading is allowed off the UI thread. It comes before the change, so it also shows
            // that the previous entry left the caption alone.
            Read = Text.Caption() == "before";
            try {
                Change.Run();
            } catch (const EControlThread& Error) {
                Message = Error.what();
            }
        });
        Poller.join();
        EXPECT_TRUE(Read);
        // The message carries the class of the control that was to be changed, which points to the
        // offending call.
        EXPECT_EQ(Message, "control changed outside the UI thread: TStaticText");
    }
    EXPECT_EQ(Text.Caption(), "before");
    EXPECT_EQ(Text.Width(), Width);
    EXPECT_TRUE(Text.AutoSize());
    EXPECT_TRUE(Text.Visible());
    EXPECT_EQ(Text.BorderStyle(), sbsNone);
    EXPECT_EQ(Text.Parent(), nullptr);
    EXPECT_EQ(Text.Font(), TFont{});
    EXPECT_EQ(Text.RepaintCount(), 0);

    // Creating a component on an owner changes the owner.
    std::string Message;
    std::thread Poller([&] {
        try {
            // The message names TPanel and not TRxLabel, because the refusal comes from the owner
            // whose list would grow. The language frees the memory of the unfinished label when
            // its constructor throws.
            new TRxLabel(&Panel);
        } catch (const std::logic_error& Error) {
            Message = Error.what();
        }
    });
    Poller.join();
    EXPECT_EQ(Message, "control changed outside the UI thread: TPanel");
    EXPECT_EQ(Panel.ComponentCount(), 0);
}

// Keeps references to controls and forgets each one that goes.
class TWatcher : public TComponent {
public:
    TWatcher() : TComponent(nullptr) {}
    std::vector<TComponent*> Gone;

protected:
    // Called while the component is going away, so only its address is kept; the tests compare the
    // address and do not use it to reach the object.
    void Notification(TComponent* Component, TOperation Operation) override
    {
        if (Operation == opRemove)
            Gone.push_back(Component);
    }
};

TEST_F(ControlsTest, ObserversHearOfAComponentThatGoesOnceAndNotAfterTheyLetGo)
{
    TWatcher Watcher;
    auto Panel = std::make_unique<TPanel>(nullptr);
    auto* Owned = new TStaticText(Panel.get());
    auto* Dropped = new TRxLabel(Panel.get());
    Panel->FreeNotification(&Watcher);
    // Owned is freed by the panel and not by a direct delete, and still has to report to its
    // observer.
    Owned->FreeNotification(&Watcher);
    Owned->FreeNotification(&Watcher);  // a second request changes nothing
    Dropped->FreeNotification(&Watcher);
    Dropped->RemoveFreeNotification(&Watcher);
    // Saved beforehand, because the pointer is empty after the reset and the log is compared by
    // address.
    TComponent* PanelAddress = Panel.get();
    Panel.reset();
    EXPECT_EQ(Watcher.Gone, (std::vector<TComponent*>{PanelAddress, Owned}));

    // An observer that goes first leaves nothing behind in what it watched.
    TPanel Subject(nullptr);
    {
        // The observer goes while Subject still lives. It must take itself off Subject's list, or
        // Subject's own destruction would call a dead object.
        TWatcher ShortLived;
        Subject.FreeNotification(&ShortLived);
    }
    // Registering an observer changes the component, so it is bound to the UI thread like the
    // setters.
    std::thread([&] { EXPECT_THROW(Subject.FreeNotification(&Watcher), EControlThread); }).join();
}

TEST_F(ControlsTest, NothingPostedForAControlRunsAfterItWent)
{
    auto* Label = new TRxLabel(nullptr);
    auto* Owner = new TPanel(nullptr);
    auto* Owned = new TStaticText(Owner);
    TRxLabel Survivor(nullptr);
    std::vector<std::string> Ran;
    TApplication& App = Application();
    std::thread Poller([&] {
        // The closures hold bare pointers and call SetCaption through them. Three of the targets
        // are deleted before the queue is served, so destruction has to remove their items.
        for (TControl* Target : std::vector<TControl*>{Label, Owner, Owned, &Survivor})
            App.PostCoalesced(Target, 0, [Target] { Target->SetCaption("updated"); });
        App.PostCoalesced(Label, 1, [&Ran] { Ran.push_back("label colour"); });
        App.Post([&Ran] { Ran.push_back("plain"); });
    });
    // Joined before the deletes, so all the work is queued while the targets still exist.
    Poller.join();

    delete Label;
    // Owned goes with its owner, without a delete of its own.
    delete Owner;
    App.ProcessMessages();
    // "label colour" was posted under number 1 and is gone too: a control's destruction drops its
    // items whatever their number. The plain item has no target and runs.
    EXPECT_EQ(Ran, std::vector<std::string>{"plain"});
    EXPECT_EQ(Survivor.Caption(), "updated");
    EXPECT_FALSE(App.HasPending());
}

using Test::TControlChanges;
using TStrings = std::vector<std::string>;

// Run makes one change, and Notices lists the notices it must cause, in order, written as the
// control's name and the aspect that changed.
struct TStep {
    const char* What;
    std::function<void()> Run;
    TStrings Notices;
};

TEST_F(ControlsTest, EveryRealChangeIsNotifiedOnceAndARepeatIsSilent)
{
    TPanel Host(nullptr);
    Host.SetName("Host");
    TPanel Panel(nullptr);
    Panel.SetName("Panel");
    TStaticText Text(nullptr);
    Text.SetName("Text");
    TStaticText Below(nullptr);
    Below.SetName("Below");
    // Placed in Host first, so that Text has a sibling once it joins and sending it to the back or
    // the front really changes the order.
    Below.SetParent(&Host);
    // Created after the setup, so the names and the parent set above do not appear in the first
    // step's list.
    TControlChanges Changes;
    // In order: each step starts from the state the one before left.
    const std::vector<TStep> Steps = {
        {"caption", [&] { Panel.SetCaption("x"); }, {"Panel.Caption"}},
        {"bounds", [&] { Panel.SetBounds(1, 2, 3, 4); }, {"Panel.Bounds"}},
        {"one side", [&] { Panel.SetLeft(7); }, {"Panel.Bounds"}},
        {"font", [&] { Panel.SetFontBold(true); }, {"Panel.Font"}},
        {"colour", [&] { Panel.SetColor(clRed); }, {"Panel.Color"}},
        {"enabled", [&] { Panel.SetEnabled(false); }, {"Panel.Enabled"}},
        {"visible", [&] { Panel.SetVisible(false); }, {"Panel.Visible"}},
        {"align", [&] { Panel.SetAlign(alRight); }, {"Panel.Style"}},
        {"anchors", [&] { Panel.SetAnchors(akTop | akRight); }, {"Panel.Style"}},
        {"tab order", [&] { Panel.SetTabOrder(3); }, {"Panel.Style"}},
        {"bevel", [&] { Panel.SetBevelOuter(bvNone); }, {"Panel.Style"}},
        {"autosized caption resizes", [&] { Text.SetCaption("Abc"); }, {"Text.Caption", "Text.Bounds"}},
        {"autosized font resizes", [&] { Text.SetFontSize(11); }, {"Text.Font", "Text.Bounds"}},
        {"font colour keeps the size", [&] { Text.SetFontColor(clBlue); }, {"Text.Font"}},
        {"border resizes", [&] { Text.SetBorderStyle(sbsSunken); }, {"Text.Style", "Text.Bounds"}},
        {"size ignored while autosized", [&] { Text.SetWidth(500); }, {}},
        {"autosize off", [&] { Text.SetAutoSize(false); }, {"Text.AutoSize"}},
        {"size once autosize is off", [&] { Text.SetWidth(500); }, {"Text.Bounds"}},
        {"parent", [&] { Text.SetParent(&Host); }, {"Text.Parent"}},
        {"to the back", [&] { Text.SendToBack(); }, {"Text.ZOrder"}},
        {"to the front", [&] { Text.BringToFront(); }, {"Text.ZOrder"}},
        {"out of the parent", [&] { Below.SetParent(nullptr); }, {"Below.Parent"}},
    };
    for (const TStep& Step : Steps) {
        SCOPED_TRACE(Step.What);
        Step.Run();
        EXPECT_EQ(Changes.Take(), Step.Notices);
        // The same action runs a second time. The setters have to compare with the current state
        // and stay silent, so that a value set again and again causes no further notices.
        Step.Run();
        EXPECT_EQ(Changes.Take(), TStrings{}) << "the same value again";
    }
    // Not a state: every request counts.
    Panel.Repaint();
    Panel.Repaint();
    EXPECT_EQ(Changes.Take(), (TStrings{"Panel.Repaint", "Panel.Repaint"}));
    // The notice already carries the new name, because it is sent after the name is stored.
    Panel.SetName("Renamed");
    EXPECT_EQ(Changes.Take(), TStrings{"Renamed.Name"});
}

TEST_F(ControlsTest, CreationAndDestructionAreAnnouncedWithTheKind)
{
    TControlChanges Changes;
    auto* Form = new TPanel(nullptr);
    auto* Owned = new TStaticText(Form);
    Owned->SetParent(Form);
    Owned->SetName("Owned");
    auto* Stranger = new TRxLabel(nullptr);
    Stranger->SetName("Stranger");
    Stranger->SetParent(Form);
    Form->SetName("Form");
    // A control without a name is reported by its class, so the same object changes from
    // "TStaticText.Parent" to "Owned.Name" as soon as it is named.
    EXPECT_EQ(Changes.Take(), (TStrings{"TPanel.Created", "TStaticText.Created", "TStaticText.Parent", "Owned.Name",
                                        "TRxLabel.Created", "Stranger.Name", "Stranger.Parent", "Form.Name"}));

    // A class of its own on the plain base is announced before its first change.
    TControl Plain(nullptr);
    EXPECT_EQ(Changes.Take(), TStrings{});
    // One call gives two notices: the creation held back until now, then the change itself. A
    // listener thus learns of a control before it hears of its changes.
    Plain.SetCaption("now");
    EXPECT_EQ(Changes.Take(), (TStrings{"TControl.Created", "TControl.Caption"}));

    // Made off the UI thread: told of when it first changes on it.
    std::unique_ptr<TStaticText> Late;
    // Allowed off the UI thread because there is no owner to change. The creation is not announced
    // from that thread but kept for the first change on the UI thread.
    std::thread([&] { Late = std::make_unique<TStaticText>(nullptr); }).join();
    EXPECT_EQ(Changes.Take(), TStrings{});
    Late->SetCaption("x");
    EXPECT_EQ(Changes.Take(), (TStrings{"TStaticText.Created", "TStaticText.Caption", "TStaticText.Bounds"}));

    // The children it does not own are orphaned first, then it goes, then what it owns.
    delete Form;
    EXPECT_EQ(Changes.Take(), (TStrings{"Owned.Parent", "Stranger.Parent", "Form.Destroyed", "Owned.Destroyed"}));
    EXPECT_EQ(Stranger->Parent(), nullptr);
    // Form was only its parent, so the label outlived it and is freed here.
    delete Stranger;
    EXPECT_EQ(Changes.Take(), TStrings{"Stranger.Destroyed"});
}

TEST_F(ControlsTest, AnUnsubscribedCallbackIsNotCalledAgainEvenInTheRoundUnderWay)
{
    TPanel Panel(nullptr);
    TControlEvents& Events = ControlEvents();
    int Second = 0;
    int Third = 0;
    // Both tokens are captured by reference, because the first callback is created before they get
    // their values. Zero stands for not subscribed yet in the test below.
    TControlEvents::TToken SecondToken = 0;
    TControlEvents::TToken ThirdToken = 0;
    const auto First = Events.Subscribe([&](const TComponent&, TControlChange) {
        // Runs inside the round started by "a". Second was subscribed when that round began, yet
        // it must not be called once this returns, since its owner may already have let go of what
        // it captured.
        Events.Unsubscribe(SecondToken);
        // Joins from the next round on.
        if (ThirdToken == 0)
            ThirdToken = Events.Subscribe([&](const TComponent&, TControlChange) { ++Third; });
    });
    SecondToken = Events.Subscribe([&](const TComponent&, TControlChange) { ++Second; });
    Panel.SetCaption("a");
    // First was subscribed earlier and runs earlier, so Second is removed before its turn. Third
    // joined during this round and must not hear it.
    EXPECT_EQ(Second, 0);
    EXPECT_EQ(Third, 0);
    Panel.SetCaption("b");
    // The second round calls First again, but ThirdToken is set by now, so Third is not subscribed
    // twice and counts one.
    EXPECT_EQ(Third, 1);
    // The callbacks capture locals of this test, so the remaining ones are removed before the test
    // ends.
    Events.Unsubscribe(First);
    Events.Unsubscribe(ThirdToken);
    Panel.SetCaption("c");
    EXPECT_EQ(Third, 1);
}

// Builds a fresh tree for each case: Target on Inner, Inner on Outer. A click arrives only if the
// target and both panels above it are shown and enabled.
TEST_F(ControlsTest, AnOperatorsClickReachesOnlyAControlItCanGetAt)
{
    struct TCase {
        const char* What;
        std::function<void(TPanel& Outer, TPanel& Inner, TControl& Target)> Arrange;
        bool Reaches;
    };
    const std::vector<TCase> Cases = {
        {"all shown and enabled", [](TPanel&, TPanel&, TControl&) {}, true},
        {"disabled", [](TPanel&, TPanel&, TControl& T) { T.SetEnabled(false); }, false},
        {"hidden", [](TPanel&, TPanel&, TControl& T) { T.SetVisible(false); }, false},
        {"parent disabled", [](TPanel&, TPanel& I, TControl&) { I.SetEnabled(false); }, false},
        {"grandparent hidden", [](TPanel& O, TPanel&, TControl&) { O.SetVisible(false); }, false},
        {"disabled, then enabled", [](TPanel&, TPanel& I, TControl&) { I.SetEnabled(false); I.SetEnabled(true); }, true},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        TPanel Outer(nullptr);
        auto* Inner = new TPanel(&Outer);
        Inner->SetParent(&Outer);
        auto* Target = new TRxLabel(&Outer);
        Target->SetParent(Inner);
        std::vector<std::string> Heard;
        // The handler also checks that the sender is the clicked control and records "wrong
        // sender" if it is not.
        Target->OnClick = [&](TObject* Sender) { Heard.push_back(Sender == Target ? "click" : "wrong sender"); };
        Target->OnDblClick = [&](TObject*) { Heard.push_back("double"); };
        Case.Arrange(Outer, *Inner, *Target);
        EXPECT_EQ(Target->Operable(), Case.Reaches);
        // A click that cannot reach the control is dropped silently, without an exception, so the
        // log simply stays empty.
        Target->Click();
        Target->DblClick();
        EXPECT_EQ(Heard, Case.Reaches ? (TStrings{"click", "double"}) : TStrings{});
    }
    TRxLabel Label(nullptr);
    // A wrong thread is different from an unreachable control: it throws even though the label
    // itself could be clicked.
    std::thread([&] { EXPECT_THROW(Label.Click(), EControlThread); }).join();
}

// A windowed control that takes the focus, like the platform's edits and buttons.
class TFocusable : public TWinControl {
public:
    // The tab stop lets a click give the control the focus; the panel in the test below does not
    // take it. The handlers hold the log by reference, so it must outlive the control, and they
    // read the name at the time of the event.
    TFocusable(TComponent* Owner, const char* NameIn, TStrings& Log) : TWinControl(Owner)
    {
        SetName(NameIn);
        SetTabStop(true);
        OnEnter = [this, &Log](TObject*) { Log.push_back(Name() + " enter"); };
        OnExit = [this, &Log](TObject*) { Log.push_back(Name() + " exit"); };
    }
};

TEST_F(ControlsTest, FocusMovesWithExitThenEnterAndLeavesAControlThatCannotKeepIt)
{
    TStrings Log;
    TPanel Form(nullptr);
    auto* Box = new TPanel(&Form);
    Box->SetParent(&Form);
    auto* A = new TFocusable(&Form, "A", Log);
    A->SetParent(Box);
    auto* B = new TFocusable(&Form, "B", Log);
    B->SetParent(&Form);
    TControlChanges Changes;

    A->SetFocus();
    B->SetFocus();
    // Focusing the focused control again must cause neither events nor a notice, which is why B
    // enters only once in the log.
    B->SetFocus();
    EXPECT_EQ(Log, (TStrings{"A enter", "A exit", "B enter"}));
    EXPECT_TRUE(B->Focused());
    EXPECT_EQ(TWinControl::FocusedControl(), B);
    // A is reported twice, once on gaining the focus and once on losing it to B.
    EXPECT_EQ(Changes.Take(), (TStrings{"A.Focus", "A.Focus", "B.Focus"}));

    // The operator's click focuses what takes the focus, then acts.
    Log.clear();
    A->OnClick = [&](TObject*) { Log.push_back("A click"); };
    // Clicking moves the focus before the handler runs, so "B exit" and "A enter" come ahead of "A
    // click".
    A->Click();
    Box->Click();  // a panel does not take it
    EXPECT_EQ(Log, (TStrings{"B exit", "A enter", "A click"}));
    EXPECT_TRUE(A->Focused());

    // Hiding a parent of the focused control takes the focus away.
    Log.clear();
    Box->SetVisible(false);
    EXPECT_EQ(Log, TStrings{"A exit"});
    EXPECT_EQ(TWinControl::FocusedControl(), nullptr);
    // Box is hidden, so A cannot be focused although it is itself visible. Asking for the focus
    // then throws, unlike a click, which is dropped.
    EXPECT_THROW(A->SetFocus(), EInvalidOperation);
    // Showing the box again does not return the focus; A has to ask for it below.
    Box->SetVisible(true);
    B->SetEnabled(false);
    EXPECT_THROW(B->SetFocus(), EInvalidOperation);

    // Disabling it does too; freeing it takes the focus silently.
    A->SetFocus();
    A->SetEnabled(false);
    EXPECT_EQ(TWinControl::FocusedControl(), nullptr);
    B->SetEnabled(true);
    B->SetFocus();
    Log.clear();
    // The focus must not keep pointing at a freed control. No exit is logged, as the handler reads
    // the control's name and the control is already being destroyed.
    delete B;
    EXPECT_EQ(TWinControl::FocusedControl(), nullptr);
    EXPECT_EQ(Log, TStrings{});

    A->SetEnabled(true);
    A->SetFocus();
    // Takes the focus away without giving it to another control.
    TWinControl::ClearFocus();
    EXPECT_EQ(TWinControl::FocusedControl(), nullptr);
}

TEST_F(ControlsTest, AWindowMessagePostedToAControlRunsItsHandlerUnlessTheControlWent)
{
    // As the dispensing frames tell their host window of their width.
    auto Host = std::make_unique<TPanel>(nullptr);
    TPanel Survivor(nullptr);
    std::vector<std::string> Heard;
    Host->OnWindowMessage = [&](TObject*, uint32_t Msg, intptr_t WParam, intptr_t LParam) {
        Heard.push_back(std::to_string(Msg) + " " + std::to_string(WParam) + " " + std::to_string(LParam));
    };
    // A copy of the same handler, so both panels write to one log and the order of arrival shows
    // across them.
    Survivor.OnWindowMessage = Host->OnWindowMessage;
    Application().PostMessage(Host.get(), 1031, 3, 420);
    Application().PostMessage(Host.get(), 1035, 0, 99999);
    // Posting only queues. The handler runs when the UI thread processes messages, not inside
    // PostMessage.
    EXPECT_EQ(Heard, TStrings{});
    Application().ProcessMessages();
    EXPECT_EQ(Heard, (TStrings{"1031 3 420", "1035 0 99999"}));

    Application().PostMessage(Host.get(), 1034, 0, 1);
    Application().PostMessage(&Survivor, 1036, 0, 2);
    // Destroying the host drops 1034 from the queue but leaves 1036, posted to another control, in
    // place. The log therefore grows from two entries to three.
    Host.reset();
    Application().ProcessMessages();
    EXPECT_EQ(Heard.back(), "1036 0 2");
    EXPECT_EQ(Heard.size(), 3u);
}

TEST_F(ControlsTest, ListsShowCreationOrderAndZOrderAndFindByName)
{
    TPanel Form(nullptr);
    auto* First = new TPanel(&Form);
    First->SetName("MR_E_1");
    auto* Second = new TStaticText(&Form);
    Second->SetName("Second");
    auto* Third = new TRxLabel(&Form);
    Third->SetName("Third");
    new TComponent(&Form);  // not a control
    // Parents are set in the reverse of the creation order, so the two lists below differ and
    // cannot be mistaken for each other.
    Third->SetParent(&Form);
    Second->SetParent(&Form);
    First->SetParent(&Form);
    // Follows creation and leaves out the plain component, which has the same owner but is not a
    // control.
    EXPECT_EQ(OwnedControls(Form), (std::vector<TControl*>{First, Second, Third}));
    EXPECT_EQ(Form.ControlList(), (std::vector<TControl*>{Third, Second, First}));
    // The list runs from back to front. Bringing Third to the front moves it to the end, giving
    // Second, First, Third; sending First to the back then gives First, Second, Third.
    Third->BringToFront();
    First->SendToBack();
    EXPECT_EQ(Form.ControlList(), (std::vector<TControl*>{First, Second, Third}));

    // Names are found without regard to case: "mr_e_1" finds the panel named "MR_E_1".
    EXPECT_EQ(Form.FindComponent("mr_e_1"), First);
    EXPECT_EQ(Form.FindComponent("Third"), Third);
    EXPECT_EQ(Form.FindComponent("Fourth"), nullptr);
    EXPECT_EQ(Form.FindComponent(""), nullptr);
    // Follows the parents upwards until a control without one, which here is Form.
    EXPECT_EQ(First->TopLevel(), &Form);
}

} // namespace
} // namespace Korvane
