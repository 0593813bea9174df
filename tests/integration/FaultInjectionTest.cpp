// Faults injected through the public boundary, one position at a time: the driver fails
// at every operation of a run in turn or answers with odd versions and random blocks, the
// host's query throws or answers in the wrong shape for every id in turn, the journal and
// the configuration files are not what they should be, and the object is destroyed while
// its poll thread is inside each driver operation. Afterwards the object has reported the
// outage as one lost and one restored link at most, polls again, and is destroyed in a
// bounded time.
#include <gtest/gtest.h>

#include <atomic>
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

namespace Korvane::Test {
namespace {

using namespace std::chrono_literals;

std::atomic<int32_t> ThrowingId{-1};

// Answers of the wrong shape: the host hands back what its own table happens to hold.
using TWrongShape = Variant (*)();
const struct {
    const char* Name;
    TWrongShape Make;
} WrongShapes[] = {
    {"null", [] { return Variant(); }},
    {"a string that is no number", [] { return Variant("много"); }},
    {"a Boolean", [] { return Variant(true); }},
    {"an empty array", [] { return Variant::Array({}); }},
    {"an array too short", [] { return Variant::Array({Variant(0), Variant(0), Variant::Array({})}); }},
    {"an array of strings", [] { return Variant::Array({Variant("a"), Variant("b"), Variant("c"), Variant("d")}); }},
    {"a huge integer", [] { return Variant(int64_t{1} << 40); }},
    {"the largest 32-bit integer", [] { return Variant(int64_t{2147483647}); }},
    {"a negative integer", [] { return Variant(-5); }},
    {"a huge real", [] { return Variant(1e300); }},
    {"not a number", [] { return Variant(std::nan("")); }},
};
std::atomic<int32_t> WrongId{-1};
std::atomic<int> WrongShape{0};

Variant QueryHost(int32_t Id, int32_t Index)
{
    if (Id == ThrowingId.load())
        throw std::runtime_error("host query " + std::to_string(Id) + " fails");
    if (Id == WrongId.load())
        return WrongShapes[WrongShape.load()].Make();
    switch (Id) {
    case HostQueryId::TankCount:
        return Variant(2);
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
    }
    void TearDown() override
    {
        ThrowingId = -1;
        WrongId = -1;
        Clock::Install(nullptr);
        Cwd.reset();
    }

    // Runs an object until Reads blocks have been read, serving the UI loop; false when
    // the reads do not come within a generous real time.
    bool RunUntilReads(TShieldObject& Object, int Reads)
    {
        (void)Object;
        const auto Until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < Until) {
            Application().ProcessMessages();
            if (ScriptedDriver().WaitForReads(Reads, 5ms))
                return true;
        }
        return false;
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
        // "Рабочий" after the poll thread's own start modes, as an operator would choose it.
        ScriptedDriver().WaitForReads(1, 20s);
        Object->PostModeCommand(0, 1, false, 0, nullptr);
        return Object;
    }

    // Serves the UI loop for a little real time, while a fault lasts.
    static void Linger(int Rounds = 40)
    {
        for (int I = 0; I < Rounds; ++I) {
            Application().ProcessMessages();
            std::this_thread::sleep_for(5ms);
        }
    }

    // Pumps the UI loop until a driver call after From satisfies Match; false after a
    // generous real time.
    bool WaitForCall(std::size_t From, const std::function<bool(const TDriverCall&)>& Match)
    {
        const auto Until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < Until) {
            Application().ProcessMessages();
            const std::vector<TDriverCall> Calls = ScriptedDriver().CallsCopy();
            for (std::size_t I = From; I < Calls.size(); ++I)
                if (Match(Calls[I]))
                    return true;
            ScriptedDriver().WaitForReads(ScriptedDriver().ReadCount() + 1, 5ms);
        }
        return false;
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

TEST_F(FaultInjection, TheDriverFailingAtAnyOneOperationIsOneOutageAtMost)
{
    // The first 40 operations cover the entry, the first passes and their writes.
    for (int Position = 1; Position <= 40; ++Position) {
        SCOPED_TRACE("the driver's operation " + std::to_string(Position) + " fails");
        ScriptedDriver().Reset();
        THostLogRecord::Clear();
        {
            std::lock_guard<std::mutex> Guard(ScriptedDriver().Lock);
            ScriptedDriver().FailAt = Position;
        }
        TObjectPtr Object(TPluginLibrary::Instance().Create(1));
        Object->SetHostQuery(&QueryHost);
        Object->Start();
        Object->PostModeCommand(0, 1, false, 0, nullptr);
        ASSERT_TRUE(RunUntilReads(*Object, 30)) << "the poll thread stopped reading";
        const int Before = ScriptedDriver().ReadCount();
        ASSERT_TRUE(RunUntilReads(*Object, Before + 5)) << "the next passes do not work";
        ASSERT_TRUE(DestroyInTime(Object));
        const TLinkReports Reports = LinkReports();
        EXPECT_LE(Reports.Lost, 1);
        EXPECT_EQ(Reports.Lost, Reports.Restored);
    }
}

TEST_F(FaultInjection, TheHostQueryThrowingForAnyOneIdIsAReportedOutageThatEnds)
{
    const int32_t Ids[] = {HostQueryId::TankTable, HostQueryId::TankCount, HostQueryId::TankState,
                           HostQueryId::TankName, HostQueryId::TankLevel};
    for (int32_t Id : Ids) {
        SCOPED_TRACE("the host's query " + std::to_string(Id) + " throws");
        ScriptedDriver().Reset();
        THostLogRecord::Clear();
        TObjectPtr Object(TPluginLibrary::Instance().Create(1));
        Object->SetHostQuery(&QueryHost);
        Object->Start();
        Object->PostModeCommand(0, 1, false, 0, nullptr);
        ASSERT_TRUE(RunUntilReads(*Object, 5));
        ThrowingId = Id;
        // Polls may stop while the host fails: give it a little real time instead of reads.
        for (int I = 0; I < 40; ++I) {
            Application().ProcessMessages();
            std::this_thread::sleep_for(5ms);
        }
        ThrowingId = -1;
        ASSERT_TRUE(RunUntilReads(*Object, ScriptedDriver().ReadCount() + 10)) << "no passes after the host mended";
        ASSERT_TRUE(DestroyInTime(Object));
        const TLinkReports Reports = LinkReports();
        EXPECT_LE(Reports.Lost, 1);
        EXPECT_EQ(Reports.Lost, Reports.Restored);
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

TEST_F(FaultInjection, VersionStringsOfEveryShapeLeaveThePollAlone)
{
    const std::string Cases[] = {
        "",
        "!!!",
        "1.5!!!",
        "!!!only a name",
        "no marker at all",
        "1.5!!!a!!!b",
        std::string(100000, 'x'),
        "1.5!!!" + std::string(100000, 'y'),
        std::string("1.5\0!!!hidden", 13),
        "\xC0\xFF\x80\x98!!!\xFF\xFE",
        "\r\n!!!\r\n",
    };
    WriteScheme();
    for (const std::string& Version : Cases) {
        SCOPED_TRACE("version of " + std::to_string(Version.size()) + " bytes: " + Version.substr(0, 40));
        ScriptedDriver().Reset();
        THostLogRecord::Clear();
        TObjectPtr Object = StartObject();
        ASSERT_TRUE(RunUntilReads(*Object, 5));
        // A version that is no number fails every pass while the driver gives it.
        {
            std::lock_guard<std::mutex> Guard(ScriptedDriver().Lock);
            ScriptedDriver().Version = Version;
        }
        Linger();
        std::string Text = "unset";
        Object->GetVersionText(Text);
        EXPECT_LE(Text.size(), Version.size() * 3 + 40) << "the version text grew out of nothing";
        {
            std::lock_guard<std::mutex> Guard(ScriptedDriver().Lock);
            ScriptedDriver().Version = "1.5!!!mended";
        }
        ASSERT_TRUE(RunUntilReads(*Object, ScriptedDriver().ReadCount() + 10)) << "no passes after the driver mended";
        EXPECT_TRUE(RequestsReachTheMasks(*Object));
        ASSERT_TRUE(DestroyInTime(Object));
        const TLinkReports Reports = LinkReports();
        EXPECT_LE(Reports.Lost, 1);
        EXPECT_EQ(Reports.Lost, Reports.Restored);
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

TEST_P(FaultInjectionWrongShape, HostAnswersOfTheWrongShapeAreOneOutageThatEnds)
{
    const int32_t Id = GetParam();
    WriteScheme();
    for (int Shape = 0; Shape < static_cast<int>(std::size(WrongShapes)); ++Shape) {
        SCOPED_TRACE("the host answers query " + std::to_string(Id) + " with " + WrongShapes[Shape].Name);
        ScriptedDriver().Reset();
        THostLogRecord::Clear();
        TObjectPtr Object = StartObject();
        ASSERT_TRUE(RunUntilReads(*Object, 5));
        WrongShape = Shape;
        WrongId = Id;
        // A request made while the host answers badly must survive the outage.
        Object->SetPostUnit(0, 3);
        Object->SwitchAggregateOn(1, 0, 0);
        Linger();
        WrongId = -1;
        Object->SwitchAggregateOff(1, 0, 0);
        ASSERT_TRUE(RunUntilReads(*Object, ScriptedDriver().ReadCount() + 10)) << "no passes after the host mended";
        EXPECT_TRUE(RequestsReachTheMasks(*Object));
        ASSERT_TRUE(DestroyInTime(Object));
        const TLinkReports Reports = LinkReports();
        EXPECT_LE(Reports.Lost, 1);
        EXPECT_EQ(Reports.Lost, Reports.Restored);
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
    };
    const TCase Cases[] = {
        {"the journal is a directory",
         [](const TSandboxDir& Dir) { std::filesystem::create_directories(Dir.File("LogFiles/Korvane.log")); }},
        {"the journal's folder is a file",
         [](const TSandboxDir& Dir) {
             std::filesystem::remove_all(Dir.File("LogFiles"));
             WriteBytes(Dir.File("LogFiles"), "not a folder");
         }},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        ScriptedDriver().Reset();
        THostLogRecord::Clear();
        Case.Spoil(Root);
        WriteScheme();
        TObjectPtr Object = StartObject();
        ASSERT_TRUE(RunUntilReads(*Object, 20));
        EXPECT_TRUE(RequestsReachTheMasks(*Object));
        ASSERT_TRUE(DestroyInTime(Object));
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

} // namespace
} // namespace Korvane::Test
