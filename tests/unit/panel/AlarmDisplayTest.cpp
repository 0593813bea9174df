#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/HostCallbacks.h"
#include "panel/AlarmTable.h"
#include "panel/ShieldState.h"
#include "platform/Codepage.h"
#include "korvane/Controls.h"
#include "support/Sandbox.h"

namespace Korvane {
namespace {

using Test::TSandboxDir;

class TProbe : public TShieldThread {
public:
    using TShieldThread::AlarmPositions;
    using TShieldThread::AlarmTexts;
    using TShieldThread::GetModeText;
    using TShieldThread::ModeTexts;
    using TShieldThread::SetAlarmText;
    using TShieldThread::ShowModeTexts;
    using TShieldThread::StateBlock;
};

class AlarmDisplay : public ::testing::Test {
protected:
    void SetUp() override { AlarmTable::RestoreBuiltIn(); }
    void TearDown() override { AlarmTable::RestoreBuiltIn(); }

    TSandboxDir Root;
};

TEST_F(AlarmDisplay, ModeTextsComeFromTheBuiltInTableUnlessOverridden)
{
    struct TCase {
        uint8_t Code;
        std::string Text;
    };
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
    TProbe Panel;
    for (const TCase& Case : Cases)
        EXPECT_EQ(Panel.GetModeText(Case.Code), Case.Text) << int(Case.Code);
    Panel.ModeTexts[0xC1] = "Ждём";
    EXPECT_EQ(Panel.GetModeText(0xC1), "Ждём");
}

TEST_F(AlarmDisplay, PumpRunningTextFollowsTheFirstQueuedMode)
{
    struct TCase {
        int32_t Param;
        uint8_t Mode;
        std::string Text;
    };
    const TCase Cases[] = {
        {12, 5, "АВАРИЙНЫЙ СЛИВ. Насос выдачи включен"},
        {0, 6, "АВАРИЙНЫЙ СЛИВ. Насос выдачи включен"},
        {0, 4, "ВЫДАЧА. Насос включен"},
    };
    for (const TCase& Case : Cases) {
        TProbe Panel;
        Panel.PostModeCommand(Case.Param, Case.Mode, false, 0, nullptr);
        Panel.PostModeCommand(0, 3, false, 0, nullptr);  // only the first one counts
        EXPECT_EQ(Panel.GetModeText(0xCA), Case.Text) << int(Case.Mode);
    }
}

TEST_F(AlarmDisplay, ModeTextsGoOnlyToTextControls)
{
    TProbe Panel;
    Panel.StateBlock[0] = 0xC0;
    Panel.StateBlock[1] = 0xC1;
    TPanel Host(nullptr);
    auto* Label = new TRxLabel(&Host);
    auto* Static = new TStaticText(&Host);
    auto* Other = new TPanel(&Host);
    Panel.ShowModeTexts(Label, Static);
    EXPECT_EQ(Label->Caption(), "ЗАКРЫТО");
    EXPECT_EQ(Static->Caption(), "ОЖИДАНИЕ");
    Panel.ShowModeTexts(Other, nullptr);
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
    const TCase Cases[] = {{3 * Row, 3}, {3 * Row + Row - 1, 3}, {Row - 1, 1}, {0, 1}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.PanelHeight);
        TProbe Panel;
        TPanel Alarms(nullptr);
        Alarms.SetHeight(Case.PanelHeight);
        Panel.SetAlarmPanel(&Alarms);
        // Entry 6 is the first shown entry of the built-in table: position 1.
        for (uint8_t Index : {uint8_t{6}, uint8_t{7}, uint8_t{16}, uint8_t{17}}) {
            TControl* Text = Panel.AlarmTexts[Index];
            ASSERT_NE(Text, nullptr);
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
    TProbe Panel;
    TPanel Alarms(nullptr);
    Alarms.SetHeight(400);
    Panel.SetAlarmPanel(&Alarms);
    auto* Alarm = dynamic_cast<TStaticText*>(Panel.AlarmTexts[6]);
    auto* Link = dynamic_cast<TStaticText*>(Panel.AlarmTexts[120]);
    ASSERT_NE(Alarm, nullptr);
    ASSERT_NE(Link, nullptr);
    EXPECT_EQ(Alarm->Font().Color, RGB(191, 190, 194));
    EXPECT_EQ(Link->Font().Color, RGB(0, 0, 255));
    Link->SetBorderStyle(sbsSunken);
    Panel.SetAlarmText(6, true);
    Panel.SetAlarmText(120, true);
    EXPECT_EQ(Alarm->Font().Color, RGB(255, 0, 0));
    EXPECT_EQ(Alarm->BorderStyle(), sbsSingle);
    EXPECT_EQ(Link->Font().Color, RGB(255, 0, 0));
    EXPECT_EQ(Link->BorderStyle(), sbsSunken) << "an active link text keeps its border";
    Panel.SetAlarmText(6, false);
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
    TProbe Panel;
    EXPECT_THROW(Panel.SetAlarmText(120, true), std::runtime_error);
    EXPECT_EQ(Panel.AlarmPositions[120], 0);
    TPanel Alarms(nullptr);
    Panel.SetAlarmPanel(&Alarms);
    // The positions are counted process-wide, so an earlier object may have taken some.
    const int First = Panel.AlarmPositions[6];
    EXPECT_EQ(Panel.AlarmPositions[61], First + 15);
    EXPECT_EQ(Panel.AlarmPositions[120], First + 16);
    EXPECT_EQ(Panel.AlarmPositions[121], First + 18);
    EXPECT_THROW(Panel.SetAlarmPanel(nullptr), std::runtime_error);
}

TEST_F(AlarmDisplay, ControlsTheHostDestroysAreForgotten)
{
    TProbe Panel;
    auto Alarms = std::make_unique<TPanel>(nullptr);
    Alarms->SetHeight(400);
    Panel.SetAlarmPanel(Alarms.get());
    const uint8_t Position = Panel.AlarmPositions[6];
    auto Label = std::make_unique<TRxLabel>(nullptr);
    Panel.SetStateLabels(Label.get(), nullptr);
    Alarms.reset();
    Label.reset();
    EXPECT_EQ(Panel.AlarmTexts[6], nullptr);
    // No panel any more: an error, not a write through a freed pointer.
    EXPECT_THROW(Panel.SetAlarmText(6, true), std::runtime_error);

    TPanel Next(nullptr);
    Next.SetHeight(400);
    Panel.SetAlarmPanel(&Next);
    ASSERT_NE(Panel.AlarmTexts[6], nullptr);
    EXPECT_EQ(Panel.AlarmTexts[6]->Parent(), &Next);
    EXPECT_EQ(Panel.AlarmPositions[6], Position) << "a text keeps its place";
}

} // namespace
} // namespace Korvane
