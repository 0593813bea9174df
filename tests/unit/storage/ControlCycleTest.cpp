#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "drivers/ScriptedDriver.h"
#include "host/HostCallbacks.h"
#include "journal/Logger.h"
#include "korvane/Object.h"
#include "korvane/Clock.h"
#include "platform/Codepage.h"
#include "storage/KorvaneUnit.h"
#include "storage/StorageControl.h"
#include "support/HostLogTexts.h"
#include "support/JournalLines.h"
#include "support/Sandbox.h"
#include "support/ScriptedDriverLibrary.h"
#include "support/StorageRig.h"
#include "support/TempDir.h"
#include "support/UnitHooks.h"
#include "support/Valves.h"

namespace Korvane {
namespace {

namespace Support = Korvane::Test;
using namespace std::chrono_literals;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using Support::TBytes;
using Support::TTestHost;
using Support::TTestWriter;
using Support::Valves;

using TLogLine = Support::THostLogText;

std::vector<TLogLine> TakeHostLog()
{
    return Support::THostLogTexts::Take();
}

// What SetValveMask and SetAggregateMask hand to the driver: the code, then the data.
TBytes ValveMaskWrite(const std::vector<int>& Numbers)
{
    const uint64_t Mask = Valves(Numbers);
    TBytes Bytes{17};
    for (int I = 0; I < 8; ++I)
        Bytes.push_back(static_cast<uint8_t>(Mask >> (8 * I)));
    return Bytes;
}

TBytes AggregateMaskWrite(uint8_t Mask)
{
    return {18, Mask};
}

constexpr int AlarmSignal = 150;

// Valves of dispensing posts 1..6, in the order of the post's bit, and the opening order.
constexpr std::array<uint8_t, 6> PostValves = {12, 5, 7, 3, 64, 1};
constexpr std::array<uint8_t, 6> Priority = {5, 12, 7, 3, 64, 1};

// The request bits of the dispensing posts whose valves these are.
uint32_t PostBits(const std::vector<int>& Numbers)
{
    uint32_t Word = 0;
    for (int V : Numbers)
        for (std::size_t I = 0; I < PostValves.size(); ++I)
            if (PostValves[I] == V)
                Word |= 1u << I;
    return Word;
}

// The storage control alone. The host has one tank in state 0, which the scheme gives no
// valves, so only the posts' requests make valves wanted.
class TCycleRig : public Support::TStorageRig {
public:
    TCycleRig(TTestHost& HostFake, TTestWriter& WriterFake) : TStorageRig(HostFake, WriterFake)
    {
        for (std::size_t I = 0; I < PostValves.size(); ++I) {
            Storage.TRK[I] = PostValves[I];
            Storage.ClapanPriority[I] = Priority[I];
        }
    }

    // Dispensing posts of unit 1 ask for exactly these valves.
    void Want(const std::vector<int>& Numbers) { Requests[0].store(PostBits(Numbers)); }

    // A panel read: the valves it reports open, the aggregates running, the alarm signal.
    void Report(const std::vector<int>& Open, uint8_t Running = 0, bool Alarm = false)
    {
        std::vector<int> Active;
        for (int V : Open)
            Active.push_back(SignalPosition::Valve(V));
        for (int I = 0; I < 8; ++I)
            if ((Running >> I & 1) != 0)
                Active.push_back(SignalPosition::Aggregate(I + 1));
        if (Alarm)
            Active.push_back(AlarmSignal);
        Signals.SetOnly(Active);
        Signals.PanelValveMask.store(Valves(Open));
        Storage.DecodeAggregates();
    }

    void Cycle() { Storage.RunCycle(); }

    TMonoTime& DeadlineInForce()
    {
        return Storage.OpeningValve == TStorageControl::NoValve
                   ? Storage.IdleDeadline
                   : Storage.ValveDeadline[static_cast<std::size_t>(Storage.OpeningValve)];
    }
};

// The manual clock, the journal and the host log for as long as a test runs; for the
// panel object also a fresh script of the driver, before the object opens it.
struct THooks {
    TManualClock Manual;

    explicit THooks(const std::string& JournalFile, bool FreshDriver = false)
    {
        if (FreshDriver)
            Support::ScriptedDriver().Reset();
        TakeHostLog();
        Clock::Install(&Manual);
        InitJournal(JournalFile);
        SetHostLog(&Support::THostLogTexts::Callback);
    }
    ~THooks()
    {
        SetHostLog(nullptr);
        CloseJournal();
        Clock::Install(nullptr);
    }
};

class ControlCycle : public ::testing::Test {
protected:
    ControlCycle()
    {
        Host.Tanks = {{"Р1"}};
    }

    void Advance(TDuration Span) { Hooks.Manual.Advance(Span); }

    // Valve 7 is withdrawn, which starts the 10 s pause; After into it, valve 5 stops
    // being wanted and is found open: it is not told to close before the pause ends.
    void DropValveFiveInsideThePause(TDuration After)
    {
        Panel.Want({12, 5});
        Panel.Report({12, 5, 7});
        Panel.Cycle();
        EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({12, 5})));
        Advance(After);
        Panel.Want({12});
        Panel.Report({12, 5});
        Panel.Cycle();
        EXPECT_THAT(TakeWrites(), IsEmpty());
    }

    // The masks sent since the previous call, as the driver would get them.
    std::vector<TBytes> TakeWrites() { return Writer.Take(); }

    // Journal texts written since the previous call, without level mark and timestamp.
    std::vector<std::string> TakeJournal() { return Support::TextsOf(JournalFile.TakeNew()); }

    long long MsUntil(TMonoTime Deadline) const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::Now()).count();
    }

    Support::TTempDir Dir;
    Support::TJournalTail JournalFile{Dir.File("journal.log")};
    THooks Hooks{JournalFile.Path()};
    TTestHost Host;
    TTestWriter Writer;
    TCycleRig Panel{Host, Writer};
};

// The panel object's own share of slots 2 and 4: the inherited decoding, the mode taken
// from the command queue, the mode-7 block and the wait for the host's query. Its driver
// is the scripted one and its host a query function of the test's.
struct TObjectHost {
    std::vector<int32_t> Ids;
} ObjectHost;

Variant AnswerHost(int32_t Id, int32_t Index)
{
    ObjectHost.Ids.push_back(Id);
    switch (Id) {
    case 76: {
        const Variant Row = Variant::Array({Variant(Codepage::ToCp1251("Р1")), Variant(0), Variant(10), Variant(300)});
        return Variant::Array({Variant(), Variant(), Variant::Array({Row})});
    }
    case 79:
        return Variant(1);
    case 90:
        return Variant(0);
    case 91:
        return Variant(Codepage::ToCp1251("Р1"));
    case 99:
        return Variant(100.0);
    default:
        throw std::runtime_error("unexpected query " + std::to_string(Id) + " " + std::to_string(Index));
    }
}

// Where the panel's block carries the signals the tests use; byte 0 stays clear, so
// every other signal reads inactive.
constexpr uint8_t ValveByte = 10;      // valves 1..64 in bytes 10..17
constexpr uint8_t AggregateByte = 18;  // signals 64..71
constexpr uint8_t AlarmByte = 19;

class TFreedFlag : public TObject {
public:
    explicit TFreedFlag(bool& Flag) : Freed(Flag) {}
    ~TFreedFlag() override { Freed = true; }

private:
    bool& Freed;
};

class TProbe : public TKorvane {
public:
    using TKorvane::CommandLock;
    using TKorvane::ManualBlock;
    using TKorvane::ModeCommands;
    using TKorvane::PanelValveMask;

    explicit TProbe(bool WithHost = true)
    {
        if (Support::OpenScriptedDriver(PanelDriver) != TDriverLink::TOpenResult::Opened)
            throw std::runtime_error("the scripted driver does not open");
        for (int I = TManualState::First; I <= TManualState::Last; ++I) {
            Signals[I].ByteIndex = 0;
            Signals[I].BitIndex = 0;
        }
        for (int I = 0; I < 64; ++I) {
            Signals[I].ByteIndex = static_cast<uint8_t>(ValveByte + I / 8);
            Signals[I].BitIndex = static_cast<uint8_t>(I % 8);
        }
        for (int I = 0; I < 8; ++I) {
            Signals[64 + I].ByteIndex = AggregateByte;
            Signals[64 + I].BitIndex = static_cast<uint8_t>(I);
        }
        Signals[AlarmSignal].ByteIndex = AlarmByte;
        for (std::size_t I = 0; I < PostValves.size(); ++I) {
            Storage().TRK[I] = PostValves[I];
            Storage().ClapanPriority[I] = Priority[I];
        }
        if (WithHost)
            SetHostQuery(&AnswerHost);
    }

    // Dispensing posts of unit 1 ask for exactly these valves.
    void Want(const std::vector<int>& Numbers) { Storage().AggregateRequests[0].store(PostBits(Numbers)); }

    // A panel read: the valves it reports open, the aggregates running, the alarm signal.
    void Report(const std::vector<int>& Open, uint8_t Running = 0, bool Alarm = false)
    {
        StateBlockEx = {};
        for (int V : Open)
            StateBlockEx[ValveByte + (V - 1) / 8] |= static_cast<uint8_t>(1u << ((V - 1) % 8));
        StateBlockEx[AggregateByte] = Running;
        StateBlockEx[AlarmByte] = Alarm ? 1 : 0;
        DecodeSignals();
    }

    void Cycle() { EXPECT_TRUE(RunControlCycle()); }

    void Queue(const std::vector<std::string>& Entries, TObject* FirstObject = nullptr)
    {
        std::lock_guard<std::mutex> Guard(CommandLock);
        ModeCommands.Clear();
        for (std::size_t I = 0; I < Entries.size(); ++I)
            ModeCommands.Add(Entries[I], I == 0 ? FirstObject : nullptr);
    }

    std::vector<std::string> Queued()
    {
        std::lock_guard<std::mutex> Guard(CommandLock);
        std::vector<std::string> Texts;
        for (std::size_t I = 0; I < ModeCommands.Count(); ++I)
            Texts.push_back(ModeCommands[I]);
        return Texts;
    }
};

class ControlCycleObject : public ::testing::Test {
protected:
    ControlCycleObject()
    {
        // What construction reported is not the cycle's.
        TakeWrites();
        TakeHostLog();
        TakeJournal();
        ObjectHost.Ids.clear();
    }

    // The driver's WriteCommand calls since the previous call: code first, then the data.
    std::vector<TBytes> TakeWrites()
    {
        const std::vector<Support::TDriverCall> Calls = Support::ScriptedDriver().CallsCopy();
        std::vector<TBytes> Writes;
        for (std::size_t I = CallsSeen; I < Calls.size(); ++I)
            if (Calls[I].Operation == "WriteCommand")
                Writes.push_back(Calls[I].Bytes);
        CallsSeen = Calls.size();
        return Writes;
    }

    std::vector<std::string> TakeJournal() { return Support::TextsOf(JournalFile.TakeNew()); }

    Support::TSandboxDir Dir;
    Support::TJournalTail JournalFile{Dir.File("journal.log")};
    THooks Hooks{JournalFile.Path(), true};
    TProbe Panel;
    std::size_t CallsSeen = 0;
};

// The valve sequencing table, one state and event per row, each on a fresh object.
TEST_F(ControlCycle, ValveSequencingFollowsTheStateTableRowByRow)
{
    constexpr int32_t None = TStorageControl::NoValve;
    constexpr long long Unchanged = -1000000;
    struct TRow {
        const char* Name;
        int32_t Opening;          // OpeningValve before the cycle
        long long DeadlineMs;     // the deadline in force, from now; negative: passed
        bool Fault;               // ValveFault of the valve being opened
        std::vector<int> Wanted;
        std::vector<int> Open;
        std::vector<TBytes> Writes;
        std::vector<TLogLine> Log;
        int32_t OpeningAfter;
        long long DeadlineAfterMs;  // Unchanged: left as it was
        bool FaultAfter;
    };
    const TRow Rows[] = {
        {"none, passed, a wanted valve missing: it is chosen with its 13 s limit", None, -1, false, {12}, {},
         {ValveMaskWrite({12})}, {}, 12, 13000, false},
        {"the mask keeps the open wanted valves, drops the unwanted and adds the chosen", None, -1, false, {12, 5},
         {5, 7}, {ValveMaskWrite({5, 12})}, {}, 12, 13000, false},
        {"none, passed, nothing missing, masks differ: the reduced mask and a 10 s pause", None, -1, false, {12},
         {12, 7}, {ValveMaskWrite({12})}, {}, None, 10000, false},
        {"none, passed, nothing missing, masks equal: nothing is sent", None, -1, false, {12}, {12}, {}, {}, None,
         Unchanged, false},
        {"none, not passed: nothing is chosen", None, 500, false, {12}, {}, {}, {}, None, 500, false},
        {"none, far ahead: the deadline is capped at 13 s", None, 3600000, false, {12}, {}, {}, {}, None, 13000,
         false},
        {"opening, reported open: a 1 s pause", 12, 5000, false, {12}, {12}, {}, {}, None, 1000, false},
        {"opening, reported open after a failure: the recovery is reported", 12, 5000, true, {12}, {12}, {},
         {{1, "Открылся клапан №12"}}, None, 1000, false},
        {"opening, reported open after its limit: the pause still comes first", 12, -1, true, {12}, {12}, {},
         {{1, "Открылся клапан №12"}}, None, 1000, false},
        {"opening, 13 s passed: reported and sent again", 12, -1, false, {12}, {}, {ValveMaskWrite({12})},
         {{3, "Не открывается клапан №12"}}, 12, 13000, true},
        {"opening, 13 s passed again: sent again without a second report", 12, -1, true, {12}, {},
         {ValveMaskWrite({12})}, {}, 12, 13000, true},
        {"opening, 13 s passed: the choice may go to a valve before it", 12, -1, false, {12, 5}, {},
         {ValveMaskWrite({5})}, {{3, "Не открывается клапан №12"}}, 5, 13000, true},
        {"opening, 13 s passed, no longer wanted and nothing missing: none", 12, -1, false, {5}, {5}, {}, {}, None,
         Unchanged, false},
        {"opening, within its limit: waits", 12, 4000, false, {12}, {}, {}, {}, 12, 4000, false},
        {"opening, far ahead: the deadline is capped at 13 s", 12, 3600000, false, {12}, {}, {}, {}, 12, 13000,
         false},
    };
    for (const TRow& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        TCycleRig Fresh{Host, Writer};
        Fresh.Storage.OpeningValve = Row.Opening;
        if (Row.Opening != None)
            Fresh.Storage.ValveFault[static_cast<std::size_t>(Row.Opening)] = Row.Fault;
        Fresh.DeadlineInForce() = Clock::Now() + std::chrono::milliseconds(Row.DeadlineMs);
        const int32_t FaultValve = Row.Opening != None ? Row.Opening : 12;
        Fresh.Want(Row.Wanted);
        Fresh.Report(Row.Open);
        TakeWrites();
        TakeHostLog();

        Fresh.Cycle();
        EXPECT_EQ(TakeWrites(), Row.Writes);
        EXPECT_EQ(TakeHostLog(), Row.Log);
        EXPECT_EQ(Fresh.Storage.OpeningValve, Row.OpeningAfter);
        if (Row.DeadlineAfterMs != Unchanged) {
            EXPECT_EQ(MsUntil(Fresh.DeadlineInForce()), Row.DeadlineAfterMs);
        }
        EXPECT_EQ(Fresh.Storage.ValveFault[static_cast<std::size_t>(FaultValve)], Row.FaultAfter);
    }
}

TEST_F(ControlCycle, AValveThatDoesNotOpenIsReportedOnceAndSentAgainUntilItOpens)
{
    Panel.Want({12});
    Panel.Report({});
    Panel.Cycle();
    EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({12})));

    Advance(13s);
    Panel.Cycle();
    EXPECT_THAT(TakeWrites(), IsEmpty()) << "the limit is not over at exactly 13 s";
    EXPECT_THAT(TakeHostLog(), IsEmpty());

    Advance(1ms);
    Panel.Cycle();
    EXPECT_THAT(TakeHostLog(), ElementsAre(Pair(3, "Не открывается клапан №12")));
    EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({12})));

    Advance(6s);
    Panel.Cycle();
    EXPECT_THAT(TakeWrites(), IsEmpty()) << "the re-sent valve has a fresh 13 s";
    Advance(7s + 1ms);
    Panel.Cycle();
    EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({12})));
    EXPECT_THAT(TakeHostLog(), IsEmpty()) << "the failure is reported once";

    Advance(2s);
    Panel.Report({12});
    Panel.Cycle();
    EXPECT_THAT(TakeHostLog(), ElementsAre(Pair(1, "Открылся клапан №12")));
    EXPECT_THAT(TakeWrites(), IsEmpty());
    EXPECT_EQ(Panel.Storage.OpeningValve, TStorageControl::NoValve);
    Panel.Cycle();
    EXPECT_THAT(TakeHostLog(), IsEmpty());
}

TEST_F(ControlCycle, AValveOpenedInTimeGivesNoMessageAndTheNextChoiceWaitsOneSecond)
{
    Panel.Want({12});
    Panel.Report({});
    Panel.Cycle();
    EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({12})));

    Advance(13s);
    Panel.Report({12});
    Panel.Cycle();
    EXPECT_EQ(Panel.Storage.OpeningValve, TStorageControl::NoValve);

    Panel.Want({12, 7});
    Panel.Cycle();
    Advance(1s);
    Panel.Cycle();
    EXPECT_THAT(TakeWrites(), IsEmpty()) << "valve 7 waits for the settle pause";

    Advance(1ms);
    Panel.Cycle();
    EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({12, 7})));
    EXPECT_EQ(Panel.Storage.OpeningValve, 7);
    EXPECT_THAT(TakeHostLog(), IsEmpty());
}

// An idle unit is stopped on every cycle, which takes its valves out of the wanted mask;
// a tank or post that needs them puts them back. Nothing changed, so nothing is written.
TEST_F(ControlCycle, AnUnchangedInstallationWritesNoJournalLinePerCycle)
{
    Panel.Storage.AggregateClapan[1] = {5, 0};  // unit 2, idle, shares valve 5 with post 2
    Panel.Want({5});
    Panel.Report({5});
    Panel.Cycle();
    EXPECT_THAT(TakeJournal(), ElementsAre("Создана маска клапанов: 0000000000000010"));
    for (int I = 0; I < 5; ++I) {
        Advance(2s);
        Panel.Report({5});
        Panel.Cycle();
        EXPECT_THAT(TakeJournal(), IsEmpty()) << "cycle " << I;
        EXPECT_EQ(Panel.Storage.WantedValves, Valves({5}));
    }
    EXPECT_THAT(TakeWrites(), IsEmpty());
}

TEST_F(ControlCycle, AnUnwantedOpenValveIsJournalledAndSupervisedForTenSeconds)
{
    struct TCase {
        const char* Name;
        TDuration ClosedAfter;
        std::vector<TLogLine> Log;
    };
    const TCase Cases[] = {
        {"closed within the limit", 9s, {}},
        {"closed at exactly the limit", 10s, {}},
        {"closed late", 13s, {{3, "Не закрывается клапан №7"}, {1, "Закрылся клапан №7"}}},
    };
    const std::string Line = "Маска клапанов на щите: 0000000000000840.  Надо отключить клапан 7";
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TCycleRig Fresh{Host, Writer};
        TakeJournal();
        TakeHostLog();
        Fresh.Want({12});
        Fresh.Report({12, 7});
        TakeWrites();
        Fresh.Cycle();
        EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({12})));
        EXPECT_TRUE(Fresh.Storage.ClosePending[7]);

        const TMonoTime Start = Clock::Now();
        while (Clock::Now() - Start < Case.ClosedAfter) {
            Advance(500ms);
            Fresh.Cycle();
        }
        Fresh.Report({12});
        Fresh.Cycle();
        EXPECT_FALSE(Fresh.Storage.ClosePending[7]) << "valve 7 is no longer awaited";
        for (int I = 0; I < 4; ++I) {
            Advance(6s);
            Fresh.Cycle();
        }
        EXPECT_EQ(TakeHostLog(), Case.Log);

        std::vector<std::string> Journal = TakeJournal();
        EXPECT_EQ(std::count(Journal.begin(), Journal.end(), Line), 1);

        // Found open again, it is supervised afresh.
        Fresh.Report({12, 7});
        Fresh.Cycle();
        Journal = TakeJournal();
        EXPECT_EQ(std::count(Journal.begin(), Journal.end(), Line), 1);
    }
}

// Valves at both ends of the mask go through opening and closing supervision.
TEST_F(ControlCycle, ValvesOneAndSixtyFourAreHandledLikeAnyOther)
{
    for (int V : {64, 1}) {
        SCOPED_TRACE(V);
        TCycleRig Fresh{Host, Writer};
        TakeWrites();
        TakeHostLog();
        TakeJournal();
        Fresh.Want({V});
        Fresh.Report({});
        Fresh.Cycle();
        EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({V})));
        EXPECT_EQ(Fresh.Storage.OpeningValve, V);

        Advance(13s + 1ms);
        Fresh.Cycle();
        EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({V})));
        Fresh.Report({V});
        Fresh.Cycle();

        Advance(2s);
        Fresh.Want({});
        Fresh.Cycle();
        EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({})));
        const std::string OnPanel = V == 64 ? "8000000000000000" : "0000000000000001";
        EXPECT_THAT(TakeJournal(),
                    Contains("Маска клапанов на щите: " + OnPanel + ".  Надо отключить клапан " + std::to_string(V)));
        Advance(10s + 1ms);
        Fresh.Cycle();
        Fresh.Report({});
        Fresh.Cycle();
        const std::string N = std::to_string(V);
        EXPECT_THAT(TakeHostLog(), ElementsAre(Pair(3, "Не открывается клапан №" + N), Pair(1, "Открылся клапан №" + N),
                                               Pair(3, "Не закрывается клапан №" + N), Pair(1, "Закрылся клапан №" + N)));
    }
}

TEST_F(ControlCycle, AggregatesStartOnlyWhileNoValveIsBeingOpened)
{
    Panel.Want({5});
    Panel.Storage.CommandedAggregates = 0x01;
    Panel.Report({});
    Panel.Cycle();
    EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({5})));

    Advance(3s);
    Panel.Cycle();
    Advance(10s + 1ms);
    Panel.Cycle();
    EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({5}))) << "the valve is sent again, the aggregate waits";

    Advance(2s);
    Panel.Report({5});
    Panel.Cycle();
    EXPECT_THAT(TakeWrites(), IsEmpty()) << "the settle pause comes first";
    EXPECT_EQ(Panel.Storage.CommandedAggregates, 0x01);

    Advance(1s + 1ms);
    Panel.Cycle();
    EXPECT_THAT(TakeWrites(), ElementsAre(AggregateMaskWrite(0x01)));

    // Until the panel reports it running, each choice asks again.
    Panel.Cycle();
    EXPECT_THAT(TakeWrites(), ElementsAre(AggregateMaskWrite(0x01)));
    Panel.Report({5}, 0x01);
    Panel.Cycle();
    EXPECT_THAT(TakeWrites(), IsEmpty());
}

TEST_F(ControlCycle, ARunningAggregateNoLongerCommandedStopsAtTheNextChoiceWhileAValveOpens)
{
    // Unit 1 serves dispensing post 2 (valve 5); unit 2 serves receiving post 0.
    Panel.Want({5});
    Panel.Storage.AggregateRequests[1].store(0x10000);
    Panel.Storage.CommandedAggregates = 0x03;
    Panel.Report({}, 0x03);
    Panel.Cycle();
    EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({5})));

    Advance(13s + 1ms);
    Panel.Storage.AggregateRequests[1].store(0);
    Panel.Cycle();
    EXPECT_EQ(Panel.Storage.CommandedAggregates, 0x01);
    const std::vector<TBytes> Writes = TakeWrites();
    EXPECT_THAT(Writes, Contains(ValveMaskWrite({5})));
    EXPECT_THAT(Writes, Contains(AggregateMaskWrite(0x01)));
    EXPECT_THAT(Writes, Each(AnyOf(ValveMaskWrite({5}), AggregateMaskWrite(0x01))));
}

TEST_F(ControlCycle, CheckAlarmCloseClearsEveryRequestOnlyForAnActiveEntry)
{
    struct TCase {
        const char* Name;
        std::size_t Entry;
        uint8_t Signal;
        int Active;
        bool Cleared;
    };
    const TCase Cases[] = {
        {"an active signal in the first entry", 0, 150, 150, true},
        {"an active signal in the last entry", 10, 77, 77, true},
        {"another signal active", 0, 150, 151, false},
        {"an empty entry does not mean signal 0", 0, 0, 0, false},
        {"an entry past the signal table is never active", 3, 201, 200, false},
        {"the largest entry", 3, 255, 200, false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TCycleRig Fresh{Host, Writer};
        TakeHostLog();
        Fresh.Storage.AlarmClose[Case.Entry] = Case.Signal;
        Fresh.Signals.Set(Case.Active, true);
        const std::array<uint32_t, 4> Before = {0x1, 0x20000, 0x8001, 0xFFFFFFFF};
        for (std::size_t I = 0; I < 4; ++I)
            Fresh.Storage.AggregateRequests[I].store(Before[I]);
        Fresh.Storage.CheckAlarmClose();
        for (std::size_t I = 0; I < 4; ++I)
            EXPECT_EQ(Fresh.Storage.AggregateRequests[I].load(), Case.Cleared ? 0u : Before[I]) << "word " << I;
        EXPECT_THAT(TakeHostLog(), IsEmpty());
    }
}

TEST_F(ControlCycle, AnAlarmCloseSignalDropsEveryRequestOnEveryCycle)
{
    Panel.Storage.AlarmClose[10] = AlarmSignal;
    Panel.Want({12, 5});
    Panel.Storage.AggregateRequests[1].store(0x10000);
    Panel.Storage.CommandedAggregates = 0x03;
    Panel.Report({12, 5}, 0x03);
    Panel.Cycle();
    EXPECT_THAT(TakeWrites(), IsEmpty()) << "everything wanted is open and running";

    Panel.Report({12, 5}, 0x03, true);
    Panel.Cycle();
    for (const auto& Word : Panel.Storage.AggregateRequests)
        EXPECT_EQ(Word.load(), 0u);
    EXPECT_EQ(Panel.Storage.WantedValves, 0u);
    EXPECT_EQ(Panel.Storage.CommandedAggregates, 0);
    const std::vector<TBytes> Writes = TakeWrites();
    EXPECT_THAT(Writes, Contains(ValveMaskWrite({})));
    EXPECT_THAT(Writes, Contains(AggregateMaskWrite(0)));
    EXPECT_THAT(Writes, Each(AnyOf(ValveMaskWrite({}), AggregateMaskWrite(0))));

    // A request made while the alarm lasts does not survive the next cycle.
    Panel.Report({}, 0, true);
    EXPECT_TRUE(Panel.Storage.SwitchAggregateOn(1, 0, 1));
    Panel.Cycle();
    EXPECT_EQ(Panel.Storage.AggregateRequests[0].load(), 0u);
    EXPECT_EQ(Panel.Storage.WantedValves, 0u);

    Panel.Report({});
    EXPECT_TRUE(Panel.Storage.SwitchAggregateOn(1, 0, 1));
    Advance(10s + 1ms);
    Panel.Cycle();
    EXPECT_EQ(Panel.Storage.AggregateRequests[0].load(), 1u);
    EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({12})));
    EXPECT_THAT(TakeHostLog(), IsEmpty());
}

// A failing tank query ends the cycle before anything is sent; the next one starts afresh.
// The limits' queries are absorbed per tank and the cycle goes on.
TEST_F(ControlCycle, AFailingHostQueryEndsOnlyThatCycle)
{
    const std::pair<int32_t, bool> Cases[] = {{79, true}, {90, true}, {76, false}, {99, false}};
    for (const auto& [Id, Ends] : Cases) {
        SCOPED_TRACE(Id);
        TCycleRig Fresh{Host, Writer};
        Fresh.Want({12});
        Fresh.Report({});
        TakeWrites();
        Host.FailOnce = Id;
        if (Ends) {
            EXPECT_ANY_THROW(Fresh.Storage.RunCycle());
            EXPECT_THAT(TakeWrites(), IsEmpty());
            EXPECT_EQ(Fresh.Storage.OpeningValve, TStorageControl::NoValve);
            Fresh.Cycle();
        } else {
            Fresh.Cycle();
        }
        EXPECT_EQ(Host.FailOnce, 0) << "the failing query was asked";
        EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({12})));
        EXPECT_EQ(Fresh.Storage.OpeningValve, 12);
    }
    TakeHostLog();
}

// Stops reach the panel on the cycle they happen, whatever deadline is in force.
TEST_F(ControlCycle, AStoppedAggregateIsWithdrawnAtOnce)
{
    struct TCase {
        const char* Name;
        std::vector<int> Wanted;
        std::vector<int> Open;
    };
    // Both first cycles send valve 5's mask: to open it, or with valve 7 dropped.
    const TCase Cases[] = {
        {"while a valve is being opened", {5}, {}},
        {"in the pause after a reduced mask", {5}, {5, 7}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TCycleRig Fresh{Host, Writer};
        Fresh.Want(Case.Wanted);
        Fresh.Storage.AggregateRequests[1].store(0x10000);
        Fresh.Storage.CommandedAggregates = 0x03;
        Fresh.Report(Case.Open, 0x03);
        TakeWrites();
        Fresh.Cycle();
        EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({5})));

        Advance(2s);
        Fresh.Storage.AggregateRequests[1].store(0);
        Fresh.Cycle();
        EXPECT_THAT(TakeWrites(), ElementsAre(AggregateMaskWrite(0x01)));
    }
}

// A unit told to start that does not report running yet is stopped as soon as nobody
// wants it: the panel would otherwise start it later. Another unit on its way stays told.
TEST_F(ControlCycle, AStopReachesAUnitToldToStartBeforeItReportsRunning)
{
    struct TCase {
        const char* Name;
        uint8_t Started;
        uint8_t Reduced;
    };
    const TCase Cases[] = {
        {"the only unit", 0x01, 0x00},
        {"beside another unit on its way", 0x05, 0x04},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TCycleRig Fresh{Host, Writer};
        Fresh.Storage.AggregateRequests[0].store(0x10000);
        Fresh.Storage.AggregateRequests[2].store(0x10000);
        Fresh.Storage.CommandedAggregates = Case.Started;
        Fresh.Report({}, 0);
        TakeWrites();
        Fresh.Cycle();
        EXPECT_THAT(TakeWrites(), ElementsAre(AggregateMaskWrite(Case.Started)));

        Advance(100ms);
        Fresh.Storage.AggregateRequests[0].store(0);
        Fresh.Report({}, 0);
        Fresh.Cycle();
        EXPECT_THAT(TakeWrites(), ElementsAre(AggregateMaskWrite(Case.Reduced)));
        Advance(100ms);
        Fresh.Report({}, 0);
        Fresh.Cycle();
        // The stop once; a unit still on its way is told again at every choice, as always.
        const std::vector<TBytes> Again =
            Case.Reduced == 0 ? std::vector<TBytes>{} : std::vector<TBytes>{AggregateMaskWrite(Case.Reduced)};
        EXPECT_EQ(TakeWrites(), Again);
    }
}

TEST_F(ControlCycle, AnOpeningValveThatIsNoLongerWantedIsReleased)
{
    Panel.Want({12});
    Panel.Report({});
    Panel.Cycle();
    EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({12})));

    Advance(3s);
    Panel.Want({});
    Panel.Report({12});
    Panel.Cycle();
    EXPECT_EQ(Panel.Storage.OpeningValve, TStorageControl::NoValve);
    EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({})));

    Advance(2s);
    Panel.Report({});
    Panel.Cycle();
    Advance(20s);
    Panel.Cycle();
    EXPECT_THAT(TakeHostLog(), IsEmpty());
}

TEST_F(ControlCycle, AValveSentButNeverReportedOpenIsWithdrawnWhenNoLongerWanted)
{
    Panel.Want({12});
    Panel.Report({});
    Panel.Cycle();
    EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({12})));

    Advance(13s + 1ms);
    Panel.Want({});
    Panel.Cycle();
    EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({})));
    EXPECT_EQ(Panel.Storage.OpeningValve, TStorageControl::NoValve);

    Advance(11s);
    Panel.Cycle();
    EXPECT_THAT(TakeWrites(), IsEmpty()) << "withdrawn once";
    EXPECT_THAT(TakeHostLog(), IsEmpty());
}

// A valve that stops being wanted during the pause after a reduced mask is told to close
// only when the pause ends; its closing time counts from then, so a valve still
// travelling is not reported as not closing.
TEST_F(ControlCycle, TheClosingTimeOfAValveStartsWhenItIsToldToClose)
{
    DropValveFiveInsideThePause(9s);

    Advance(1s + 1ms);
    Panel.Cycle();  // the pause is over: valve 5 is told to close
    EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({12})));

    Advance(9s);  // 19 s after valve 5 was found unwanted, 9 s after it was told to close
    Panel.Cycle();
    EXPECT_THAT(TakeHostLog(), IsEmpty());
    Advance(1s + 1ms);
    Panel.Cycle();
    EXPECT_THAT(TakeHostLog(), ElementsAre(TLogLine{3, "Не закрывается клапан №5"}));
}

// Wanted again before the pause ended, the valve was never told to close: it stays open
// as wanted and nothing is reported.
TEST_F(ControlCycle, AValveWantedAgainBeforeItWasToldToCloseIsNotReported)
{
    DropValveFiveInsideThePause(1s);
    Advance(1s);
    Panel.Want({12, 5});
    Panel.Cycle();
    for (int I = 0; I < 3; ++I) {
        Advance(10s);
        Panel.Cycle();
    }
    EXPECT_THAT(TakeHostLog(), IsEmpty());
    EXPECT_THAT(TakeWrites(), IsEmpty()) << "open and wanted: nothing to send";
}

// A slow poll may let the pause and the valve's own closing time pass between two
// cycles; the valve has not been told to close yet, so it is told now, not reported.
TEST_F(ControlCycle, ALongPollDuringThePauseDoesNotReportAValveNeverToldToClose)
{
    DropValveFiveInsideThePause(1s);

    Advance(12s);  // one long poll: past the pause and past 10 s since valve 5 was found
    Panel.Cycle();
    EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({12})));
    EXPECT_THAT(TakeHostLog(), IsEmpty());

    Advance(10s + 1ms);
    Panel.Cycle();
    EXPECT_THAT(TakeHostLog(), ElementsAre(TLogLine{3, "Не закрывается клапан №5"}));
}

TEST_F(ControlCycleObject, DecodeSignalsTakesTheRunningAggregatesAndJournalsAChange)
{
    struct TStep {
        uint8_t Running;
        std::vector<std::string> Journal;
    };
    const TStep Steps[] = {
        {0x00, {}},
        {0x01, {"Принята маска агрегатов: 01"}},
        {0x01, {}},
        {0x81, {"Принята маска агрегатов: 81"}},
        {0x00, {"Принята маска агрегатов: 00"}},
    };
    for (const TStep& Step : Steps) {
        SCOPED_TRACE(static_cast<int>(Step.Running));
        Panel.Report({3, 64}, Step.Running);
        EXPECT_EQ(Panel.Storage().ReceivedAggregates, Step.Running);
        EXPECT_EQ(Panel.PanelValveMask.load(), Valves({3, 64})) << "the inherited decoding still runs";
        EXPECT_EQ(TakeJournal(), Step.Journal);
    }
}

TEST_F(ControlCycleObject, TheFirstQueuedModeDecidesTheCycle)
{
    // B: the mode-7 block is written and no storage control runs; S: the storage control
    // runs; '-': neither.
    struct TCase {
        std::vector<std::string> Queue;
        std::string Cycles;
        std::vector<std::string> QueueAfter;
    };
    const TCase Cases[] = {
        {{}, "SS", {}},
        {{"1"}, "SS", {"1"}},
        {{"1###4"}, "S", {"1###4"}},
        {{"7###5"}, "BBB", {"7###5"}},
        {{"7"}, "B", {"7"}},
        {{"7", "1"}, "BSS", {"1"}},
        {{"3"}, "--", {"3"}},
        {{"3", "7###2", "1###4"}, "-BS", {"1###4"}},
        {{"257"}, "S", {"257"}},
    };
    const std::array<uint8_t, 9> Block = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    TBytes BlockWrite{7};
    BlockWrite.insert(BlockWrite.end(), Block.begin(), Block.end());
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Queue.empty() ? "(empty)" : Case.Queue.front() + " of " + std::to_string(Case.Queue.size()));
        bool Freed = false;  // outlives the object that frees the entry at the end
        TProbe Fresh;
        Fresh.Queue(Case.Queue, Case.Queue.empty() ? nullptr : new TFreedFlag(Freed));
        {
            std::lock_guard<std::mutex> Guard(Fresh.CommandLock);
            Fresh.ManualBlock = Block;
        }
        Fresh.Want({12});
        Fresh.Report({});
        TakeWrites();
        for (std::size_t I = 0; I < Case.Cycles.size(); ++I) {
            SCOPED_TRACE("cycle " + std::to_string(I + 1));
            ObjectHost.Ids.clear();
            Fresh.Cycle();
            const std::vector<TBytes> Writes = TakeWrites();
            switch (Case.Cycles[I]) {
            case 'B':
                EXPECT_THAT(Writes, ElementsAre(BlockWrite));
                EXPECT_THAT(ObjectHost.Ids, IsEmpty());
                break;
            case 'S':
                EXPECT_THAT(Writes, Each(::testing::Ne(BlockWrite)));
                EXPECT_THAT(ObjectHost.Ids, ::testing::Not(IsEmpty()));
                break;
            default:
                EXPECT_THAT(Writes, IsEmpty());
                EXPECT_THAT(ObjectHost.Ids, IsEmpty());
            }
        }
        EXPECT_EQ(Fresh.Queued(), Case.QueueAfter);
        EXPECT_EQ(Freed, Case.Queue.size() > 1) << "a removed entry frees its object";
    }
}

TEST_F(ControlCycleObject, AModeCommandThatIsNotANumberEndsTheCycle)
{
    const std::vector<std::string> Queues[] = {{"abc"}, {""}, {"###5"}, {"1x"}, {"x###1", "1"}};
    for (const std::vector<std::string>& Queue : Queues) {
        SCOPED_TRACE(Queue.front());
        TProbe Fresh;
        Fresh.Queue(Queue);
        Fresh.Want({12});
        TakeWrites();
        ObjectHost.Ids.clear();
        EXPECT_THROW(Fresh.RunControlCycle(), std::exception);
        EXPECT_THAT(TakeWrites(), IsEmpty());
        EXPECT_THAT(ObjectHost.Ids, IsEmpty());
        EXPECT_EQ(Fresh.Queued(), Queue);
    }
}

TEST_F(ControlCycleObject, BeforeSetHostQueryTheStorageControlIsSkipped)
{
    TProbe Early(false);
    Early.Want({12});
    Early.Report({});
    Early.Cycle();
    EXPECT_THAT(TakeWrites(), IsEmpty());
    EXPECT_THAT(ObjectHost.Ids, IsEmpty());
    EXPECT_EQ(Early.Storage().OpeningValve, TStorageControl::NoValve);

    // The manual block needs no host.
    Early.Queue({"7###5"});
    Early.Cycle();
    EXPECT_THAT(TakeWrites(), ElementsAre(TBytes{7, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    Early.Queue({});
    Early.SetHostQuery(&AnswerHost);
    Early.Cycle();
    EXPECT_THAT(TakeWrites(), ElementsAre(ValveMaskWrite({12})));
}

} // namespace
} // namespace Korvane
