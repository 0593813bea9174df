#include "platform/Controls.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Application.h"

namespace Korvane {
namespace {

// The test thread is the UI thread of the process-wide dispatcher.
class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override { Application().BindMainThread(); }
    void TearDown() override { Application().ProcessMessages(); }
};

// Records its own destruction.
class TProbe : public TControl {
public:
    TProbe(TComponent* Owner, std::vector<std::string>& LogIn, std::string NameIn)
        : TControl(Owner), Log(LogIn), Tag(std::move(NameIn))
    {
    }
    ~TProbe() override { Log.push_back(Tag); }

private:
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
    ASSERT_EQ(Owner->ComponentCount(), 3);
    EXPECT_EQ(A->Owner(), Owner);
    EXPECT_EQ(Owner->Component(1), B);
    EXPECT_THROW(Owner->Component(3), std::out_of_range);
    EXPECT_THROW(Owner->Component(-1), std::out_of_range);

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

    Label.SetParent(&Right);
    EXPECT_EQ(Label.Parent(), &Right);
    EXPECT_EQ(Left.ControlCount(), 1);
    EXPECT_EQ(Right.ControlCount(), 1);
    Label.SetParent(&Right);  // again: stays once
    EXPECT_EQ(Right.ControlCount(), 1);

    Text.reset();
    EXPECT_EQ(Left.ControlCount(), 0);
    Label.SetParent(nullptr);
    EXPECT_EQ(Right.ControlCount(), 0);

    // Not onto itself, nor onto a control inside it.
    Right.SetParent(&Left);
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
    TRxLabel Stranger(&Form);
    Stranger.SetParent(Container);
    // Parented to the container but owned elsewhere, and created before it.
    auto* Elder = new TStaticText(nullptr);
    Elder->SetParent(Container);

    delete Container;
    EXPECT_EQ(Gone, std::vector<std::string>{"owned"});
    EXPECT_EQ(Stranger.Parent(), nullptr);
    EXPECT_EQ(Elder->Parent(), nullptr);
    EXPECT_EQ(Form.ComponentCount(), 1);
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

    EXPECT_EQ(clRed, 0x0000FFu);
    EXPECT_EQ(clBlue, 0xFF0000u);
    EXPECT_EQ(RGB(191, 190, 194), 0xC2BEBFu);

    Panel.Repaint();
    Panel.Repaint();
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
    EXPECT_EQ(Text->Width(), 162);

    // While autosized, explicit sizes give way to the caption; the position holds.
    Text->SetBounds(3, 2, 500, 500);
    EXPECT_EQ(Text->Left(), 3);
    EXPECT_EQ(Text->Top(), 2);
    EXPECT_EQ(Text->Width(), 162);
    EXPECT_EQ(Text->Height(), 17);

    Text->SetAutoSize(false);
    EXPECT_EQ(Text->Width(), 162);
    EXPECT_EQ(Text->Height(), 17);
    Text->SetWidth(340);
    EXPECT_EQ(Text->Width(), 340);
    EXPECT_EQ(Text->Height(), 17);
    Text->SetHeight(2 * Text->Height());
    Text->SetCaption("Рабочее питание отключено\rи ещё строка");
    Text->SetBorderStyle(sbsSingle);
    Text->SetFontSize(20);
    EXPECT_EQ(Text->Width(), 340);
    EXPECT_EQ(Text->Height(), 34);

    // Switched on again, it measures at once.
    Text->SetFontSize(11);
    Text->SetAutoSize(true);
    EXPECT_EQ(Text->Width(), 25 * 9 + 4);
    EXPECT_EQ(Text->Height(), 2 * 17 + 4);
    const int Height = Text->Height();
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
        TObject* Object = Kind.Control.get();
        EXPECT_STREQ(Kind.Control->ClassName(), Kind.Name);
        EXPECT_EQ(dynamic_cast<TWinControl*>(Object) != nullptr, Kind.Win);
        EXPECT_EQ(dynamic_cast<TStaticText*>(Object) != nullptr, Kind.Static);
        EXPECT_EQ(dynamic_cast<TRxLabel*>(Object) != nullptr, Kind.Rx);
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
            Read = Text.Caption() == "before";
            try {
                Change.Run();
            } catch (const EControlThread& Error) {
                Message = Error.what();
            }
        });
        Poller.join();
        EXPECT_TRUE(Read);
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
    Owned->FreeNotification(&Watcher);
    Owned->FreeNotification(&Watcher);  // a second request changes nothing
    Dropped->FreeNotification(&Watcher);
    Dropped->RemoveFreeNotification(&Watcher);
    TComponent* PanelAddress = Panel.get();
    Panel.reset();
    EXPECT_EQ(Watcher.Gone, (std::vector<TComponent*>{PanelAddress, Owned}));

    // An observer that goes first leaves nothing behind in what it watched.
    TPanel Subject(nullptr);
    {
        TWatcher ShortLived;
        Subject.FreeNotification(&ShortLived);
    }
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
        for (TControl* Target : std::vector<TControl*>{Label, Owner, Owned, &Survivor})
            App.PostCoalesced(Target, 0, [Target] { Target->SetCaption("updated"); });
        App.PostCoalesced(Label, 1, [&Ran] { Ran.push_back("label colour"); });
        App.Post([&Ran] { Ran.push_back("plain"); });
    });
    Poller.join();

    delete Label;
    // Owned goes with its owner, without a delete of its own.
    delete Owner;
    App.ProcessMessages();
    EXPECT_EQ(Ran, std::vector<std::string>{"plain"});
    EXPECT_EQ(Survivor.Caption(), "updated");
    EXPECT_FALSE(App.HasPending());
}

} // namespace
} // namespace Korvane
