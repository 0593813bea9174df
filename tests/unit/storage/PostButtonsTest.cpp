#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/HostCallbacks.h"
#include "journal/Logger.h"
#include "panel/HexText.h"
#include "platform/AppServerClient.h"
#include "platform/Codepage.h"
#include "storage/KorvaneUnit.h"
#include "storage/StorageControl.h"
#include "support/Sandbox.h"
#include "support/StorageRig.h"
#include "support/TempDir.h"
#include "support/UnitHooks.h"
#include "support/Valves.h"

namespace Korvane {
namespace {

using Korvane::Test::Valves;

// The application server's own failure handling is the panel object's: it reaches the
// server for the storage control.
class TProbe : public TKorvane {
public:
    using TKorvane::AppServerRetryPause;
    using TKorvane::SetAppServer;
    using TKorvane::Signals;
};

using Korvane::Test::TWords;
using TLine = std::pair<int, std::string>;  // level, text

// Stands in for the host's application server and remembers every call.
class TRecordingServer : public TAppServer {
public:
    TRecordingServer(std::vector<int>& Record, bool Failing) : Calls(Record), Fails(Failing) {}
    void CommandTrkEx3(uint8_t Post) override
    {
        Calls.push_back(Post);
        if (Fails)
            throw EAppServerError("сервер недоступен");
    }

private:
    std::vector<int>& Calls;
    bool Fails;
};

// Aggregate row a opens valves 10a + 11 and 10a + 12.
uint64_t UnitValves(std::size_t Row)
{
    const int First = 10 * static_cast<int>(Row) + 11;
    return Valves({First, First + 1});
}

// Aggregate row a opens valves 10a + 11 and 10a + 12 in both fixtures.
void SetUnitValves(TStorageControl& Storage)
{
    for (std::size_t Row = 0; Row < 4; ++Row) {
        const int32_t First = 10 * static_cast<int32_t>(Row) + 11;
        Storage.AggregateClapan[Row] = {First, First + 1};
    }
}

// Units already commanded, with their valves started and wanted.
void Command(TStorageControl& Storage, uint8_t Units)
{
    Storage.CommandedAggregates = Units;
    Storage.StartedValves = 0;
    for (std::size_t Row = 0; Row < 4; ++Row)
        if ((Units >> Row & 1) != 0)
            Storage.StartedValves |= UnitValves(Row);
    Storage.WantedValves = Storage.StartedValves;
}

void SetWords(TStorageControl& Storage, const TWords& Values)
{
    for (std::size_t I = 0; I < 4; ++I)
        Storage.AggregateRequests[I].store(Values[I]);
}

// The storage control alone; the notifier records the posts it is told of.
class PostButtons : public ::testing::Test {
protected:
    void SetUp() override { SetUnitValves(Panel); }

    std::vector<TLine> NewJournal() { return Reports.NewJournal(); }
    std::vector<TLine> NewLogged() { return Reports.NewHostLog(); }

    void SetSignals(const std::vector<int>& Active) { Rig.Signals.SetOnly(Active); }
    void SetWords(const TWords& Values) { Korvane::SetWords(Panel, Values); }
    void Command(uint8_t Units) { Korvane::Command(Panel, Units); }

    Korvane::Test::TTempDir Dir;
    Korvane::Test::TTestHost Host;
    Korvane::Test::TTestWriter Writer;
    Korvane::Test::TStorageRig Rig{Host, Writer};
    TStorageControl& Panel = Rig.Storage;
    std::vector<int>& ServerCalls = Rig.Trk.Posts;
    Korvane::Test::TReportHooks Reports{Dir.File("journal.log")};
};

// The panel object, whose SendTrkCommand calls the application server.
class PostButtonsServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetUnitValves(Panel.Storage());
        UseServer(false);
    }

    std::vector<TLine> NewLogged() { return Reports.NewHostLog(); }

    void UseServer(bool Fails)
    {
        ServerCalls.clear();
        Panel.SetAppServer(std::make_unique<TRecordingServer>(ServerCalls, Fails));
    }

    void SetSignals(const std::vector<int>& Active)
    {
        for (auto& Item : Panel.Signals.Items)
            Item.State = false;
        for (int Signal : Active)
            Panel.Signals[Signal].State = true;
    }

    void SetWords(const TWords& Values) { Korvane::SetWords(Panel.Storage(), Values); }
    void Command(uint8_t Units) { Korvane::Command(Panel.Storage(), Units); }

    Korvane::Test::TSandboxDir Dir;
    Korvane::Test::TEnvGuard Server{"KORVANE_APPSERVER", ""};
    TProbe Panel;
    std::vector<int> ServerCalls;
    // After the panel: what its construction reported is not the tests'.
    Korvane::Test::TReportHooks Reports{Dir.File("journal.log")};
};

std::string ValveLine(uint64_t Mask)
{
    return "Обновлена маска клапанов: " + UpperHex(Mask, 16);
}

const std::string AggregateLine = "Обновлена маска агрегатов: ";

struct TCase {
    const char* Name;
    TWords Words;
    std::vector<int> Signals;
    uint8_t Before;  // commanded units, their valves started
    uint8_t After;
    uint64_t Started;
    std::vector<TLine> HostLog;
    std::vector<TLine> Journal;
    std::vector<int> ServerCalls;
};

// One scan per case from a fresh start; WantedValves follows StartedValves here because
// nothing else adds valves between the scans.
TEST_F(PostButtons, EachSignalActsOnTheUnitsThatServeItsPost)
{
    const TCase Cases[] = {
        {"unit 2 without requests is stopped silently", {0, 0, 0, 0}, {73, 76, 78}, 0x0F, 0, 0, {}, {}, {}},
        {"START of unit 1",
         {1, 0, 0, 0},
         {72},
         0,
         0x01,
         UnitValves(0),
         {{1, "Нажат ПУСК в НКО: 1"}},
         {{1, ValveLine(UnitValves(0))}, {1, AggregateLine + "01"}},
         {}},
        {"START of unit 1 without УЗА-1 at the dispensing post",
         {1, 0, 0, 0},
         {72, 132},
         0,
         0,
         0,
         {{3, "Нажат ПУСК в НКО:1 без подключения УЗА-1"}},
         {},
         {}},
        {"START of unit 2 without УЗА-2 at the dispensing post",
         {0, 3, 0, 0},
         {73, 133},
         0,
         0,
         0,
         {{3, "Нажат ПУСК в НКО:2 без подключения УЗА-2"}},
         {},
         {}},
        {"a lost УЗА-1 matters only to a unit serving post 1",
         {0, 2, 0, 0},
         {73, 132},
         0,
         0x02,
         UnitValves(1),
         {{1, "Нажат ПУСК в НКО: 2"}},
         {{1, ValveLine(UnitValves(1))}, {1, AggregateLine + "02"}},
         {}},
        {"START at the dispensing post",
         {0, 0, 0, 0x8000},
         {78},
         0,
         0x08,
         UnitValves(3),
         {{1, "Нажат ПУСК на посту ВЫДАЧИ"}},
         {{1, ValveLine(UnitValves(3))}, {1, AggregateLine + "08"}},
         {}},
        {"START at the dispensing post without УЗА-1",
         {0, 0, 1, 0},
         {78, 132, 133},
         0,
         0,
         0,
         {{3, "Нажат ПУСК на посту ВЫДАЧИ 1 без подключения УЗА-1"}},
         {},
         {}},
        {"START at the dispensing post without УЗА-2",
         {0, 0, 3, 0},
         {78, 133},
         0,
         0,
         0,
         {{3, "Нажат ПУСК на посту ВЫДАЧИ 2 без подключения УЗА-2"}},
         {},
         {}},
        {"START at the dispensing post is no START for a receiving post", {0x10000, 0, 0, 0}, {78}, 0, 0, 0, {}, {}, {}},
        {"pump 1 for receiving post 0 and START at the receiving post",
         {0, 0, 0x10000, 0},
         {76},
         0,
         0x04,
         UnitValves(2),
         {{1, "Нажат ПУСК на посту ПРИЕМА"}},
         {{1, ValveLine(UnitValves(2))}, {1, AggregateLine + "04"}},
         {}},
        {"START at the receiving post is no START for a dispensing post", {0, 0, 1, 0}, {76}, 0, 0, 0, {}, {}, {}},
        {"STOP of unit 2", {0, 1, 0, 0}, {81}, 0x02, 0, 0, {{1, "Нажат СТОП в НКО: 2"}}, {}, {}},
        {"failure of compressor 2",
         {0, 0x10000, 0, 0},
         {122},
         0x02,
         0,
         0,
         {},
         {{1, "Авария компрессора: 2"}},
         {}},
        {"a pump has no failure signal", {0, 0, 1, 0}, {123, 124}, 0x04, 0x04, UnitValves(2), {}, {}, {}},
        {"a gauge of unit 4 trips: the unit stops, its valves stay",
         {0, 0, 0, 1},
         {115},
         0x08,
         0,
         UnitValves(3),
         {},
         {{1, "Сработал манометр на агрегате 4"}},
         {}},
        {"a gauge of unit 1", {1, 0, 0, 0}, {100}, 0x01, 0, UnitValves(0), {}, {{1, "Сработал манометр на агрегате 1"}}, {}},
        {"STOP at the dispensing post leaves a unit that also serves receiving",
         {0x10001, 0, 0, 0},
         {79},
         0x01,
         0x01,
         UnitValves(0),
         {},
         {},
         {}},
        {"STOP at the receiving post leaves a unit that also serves dispensing",
         {0x10001, 0, 0, 0},
         {77},
         0x01,
         0x01,
         UnitValves(0),
         {},
         {},
         {}},
        {"STOP at the dispensing post", {0, 0, 2, 0}, {79}, 0x04, 0, 0, {{1, "Нажат СТОП на посту ВЫДАЧИ"}}, {}, {}},
        {"STOP at the receiving post",
         {0, 0, 0x20000, 0},
         {77},
         0x04,
         0,
         0,
         {{1, "Нажат СТОП на посту ПРИЕМА"}},
         {},
         {}},
        {"УЗА-1 lost at the receiving post",
         {0, 0, 0x10000, 0},
         {128},
         0x04,
         0,
         0,
         {{3, "Отключена УЗА-1 на  посту ПРИЕМА"}},
         {},
         {}},
        {"УЗА-2 lost at the receiving post",
         {0, 0, 0, 0x10000},
         {129},
         0x08,
         0,
         0,
         {{3, "Отключена УЗА-2 на  посту ПРИЕМА"}},
         {},
         {}},
        {"a receiving post's УЗА does not stop a unit serving dispensing",
         {0, 0, 0x10001, 0},
         {128, 129},
         0x04,
         0x04,
         UnitValves(2),
         {},
         {},
         {}},
        {"УЗА-1 lost at the dispensing post while unit 1 serves post 1 alone",
         {1, 0, 0, 0},
         {132},
         0x01,
         0,
         0,
         {{3, "Отключена УЗА-1 на посту ВЫДАЧИ"}},
         {},
         {0}},
        {"УЗА-2 lost at the dispensing post while unit 2 serves post 2 alone",
         {0, 2, 0, 0},
         {133},
         0x02,
         0,
         0,
         {{3, "Отключена УЗА-2 на посту ВЫДАЧИ"}},
         {},
         {1}},
        {"УЗА-1 lost while the unit serves posts 1 and 2: it runs on",
         {3, 0, 0, 0},
         {132},
         0x01,
         0x01,
         UnitValves(0),
         {{3, "Отключена УЗА-1 на посту ВЫДАЧИ"}},
         {},
         {0}},
        {"both УЗА lost while the unit serves posts 1 and 2",
         {3, 0, 0, 0},
         {132, 133},
         0x01,
         0x01,
         UnitValves(0),
         {{3, "Отключена УЗА-1 на посту ВЫДАЧИ"}, {3, "Отключена УЗА-2 на посту ВЫДАЧИ"}},
         {},
         {0, 1}},
        {"a lost УЗА-1 of a unit that is not commanded", {1, 0, 0, 0}, {132}, 0, 0, 0, {}, {}, {}},
        {"a lost УЗА-1 of a unit not serving post 1", {2, 0, 0, 0}, {132}, 0x01, 0x01, UnitValves(0), {}, {}, {}},
        {"START of unit 3 and at the receiving post: started twice",
         {0, 0, 0x10000, 0},
         {74, 76},
         0,
         0x04,
         UnitValves(2),
         {{1, "Нажат ПУСК в НКО: 3"}, {1, "Нажат ПУСК на посту ПРИЕМА"}},
         {{1, ValveLine(UnitValves(2))},
          {1, AggregateLine + "04"},
          {1, ValveLine(UnitValves(2))},
          {1, AggregateLine + "04"}},
         {}},
        {"START and STOP of unit 1: STOP comes later",
         {1, 0, 0, 0},
         {72, 80},
         0,
         0,
         0,
         {{1, "Нажат ПУСК в НКО: 1"}, {1, "Нажат СТОП в НКО: 1"}},
         {{1, ValveLine(UnitValves(0))}, {1, AggregateLine + "01"}},
         {}},
        {"units in order 1 to 4",
         {0, 0, 1, 0x10000},
         {75, 74},
         0x01,
         0x0C,
         UnitValves(2) | UnitValves(3),
         {{1, "Нажат ПУСК в НКО: 3"}, {1, "Нажат ПУСК в НКО: 4"}},
         {{1, ValveLine(UnitValves(2))},
          {1, AggregateLine + "04"},
          {1, ValveLine(UnitValves(2) | UnitValves(3))},
          {1, AggregateLine + "0C"}},
         {}},
    };
    for (const TCase& Case : Cases) {
        SetWords(Case.Words);
        SetSignals(Case.Signals);
        Command(Case.Before);
        ServerCalls.clear();
        NewJournal();
        NewLogged();
        Panel.ScanPostButtons();
        EXPECT_EQ(Panel.CommandedAggregates, Case.After) << Case.Name;
        EXPECT_EQ(Panel.StartedValves, Case.Started) << Case.Name;
        EXPECT_EQ(Panel.WantedValves, Case.Started) << Case.Name;
        EXPECT_EQ(NewLogged(), Case.HostLog) << Case.Name;
        EXPECT_EQ(NewJournal(), Case.Journal) << Case.Name;
        EXPECT_EQ(ServerCalls, Case.ServerCalls) << Case.Name;
    }
}

// The lost grounding at a post served alone is reported once: the unit stops, and a unit
// not commanded is no longer told about it.
TEST_F(PostButtons, ALostGroundingIsReportedOnceForAUnitServingOnePostAndOnEveryScanOtherwise)
{
    SetSignals({132});
    SetWords({1, 0, 0, 0});
    Command(0x01);
    Panel.ScanPostButtons();
    Panel.ScanPostButtons();
    EXPECT_EQ(ServerCalls, (std::vector<int>{0}));
    EXPECT_EQ(NewLogged(), (std::vector<TLine>{{3, "Отключена УЗА-1 на посту ВЫДАЧИ"}}));
    EXPECT_EQ(Panel.CommandedAggregates, 0);

    SetWords({3, 0, 0, 0});
    Command(0x01);
    Panel.ScanPostButtons();
    Panel.ScanPostButtons();
    EXPECT_EQ(ServerCalls, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(NewLogged().size(), 2u);
    EXPECT_EQ(Panel.CommandedAggregates, 0x01);
}

// A server that is away must not stop the scan (the panel would no longer be read): its
// failure is reported once per outage and the scan goes on.
TEST_F(PostButtonsServer, AFailingServerIsReportedOncePerOutageAndTheScanGoesOn)
{
    UseServer(true);
    SetSignals({132, 76});
    SetWords({1, 0, 0x10000, 0});
    Command(0x01);
    Panel.Storage().ScanPostButtons();
    EXPECT_EQ(ServerCalls, (std::vector<int>{0}));
    EXPECT_EQ(Panel.Storage().CommandedAggregates, 0x04) << "unit 1 stopped, unit 3 started at the receiving post";
    EXPECT_EQ(NewLogged(), (std::vector<TLine>{{3, "Отключена УЗА-1 на посту ВЫДАЧИ"},
                                                {3, "Ошибка вызова сервера приложений: сервер недоступен"},
                                                {1, "Нажат ПУСК на посту ПРИЕМА"}}));

    // Still away: no second report.
    SetWords({3, 0, 0, 0});
    Command(0x01);
    Panel.Storage().ScanPostButtons();
    EXPECT_EQ(NewLogged(), (std::vector<TLine>{{3, "Отключена УЗА-1 на посту ВЫДАЧИ"}}));

    // Back, then away again (here: no server at all): reported again.
    UseServer(false);
    Command(0x01);
    Panel.Storage().ScanPostButtons();
    EXPECT_EQ(NewLogged(), (std::vector<TLine>{{3, "Отключена УЗА-1 на посту ВЫДАЧИ"}}));
    Panel.SetAppServer(nullptr);
    Command(0x01);
    Panel.Storage().ScanPostButtons();
    EXPECT_EQ(NewLogged(), (std::vector<TLine>{{3, "Отключена УЗА-1 на посту ВЫДАЧИ"},
                                                {3, "Ошибка вызова сервера приложений: Сервер приложений не задан"}}));
}

// A silent server would hold every poll for its whole timeout: during an outage it is
// called again only after a pause, and a new server at once.
TEST_F(PostButtonsServer, AFailingServerIsCalledAgainOnlyAfterAPause)
{
    TManualClock Manual;
    Clock::Install(&Manual);
    UseServer(true);
    SetSignals({132});
    SetWords({1, 0, 0, 0});
    const auto Scan = [&] {
        Command(0x01);
        Panel.Storage().ScanPostButtons();
    };
    Scan();
    Manual.Advance(TProbe::AppServerRetryPause - std::chrono::milliseconds(1));
    Scan();
    EXPECT_EQ(ServerCalls, (std::vector<int>{0})) << "inside the pause";
    Manual.Advance(std::chrono::milliseconds(1));
    Scan();
    EXPECT_EQ(ServerCalls, (std::vector<int>{0, 0})) << "the pause is over";
    Scan();
    EXPECT_EQ(ServerCalls, (std::vector<int>{0, 0})) << "failed again: a new pause";

    UseServer(false);
    Scan();
    Scan();
    EXPECT_EQ(ServerCalls, (std::vector<int>{0, 0})) << "a new server is called at once, then on every cycle";
    Clock::Install(nullptr);
}

} // namespace
} // namespace Korvane
