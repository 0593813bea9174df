// Faults injected through the public boundary, one position at a time: the driver fails
// at every operation of a run in turn, and the host's query throws for every id in turn.
// Afterwards the object has reported the outage as one lost and one restored link at
// most, polls again, and is destroyed in a bounded time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "korvane/HostQueryIds.h"
#include "korvane/ShieldObject.h"
#include "korvane/Application.h"
#include "korvane/Clock.h"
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

Variant QueryHost(int32_t Id, int32_t Index)
{
    if (Id == ThrowingId.load())
        throw std::runtime_error("host query " + std::to_string(Id) + " fails");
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
    }
    void TearDown() override
    {
        ThrowingId = -1;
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

} // namespace
} // namespace Korvane::Test
