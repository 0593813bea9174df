#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "drivers/ScriptedDriver.h"
#include "host/DriverLink.h"
#include "host/HostCallbacks.h"
#include "panel/PollLoop.h"
#include "panel/ShieldState.h"
#include "korvane/Application.h"
#include "korvane/Clock.h"
#include "platform/Codepage.h"
#include "platform/Thread.h"
#include "support/HostLogTexts.h"
#include "support/Sandbox.h"
#include "support/ScriptedDriverLibrary.h"
#include "support/TempDir.h"
#include "support/UnitHooks.h"

namespace Korvane {
namespace {

using Test::TCurrentDirGuard;
using Test::TEnvGuard;
using Test::THostLogText;
using Test::TScriptedDriverControl;
using Test::TTempDir;

TScriptedDriverControl& Script()
{
    return Test::ScriptedDriver();
}

// The link alone, on the scripted driver, with a host query function and a host log that
// the test holds.
class PollLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        Script().Reset();
        ASSERT_EQ(Korvane::Test::OpenScriptedDriver(Driver), TDriverLink::TOpenResult::Opened);
    }

    std::unique_ptr<TPanelLink> FreshLink()
    {
        return std::make_unique<TPanelLink>(Driver, Query, [this](uint8_t Level, const std::string& Text) {
            Logged.emplace_back(Level, Text);
        });
    }

    TDriverLink Driver;
    THostQuery Query;
    std::vector<THostLogText> Logged;
    std::unique_ptr<TPanelLink> Link = FreshLink();
};

TEST_F(PollLoop, VersionIsTheFirstThreeCharactersWithEitherSeparator)
{
    struct TCase {
        std::string Version;
        int32_t Hundredths;  // -1: not a number
        std::string Text;
    };
    const TCase Cases[] = {
        {"1.5!!!abc", 150, "abc"},
        {"1,4", 140, "Версии щита нет"},
        {"1.1 build 7", 110, "Версии щита нет"},
        {"2.0!!!", 200, ""},
        {"123", 12300, "Версии щита нет"},
        {".15", 15, "Версии щита нет"},
        {"12.", 1200, "Версии щита нет"},
        {"1.", -1, ""},
        {"", -1, ""},
        {"abc", -1, ""},
        {"1.x", -1, ""},
        {"1..", -1, ""},
        {"1.,", -1, ""},
        {" 14", -1, ""},
        {"+.5", 50, "Версии щита нет"},
        {"1e2", -1, ""},
    };
    EXPECT_EQ(Link->GetVersionText(), "") << "nothing before the first read";
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Version);
        Script().Version = Case.Version;
        if (Case.Hundredths < 0) {
            EXPECT_THROW(Link->GetVersion(), std::runtime_error);
            continue;
        }
        EXPECT_EQ(Link->GetVersion(), Case.Hundredths);
        EXPECT_EQ(Link->GetVersionText(), Case.Text);
    }
}

Variant NoTanks(int32_t, int32_t)
{
    return Variant(int64_t{0});
}

TEST_F(PollLoop, ReadFollowsTheVersionAndReplacesAZeroSecondModeByteOnlyInTheShortBlock)
{
    TStateBlock40 Block{};
    for (std::size_t I = 0; I < Block.size(); ++I)
        Block[I] = static_cast<uint8_t>(0xA0 + I);
    Block[1] = 0;
    struct TCase {
        const char* Version;
        const char* Read;
        uint8_t ExtendedTail;  // byte 35 of the extended block after the read
    };
    const TCase Cases[] = {{"1.4", "ReadState32", 0}, {"1.5", "ReadState40", 0xA0 + 35}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Version);
        Script().Reset();
        Script().Version = Case.Version;
        Script().Block = Block;
        auto Panel = FreshLink();
        Query.Set(&NoTanks);
        Panel->ReadPanel();
        auto Calls = Script().CallsCopy();
        ASSERT_FALSE(Calls.empty());
        EXPECT_EQ(Calls.back().Operation, Case.Read);
        EXPECT_EQ(Panel->StateBlock[0], 0xA0);
        EXPECT_EQ(Panel->StateBlock[1], 0xA0) << "a zero second mode byte shows the first";
        EXPECT_EQ(Panel->StateBlockEx[1], 0) << "the signals see the byte as delivered";
        EXPECT_EQ(Panel->StateBlock[31], 0xA0 + 31);
        EXPECT_EQ(Panel->StateBlockEx[35], Case.ExtendedTail);
    }
}

TEST_F(PollLoop, ReceiptCounterTakesThreeBytesAndReadsZeroPastTheBlock)
{
    TStateBlock40 Block{};
    for (std::size_t I = 0; I < Block.size(); ++I)
        Block[I] = static_cast<uint8_t>(I + 1);
    struct TCase {
        bool HasCounter;
        int32_t CounterByte;
        uint32_t Expected;
    };
    const TCase Cases[] = {
        {true, 4, 0x070605},
        {true, 29, 0x201F1E},
        {true, 30, 0x00201F},  // the third byte would lie past the 32-byte block
        {true, 31, 0x000020},
        {true, 200, 0},
        {false, 4, 0},
    };
    Script().Version = "1.5";
    Script().Block = Block;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.CounterByte);
        auto Panel = FreshLink();
        Query.Set(&NoTanks);
        Panel->HasReceiptCounter = Case.HasCounter;
        Panel->CounterByte = Case.CounterByte;
        EXPECT_EQ(Panel->GetReceiptCounter(), 0u) << "nothing before the first read";
        Panel->ReadPanel();
        EXPECT_EQ(Panel->GetReceiptCounter(), Case.Expected);
    }
}

// A host whose tank count changes between its answers within one pass.
struct TShiftingCount {
    std::vector<int> Counts;  // the answers to id 79 in turn; the last one repeats
    std::size_t Asked = 0;
    int HighTank = -1;        // above its upper limit
    int LowTank = -1;         // below its lower limit
};
TShiftingCount ShiftingCount;

Variant QueryShiftingCount(int32_t Id, int32_t Index)
{
    TShiftingCount& H = ShiftingCount;
    if (Id == 79)
        return Variant(H.Counts[std::min(H.Asked++, H.Counts.size() - 1)]);
    if (Id == 76) {
        Variant::TArray Limits;
        for (int I = 0; I < 32; ++I)
            Limits.push_back(Variant::Array({Variant(), Variant(), Variant(10.0), Variant(300.0)}));
        return Variant::Array({Variant(), Variant(), Variant::Array(std::move(Limits)), Variant::Array({})});
    }
    if (Id == 99)
        return Variant(Index == H.HighTank ? 400.0 : Index == H.LowTank ? 5.0 : 100.0);
    return Variant();
}

// The first answer decides both the layout and the tanks of the whole pass.
TEST_F(PollLoop, TheLevelWordUsesOneTankCountForTheWholePass)
{
    struct TCase {
        std::vector<int> Counts;
        int HighTank, LowTank;
        uint32_t Word;
    };
    const TCase Cases[] = {
        {{8, 9}, -1, 8, 0},                 // tank 8 is outside the eight that were counted
        {{8, 9}, 7, -1, 0x44000000},        // packed: tank 7 high and near high
        {{9, 8, 8}, 8, -1, 0x00000100},     // high mask: tank 8 counts in both rounds
        {{9, 8, 8}, -1, 7, 0x00800000},     // low mask: tank 7 at bit 23
        {{9, 20, 1}, 10, 3, 0x00080000},    // tank 10 was not counted; tank 3 was
    };
    Query.Set(&QueryShiftingCount);
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(::testing::PrintToString(Case.Counts));
        ShiftingCount = {Case.Counts, 0, Case.HighTank, Case.LowTank};
        EXPECT_EQ(Link->GetLevelWord(), Case.Word);
    }
}

// A golden block and the signals it must give.
TEST_F(PollLoop, DecodeSignalsFollowsTheTableForEveryPosition)
{
    TPanelLink& Panel = *Link;
    for (int I = 0; I <= TManualState::Last; ++I) {
        Panel.Signals[I].ByteIndex = 0;
        Panel.Signals[I].BitIndex = 0;
    }
    struct TSignalAt {
        int Position;
        uint8_t Byte, Bit;
        bool Expected;
    };
    const TSignalAt Defined[] = {
        {1, 5, 3, true},    // byte 5 holds 0x08
        {2, 5, 2, false},
        {63, 36, 7, true},  // the top bit of the valve mask, from the extended bytes
        {64, 6, 0, true},   // past the valve mask
        {200, 39, 0, true},
        {3, 40, 0, false},  // no such byte
        {4, 6, 8, false},   // no such bit
    };
    for (const TSignalAt& S : Defined) {
        Panel.Signals[S.Position].ByteIndex = S.Byte;
        Panel.Signals[S.Position].BitIndex = S.Bit;
    }
    Panel.Signals[-1].ByteIndex = 6;
    Panel.Signals[-1].State = false;
    Panel.StateBlockEx = {};
    Panel.StateBlockEx[5] = 0x08;
    Panel.StateBlockEx[6] = 0x01;
    Panel.StateBlockEx[36] = 0x80;
    Panel.StateBlockEx[39] = 0x01;

    Panel.DecodeSignals();
    for (const TSignalAt& S : Defined)
        EXPECT_EQ(Panel.Signals[S.Position].State, S.Expected) << "signal " << S.Position;
    EXPECT_FALSE(Panel.Signals[-1].State) << "the scratch entry is not decoded";
    EXPECT_EQ(Panel.PanelValveMask.load(), uint64_t{1} << 1 | uint64_t{1} << 63);

    // Undefined entries follow bit 0 of byte 0.
    Panel.StateBlockEx[0] = 0x01;
    Panel.DecodeSignals();
    EXPECT_TRUE(Panel.Signals[0].State);
    EXPECT_TRUE(Panel.Signals[150].State);
    EXPECT_EQ(Panel.PanelValveMask.load(), ~(uint64_t{1} << 2 | uint64_t{1} << 3 | uint64_t{1} << 4));
}

void WriteControlLibrary(const std::string& Dir, const std::string& Text)
{
    Test::WriteBytes(Dir + "/device.dll", Codepage::ToCp1251(Text));
}

// A client that records what the passes ask of it. The pass fails in RunControlCycle on
// the passes listed, and the thread is asked to stop in the pass numbered StopInPass.
class TRecordingClient : public TPollClient {
public:
    TRecordingClient(TPanelLink& PollLink, TThread*& PollThread) : Link(PollLink), Thread(PollThread) {}

    void PostStartModes() override { Calls.push_back("PostStartModes"); }
    bool RunControlCycle() override
    {
        ++Pass;
        Calls.push_back("RunControlCycle");
        for (int Failing : FailingPasses)
            if (Failing == Pass)
                throw std::runtime_error("cycle failed");
        return true;
    }
    bool FlushPumpCommands() override
    {
        Calls.push_back("FlushPumpCommands");
        return true;
    }
    void DecodeSignals() override
    {
        Calls.push_back("DecodeSignals");
        Link.DecodeSignals();
    }
    void ShowAlarmChanges() override
    {
        Calls.push_back(Application().InMainThread() ? "ShowAlarmChanges" : "ShowAlarmChanges off the UI thread");
        Link.MarkAlarmsSeen(Link.CurrentState());
    }
    void ShowState(const TStateBlock32& Block) override
    {
        Calls.push_back("ShowState " + std::to_string(Block[0]));
        if (Pass == StopInPass)
            Thread->Terminate();
    }
    void ShowLinkLost() override { Calls.push_back("ShowLinkLost"); }

    std::vector<int> FailingPasses;
    int StopInPass = 0;
    int Pass = 1;  // the first pass runs no control cycle
    std::vector<std::string> Calls;

private:
    TPanelLink& Link;
    TThread*& Thread;
};

// The order of a pass's steps; a lost link is shown and reported once, its return once.
TEST_F(PollLoop, PassesRunTheirStepsAndReportTheLinkOnlyWhenItChanges)
{
    Application().BindMainThread();
    Query.Set(&NoTanks);
    Script().Block[0] = 0xC1;
    Script().Block[9] = 0x01;  // an alarm bit: the first pass finds it new
    TThread* Running = nullptr;
    TRecordingClient Client(*Link, Running);
    Client.FailingPasses = {2, 3};
    Client.StopInPass = 4;
    // The pause after a failed pass passes on the manual clock, once the thread waits.
    TManualClock Manual;
    struct TClockGuard {
        explicit TClockGuard(TClockSource& Source) { Clock::Install(&Source); }
        ~TClockGuard() { Clock::Install(nullptr); }
    } Installed(Manual);
    TThread Thread([&] { Link->Run(Thread, Client); });
    Running = &Thread;
    Thread.Start();
    while (!Thread.Finished()) {
        if (Clock::SleeperWaitsPast(Clock::Now()))
            Manual.Advance(std::chrono::milliseconds(100));
        else if (!Application().CheckSynchronize())
            std::this_thread::yield();
    }
    Thread.WaitFor();

    const std::vector<std::string> Good = {"DecodeSignals", "ShowState 193", "DecodeSignals"};
    std::vector<std::string> Expected = {"PostStartModes", "DecodeSignals", "ShowState 193", "ShowAlarmChanges",
                                         "DecodeSignals"};
    for (int Failed = 0; Failed < 2; ++Failed) {
        Expected.push_back("RunControlCycle");
        if (Failed == 0)
            Expected.push_back("ShowLinkLost");
    }
    Expected.push_back("RunControlCycle");
    Expected.insert(Expected.end(), Good.begin(), Good.end());
    EXPECT_EQ(Client.Calls, Expected);
    EXPECT_EQ(Logged, (std::vector<THostLogText>{{3, "Нарушена связь с щитом СУГ\\ЖМТ: cycle failed"},
                                                 {4, "Восстановлена связь с щитом СУГ\\ЖМТ"}}));
    const auto Calls = Script().CallsCopy();
    ASSERT_FALSE(Calls.empty());
    EXPECT_EQ(Calls.back().Operation, "Shutdown");
    EXPECT_FALSE(Link->LinkLost);
}

// The whole panel object, on the scripted driver, in a sandbox of its own.
class TProbe : public TShieldThread {
public:
    using TShieldThread::Commands;

    // The scripted driver, whatever the platform's own search would find.
    TProbe()
    {
        if (Test::OpenScriptedDriver(PanelDriver) != TDriverLink::TOpenResult::Opened)
            throw std::runtime_error("the scripted driver does not open");
    }
};

std::vector<std::string> QueuedCommands(TProbe& Panel)
{
    std::lock_guard<std::mutex> Guard(Panel.Commands.CommandLock);
    std::vector<std::string> Texts;
    for (std::size_t I = 0; I < Panel.Commands.ModeCommands.Count(); ++I)
        Texts.push_back(Panel.Commands.ModeCommands[I]);
    return Texts;
}

class PollLoopPanel : public ::testing::Test {
protected:
    void SetUp() override { Script().Reset(); }

    TTempDir Root;
    TEnvGuard RootEnv{"KORVANE_ROOT", Root.Path()};
    TEnvGuard WinDirEnv{"KORVANE_WINDIR", Root.Path()};
};

TEST_F(PollLoopPanel, StartQueuesWaitingAndDispensingUnlessWaitingIsDisabled)
{
    struct TCase {
        std::string Library;
        std::vector<std::string> Expected;
    };
    const TCase Cases[] = {
        {"", {"2", "3"}},
        {"99;ShieldModeDisable;2\r\n", {"3"}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Library);
        TTempDir Dir;
        WriteControlLibrary(Dir.Path(), Case.Library);
        TCurrentDirGuard InDir(Dir.Path());
        {
            Script().Reset();
            Script().FailOperation = "GetVersionString";
            Script().FailOperationCount = -1;
            TProbe Panel;
            Panel.Start();
            // The first pass fails at the version; the commands were queued before it.
            for (int Tries = 0; Tries < 2000 && Script().CallsCopy().empty(); ++Tries)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(QueuedCommands(Panel), Case.Expected);
        }
    }
}

} // namespace
} // namespace Korvane
