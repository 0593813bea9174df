/*
 * Exercises a TAlarmDisplay through the state, mode-text table, command source and log callback
 * passed to its constructor. Mode codes become captions, while shown entries of the static
 * AlarmTable become controls on a panel, placed by positions drawn from a counter in the shared
 * state. Posted texts take effect only when Application().ProcessMessages() runs, so the tests
 * call it before they check captions.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "panel/AlarmDisplay.h"
#include "panel/AlarmTable.h"
#include "korvane/Application.h"
#include "korvane/Controls.h"
#include "support/HostLogTexts.h"

namespace Korvane {
namespace {

using Test::THostLogText;

// A display alone, on display state of its own, with a mode-texts table, a first queued
// command and a host log that the test holds.
class AlarmDisplay : public ::testing::Test {
protected:
    // AlarmTable has no instance to recreate, so entries set by an earlier test would still be
    // there without this reset.
    void SetUp() override { AlarmTable::RestoreBuiltIn(); }
    void TearDown() override
    {
        Display.CancelPending();
        AlarmTable::RestoreBuiltIn();
    }

    // A display on the same shared state as this test's.
    std::unique_ptr<TAlarmDisplay> Another()
    {
        // Shares State, and with it the panel and the position counter, but keeps its own alarm
        // texts and positions. Its command source answers like an empty queue.
        return std::make_unique<TAlarmDisplay>(
            State, ModeTexts, [] { return std::string(); },
            [this](uint8_t Level, const std::string& Text) { Logged.emplace_back(Level, Text); });
    }

    static void NoReload() {}

    TDisplayState State;
    TModeTexts ModeTexts;
    std::string FirstCommand;
    std::vector<THostLogText> Logged;
    // Must stay the last member: it is built from State and ModeTexts, and its lambdas use
    // FirstCommand and Logged, so those have to be constructed before it and destroyed after it.
    TAlarmDisplay Display{State, ModeTexts, [this] { return FirstCommand; },
                          [this](uint8_t Level, const std::string& Text) { Logged.emplace_back(Level, Text); }};
};

TEST_F(AlarmDisplay, ModeTextsComeFromTheBuiltInTableUnlessOverridden)
{
    struct TCase {
        uint8_t Code;
        std::string Text;
    };
    // Code 0 gives an empty text and not the unknown-state message. That message ends in a
    // carriage return and two uppercase hex digits, so 0x01 shows "01" and not "1". 0xD2 and 0xDD
    // share one text.
    const TCase Cases[] = {
        {0x00, ""},
        {0xA0, "СЛИВ. Открытие клапанов"},
        {0xC1, "ОЖИДАНИЕ"},
        {0xC9, "Клапаны открыты, можно дать команду \"Включить насос выдачи\""},
        {0xD2, "Команда \"СТОП\" по АВАРИИ, перейти в режим \"ЗАКРЫТО\""},
        {0xDD, "Команда \"СТОП\" по АВАРИИ, перейти в режим \"ЗАКРЫТО\""},
        {0xDA, "РУЧНОЙ РЕЖИМ"},
        {0xDE, "АВАРИЙНЫЙ СЛИВ"},
        {0xD6, "Неизвестное состояние\rD6"},
        {0x01, "Неизвестное состояние\r01"},
        {0xFF, "Неизвестное состояние\rFF"},
        {0xCA, "ВЫДАЧА. Насос включен"},  // no command queued
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(Display.GetModeText(Case.Code), Case.Text) << int(Case.Code);
    ModeTexts[0xC1] = "Ждём";
    EXPECT_EQ(Display.GetModeText(0xC1), "Ждём");
}

TEST_F(AlarmDisplay, PumpRunningTextFollowsTheFirstQueuedMode)
{
    struct TCase {
        std::string First;  // the first queued command as the queue writes it
        std::string Text;
    };
    // The digits before "###" are the mode and those after it a parameter, so "5###12" is mode 5
    // with 12. Modes 5 and 6 select the emergency-drain wording; mode 4 gives the same text as an
    // empty queue.
    const TCase Cases[] = {
        {"5###12", "АВАРИЙНЫЙ СЛИВ. Насос выдачи включен"},
        {"6", "АВАРИЙНЫЙ СЛИВ. Насос выдачи включен"},
        {"4", "ВЫДАЧА. Насос включен"},
    };
    for (const TCase& Case : Cases) {
        FirstCommand = Case.First;
        EXPECT_EQ(Display.GetModeText(0xCA), Case.Text) << Case.First;
    }
}

TEST_F(AlarmDisplay, ModeTextsGoOnlyToTextControls)
{
    TStateBlock32 Block{};
    Block[0] = 0xC0;
    Block[1] = 0xC1;
    TPanel Host(nullptr);
    auto* Label = new TRxLabel(&Host);
    auto* Static = new TStaticText(&Host);
    auto* Other = new TPanel(&Host);
    Display.ShowModeTexts(Block, Label, Static);
    EXPECT_EQ(Label->Caption(), "ЗАКРЫТО");
    EXPECT_EQ(Static->Caption(), "ОЖИДАНИЕ");
    // A TPanel is a control but not one of the two text kinds, so its caption stays empty; a null
    // control is accepted.
    Display.ShowModeTexts(Block, Other, nullptr);
    EXPECT_EQ(Other->Caption(), "");
}

TEST_F(AlarmDisplay, TextsFillColumnsAndAPanelLowerThanARowStillGetsOne)
{
    TFont Font;
    Font.Name = "Arial";
    Font.Size = 11;
    Font.Bold = true;
    const int Row = TextLineHeight(Font) + 2;
    struct TCase {
        int PanelHeight;
        int Rows;
    };
    // Only whole rows count: 3 * Row + Row - 1 still gives 3. Row - 1 and 0 would both divide down
    // to 0 rows, and the minimum of 1 keeps the column computation from dividing by zero.
    const TCase Cases[] = {{3 * Row, 3}, {3 * Row + Row - 1, 3}, {Row - 1, 1}, {0, 1}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.PanelHeight);
        TDisplayState Fresh;
        TAlarmDisplay Panel(Fresh, ModeTexts, nullptr, [](uint8_t, const std::string&) {});
        TPanel Alarms(nullptr);
        Alarms.SetHeight(Case.PanelHeight);
        Panel.SetAlarmPanel(&Alarms, NoReload);
        // Entry 6 is the first shown entry of the built-in table: position 1.
        for (uint8_t Index : {uint8_t{6}, uint8_t{7}, uint8_t{16}, uint8_t{17}}) {
            TControl* Text = Panel.AlarmTexts[Index];
            ASSERT_NE(Text, nullptr);
            // Positions start at 1, P at 0. The integer division picks the column and the
            // remainder the row: with 3 rows, entry 17 has position 4, so P is 3, giving column 1
            // (left 353) and row 0 (top 2).
            const int P = Panel.AlarmPositions[Index] - 1;
            EXPECT_EQ(Text->Left(), P / Case.Rows * 350 + 3) << int(Index);
            EXPECT_EQ(Text->Top(), P % Case.Rows * Row + 2) << int(Index);
            EXPECT_EQ(Text->Width(), 340);
            EXPECT_EQ(Text->Height(), Row - 2);
        }
        EXPECT_EQ(Panel.AlarmTexts[120]->Height(), 2 * (Row - 2));
    }
}

TEST_F(AlarmDisplay, ActiveAndInactiveColoursAndBorders)
{
    TPanel Alarms(nullptr);
    Alarms.SetHeight(400);
    Display.SetAlarmPanel(&Alarms, NoReload);
    auto* Alarm = dynamic_cast<TStaticText*>(Display.AlarmTexts[6]);
    auto* Link = dynamic_cast<TStaticText*>(Display.AlarmTexts[120]);
    ASSERT_NE(Alarm, nullptr);
    ASSERT_NE(Link, nullptr);
    EXPECT_EQ(Alarm->Font().Color, RGB(191, 190, 194));
    EXPECT_EQ(Link->Font().Color, RGB(0, 0, 255));
    // Set by hand to a style that activation does not choose, so the later check can tell a kept
    // border from a newly set one.
    Link->SetBorderStyle(sbsSunken);
    Display.SetAlarmText(6, true);
    Display.SetAlarmText(120, true);
    EXPECT_EQ(Alarm->Font().Color, RGB(255, 0, 0));
    EXPECT_EQ(Alarm->BorderStyle(), sbsSingle);
    EXPECT_EQ(Link->Font().Color, RGB(255, 0, 0));
    EXPECT_EQ(Link->BorderStyle(), sbsSunken) << "an active link text keeps its border";
    Display.SetAlarmText(6, false);
    EXPECT_EQ(Alarm->BorderStyle(), sbsNone);
    EXPECT_EQ(Alarm->Font().Name, "Arial");
    EXPECT_EQ(Alarm->Font().Size, 11);
    EXPECT_TRUE(Alarm->Font().Bold);
    EXPECT_EQ(Alarm->Owner(), &Alarms);
    EXPECT_EQ(Alarm->Parent(), &Alarms);
    EXPECT_EQ(Alarms.RepaintCount(), 1);
}

TEST_F(AlarmDisplay, NoPanelFailsWithoutTakingAPosition)
{
    // Without a panel the call fails before a position is assigned. Had 120 kept position 1, entry
    // 6 would start at 2 below and the layout would shift.
    EXPECT_THROW(Display.SetAlarmText(120, true), std::runtime_error);
    EXPECT_EQ(Display.AlarmPositions[120], 0);
    TPanel Alarms(nullptr);
    Display.SetAlarmPanel(&Alarms, NoReload);
    // The built-in shown entries at positions 1..17, then 19: 18 is the second row of 120.
    EXPECT_EQ(Display.AlarmPositions[6], 1);
    EXPECT_EQ(Display.AlarmPositions[61], 16);
    EXPECT_EQ(Display.AlarmPositions[120], 17);
    EXPECT_EQ(Display.AlarmPositions[121], 19);
    EXPECT_EQ(State.NextAlarmPosition, 20);
    EXPECT_THROW(Display.SetAlarmPanel(nullptr, NoReload), std::runtime_error);
}

// The table is reloaded after the panel is taken and before the texts are laid out, so a
// line of the library that shows an entry places it at once.
TEST_F(AlarmDisplay, SetAlarmPanelLaysOutWhatTheReloadedTableShows)
{
    TPanel Alarms(nullptr);
    Alarms.SetHeight(400);
    TWinControl* PanelDuringReload = nullptr;
    Display.SetAlarmPanel(&Alarms, [&] {
        PanelDuringReload = State.AlarmPanel;
        AlarmTable::Set(100, TErrorMessage{true, false, "Сотая"});
        AlarmTable::Set(6, TErrorMessage{false, false, "Скрытая"});
    });
    EXPECT_EQ(PanelDuringReload, &Alarms);
    ASSERT_NE(Display.AlarmTexts[100], nullptr);
    EXPECT_EQ(Display.AlarmTexts[100]->Caption(), "Сотая");
    // A hidden entry gets no control and uses up no position, so entry 7 moves up from 2 to 1.
    EXPECT_EQ(Display.AlarmTexts[6], nullptr);
    EXPECT_EQ(Display.AlarmPositions[7], 1);
}

// Two panel objects lay their texts out on one panel: the positions count on across both.
TEST_F(AlarmDisplay, DisplaysOnOneStateShareTheLayoutCounter)
{
    TPanel Alarms(nullptr);
    Alarms.SetHeight(400);
    Display.SetAlarmPanel(&Alarms, NoReload);
    auto Second = Another();
    Second->SetAlarmText(6, false);
    Second->SetAlarmText(121, false);
    // The first display left the counter at 20. Entry 6 takes that, and 121 leaves one position
    // free before its own, so it goes to 22 and not 21.
    EXPECT_EQ(Second->AlarmPositions[6], 20);
    EXPECT_EQ(Second->AlarmPositions[121], 22);
    EXPECT_EQ(Display.AlarmPositions[6], 1) << "the first display keeps its places";
    EXPECT_EQ(Second->AlarmTexts[6]->Parent(), &Alarms);
}

TEST_F(AlarmDisplay, ControlsTheHostDestroysAreForgotten)
{
    auto Alarms = std::make_unique<TPanel>(nullptr);
    Alarms->SetHeight(400);
    Display.SetAlarmPanel(Alarms.get(), NoReload);
    const uint8_t Position = Display.AlarmPositions[6];
    auto Label1 = std::make_unique<TRxLabel>(nullptr);
    auto Label2 = std::make_unique<TStaticText>(nullptr);
    Display.SetStateLabels(Label1.get(), Label2.get());
    Alarms.reset();
    Label1.reset();
    Label2.reset();
    EXPECT_EQ(Display.AlarmTexts[6], nullptr);
    EXPECT_EQ(State.AlarmPanel, nullptr);
    EXPECT_EQ(State.StateLabel1.load(), nullptr);
    EXPECT_EQ(State.StateLabel2.load(), nullptr);
    // No panel any more: an error, not a write through a freed pointer.
    EXPECT_THROW(Display.SetAlarmText(6, true), std::runtime_error);

    TPanel Next(nullptr);
    Next.SetHeight(400);
    // The texts are created anew, but a position already assigned is reused; otherwise entry 6
    // would land at 20, where the counter stands.
    Display.SetAlarmPanel(&Next, NoReload);
    ASSERT_NE(Display.AlarmTexts[6], nullptr);
    EXPECT_EQ(Display.AlarmTexts[6]->Parent(), &Next);
    EXPECT_EQ(Display.AlarmPositions[6], Position) << "a text keeps its place";
}

TEST_F(AlarmDisplay, AlarmChangesAreShownAndReportedOncePerPoll)
{
    constexpr uint32_t Red = RGB(255, 0, 0);
    constexpr uint32_t Grey = RGB(191, 190, 194);
    // The flags are Shown, then Logged. No built-in entry is logged, so without these lines
    // nothing would be reported below.
    AlarmTable::Set(6, TErrorMessage{true, true, "Шесть"});
    AlarmTable::Set(7, TErrorMessage{true, true, "Семь"});
    AlarmTable::Set(64, TErrorMessage{true, true, "Байт шестнадцать"});
    AlarmTable::Set(1, TErrorMessage{false, true, "Не на панели"});
    AlarmTable::Set(2, TErrorMessage{true, true, ""});  // shown, but nothing to report
    struct TCase {
        const char* Name;
        int32_t Version;
        std::size_t Byte;
        uint8_t Before, After;
        std::vector<THostLogText> Log;
        std::vector<std::pair<uint8_t, uint32_t>> Colours;  // entry, font colour afterwards
    };
    // Alarm bits start at byte 8: entry = (byte - 8) * 8 + bit. So 0xC0 in byte 8 is entries 6 and
    // 7, and bit 0 of byte 16 is entry 64. From 0x40 to 0x80, bit 7 is new and bit 6 has gone,
    // which logs the raised text at level 3 before the cleared one at level 4. Versions 120 and
    // 110 are 1.2 and 1.1; byte 16 counts with the first and is ignored with the second.
    const TCase Cases[] = {
        {"raise two", 120, 8, 0x00, 0xC0, {{3, "Шесть\rСемь\r"}}, {{6, Red}, {7, Red}}},
        {"clear two", 120, 8, 0xC0, 0x00, {{4, "Снята ошибка: Шесть\rСнята ошибка: Семь\r"}}, {{6, Grey}, {7, Grey}}},
        {"raise one, clear one", 120, 8, 0x40, 0x80, {{3, "Семь\r"}, {4, "Снята ошибка: Шесть\r"}}, {{6, Grey}, {7, Red}}},
        {"logged, never drawn", 120, 8, 0x00, 0x02, {{3, "Не на панели\r"}}, {}},
        {"drawn, empty text", 120, 8, 0x00, 0x04, {}, {{2, Red}}},
        {"byte 16 with 1.2", 120, 16, 0x00, 0x01, {{3, "Байт шестнадцать\r"}}, {{64, Red}}},
        {"byte 16 with 1.1", 110, 16, 0x00, 0x01, {}, {{64, Grey}}},
        {"unchanged", 120, 8, 0xC0, 0xC0, {}, {{6, Grey}}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TDisplayState Fresh;
        TAlarmDisplay Shown(Fresh, ModeTexts, nullptr,
                            [this](uint8_t Level, const std::string& Text) { Logged.emplace_back(Level, Text); });
        TPanel Alarms(nullptr);
        Alarms.SetHeight(400);
        Shown.SetAlarmPanel(&Alarms, NoReload);
        Logged.clear();
        TStateBlock32 Prev{}, Block{};
        Prev[Case.Byte] = Case.Before;
        Block[Case.Byte] = Case.After;
        // The new block comes before the previous one. The difference between them drives colour
        // and log, which is why the unchanged case stays grey although its bits are set.
        Shown.ShowAlarmChanges(Case.Version, Block, Prev);
        EXPECT_EQ(Logged, Case.Log);
        for (const auto& [Entry, Colour] : Case.Colours) {
            ASSERT_NE(Shown.AlarmTexts[Entry], nullptr) << int(Entry);
            EXPECT_EQ(Shown.AlarmTexts[Entry]->Font().Color, Colour) << int(Entry);
        }
        EXPECT_EQ(Shown.AlarmTexts[1], nullptr);
    }
}

TEST_F(AlarmDisplay, LinkTextsHandedOverShowTheNewestStateOnTheUiThread)
{
    // Before the panel: the link texts do not exist, which is a display error only.
    Display.PostLinkTexts("А", "Б");
    Application().ProcessMessages();
    // The failure is caught inside the posted update and logged at level 2; it does not escape
    // from ProcessMessages().
    ASSERT_EQ(Logged.size(), 1u);
    EXPECT_EQ(Logged[0].first, 2);
    EXPECT_EQ(Logged[0].second.rfind("Ошибка при визуализации связи состояния щита СУГ\\ЖМТ:", 0), 0u);

    TPanel Alarms(nullptr);
    Alarms.SetHeight(400);
    Display.SetAlarmPanel(&Alarms, NoReload);
    Logged.clear();
    Display.PostLinkLost();
    Display.PostLinkTexts("ЗАКРЫТО", "ОЖИДАНИЕ");  // the newer state of the group wins
    // Both posted states are waiting by now. The blue colour checked below shows that the
    // lost-link state left no red behind.
    Application().ProcessMessages();
    TControl* Link1 = Display.AlarmTexts[120];
    TControl* Link2 = Display.AlarmTexts[121];
    EXPECT_EQ(Link1->Caption(), "ЗАКРЫТО");
    EXPECT_EQ(Link2->Caption(), "ОЖИДАНИЕ");
    EXPECT_EQ(AlarmTable::Get(120).Text, "ЗАКРЫТО");
    EXPECT_EQ(Link1->Font().Color, RGB(0, 0, 255));

    Display.PostLinkLost();
    Application().ProcessMessages();
    EXPECT_EQ(Link1->Caption(), "Нет связи с щитом СУГ\\ЖМТ");
    EXPECT_EQ(AlarmTable::Get(121).Text, "Нет связи с щитом СУГ\\ЖМТ");
    EXPECT_EQ(Link2->Font().Color, RGB(255, 0, 0));
    EXPECT_TRUE(Logged.empty());

    // What has not run when the display is done with never runs.
    Display.PostLinkTexts("поздно", "поздно");
    Display.CancelPending();
    Application().ProcessMessages();
    EXPECT_EQ(Link1->Caption(), "Нет связи с щитом СУГ\\ЖМТ");
}

TEST_F(AlarmDisplay, StateLabelsGetTheTextsOnlyWhileTheyAreSet)
{
    auto Label1 = std::make_unique<TRxLabel>(nullptr);
    TStaticText Label2(nullptr);
    Display.PostStateLabels("раньше", "раньше");  // no labels yet: nothing handed over
    Display.SetStateLabels(Label1.get(), &Label2);
    // The labels exist by the time messages run, yet stay empty: the post had already been dropped
    // when it found no labels.
    Application().ProcessMessages();
    EXPECT_EQ(Label1->Caption(), "");

    Display.PostStateLabels("ЗАКРЫТО", "ОЖИДАНИЕ");
    Application().ProcessMessages();
    EXPECT_EQ(Label1->Caption(), "ЗАКРЫТО");
    EXPECT_EQ(Label2.Caption(), "ОЖИДАНИЕ");

    // The window hands its labels back before the update runs.
    Display.PostStateLabels("после", "после");
    Display.SetStateLabels(nullptr, nullptr);
    Application().ProcessMessages();
    // Here the labels were set when posting but gone when the update ran. The update goes by the
    // labels set at that later moment, so the old text stays.
    EXPECT_EQ(Label2.Caption(), "ОЖИДАНИЕ");
    EXPECT_TRUE(Logged.empty());
}

} // namespace
} // namespace Korvane
