// Faults injected through the public boundary, one position at a time: the driver fails
// at every operation of a run in turn or answers with odd versions and random blocks, the
// host's query throws or answers in the wrong shape for every id in turn, the journal and
// the configuration files are not what they should be, and the object is destroyed while
// its poll thread is inside each driver operation; the host's application server refuses,
// stalls, hangs up or answers wrongly. Afterwards the object has reported each outage as
// exactly one lost and one restored link, and nothing where the fault reads as a valid
// value or stays off the poll thread, polls again, and is destroyed in a bounded time.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <vector>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "korvane/HostQueryIds.h"
#include "korvane/ShieldObject.h"
#include "korvane/Application.h"
#include "korvane/Clock.h"
#include "korvane/Controls.h"
#include "platform/Codepage.h"
#include "support/ObjectPtr.h"
#include "support/PluginHost.h"
#include "support/Sandbox.h"
#include "support/ScriptedDriverLibrary.h"
#include "support/TempDir.h"
#include "support/TestAppServer.h"

namespace Korvane::Test {
namespace {

using namespace std::chrono_literals;

std::atomic<int32_t> ThrowingId{-1};

// Answers of the wrong shape: the host hands back what its own table happens to hold.
// Some read as a valid value all the same: as a 32-bit integer (Integer) or as a real.
using TWrongShape = Variant (*)();
const struct {
    const char* Name;
    TWrongShape Make;
    std::optional<int64_t> Integer;
    bool Real;
} WrongShapes[] = {
    {"null", [] { return Variant(); }, std::nullopt, false},
    {"a string that is no number", [] { return Variant("много"); }, std::nullopt, false},
    {"a Boolean", [] { return Variant(true); }, 1, true},
    {"an empty array", [] { return Variant::Array({}); }, std::nullopt, false},
    {"an array too short", [] { return Variant::Array({Variant(0), Variant(0), Variant::Array({})}); }, std::nullopt, false},
    {"an array of strings", [] { return Variant::Array({Variant("a"), Variant("b"), Variant("c"), Variant("d")}); },
     std::nullopt, false},
    {"a huge integer", [] { return Variant(int64_t{1} << 40); }, std::nullopt, true},
    {"the largest 32-bit integer", [] { return Variant(int64_t{2147483647}); }, 2147483647, true},
    {"a negative integer", [] { return Variant(-5); }, -5, true},
    {"a huge real", [] { return Variant(1e300); }, std::nullopt, true},
    {"not a number", [] { return Variant(std::nan("")); }, std::nullopt, true},
};
std::atomic<int32_t> WrongId{-1};
std::atomic<int> WrongShape{0};
// Answers that threw or were of the wrong shape.
std::atomic<int> BadAnswers{0};

// The tanks the host names when its query function is set.
constexpr int64_t NamedTanks = 2;

// How a poll reads each id (HostQueryIds.h): the tank table is indexed; the count bounds
// the tanks a pass walks, which must all be named; a state and a level are numbers. The
// names are asked when the query function is set, never by a poll.
enum class TRead { Table, Count, Integer, Real, NotPolled };
const struct {
    int32_t Id;
    TRead Read;
} PolledIds[] = {
    {HostQueryId::TankTable, TRead::Table}, {HostQueryId::TankCount, TRead::Count},
    {HostQueryId::TankState, TRead::Integer}, {HostQueryId::TankName, TRead::NotPolled},
    {HostQueryId::TankLevel, TRead::Real},
};

TRead ReadOf(int32_t Id)
{
    for (const auto& Entry : PolledIds)
        if (Entry.Id == Id)
            return Entry.Read;
    throw std::invalid_argument("no such id in the table");
}

// When a fault of the host's answers to Id has been met by a poll.
std::function<bool()> Asked(int32_t Id)
{
    return [Id] { return ReadOf(Id) == TRead::NotPolled || BadAnswers.load() > 0; };
}

// Whether a pass fails while the host answers Id with shape Shape.
bool FailsAPass(int32_t Id, int Shape)
{
    const auto& Answer = WrongShapes[Shape];
    switch (ReadOf(Id)) {
    case TRead::Table:
        return true;
    case TRead::Count:
        return !Answer.Integer || *Answer.Integer > NamedTanks;
    case TRead::Integer:
        return !Answer.Integer;
    case TRead::Real:
        return !Answer.Real;
    case TRead::NotPolled:
        return false;
    }
    return true;
}

Variant QueryHost(int32_t Id, int32_t Index)
{
    if (Id == ThrowingId.load()) {
        ++BadAnswers;
        throw std::runtime_error("host query " + std::to_string(Id) + " fails");
    }
    if (Id == WrongId.load()) {
        ++BadAnswers;
        return WrongShapes[WrongShape.load()].Make();
    }
    switch (Id) {
    case HostQueryId::TankCount:
        return Variant(static_cast<int>(NamedTanks));
    case HostQueryId::TankTable: {
        Variant Row = Variant::Array({Variant(0), Variant(0), Variant(10.0), Variant(300.0)});
        return Variant::Array({Variant(0), Variant(0), Variant::Array({Row, Row}),
                               Variant::Array({Variant::Array({Variant("R1")}), Variant::Array({Variant("R2")})})});
    }
    case HostQueryId::TankLevel:
        return Variant(100.0 + Index);
    case HostQueryId::TankName:
        return Variant("R" + std::to_string(Index + 1));
    case HostQueryId::TankState:
        // The first tank is offered for dispensing.
        return Variant(Index == 0 ? 1 : 0);
    default:
        return Variant(0);
    }
}

// The host log's lines (UTF-8) that begin with Start.
std::vector<std::string> LogLines(const std::string& Start)
{
    std::vector<std::string> Found;
    for (const THostLogLine& Line : THostLogRecord::Lines()) {
        std::string Text = Codepage::ToUtf8(Line.Bytes);
        if (Text.starts_with(Start))
            Found.push_back(std::move(Text));
    }
    return Found;
}

struct TLinkReports {
    int Lost = 0;
    int Restored = 0;
};

TLinkReports LinkReports()
{
    TLinkReports Reports;
    for (const THostLogLine& Line : THostLogRecord::Lines()) {
        const std::string Text = Codepage::ToUtf8(Line.Bytes);
        Reports.Lost += Text.starts_with("Нарушена связь с щитом") ? 1 : 0;
        Reports.Restored += Text.starts_with("Восстановлена связь с щитом") ? 1 : 0;
    }
    return Reports;
}

class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application().BindMainThread();
        ScriptedDriver().Reset();
        TPluginLibrary::Instance();
        Cwd.emplace(WorkDir.Path());
        Clock::Install(&FastClock);
        THostLogRecord::Clear();
        ThrowingId = -1;
        WrongId = -1;
        BadAnswers = 0;
    }
    void TearDown() override
    {
        ThrowingId = -1;
        WrongId = -1;
        Clock::Install(nullptr);
        Cwd.reset();
    }

    // Serves the UI loop until Done holds, a read at a time; false when it does not within
    // a generous real time, which bounds a failure and times nothing.
    bool PumpUntil(const std::function<bool()>& Done, std::chrono::milliseconds Patience = 60s)
    {
        const auto Until = std::chrono::steady_clock::now() + Patience;
        while (std::chrono::steady_clock::now() < Until) {
            Application().ProcessMessages();
            if (Done())
                return true;
            WhileWaiting();
            ScriptedDriver().WaitForReads(ScriptedDriver().ReadCount() + 1, 5ms);
        }
        return false;
    }
    // What a fixture does to its clock on every round of a wait.
    virtual void WhileWaiting() {}

    // Runs an object until Reads blocks have been read in all.
    bool RunUntilReads(TShieldObject& Object, int Reads)
    {
        (void)Object;
        return PumpUntil([Reads] { return ScriptedDriver().ReadCount() >= Reads; });
    }

    // Keeps a fault in force until it has shown: the lost link reported where it fails a
    // pass, else the panel read on in passes that met it (Met says when it has been met).
    bool RideOut(bool Outage, const std::function<bool()>& Met)
    {
        if (Outage)
            return PumpUntil([] { return LinkReports().Lost >= 1; });
        if (!PumpUntil(Met))
            return false;
        const int From = ScriptedDriver().ReadCount();
        return PumpUntil([From] { return ScriptedDriver().ReadCount() >= From + 3; });
    }
    bool RideOut(bool Outage)
    {
        return RideOut(Outage, [] { return true; });
    }

    // Once the fault is gone: the link restored where it was lost, and passes again.
    bool Recovers(TShieldObject& Object)
    {
        if (!PumpUntil([] { return LinkReports().Restored >= LinkReports().Lost; }))
            return false;
        return RunUntilReads(Object, ScriptedDriver().ReadCount() + 10);
    }

    static void ExpectOutages(int Count)
    {
        const TLinkReports Reports = LinkReports();
        EXPECT_EQ(Reports.Lost, Count) << "lost links reported";
        EXPECT_EQ(Reports.Restored, Count) << "restored links reported";
    }

    // Destroys the object and tells whether that returned within a bound that only a hang passes.
    static bool DestroyInTime(TObjectPtr& Object)
    {
        const auto Start = std::chrono::steady_clock::now();
        Object.reset();
        return std::chrono::steady_clock::now() - Start < 30s;
    }

    TObjectPtr StartObject()
    {
        TObjectPtr Object(TPluginLibrary::Instance().Create(1));
        Object->SetHostQuery(&QueryHost);
        Object->Start();
        // "Рабочий" after the poll thread's own start modes, as an operator would choose it:
        // posted before them, it would give way to them.
        ScriptedDriver().WaitForReads(1, 20s);
        Object->PostModeCommand(0, 1, false, 0, nullptr);
        return Object;
    }

    // Pumps the UI loop until a driver call after From satisfies Match.
    bool WaitForCall(std::size_t From, const std::function<bool(const TDriverCall&)>& Match)
    {
        return PumpUntil([&] {
            const std::vector<TDriverCall> Calls = ScriptedDriver().CallsCopy();
            for (std::size_t I = From; I < Calls.size(); ++I)
                if (Match(Calls[I]))
                    return true;
            return false;
        });
    }

    // Tank 1's liquid valve 2 is wanted while dispensing post 1 asks for pump 1 (unit 3).
    void WriteScheme()
    {
        std::filesystem::create_directories(Root.File("Ini"));
        WriteBytes(Root.File("Ini/ShemaDevice.ini"), "[SiloClapan]\r\n0_0=1\r\n0_1=2\r\n"
                                                     "[MapNasosStateForSilo]\r\n2=1\r\n"
                                                     "[MapState]\r\n1_1_1=1\r\n"
                                                     "[ClapanPriority]\r\n0=2\r\n");
    }

    // A request the host makes now reaches the next cycle's valve mask, and its withdrawal
    // takes it out again. Needs WriteScheme.
    ::testing::AssertionResult RequestsReachTheMasks(TShieldObject& Object)
    {
        auto ValveWrite = [](bool Wanted) {
            return [Wanted](const TDriverCall& Call) {
                return Call.Operation == "WriteCommand" && Call.Bytes.size() >= 2 && Call.Bytes[0] == 17 &&
                       ((Call.Bytes[1] & 0x02) != 0) == Wanted;
            };
        };
        Object.SetPostUnit(0, 3);
        std::size_t Mark = ScriptedDriver().CallsCopy().size();
        if (!Object.SwitchAggregateOn(1, 0, 0))
            return ::testing::AssertionFailure() << "SwitchAggregateOn refused";
        if (!WaitForCall(Mark, ValveWrite(true)))
            return ::testing::AssertionFailure() << "the request did not reach the valve mask";
        Mark = ScriptedDriver().CallsCopy().size();
        Object.SwitchAggregateOff(1, 0, 0);
        if (!WaitForCall(Mark, ValveWrite(false)))
            return ::testing::AssertionFailure() << "the withdrawal did not reach the valve mask";
        return ::testing::AssertionSuccess();
    }

    TScaledClock FastClock{1000.0};
    TSandboxDir Root{ScriptedDriverPath()};
    TTempDir WorkDir;
    TEnvGuard ServerEnv{"KORVANE_APPSERVER", ""};
    std::optional<TCurrentDirGuard> Cwd;
};

// Every operation a pass makes is part of the link: each failure is one outage.
TEST_F(FaultInjection, TheDriverFailingAtAnyOneOperationIsOneOutage)
{
    // The first 40 operations cover the first passes: versions, reads and, once the mode
    // is in force, the valve mask that the standing request asks for.
    WriteScheme();
    for (int Position = 1; Position <= 40; ++Position) {
        SCOPED_TRACE("the driver's operation " + std::to_string(Position) + " fails");
        ScriptedDriver().Reset();
        THostLogRecord::Clear();
        {
            std::lock_guard<std::mutex> Guard(ScriptedDriver().Lock);
            ScriptedDriver().FailAt = Position;
        }
        TObjectPtr Object = StartObject();
        Object->SetPostUnit(0, 3);
        Object->SwitchAggregateOn(1, 0, 0);
        ASSERT_TRUE(RunUntilReads(*Object, 30)) << "the poll thread stopped reading";
        ASSERT_TRUE(Recovers(*Object)) << "the next passes do not work";
        ASSERT_TRUE(DestroyInTime(Object));
        ExpectOutages(1);
    }
}

TEST_F(FaultInjection, TheHostQueryThrowingForAnyIdThePollAsksIsOneOutage)
{
    for (const auto& Entry : PolledIds) {
        const bool Outage = Entry.Read != TRead::NotPolled;
        SCOPED_TRACE("the host's query " + std::to_string(Entry.Id) + " throws");
        ScriptedDriver().Reset();
        THostLogRecord::Clear();
        TObjectPtr Object = StartObject();
        ASSERT_TRUE(RunUntilReads(*Object, 5));
        BadAnswers = 0;
        ThrowingId = Entry.Id;
        ASSERT_TRUE(RideOut(Outage, Asked(Entry.Id))) << "the fault did not show";
        ThrowingId = -1;
        ASSERT_TRUE(Recovers(*Object)) << "no passes after the host mended";
        ASSERT_TRUE(DestroyInTime(Object));
        ExpectOutages(Outage ? 1 : 0);
    }
}

TEST_F(FaultInjection, ARequestReachesTheMasksWithoutAFault)
{
    // The yardstick of the checks below: a clean run passes it.
    WriteScheme();
    TObjectPtr Object = StartObject();
    ASSERT_TRUE(RunUntilReads(*Object, 5));
    EXPECT_TRUE(RequestsReachTheMasks(*Object));
    ASSERT_TRUE(DestroyInTime(Object));
    EXPECT_EQ(LinkReports().Lost, 0);
}

// A version whose first three characters are no number fails every pass while the driver
// gives it; any other is read, whatever follows.
TEST_F(FaultInjection, VersionStringsOfEveryShapeLeaveThePollAlone)
{
    const struct {
        std::string Version;
        bool Outage;
    } Cases[] = {
        {"", true},
        {"!!!", true},
        {"1.5!!!", false},
        {"!!!only a name", true},
        {"no marker at all", true},
        {"1.5!!!a!!!b", false},
        {std::string(100000, 'x'), true},
        {"1.5!!!" + std::string(100000, 'y'), false},
        {std::string("1.5\0!!!hidden", 13), false},
        {"\xC0\xFF\x80\x98!!!\xFF\xFE", true},
        {"\r\n!!!\r\n", true},
    };
    WriteScheme();
    for (const auto& Case : Cases) {
        const std::string& Version = Case.Version;
        SCOPED_TRACE("version of " + std::to_string(Version.size()) + " bytes: " + Version.substr(0, 40));
        ScriptedDriver().Reset();
        THostLogRecord::Clear();
        TObjectPtr Object = StartObject();
        ASSERT_TRUE(RunUntilReads(*Object, 5));
        {
            std::lock_guard<std::mutex> Guard(ScriptedDriver().Lock);
            ScriptedDriver().Version = Version;
        }
        ASSERT_TRUE(RideOut(Case.Outage)) << "the fault did not show";
        std::string Text = "unset";
        Object->GetVersionText(Text);
        EXPECT_LE(Text.size(), Version.size() * 3 + 40) << "the version text grew out of nothing";
        {
            std::lock_guard<std::mutex> Guard(ScriptedDriver().Lock);
            ScriptedDriver().Version = "1.5!!!mended";
        }
        ASSERT_TRUE(Recovers(*Object)) << "no passes after the driver mended";
        EXPECT_TRUE(RequestsReachTheMasks(*Object));
        ASSERT_TRUE(DestroyInTime(Object));
        ExpectOutages(Case.Outage ? 1 : 0);
    }
}

// Blocks of random bytes from a seed that the test sets for each run.
std::atomic<uint32_t> BlockSeed{0};

TStateBlock40 RandomBlock(int Read)
{
    std::mt19937 Random(BlockSeed.load() * 1000003u + static_cast<uint32_t>(Read));
    TStateBlock40 Block;
    for (uint8_t& Byte : Block)
        Byte = static_cast<uint8_t>(Random());
    return Block;
}

TEST_F(FaultInjection, RandomBlocksFromTheDriverAreDecodedAndShownWithoutHarm)
{
    TPanel Alarms(nullptr);
    Alarms.SetHeight(400);
    TRxLabel Label1(nullptr);
    TStaticText Label2(nullptr);
    for (uint32_t Seed : {1u, 2u, 3u, 20240601u}) {
        SCOPED_TRACE("block seed " + std::to_string(Seed));
        ScriptedDriver().Reset();
        THostLogRecord::Clear();
        BlockSeed = Seed;
        {
            std::lock_guard<std::mutex> Guard(ScriptedDriver().Lock);
            ScriptedDriver().Generate = &RandomBlock;
        }
        TObjectPtr Object(TPluginLibrary::Instance().Create(1));
        Object->SetHostQuery(&QueryHost);
        Object->SetAlarmPanel(&Alarms);
        Object->SetStateLabels(&Label1, &Label2);
        Object->Start();
        Object->PostModeCommand(0, 1, false, 0, nullptr);
        ASSERT_TRUE(RunUntilReads(*Object, 300)) << "the poll thread stopped reading";
        TManualState Table;
        Object->CopySignalTable(Table);
        (void)Object->GetReceiptCounter();
        ASSERT_TRUE(DestroyInTime(Object));
        EXPECT_EQ(LinkReports().Lost, 0);
        for (const THostLogLine& Line : THostLogRecord::Lines())
            EXPECT_FALSE(Codepage::ToUtf8(Line.Bytes).starts_with("Ошибка при визуализации")) << Codepage::ToUtf8(Line.Bytes);
    }
}

// One id per test, so that the cases of the ids run side by side and each stays well
// inside the run's time limit on a loaded machine.
class FaultInjectionWrongShape : public FaultInjection, public ::testing::WithParamInterface<int32_t> {};

// An answer that cannot be read as what its id stands for fails the passes while it lasts:
// one outage. One that reads as a valid value (a Boolean as 1, a negative state's low byte,
// a huge level) is taken as it reads, and the names are never asked by a poll: no outage.
TEST_P(FaultInjectionWrongShape, HostAnswersOfTheWrongShapeAreOneOutageExactlyWhereTheyCannotBeRead)
{
    const int32_t Id = GetParam();
    WriteScheme();
    for (int Shape = 0; Shape < static_cast<int>(std::size(WrongShapes)); ++Shape) {
        const bool Outage = FailsAPass(Id, Shape);
        SCOPED_TRACE("the host answers query " + std::to_string(Id) + " with " + WrongShapes[Shape].Name);
        ScriptedDriver().Reset();
        THostLogRecord::Clear();
        TObjectPtr Object = StartObject();
        ASSERT_TRUE(RunUntilReads(*Object, 5));
        BadAnswers = 0;
        WrongShape = Shape;
        WrongId = Id;
        // A request made while the host answers badly must survive the outage.
        Object->SetPostUnit(0, 3);
        Object->SwitchAggregateOn(1, 0, 0);
        ASSERT_TRUE(RideOut(Outage, Asked(Id))) << "the fault did not show";
        WrongId = -1;
        Object->SwitchAggregateOff(1, 0, 0);
        ASSERT_TRUE(Recovers(*Object)) << "no passes after the host mended";
        EXPECT_TRUE(RequestsReachTheMasks(*Object));
        ASSERT_TRUE(DestroyInTime(Object));
        ExpectOutages(Outage ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(AnyId, FaultInjectionWrongShape,
                         ::testing::Values(HostQueryId::TankTable, HostQueryId::TankCount, HostQueryId::TankState,
                                           HostQueryId::TankName, HostQueryId::TankLevel));

TEST_F(FaultInjection, TheJournalUnwritableLeavesThePanelWorking)
{
    struct TCase {
        const char* Name;
        std::function<void(const TSandboxDir&)> Spoil;
        bool DiskFull = false;  // no byte more can be appended to any file
    };
    const TCase Cases[] = {
        {"the journal is a directory",
         [](const TSandboxDir& Dir) { std::filesystem::create_directories(Dir.File("LogFiles/Korvane.log")); }},
        {"the journal's folder is a file",
         [](const TSandboxDir& Dir) {
             std::filesystem::remove_all(Dir.File("LogFiles"));
             WriteBytes(Dir.File("LogFiles"), "not a folder");
         }},
#ifndef _WIN32
        {"the disk is full",
         [](const TSandboxDir& Dir) {
             std::filesystem::create_directories(Dir.File("LogFiles"));
             WriteBytes(Dir.File("LogFiles/Korvane.log"), "+ 01.01.27 00:00:00 [] before\r\n");
         },
         true},
#endif
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        ScriptedDriver().Reset();
        THostLogRecord::Clear();
        Case.Spoil(Root);
        WriteScheme();
#ifndef _WIN32
        // A file-size limit makes every write past it fail as on a full disk (EFBIG, with
        // the signal that would end the process ignored).
        struct rlimit Saved {};
        void (*SavedSignal)(int) = SIG_DFL;
        if (Case.DiskFull) {
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Saved), 0);
            SavedSignal = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit Full = Saved;
            Full.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(Root.File("LogFiles/Korvane.log")));
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Full), 0);
        }
#endif
        TObjectPtr Object = StartObject();
        ASSERT_TRUE(RunUntilReads(*Object, 20));
        EXPECT_TRUE(RequestsReachTheMasks(*Object));
        ASSERT_TRUE(DestroyInTime(Object));
#ifndef _WIN32
        if (Case.DiskFull) {
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Saved), 0);
            std::signal(SIGXFSZ, SavedSignal);
            // Nothing was half written: the journal holds what it held.
            EXPECT_EQ(std::filesystem::file_size(Root.File("LogFiles/Korvane.log")), 31u);
        }
#endif
        EXPECT_EQ(LinkReports().Lost, 0);
        std::filesystem::remove_all(Root.File("LogFiles"));
    }
}

TEST_F(FaultInjection, UnreadableTruncatedOrHugeConfigurationFilesLeaveDefaults)
{
    const std::string Settings = "[Shield]\r\nShieldSilo0=1\r\nShieldTN0=3\r\nShieldSN=1\r\n";
    const std::string Scheme = "[SiloClapan]\r\n0_0=1\r\n0_1=2\r\n[MapNasosStateForSilo]\r\n2=1\r\n"
                               "[MapState]\r\n1_1_1=1\r\n[ClapanPriority]\r\n0=2\r\n";
    enum class TSpoil { Directory, Truncated, Huge, HugeAndSparse };
    const struct {
        const char* Name;
        TSpoil How;
    } Spoils[] = {
        {"a directory", TSpoil::Directory},
        {"cut in the middle of a line", TSpoil::Truncated},
        {"a sparse file above the read limit", TSpoil::HugeAndSparse},
        {"a sparse file above the read limit with a section at its end", TSpoil::Huge},
    };
    auto Spoil = [](const std::string& Path, const std::string& Good, TSpoil How) {
        std::filesystem::remove_all(Path);
        std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
        switch (How) {
        case TSpoil::Directory:
            std::filesystem::create_directories(Path);
            break;
        case TSpoil::Truncated:
            WriteBytes(Path, Good.substr(0, Good.size() / 2 + 3));
            break;
        case TSpoil::HugeAndSparse:
            WriteBytes(Path, Good);
            std::filesystem::resize_file(Path, (16u << 20) + 4096u);
            break;
        case TSpoil::Huge: {
            WriteBytes(Path, "");
            std::filesystem::resize_file(Path, (17u << 20));
            std::FILE* File = std::fopen(Path.c_str(), "ab");
            ASSERT_NE(File, nullptr);
            std::fputs(("\r\n" + Good).c_str(), File);
            std::fclose(File);
            break;
        }
        }
    };
    const struct {
        const char* Name;
        std::string Path;
        const std::string& Good;
    } Files[] = {
        {"the settings file", Root.File("cnf.INI"), Settings},
        {"the valve scheme", Root.File("Ini/ShemaDevice.ini"), Scheme},
    };
    for (const auto& File : Files) {
        for (const auto& How : Spoils) {
            SCOPED_TRACE(std::string(File.Name) + " is " + How.Name);
            ScriptedDriver().Reset();
            THostLogRecord::Clear();
            std::filesystem::remove_all(Root.File("Ini"));
            std::filesystem::remove_all(Root.File("cnf.INI"));
            WriteScheme();
            Spoil(File.Path, File.Good, How.How);
            TObjectPtr Object = StartObject();
            ASSERT_TRUE(RunUntilReads(*Object, 20));
            // The defaults hold: every post's unit is 1.
            if (File.Good == Settings && How.How != TSpoil::Truncated) {
                EXPECT_EQ(Object->GetPostUnit(0), 1);
            }
            try {
                Object->SaveSettings();
            } catch (const std::runtime_error&) {
                // A file that cannot be read is not overwritten; the host hears why.
            }
            // Without a scheme no valve is wanted, but requests are still taken.
            if (File.Good == Settings) {
                EXPECT_TRUE(RequestsReachTheMasks(*Object));
            } else {
                EXPECT_TRUE(Object->SwitchAggregateOn(1, 0, 0));
                EXPECT_TRUE(RunUntilReads(*Object, ScriptedDriver().ReadCount() + 10));
            }
            ASSERT_TRUE(DestroyInTime(Object));
            EXPECT_EQ(LinkReports().Lost, 0);
        }
    }
    std::filesystem::remove_all(Root.File("cnf.INI"));
}

TEST_F(FaultInjection, DestroyedWhileThePollThreadIsInsideEachDriverCall)
{
    // Operation N+1 holds the poll thread on the line while the host destroys the object.
    for (int Recorded = 0; Recorded <= 24; ++Recorded) {
        ScriptedDriver().Reset();
        THostLogRecord::Clear();
        {
            std::lock_guard<std::mutex> Guard(ScriptedDriver().Lock);
            ScriptedDriver().CallHold = 30ms;
        }
        TObjectPtr Object = StartObject();
        const auto Until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < Until &&
               (ScriptedDriver().CallsCopy().size() < static_cast<std::size_t>(Recorded) ||
                ScriptedDriver().Inside.load() == 0)) {
            Application().ProcessMessages();
            std::this_thread::sleep_for(1ms);
        }
        const std::vector<TDriverCall> Before = ScriptedDriver().CallsCopy();
        ASSERT_GE(Before.size(), static_cast<std::size_t>(Recorded));
        ASSERT_TRUE(DestroyInTime(Object));
        const std::vector<TDriverCall> After = ScriptedDriver().CallsCopy();
        ASSERT_GT(After.size(), Before.size());
        SCOPED_TRACE("destroyed inside " + After[Before.size()].Operation + ", call " + std::to_string(Before.size() + 1));
        EXPECT_EQ(After.back().Operation, "Shutdown");
        EXPECT_EQ(ScriptedDriver().Overlaps.load(), 0);
        EXPECT_EQ(LinkReports().Lost, 0);
    }
}

// The host's application server, told of a lost grounding at dispensing post 1, misbehaves
// in each way a peer on the network can. The call is made off the poll thread, so its
// failure is reported once and never loses the link, and once the server behaves the call
// after the retry pause goes through. The runtime clock is a manual one: the client's
// limit and the pause pass only when the test moves it, however loaded the machine.
class FaultInjectionAppServer : public FaultInjection {
protected:
    static constexpr auto ReplyLimit = 5s;   // the client's limit for the whole exchange
    static constexpr auto RetryPause = 10s;  // before a failing server is called again
    static constexpr uint8_t StartBit = 0x01;

    void SetUp() override
    {
        FaultInjection::SetUp();
        Clock::Install(&Manual);
        WriteScheme();
        // START at the dispensing posts and their УЗА-1 and УЗА-2 lost, in byte 2 of the block.
        WriteBytes(WorkDir.File("device.dll"),
                   "78;DispenseStart;2;0\r\n132;DispenseGrounding1;2;1\r\n133;DispenseGrounding2;2;2\r\n");
    }

    // Once the server is done with, the clock may run, so that valve deadlines pass.
    void WhileWaiting() override
    {
        if (Ticking)
            Manual.Advance(100ms);
    }

    static void Report(uint8_t Buttons)
    {
        std::lock_guard<std::mutex> Guard(ScriptedDriver().Lock);
        ScriptedDriver().Block[2] = Buttons;
    }

    static int CountLog(const std::string& Text)
    {
        int Count = 0;
        for (const std::string& Line : LogLines(Text))
            Count += Line == Text ? 1 : 0;
        return Count;
    }

    // Pump 1 serves dispensing post 1 alone and pump 2 post 2.
    static void AskForPumps(TShieldObject& Object)
    {
        Object.SetPostUnit(0, 3);
        Object.SetPostUnit(1, 4);
        ASSERT_TRUE(Object.SwitchAggregateOn(1, 0, 0));
        ASSERT_TRUE(Object.SwitchAggregateOn(2, 0, 0));
    }

    // START at the posts, then the grounding of dispensing post Post (1 or 2) lost: its pump
    // stops and the server is to be told. False when a step does not show in the host log.
    bool LoseGrounding(int Post)
    {
        const std::string Lost = "Отключена УЗА-" + std::to_string(Post) + " на посту ВЫДАЧИ";
        const int Started = CountLog(StartLine);
        Report(StartBit);
        if (!PumpUntil([&] { return CountLog(StartLine) > Started; }))
            return false;
        const int Before = CountLog(Lost);
        Report(static_cast<uint8_t>(StartBit << Post));
        const bool Told = PumpUntil([&] { return CountLog(Lost) > Before; });
        Report(0);
        return Told;
    }

    // One call while the server misbehaves, seen as the Reports-th failure reported. A call
    // that the server holds is ended by moving the clock past the client's limit.
    ::testing::AssertionResult FailsAndIsReported(TTestAppServer* Server, bool Stalls, int Post, std::size_t Reports)
    {
        if (!LoseGrounding(Post))
            return ::testing::AssertionFailure() << "the grounding was not reported lost";
        if (Stalls) {
            if (!Server->WaitFor([](const TTestAppServer::TRecord& R) { return R.Holding == 1; }, 60s))
                return ::testing::AssertionFailure() << "the call did not reach the server";
            // The call waits on a thread of its own: the panel is read on meanwhile.
            const int From = ScriptedDriver().ReadCount();
            if (!PumpUntil([From] { return ScriptedDriver().ReadCount() >= From + 10; }))
                return ::testing::AssertionFailure() << "the poll waits for the server";
            Manual.Advance(ReplyLimit + 1ms);
        }
        if (!PumpUntil([&] { return LogLines(ServerFailure).size() >= Reports; }))
            return ::testing::AssertionFailure() << "the failure was not reported";
        return ::testing::AssertionSuccess();
    }

    // One call for post 1 that the server takes, and whose client hangs up after the answer.
    ::testing::AssertionResult ServerTakes(TTestAppServer& Server, std::size_t Calls)
    {
        if (!LoseGrounding(1))
            return ::testing::AssertionFailure() << "the grounding was not reported lost";
        if (!Server.WaitFor([Calls](const TTestAppServer::TRecord& R) { return R.Requests.size() >= Calls && R.Holding == 0; },
                            60s))
            return ::testing::AssertionFailure() << "the server did not take the call";
        return ::testing::AssertionSuccess();
    }

    // The request line for dispensing post Post + 1.
    static std::string Request(int64_t Id, int Post)
    {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(Id) + R"(,"method":"CommandTrkEx3","params":[11,)" +
               std::to_string(Post) + R"(,1,10,0,0,null,[0,0,false]]})";
    }

    const std::string StartLine = "Нажат ПУСК на посту ВЫДАЧИ";
    const std::string GroundingLine = "Отключена УЗА-1 на посту ВЫДАЧИ";
    const std::string ServerFailure = "Ошибка вызова сервера приложений: ";
    TManualClock Manual;
    bool Ticking = false;
};

enum class TServerFault { Refuse, Stall, HangUpInside, Garbage, TooLong, OtherId, ErrorReply, TooMuchAfterTheReply };

// What the server answers to Request while the fault lasts.
TServerAnswer FaultyAnswer(TServerFault Fault, const std::string& Request)
{
    const int64_t Id = TTestAppServer::RequestId(Request);
    switch (Fault) {
    case TServerFault::Refuse:
    case TServerFault::Stall:
        return {};
    case TServerFault::HangUpInside:
        return {R"({"jsonrpc":"2.0","id":)", true};
    case TServerFault::Garbage:
        return {"HTTP/1.1 400 Bad Request\r\n\r\n"};
    case TServerFault::TooLong:
        return {std::string(1 << 20, 'x')};
    case TServerFault::OtherId:
        return {TTestAppServer::Result(Id + 1)};
    case TServerFault::ErrorReply:
        return {R"({"jsonrpc":"2.0","id":)" + std::to_string(Id) + R"(,"error":{"code":-32000,"message":"пост занят"}})" "\n"};
    case TServerFault::TooMuchAfterTheReply:
        return {TTestAppServer::Result(Id) + std::string(1 << 20, 'y') + "\n"};
    }
    return {};
}

TEST_F(FaultInjectionAppServer, EachFaultOfTheServerIsOneReportAndTheCallAfterThePauseGoesThrough)
{
    const struct {
        const char* Name;
        TServerFault Fault;
        const char* Reported;  // part of the report; null: the call succeeds
    } Cases[] = {
        {"refuses the connection", TServerFault::Refuse, "cannot connect to 127.0.0.1:"},
        {"accepts and never answers", TServerFault::Stall, "no reply within 5000 ms"},
        {"hangs up inside the reply", TServerFault::HangUpInside, "the connection was closed inside a line"},
        {"answers garbage", TServerFault::Garbage, "the reply is not JSON-RPC 2.0"},
        {"answers a line far too long", TServerFault::TooLong, "line longer than 65536 bytes"},
        {"answers with another id", TServerFault::OtherId, "the reply has id 2, the request had 1"},
        {"answers with an error", TServerFault::ErrorReply, "CommandTrkEx3 failed: пост занят (code -32000)"},
        {"answers well and then far too much", TServerFault::TooMuchAfterTheReply, nullptr},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::string("the server ") + Case.Name);
        ScriptedDriver().Reset();
        THostLogRecord::Clear();
        std::atomic<bool> Mended{false};
        const TTestAppServer::TAnswerFunc Answer = [&](const std::string& Line, std::size_t) {
            return Mended ? TServerAnswer{TTestAppServer::Result(TTestAppServer::RequestId(Line))}
                          : FaultyAnswer(Case.Fault, Line);
        };
        std::optional<TTestAppServer> Server(std::in_place, Answer, uint16_t{0});
        const uint16_t Port = Server->Port();
        const std::string Address = Server->Address();
        // Nobody listens on the port until the server comes back.
        if (Case.Fault == TServerFault::Refuse)
            Server.reset();
        // Read once, when the object is made.
        TEnvGuard Env("KORVANE_APPSERVER", Address);
        TObjectPtr Object = StartObject();
        ASSERT_TRUE(RunUntilReads(*Object, 5));
        ASSERT_NO_FATAL_FAILURE(AskForPumps(*Object));
        const bool Stalls = Case.Fault == TServerFault::Stall;
        const auto Mend = [&] {
            Mended = true;
            if (!Server)
                Server.emplace(Answer, Port);
            // Seen in the report, the failed call has ended: the pause runs from then.
            Manual.Advance(RetryPause + 1ms);
        };

        if (Case.Reported == nullptr) {
            ASSERT_TRUE(ServerTakes(*Server, 1));
        } else {
            ASSERT_TRUE(FailsAndIsReported(Server ? &*Server : nullptr, Stalls, 1, 1));
            const std::vector<std::string> Reports = LogLines(ServerFailure);
            ASSERT_EQ(Reports.size(), 1u);
            EXPECT_TRUE(Reports[0].starts_with(ServerFailure + "application server at " + Address + ": ")) << Reports[0];
            EXPECT_NE(Reports[0].find(Case.Reported), std::string::npos) << Reports[0];

            // Called again after the pause, the server answers.
            Mend();
            ASSERT_TRUE(ServerTakes(*Server, Server->Record().Requests.size() + 1));
            EXPECT_EQ(Server->Record().Requests.back(), Request(2, 0));

            // That call ended the outage, so the next failure (here post 2's) is a new one,
            // reported afresh.
            Mended = false;
            if (Case.Fault == TServerFault::Refuse)
                Server.reset();
            ASSERT_TRUE(FailsAndIsReported(Server ? &*Server : nullptr, Stalls, 2, 2));
            Mend();
            ASSERT_TRUE(ServerTakes(*Server, Server->Record().Requests.size() + 1));
            EXPECT_EQ(Server->Record().Requests.back(), Request(4, 0));
        }

        // The host's requests are as it left them.
        ASSERT_TRUE(Object->SwitchAggregateOff(1, 0, 0));
        ASSERT_TRUE(Object->SwitchAggregateOff(2, 0, 0));
        Ticking = true;
        EXPECT_TRUE(RequestsReachTheMasks(*Object));
        Ticking = false;
        ASSERT_TRUE(DestroyInTime(Object));
        EXPECT_EQ(LogLines(ServerFailure).size(), Case.Reported != nullptr ? 2u : 0u);
        ExpectOutages(0);
        EXPECT_EQ(Server->Record().Error, "");
    }
}

// Destroying the object while the server holds the call cancels it: nothing waits for the
// client's limit, which this clock never reaches, and the call is not reported.
TEST_F(FaultInjectionAppServer, DestroyedWhileTheServerHoldsTheCall)
{
    TTestAppServer Server([](const std::string&, std::size_t) { return TServerAnswer{}; }, 0);
    TEnvGuard Env("KORVANE_APPSERVER", Server.Address());
    TObjectPtr Object = StartObject();
    ASSERT_TRUE(RunUntilReads(*Object, 5));
    ASSERT_NO_FATAL_FAILURE(AskForPumps(*Object));
    ASSERT_TRUE(LoseGrounding(1));
    ASSERT_TRUE(Server.WaitFor([](const TTestAppServer::TRecord& R) { return R.Holding == 1; }, 60s));
    ASSERT_TRUE(DestroyInTime(Object));
    EXPECT_TRUE(Server.WaitFor([](const TTestAppServer::TRecord& R) { return R.HangUps == 1; }, 60s))
        << "the cancelled call closes its connection";
    EXPECT_TRUE(LogLines(ServerFailure).empty());
    ExpectOutages(0);
    EXPECT_EQ(Server.Record().Error, "");
}

} // namespace
} // namespace Korvane::Test
