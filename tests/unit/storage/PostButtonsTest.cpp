#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/HostCallbacks.h"
#include "journal/Logger.h"
#include "platform/TextNumbers.h"
#include "host/AppServerClient.h"
#include "platform/Codepage.h"
#include "platform/Socket.h"
#include "storage/KorvaneUnit.h"
#include "storage/StorageControl.h"
#include "support/Sandbox.h"
#include "support/ScriptedDriverLibrary.h"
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
    // The most derived class here: a poll thread that runs must end before the object's
    // dynamic type changes under its virtual calls.
    ~TProbe() override { StopPolling(); }

    using TKorvane::AppServerCalls;
    using TKorvane::AppServerRetryPause;
    using TKorvane::CommandLock;
    using TKorvane::ModeCommands;
    using TKorvane::PanelDriver;
    using TKorvane::PollPass;
    using TKorvane::SetAppServer;
    using TKorvane::Signals;
    using TKorvane::TakeAppServerOutcomes;
};

using Korvane::Test::TWords;
using TLine = std::pair<int, std::string>;  // level, text

// Stands in for the host's application server and remembers every call.
class TRecordingServer : public TAppServer {
public:
    TRecordingServer(std::vector<int>& Record, bool Failing) : Calls(Record), Fails(Failing) {}
    // On the sender's thread; the test reads the record once the sender is idle.
    void CommandTrkEx3(uint8_t Post) override
    {
        Calls.push_back(Post);
        if (Fails)
            throw EAppServerError("сервер недоступен");
    }
    void Cancel() override {}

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

    // One scan as the cycle makes it, then the server calls it asked for have ended.
    void Scan()
    {
        Panel.TakeAppServerOutcomes();
        Panel.Storage().ScanPostButtons();
        Panel.AppServerCalls.WaitIdle();
    }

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
// failure is reported once per outage and the scan goes on. The call fails on the
// sender's thread; the next scan, on the poll thread, reports it.
TEST_F(PostButtonsServer, AFailingServerIsReportedOncePerOutageAndTheScanGoesOn)
{
    UseServer(true);
    SetSignals({132, 76});
    SetWords({1, 0, 0x10000, 0});
    Command(0x01);
    Scan();
    EXPECT_EQ(ServerCalls, (std::vector<int>{0}));
    EXPECT_EQ(Panel.Storage().CommandedAggregates, 0x04) << "unit 1 stopped, unit 3 started at the receiving post";
    EXPECT_EQ(NewLogged(), (std::vector<TLine>{{3, "Отключена УЗА-1 на посту ВЫДАЧИ"}, {1, "Нажат ПУСК на посту ПРИЕМА"}}))
        << "the call has failed, but not yet been taken up";

    SetWords({3, 0, 0, 0});
    Command(0x01);
    Scan();
    EXPECT_EQ(NewLogged(), (std::vector<TLine>{{3, "Ошибка вызова сервера приложений: сервер недоступен"},
                                                {3, "Отключена УЗА-1 на посту ВЫДАЧИ"}}));

    // Still away: no second report.
    Command(0x01);
    Scan();
    EXPECT_EQ(NewLogged(), (std::vector<TLine>{{3, "Отключена УЗА-1 на посту ВЫДАЧИ"}}));

    // Back (taken up by the scan after the good call), then away again (here: no server
    // at all): reported again.
    UseServer(false);
    Command(0x01);
    Scan();
    Command(0x01);
    Scan();
    EXPECT_EQ(ServerCalls, (std::vector<int>{0, 0}));
    EXPECT_EQ(NewLogged(), (std::vector<TLine>{{3, "Отключена УЗА-1 на посту ВЫДАЧИ"}, {3, "Отключена УЗА-1 на посту ВЫДАЧИ"}}));
    Panel.SetAppServer(nullptr);
    Command(0x01);
    Scan();
    EXPECT_EQ(NewLogged(), (std::vector<TLine>{{3, "Отключена УЗА-1 на посту ВЫДАЧИ"},
                                                {3, "Ошибка вызова сервера приложений: Сервер приложений не задан"}}));
}

// During an outage the server is called again only a pause after the failed call ended,
// so that a server that is away is not called on every cycle; a new server at once.
TEST_F(PostButtonsServer, AFailingServerIsCalledAgainOnlyAfterAPause)
{
    TManualClock Manual;
    Clock::Install(&Manual);
    UseServer(true);
    SetSignals({132});
    SetWords({1, 0, 0, 0});
    const auto ScanCommanded = [&] {
        Command(0x01);
        Scan();
    };
    ScanCommanded();
    Manual.Advance(TProbe::AppServerRetryPause - std::chrono::milliseconds(1));
    ScanCommanded();
    EXPECT_EQ(ServerCalls, (std::vector<int>{0})) << "inside the pause";
    Manual.Advance(std::chrono::milliseconds(1));
    ScanCommanded();
    EXPECT_EQ(ServerCalls, (std::vector<int>{0, 0})) << "the pause is over";
    ScanCommanded();
    EXPECT_EQ(ServerCalls, (std::vector<int>{0, 0})) << "failed again: a new pause";

    UseServer(false);
    ScanCommanded();
    ScanCommanded();
    EXPECT_EQ(ServerCalls, (std::vector<int>{0, 0})) << "a new server is called at once, then on every cycle";
    Clock::Install(nullptr);
}

// Calls that stall until the server is cancelled. A call on the thread that runs the polls
// fails at once instead: the poll would stall with it.
struct TStall {
    std::mutex Lock;
    std::condition_variable Changed;
    std::thread::id PollThread = std::this_thread::get_id();
    int Calls = 0;
    bool InCall = false;
    bool Cancelled = false;

    void WaitForCall()
    {
        std::unique_lock<std::mutex> Guard(Lock);
        Changed.wait(Guard, [this] { return Calls > 0; });
    }
    bool Stalled()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        return InCall;
    }
    int CallCount()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        return Calls;
    }
};

class TStallingServer : public TAppServer {
public:
    explicit TStallingServer(std::shared_ptr<TStall> StallIn) : Stall(std::move(StallIn)) {}
    void CommandTrkEx3(uint8_t) override
    {
        std::unique_lock<std::mutex> Guard(Stall->Lock);
        ++Stall->Calls;
        Stall->Changed.notify_all();
        if (std::this_thread::get_id() == Stall->PollThread)
            throw EAppServerError("called on the poll thread");
        Stall->InCall = true;
        // Bounded only so that a broken stop cannot hang the test run.
        Stall->Changed.wait_for(Guard, std::chrono::seconds(60), [this] { return Stall->Cancelled; });
        Stall->InCall = false;
        throw EAppServerError("cancelled");
    }
    void Cancel() override
    {
        std::lock_guard<std::mutex> Guard(Stall->Lock);
        Stall->Cancelled = true;
        Stall->Changed.notify_all();
    }

private:
    std::shared_ptr<TStall> Stall;
};

// Where the scripted panel reports the signals these tests use; bytes 8..21, whose change
// would run the alarm display, stay clear.
constexpr std::size_t ButtonByte = 2;
constexpr uint8_t Ground1Bit = 0x01;   // signal 132: УЗА-1 lost at the dispensing post
constexpr uint8_t Unit1StopBit = 0x02; // signal 80: STOP of unit 1
constexpr std::size_t RunningByte = 3; // signals 64..71: the aggregates running

// The host of these tests has no tanks.
Variant AnswerNoTanks(int32_t Id, int32_t)
{
    if (Id == 79)
        return Variant(0);
    return Variant();
}

// Post buttons as the poll scans them: whole poll passes on the scripted panel, driven by
// the test or by the panel's own poll thread.
class PolledPostButtons : public ::testing::Test {
protected:
    PolledPostButtons()
    {
        Script->Reset();
        if (Korvane::Test::OpenScriptedDriver(Panel->PanelDriver) != TDriverLink::TOpenResult::Opened)
            throw std::runtime_error("the scripted driver does not open");
        const auto Place = [this](int Signal, std::size_t Byte, int Bit) {
            Panel->Signals[Signal].ByteIndex = static_cast<uint8_t>(Byte);
            Panel->Signals[Signal].BitIndex = static_cast<uint8_t>(Bit);
        };
        for (int I = TManualState::First; I <= TManualState::Last; ++I)
            Place(I, 0, 0);
        Place(132, ButtonByte, 0);
        Place(80, ButtonByte, 1);
        for (int I = 0; I < 8; ++I)
            Place(64 + I, RunningByte, I);
        Panel->SetHostQuery(&AnswerNoTanks);
        NewLogged();
    }

    void Report(uint8_t Buttons, uint8_t Running)
    {
        std::lock_guard<std::mutex> Guard(Script->Lock);
        Script->Block[ButtonByte] = Buttons;
        Script->Block[RunningByte] = Running;
    }

    // The driver's WriteCommand calls since the previous call: code first, then the data.
    std::vector<std::vector<uint8_t>> TakeWrites()
    {
        const std::vector<Korvane::Test::TDriverCall> Calls = Script->CallsCopy();
        std::vector<std::vector<uint8_t>> Writes;
        for (std::size_t I = CallsSeen; I < Calls.size(); ++I)
            if (Calls[I].Operation == "WriteCommand")
                Writes.push_back(Calls[I].Bytes);
        CallsSeen = Calls.size();
        return Writes;
    }

    std::vector<TLine> NewLogged() { return Reports.NewHostLog(); }

    Korvane::Test::TSandboxDir Dir;
    Korvane::Test::TEnvGuard Server{"KORVANE_APPSERVER", ""};
    Korvane::Test::TScriptedDriverLibrary Library;
    Korvane::Test::TScriptedDriverControl* Script = &Library.Control();
    std::unique_ptr<TProbe> Panel = std::make_unique<TProbe>();
    Korvane::Test::TReportHooks Reports{Dir.File("journal.log")};
    std::size_t CallsSeen = 0;
};

// Unit 1 serves dispensing posts 1 and 2, so a lost УЗА-1 keeps it running and asks for
// the call; the server stalls, and the polls go on reading the panel and acting on it.
TEST_F(PolledPostButtons, ThePollGoesOnWhileTheServerStallsAndAStopReachesThePanel)
{
    auto Stall = std::make_shared<TStall>();
    Panel->SetAppServer(std::make_unique<TStallingServer>(Stall));
    Panel->Storage().AggregateRequests[0].store(3);
    Panel->Storage().CommandedAggregates = 0x01;
    Report(Ground1Bit, 0x01);
    Panel->PollPass(true);
    TakeWrites();

    Panel->PollPass(false);
    Stall->WaitForCall();
    EXPECT_EQ(NewLogged(), (std::vector<TLine>{{3, "Отключена УЗА-1 на посту ВЫДАЧИ"}}));

    // STOP of unit 1 is pressed: the next pass reads it, the one after acts on it.
    Report(Ground1Bit | Unit1StopBit, 0x01);
    Panel->PollPass(false);
    EXPECT_EQ(NewLogged(), (std::vector<TLine>{{3, "Отключена УЗА-1 на посту ВЫДАЧИ"}}));
    Panel->PollPass(false);
    EXPECT_EQ(Script->ReadCount(), 4) << "the panel is read on every poll";
    EXPECT_EQ(NewLogged(), (std::vector<TLine>{{1, "Нажат СТОП в НКО: 1"}}));
    EXPECT_EQ(TakeWrites(), (std::vector<std::vector<uint8_t>>{{18, 0x00}})) << "the reduced aggregate mask";
    EXPECT_TRUE(Stall->Stalled()) << "all this while the call is in flight";
    EXPECT_EQ(Stall->CallCount(), 1) << "asked for again while in flight, the call is not repeated";
}

// The real client against a server that takes the connection and never answers: the poll
// thread's cycle asks for the call, and destroying the panel cancels it.
TEST_F(PolledPostButtons, DestroyingThePanelDuringACallToASilentServerDoesNotWaitForItsTimeout)
{
    using namespace std::chrono_literals;
    TTcpListener Silent;
    Panel->SetAppServer(std::make_unique<TAppServerClient>("127.0.0.1:" + std::to_string(Silent.Port())));
    Panel->Storage().AggregateRequests[0].store(1);
    Panel->Storage().CommandedAggregates = 0x01;
    Report(Ground1Bit, 0x01);
    {
        // The storage control's mode for the first cycle, ahead of the modes the poll
        // thread queues when it starts.
        std::lock_guard<std::mutex> Guard(Panel->CommandLock);
        Panel->ModeCommands.Add("1");
    }
    Panel->Start();
    TTcpStream Call = Silent.Accept(5s);
    EXPECT_TRUE(Call.ReceiveLine(1 << 16, 5s)) << "the request line";

    const auto Began = std::chrono::steady_clock::now();
    Panel.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - Began, 2s) << "the destruction waited for the call's timeout";
    EXPECT_EQ(Call.ReceiveLine(1 << 16, 5s), std::nullopt) << "the cancelled call closes its connection";
}

} // namespace
} // namespace Korvane
