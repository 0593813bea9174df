/*
 * Checks menu items through their public behaviour: shortcut text in both directions, caption
 * lookup, reaching handlers by click or shortcut, and the parent and child lists. The fixture owns
 * one main menu, and its helper hangs new items under a chosen parent. Handlers append to a shared
 * log, so a test can tell which of them ran and in what order. The last test also records change
 * notifications and compares them with the exact sequence expected.
 */
#include "korvane/Menus.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "korvane/Application.h"
#include "support/ControlChanges.h"

namespace Korvane {
namespace {

using TStrings = std::vector<std::string>;

class ControlsMenus : public ::testing::Test {
protected:
    void SetUp() override { Application().BindMainThread(); }

    // Ownership and parentage are separate: the menu owns each item made here, while Parent only
    // lists it. That is why tests hold plain pointers and do not free them.
    TMenuItem* Item(TMenuItem* Parent, const std::string& Caption)
    {
        auto* Made = new TMenuItem(&Menu);
        Made->SetCaption(Caption);
        Parent->Add(Made);
        return Made;
    }

    TMainMenu Menu{nullptr};
    TStrings Log;
};

TEST_F(ControlsMenus, ShortcutsReadAndWriteThePlatformsText)
{
    struct TCase {
        const char* Text;
        TShortCut Value;
        const char* Written;
    };
    // Reading ignores letter case and modifier order, and writing uses one fixed order, so
    // "Alt+Ctrl+Shift+A" comes back as "Shift+Ctrl+Alt+A". Function keys count up from vkF1,
    // making F12 vkF1 + 11. Text that names no supported key, F13 included, gives 0, and 0 is
    // written as empty text.
    const std::vector<TCase> Cases = {
        {"Ctrl+F2", scCtrl | (vkF1 + 1), "Ctrl+F2"},
        {"ctrl+f2", scCtrl | (vkF1 + 1), "Ctrl+F2"},
        {"Alt+Ctrl+Shift+A", scShift | scCtrl | scAlt | 'A', "Shift+Ctrl+Alt+A"},
        {"F12", vkF1 + 11, "F12"},
        {"Esc", vkEscape, "Esc"},
        {"Ctrl+Del", scCtrl | 0x2E, "Ctrl+Del"},
        {"F13", 0, ""},
        {"Ctrl+", 0, ""},
        {"Ctrl+Bogus", 0, ""},
        {"", 0, ""},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        EXPECT_EQ(TextToShortCut(Case.Text), Case.Value);
        EXPECT_EQ(ShortCutToText(Case.Value), Case.Written);
    }
    EXPECT_EQ(ShortCut(vkF1 + 1, ssCtrl), TextToShortCut("Ctrl+F2"));
}

TEST_F(ControlsMenus, CaptionsAreFoundWithAcceleratorsAndLetterCaseIgnored)
{
    struct TCase {
        const char* Caption;
        const char* Stripped;
    };
    // A single ampersand is dropped and a pair becomes one literal ampersand. In "&&&X" the first
    // two give "&" and the third only marks X, which leaves "&X".
    const std::vector<TCase> Cases = {
        {"&Да", "Да"}, {"Щит С&УГ/ЖМТ ", "Щит СУГ/ЖМТ "}, {"A && B", "A & B"}, {"&&&X", "&X"}, {"End&", "End"}};
    for (const TCase& Case : Cases)
        EXPECT_EQ(StripHotkey(Case.Caption), Case.Stripped) << Case.Caption;

    TMenuItem* Top = Item(Menu.Items(), "&Щит СУГ/ЖМТ ");
    Item(Menu.Items(), "Файл");
    EXPECT_EQ(Menu.Items()->Find("щит суг/жмт "), Top);
    // Markers are stripped from both sides before comparing, so it does not matter that they stand
    // before different letters.
    EXPECT_EQ(Menu.Items()->Find("Щит СУГ/&ЖМТ "), Top);
    // The trailing blank counts.
    EXPECT_EQ(Menu.Items()->Find("Щит СУГ/ЖМТ"), nullptr);
}

TEST_F(ControlsMenus, TheOperatorReachesAnItemByClickOrShortcutOnlyThroughEnabledItems)
{
    TMenuItem* Top = Item(Menu.Items(), "Щит СУГ/ЖМТ ");
    TMenuItem* Window = Item(Top, "Управление щитом СУГ...");
    TMenuItem* Mute = Item(Top, "Отключение звука щита СУГ/НБ");
    Mute->SetShortCut(TextToShortCut("Ctrl+F2"));
    Mute->OnClick = [&](TObject* Sender) { Log.push_back(Sender == Mute ? "mute" : "?"); };
    Window->OnClick = [&](TObject*) { Log.push_back("window"); };

    // IsShortCut does more than ask: on a match it runs the item's OnClick, which is why "mute" is
    // in the log before Window is clicked.
    EXPECT_TRUE(Menu.IsShortCut(TextToShortCut("Ctrl+F2")));
    EXPECT_FALSE(Menu.IsShortCut(TextToShortCut("Ctrl+F3")));
    Window->Click();
    EXPECT_EQ(Log, (TStrings{"mute", "window"}));

    struct TCase {
        const char* What;
        TMenuItem* Changed;
        bool Enabled;
        bool Visible;
    };
    const std::vector<TCase> Cases = {
        {"item disabled", Mute, false, true}, {"item hidden", Mute, true, false}, {"parent disabled", Top, false, true}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        Log.clear();
        Case.Changed->SetEnabled(Case.Enabled);
        Case.Changed->SetVisible(Case.Visible);
        EXPECT_FALSE(Menu.IsShortCut(TextToShortCut("Ctrl+F2")));
        Mute->Click();
        EXPECT_EQ(Log, TStrings{});
        // The rows share one menu, so both flags must be restored or a later row would pass
        // because of an earlier one.
        Case.Changed->SetEnabled(true);
        Case.Changed->SetVisible(true);
    }
}

TEST_F(ControlsMenus, ChildListsFollowMovesAndDestructionAndAreNotified)
{
    TMenuItem* Top = Item(Menu.Items(), "Top");
    Top->SetName("Top");
    TMenuItem* Other = Item(Menu.Items(), "Other");
    Other->SetName("Other");
    TMenuItem* A = Item(Top, "A");
    TMenuItem* B = Item(Top, "B");
    Korvane::Test::TControlChanges Changes;

    auto* Added = new TMenuItem(&Menu);
    Added->SetName("Added");
    Added->SetCaption("Выравнивание давления");
    Top->Add(Added);
    EXPECT_EQ(Top->Count(), 3);
    EXPECT_EQ(Top->Items(2), Added);
    // The first entry carries the class name because the item has no name yet when it is created.
    EXPECT_EQ(Changes.Take(), (TStrings{"TMenuItem.Created", "Added.Name", "Added.Caption", "Top.Items"}));

    Other->Insert(0, B);
    EXPECT_EQ(B->ParentItem(), Other);
    EXPECT_EQ(Top->Count(), 2);
    Top->Insert(0, Added);  // moves within the list
    EXPECT_EQ(Top->Items(0), Added);
    EXPECT_EQ(Top->Items(1), A);
    // Top is A's parent, so adding it under A would close a loop.
    EXPECT_THROW(A->Add(Top), std::invalid_argument);
    // Top holds two items here, so position 3 is past the end. The refused insert must leave B
    // under its old parent.
    EXPECT_THROW(Top->Insert(3, B), std::out_of_range);
    EXPECT_EQ(B->ParentItem(), Other);
    EXPECT_THROW(Top->Items(2), std::out_of_range);

    // An item that goes leaves its children without a parent; the owner frees them.
    Changes.Take();
    delete Top;
    EXPECT_EQ(A->ParentItem(), nullptr);
    EXPECT_EQ(Added->ParentItem(), nullptr);
    EXPECT_EQ(Menu.Items()->Count(), 1);
    EXPECT_EQ(Changes.Take(), (TStrings{"Top.Destroyed", "Items.Items"}));
}

} // namespace
} // namespace Korvane
