/*
 * Covers what a panel object does to a host's main menu. InstallMenu looks for a top-level item by
 * caption, takes over the click of the host's window item under it and appends a sound item.
 * Clicks then end either in the window hooks, which the tests replace with counters, or as
 * SetSound calls recorded by the scripted driver. The menu belongs to the host and may outlive the
 * panel object, so one test destroys the panel first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/ScriptedDriver.h"
#include "korvane/Application.h"
#include "korvane/Menus.h"
#include "panel/HostMenu.h"
#include "panel/PanelWindow.h"
#include "panel/ShieldState.h"
#include "support/UnitHooks.h"

namespace Korvane {
namespace {

using Korvane::Test::TDriverCall;

class TProbe : public TShieldThread {
public:
    using TShieldThread::PanelDriver;
};

// The panel window's hooks, counted; the real window is the ui's.
int WindowShows = 0;
// The hook lambdas capture nothing, so the counts live at namespace scope and are reset before
// use.
int WindowFrees = 0;

// The host's main menu as a host builds it: a top-level item with its own children.
struct THostMenu {
    explicit THostMenu(const std::string& TopCaption, bool WithWindowItem = true)
        : Menu(std::make_unique<TMainMenu>(nullptr))
    {
        auto* File = new TMenuItem(Menu.get());
        File->SetCaption("&Файл");
        Menu->Items()->Add(File);
        Top = new TMenuItem(Menu.get());
        Top->SetCaption(TopCaption);
        Menu->Items()->Add(Top);
        auto* Other = new TMenuItem(Menu.get());
        Other->SetCaption("Журнал щита");
        Top->Add(Other);
        if (WithWindowItem) {
            Window = new TMenuItem(Menu.get());
            Window->SetCaption("Управление щитом СУГ...");
            // Captures this, so a THostMenu must stay where it was built for as long as its menu
            // can be clicked.
            Window->OnClick = [this](TObject*) { HostHandlerRan = true; };
            Top->Add(Window);
        }
    }

    std::vector<std::string> Captions() const
    {
        std::vector<std::string> Texts;
        for (int I = 0; I < Top->Count(); ++I)
            Texts.push_back(Top->Items(I)->Caption());
        return Texts;
    }

    std::unique_ptr<TMainMenu> Menu;
    TMenuItem* Top = nullptr;
    TMenuItem* Window = nullptr;
    bool HostHandlerRan = false;
};

class HostMenu : public Korvane::Test::TScriptedPanelTest<TProbe> {
protected:
    void SetUp() override
    {
        TScriptedPanelTest::SetUp();
        Application().BindMainThread();
        // Saved before they are replaced, so that TearDown can hand the earlier hooks back to
        // whatever runs next.
        Saved = PanelWindowHooks();
        WindowShows = 0;
        WindowFrees = 0;
        SetPanelWindowHooks({[] { ++WindowShows; }, [] { ++WindowFrees; }});
    }
    void TearDown() override { SetPanelWindowHooks(Saved); }

    std::vector<TDriverCall> SoundCalls()
    {
        std::vector<TDriverCall> Found;
        for (const TDriverCall& Call : Script->CallsCopy())
            if (Call.Operation == "SetSound")
                Found.push_back(Call);
        return Found;
    }

    TPanelWindowHooks Saved;
};

const char* const MuteCaption = "Отключение звука щита СУГ/НБ";

TEST(HostMenuCaption, ComparesWithoutLetterCaseAndAmpersandsButWithEveryBlank)
{
    struct TCase {
        const char* Caption;
        bool Found;
    };
    // The "&" signs are dropped first and the rest is compared without case, Cyrillic included.
    // "Щит СУГ/ЖМТ&" thus fails: dropping the sign leaves no trailing blank.
    const TCase Cases[] = {
        {"Щит СУГ/ЖМТ ", true},
        {"&Щит СУГ/ЖМТ ", true},
        {"Щит С&УГ/ЖМТ ", true},
        {"щит суг/жмт ", true},
        {"ЩИТ СУГ/ЖМТ ", true},
        {"щИт сУг/ЖмТ ", true},
        {"Щит СУГ&&/ЖМТ ", true},   // every "&" is left out, a doubled one too
        {"&&Щит &СУГ/ЖМТ& ", true},
        {"Щит СУГ/ЖМТ", false},     // the trailing blank is part of it
        {"Щит СУГ/ЖМТ  ", false},
        {" Щит СУГ/ЖМТ ", false},
        {"Щит СУГ/ЖМТ&", false},
        {"Щит CУГ/ЖМТ ", false},    // a Latin C
        {"Щит СУГ/ЖМТ ..", false},
        {"", false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Caption);
        EXPECT_EQ(SameMenuCaption(Case.Caption, "Щит СУГ/ЖМТ "), Case.Found);
    }
}

TEST_F(HostMenu, TheTopLevelItemIsFoundByTheCaptionRules)
{
    const std::pair<const char*, bool> Cases[] = {
        {"Щит СУГ/ЖМТ ", true}, {"щ&ит суг/жмт ", true}, {"Щит СУГ/ЖМТ", false}, {"&Щит СУГ/НБ ", false}};
    for (const auto& [Caption, Found] : Cases) {
        SCOPED_TRACE(Caption);
        THostMenu Host(Caption);
        Panel.InstallMenu(Host.Menu.get());
        if (Found)
            EXPECT_EQ(Host.Captions(),
                      (std::vector<std::string>{"Журнал щита", "Управление щитом СУГ...", MuteCaption}));
        else
            EXPECT_EQ(Host.Captions(), (std::vector<std::string>{"Журнал щита", "Управление щитом СУГ..."}));
        EXPECT_EQ(Host.Menu->Items()->Items(0)->Count(), 0) << "other top-level items get nothing";
    }
}

TEST_F(HostMenu, TheSoundItemHasCtrlF2AndSwitchesBothSoundersOff)
{
    THostMenu Host("Щит СУГ/ЖМТ ");
    Panel.InstallMenu(Host.Menu.get());
    TMenuItem* Mute = Host.Top->Items(Host.Top->Count() - 1);
    EXPECT_EQ(Mute->Caption(), MuteCaption);
    EXPECT_EQ(ShortCutToText(Mute->ShortCut()), "Ctrl+F2");
    // Owned by the host's menu and not by the panel object, so the item remains when the panel
    // goes.
    EXPECT_EQ(Mute->Owner(), Host.Menu.get());

    // IsShortCut does more than compare: on a match it also runs the item. That gives the first of
    // the two SetSound calls, and Click gives the second.
    EXPECT_TRUE(Host.Menu->IsShortCut(ShortCut(vkF1 + 1, ssCtrl)));
    Mute->Click();
    const std::vector<TDriverCall> Calls = SoundCalls();
    ASSERT_EQ(Calls.size(), 2u);
    // The first byte is the on/off flag and the second the sounder selection; 0 and 3 switch both
    // sounders off.
    EXPECT_EQ(Calls[0].Bytes, (std::vector<uint8_t>{0, 3}));
    EXPECT_EQ(Calls[1].Bytes, (std::vector<uint8_t>{0, 3}));
    EXPECT_FALSE(Host.Menu->IsShortCut(ShortCut(vkF1 + 1, 0))) << "F2 alone is not the item's";
}

TEST_F(HostMenu, TheHostsWindowItemOpensThePanelWindow)
{
    THostMenu Host("&Щит СУГ/ЖМТ ");
    // The window item is matched by the same caption rules, here in lower case and with an
    // ampersand.
    Host.Window->SetCaption("&управление щитом суг...");
    Panel.InstallMenu(Host.Menu.get());
    Host.Window->Click();
    EXPECT_EQ(WindowShows, 1);
    EXPECT_FALSE(Host.HostHandlerRan) << "the host's handler is replaced";
}

TEST_F(HostMenu, WithoutTheHostsWindowItemTheSoundItemIsStillAdded)
{
    THostMenu Host("Щит СУГ/ЖМТ ", false);
    Panel.InstallMenu(Host.Menu.get());
    EXPECT_EQ(Host.Captions(), (std::vector<std::string>{"Журнал щита", MuteCaption}));
    EXPECT_EQ(WindowShows, 0);
}

TEST_F(HostMenu, EveryCallAppendsOneMoreSoundItem)
{
    THostMenu Host("Щит СУГ/ЖМТ ");
    Panel.InstallMenu(Host.Menu.get());
    // InstallMenu does not look for a sound item it added earlier, so a caller that wants just one
    // must call it once per menu.
    Panel.InstallMenu(Host.Menu.get());
    EXPECT_EQ(Host.Captions(),
              (std::vector<std::string>{"Журнал щита", "Управление щитом СУГ...", MuteCaption, MuteCaption}));
}

TEST_F(HostMenu, NoMenuChangesNothing)
{
    EXPECT_NO_THROW(Panel.InstallMenu(nullptr));
}

TEST_F(HostMenu, SwitchSoundGoesToTheDriver)
{
    Panel.SwitchSound(true, 2);
    Panel.SwitchSound(false, 1);
    const std::vector<TDriverCall> Calls = SoundCalls();
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[0].Bytes, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(Calls[1].Bytes, (std::vector<uint8_t>{0, 1}));

    Panel.PanelDriver.Close();
    EXPECT_NO_THROW(Panel.SwitchSound(true, 3)) << "without a driver nothing happens";
}

// The host keeps its menu after the panel object has gone: the items then do nothing.
TEST(HostMenuAfterThePanel, TheSoundItemOutlivesThePanelObjectHarmlessly)
{
    Application().BindMainThread();
    Korvane::Test::TSandboxDir Dir;
    Korvane::Test::TScriptedDriverLibrary Library;
    Library.Control().Reset();
    THostMenu Host("Щит СУГ/ЖМТ ");
    {
        TProbe Panel;
        // Without an opened driver no call would be recorded, and the test would pass for the
        // wrong reason.
        ASSERT_EQ(Korvane::Test::OpenScriptedDriver(Panel.PanelDriver), TDriverLink::TOpenResult::Opened);
        Panel.InstallMenu(Host.Menu.get());
    }
    // Taken after the panel object is gone, so calls made while it was being destroyed do not
    // count. The shortcut below still matches, but must add none.
    const std::size_t Before = Library.Control().CallsCopy().size();
    EXPECT_TRUE(Host.Menu->IsShortCut(ShortCut(vkF1 + 1, ssCtrl)));
    EXPECT_EQ(Library.Control().CallsCopy().size(), Before);
}

TEST(HostMenuWindowHooks, ThePanelObjectFreesTheWindowWhenItGoesAndAWindowWithoutItsUnitIsAClearError)
{
    const TPanelWindowHooks Saved = PanelWindowHooks();
    WindowFrees = 0;
    // With an empty show hook there is no window to open, and ShowPanelWindow has to throw
    // std::logic_error and not call it.
    SetPanelWindowHooks({nullptr, [] { ++WindowFrees; }});
    {
        Korvane::Test::TSandboxDir Dir;
        TProbe Panel;
        EXPECT_THROW(TShieldThread::ShowPanelWindow(), std::logic_error);
    }
    // Checked after the inner block, because the free hook runs when Panel is destroyed. More than
    // one call is allowed.
    EXPECT_GE(WindowFrees, 1);
    SetPanelWindowHooks(Saved);
}

} // namespace
} // namespace Korvane
