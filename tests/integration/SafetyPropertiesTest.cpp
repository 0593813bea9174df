// Seeded random runs of the plug-in against the panel simulator on stepped time: a random
// host and operator (requests, presses, alarms, stuck valves, link drops, grounding loss)
// act between polls, and after every poll the panel's write record is checked against
// the promises the storage control makes. A failure names the seed and the step; set
// KORVANE_SAFETY_SEED to replay one seed and KORVANE_SAFETY_MINUTES for longer runs.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "driver/ShieldSimulator.h"
#include "korvane/HostQueryIds.h"
#include "korvane/ShieldObject.h"
#include "korvane/Application.h"
#include "korvane/Clock.h"
#include "platform/Codepage.h"
#include "korvane/Controls.h"
#include "korvane/DynLib.h"
#include "support/ObjectPtr.h"
#include "support/PluginHost.h"
#include "support/Sandbox.h"
#include "support/TempDir.h"

namespace Korvane::Test {
namespace {

using namespace std::chrono_literals;
namespace Signal = Sim::ShieldSignal;

Sim::TShieldSimulator& Simulator()
{
    static TDynLib Library;
    static Sim::TShieldSimulator* Panel = [] {
        if (!Library.Load(ModulePath("Shield")))
            throw std::runtime_error(Library.ErrorText());
        return reinterpret_cast<Sim::TShieldSimulatorFunc>(Library.FindEntry(Sim::ShieldSimulatorEntryName))();
    }();
    return *Panel;
}

// The host's three tanks; the test thread changes them between polls, the poll thread reads.
constexpr int TankCount = 3;
std::array<std::atomic<int>, TankCount> TankStates{};
std::array<std::atomic<int>, TankCount> TankLevels{};
constexpr double LowerLimit = 25;
constexpr double UpperLimit = 255;

Variant Host(int32_t Id, int32_t Index)
{
    const auto Tank = static_cast<std::size_t>(Index) % TankCount;
    switch (Id) {
    case HostQueryId::TankCount:
        return Variant(TankCount);
    case HostQueryId::TankTable: {
        Variant::TArray Limits, Names;
        for (int I = 0; I < TankCount; ++I) {
            Limits.push_back(Variant::Array({Variant(0), Variant(0), Variant(LowerLimit), Variant(UpperLimit)}));
            Names.push_back(Variant::Array({Variant("R" + std::to_string(I + 1))}));
        }
        return Variant::Array({Variant(0), Variant(0), Variant::Array(std::move(Limits)), Variant::Array(std::move(Names))});
    }
    case HostQueryId::TankState:
        return Variant(TankStates[Tank].load());
    case HostQueryId::TankLevel:
        return Variant(static_cast<double>(TankLevels[Tank].load()));
    case HostQueryId::TankName:
        return Variant("R" + std::to_string(Tank + 1));
    default:
        return Variant(0);
    }
}

uint64_t MaskOf(const Sim::TShieldWrite& Write)
{
    uint64_t Mask = 0;
    for (std::size_t I = 0; I < Write.Bytes.size() && I < 8; ++I)
        Mask |= uint64_t{Write.Bytes[I]} << (8 * I);
    return Mask;
}

std::string Hex(uint64_t Value)
{
    char Text[20];
    std::snprintf(Text, sizeof Text, "%llX", static_cast<unsigned long long>(Value));
    return Text;
}

int EnvInt(const char* Name, int Default)
{
    const char* Text = std::getenv(Name);
    return Text != nullptr && *Text != '\0' ? std::atoi(Text) : Default;
}

// The example installation's scheme: tanks' valves 1..9, posts' valves 10 and 11,
// aggregates' 12..19, alarm signals 140 and 141.
constexpr int AlarmCloseSignal = 140;

class SafetyRun {
public:
    SafetyRun(uint32_t RunSeed, const std::string& RootDir) : Seed(RunSeed), Random(RunSeed), Root(RootDir) {}

    // Runs Steps polls; returns "" or what broke, with the seed and the step.
    std::string Run(int Steps);
    // What the run went through, so that a run that tested nothing shows.
    std::string Summary() const
    {
        return "seed " + std::to_string(Seed) + ": " + std::to_string(ValveWrites) + " valve masks, " +
               std::to_string(Starts) + " aggregate starts, " + std::to_string(FailedPolls) + " failed polls";
    }
    int Starts = 0;

private:
    static constexpr TDuration ReadTime = 100ms;

    void Fail(const std::string& What)
    {
        if (Failure.empty())
            Failure = "seed " + std::to_string(Seed) + " step " + std::to_string(Step) + ": " + What +
                      "\n  recent events:" + Events;
    }
    void Event(const std::string& What)
    {
        Events += "\n    step " + std::to_string(Step) + " " + What;
        if (Events.size() > 4000)
            Events.erase(0, Events.size() - 4000);
    }
    bool Chance(int Permille) { return std::uniform_int_distribution<int>(0, 999)(Random) < Permille; }
    int Pick(int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(Random); }

    // One poll: time moves on until the poll thread has read again and waits in the next
    // read (or sleeps after a failed pass), so that its cycle is complete.
    bool AdvanceOnePoll();
    void CheckWrites();
    void Act();

    uint32_t Seed;
    std::mt19937 Random;
    std::string Root;
    int Step = 0;
    std::string Failure;
    std::string Events;

    TManualClock Manual;
    TShieldObject* Object = nullptr;
    uint64_t SeenSequence = 0;
    int ValveWrites = 0;
    int FailedPolls = 0;
    // What the plug-in knows from its last good read.
    uint64_t KnownOpen = 0;
    uint8_t KnownRunning = 0;
    uint64_t LastValveMask = 0;
    uint8_t LastAggregateMask = 0;
    // The request words as the host made them; the plug-in may clear them, never set them.
    std::array<uint32_t, 5> Requests{};
    bool AlarmActive = false;
    std::array<std::array<bool, 8>, 40> SignalBits{};
    // Units whose reduced mask must be out after the next poll, and why.
    std::map<int, std::string> MustStop;
    std::map<int, std::string> StopDue;
};

bool SafetyRun::AdvanceOnePoll()
{
    const Sim::TShieldSnapshot Before = Simulator().Snapshot();
    const uint64_t Reads = Before.Reads32 + Before.Reads40;
    Manual.Advance(ReadTime);
    const auto Limit = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < Limit) {
        Application().CheckSynchronize();
        const Sim::TShieldSnapshot Now = Simulator().Snapshot();
        if (Now.Reads32 + Now.Reads40 > Reads && Now.ReadsWaiting > 0)
            return true;
        if (Clock::SleeperWaitsPast(Clock::Now()))
            return false;
        // Wait for the read itself, not for any read waiting: the last poll's read still
        // waits until the poll thread wakes, and a wait that ends at once would spin on the
        // simulator's lock and starve the poll thread of it (under a sanitizer, for minutes).
        Simulator().WaitUntil(
            [Reads](const Sim::TShieldSnapshot& S) { return S.Reads32 + S.Reads40 > Reads && S.ReadsWaiting > 0; },
            1ms);
    }
    Fail("the poll thread neither read nor slept within 60 s of real time");
    return false;
}

void SafetyRun::CheckWrites()
{
    const Sim::TShieldSnapshot Now = Simulator().Snapshot();
    for (const Sim::TShieldWrite& W : Simulator().Writes(SeenSequence + 1)) {
        if (W.Sequence != SeenSequence + 1)
            Fail("the write record lost entries " + std::to_string(SeenSequence + 1) + ".." + std::to_string(W.Sequence - 1));
        SeenSequence = W.Sequence;
        if (W.Operation != Sim::TWriteOperation::WriteCommand || !W.Accepted)
            continue;
        if (W.Code == 17) {
            const uint64_t Mask = MaskOf(W);
            const uint64_t Opening = Mask & ~KnownOpen;
            if (std::popcount(Opening) > 1)
                Fail("valve mask " + Hex(Mask) + " opens " + Hex(Opening) + " at once; open were " + Hex(KnownOpen));
            LastValveMask = Mask;
            ++ValveWrites;
        } else if (W.Code == 18) {
            const auto Mask = static_cast<uint8_t>(W.Bytes.empty() ? 0 : W.Bytes[0]);
            if ((Mask & ~KnownRunning) != 0 && (LastValveMask & ~KnownOpen) != 0)
                Fail("aggregate mask " + Hex(Mask) + " starts a unit while valves " + Hex(LastValveMask & ~KnownOpen) +
                     " are being opened");
            for (int Unit = 1; Unit <= 4; ++Unit)
                if ((Mask >> (Unit - 1) & 1u) != 0 && Requests[static_cast<std::size_t>(Unit)] == 0)
                    Fail("aggregate mask " + Hex(Mask) + " commands unit " + std::to_string(Unit) +
                         ", which nobody requested");
            if ((Mask & ~LastAggregateMask) != 0)
                ++Starts;
            LastAggregateMask = Mask;
        }
    }
    // Running or only told to start, the unit must no longer be commanded.
    for (const auto& [Unit, Why] : StopDue)
        if (Now.AggregateCommand >> (Unit - 1) & 1u)
            Fail("unit " + std::to_string(Unit) + " still commanded one poll after " + Why + " (panel runs " +
                 Hex(Now.AggregateRunning) + ", last mask sent " + Hex(LastAggregateMask) + ")");
    StopDue.clear();
}

void SafetyRun::Act()
{
    auto Word = [&](int Unit) -> uint32_t& { return Requests[static_cast<std::size_t>(Unit)]; };
    // Before the requests: one made while the alarm signal shows is cleared by the next cycle.
    if (Chance(3)) {
        AlarmActive = !AlarmActive;
        Simulator().SetSignal(AlarmCloseSignal, AlarmActive);
        Event(std::string("alarm signal ") + (AlarmActive ? "on" : "off"));
        if (AlarmActive)
            for (int Unit = 1; Unit <= 4; ++Unit) {
                Word(Unit) = 0;
                MustStop[Unit] = "the scheme's alarm";
            }
    }
    if (Chance(20)) {
        const int Unit = Pick(1, 4);
        const int Post = Pick(0, 2);
        const bool On = Chance(550);
        const uint32_t Bit = Post != 0 ? 1u << (Post - 1) : 1u << 16;
        if (On) {
            Object->SwitchAggregateOn(Post, 0, static_cast<uint8_t>(Unit));
            if (!AlarmActive)
                Word(Unit) |= Bit;
        } else {
            Object->SwitchAggregateOff(Post, 0, static_cast<uint8_t>(Unit));
            Word(Unit) &= ~Bit;
        }
        Event(std::string(On ? "on" : "off") + " post " + std::to_string(Post) + " unit " + std::to_string(Unit));
    }
    if (Chance(15)) {
        static const int Buttons[] = {Signal::DispenseStart, Signal::DispenseStop, Signal::ReceiptStart,
                                      Signal::ReceiptStop, 72, 73, 74, 75, 80, 81, 82, 83};
        const int Button = Buttons[Pick(0, 11)];
        Simulator().Press(Button);
        Event("press " + std::to_string(Button));
        for (int Unit = 1; Unit <= 4; ++Unit) {
            const uint32_t R = Word(Unit);
            const bool Dispensing = (R & 0xFFFFu) != 0, Receiving = R > 0xFFFFu;
            if ((Button == Signal::DispenseStop && !Receiving) || (Button == Signal::ReceiptStop && !Dispensing) ||
                Button == 80 + Unit - 1)
                MustStop[Unit] = "STOP " + std::to_string(Button);
        }
    }
    if (Chance(4)) {
        const int Device = Pick(1, 2);
        const bool Connected = Chance(500);
        Simulator().SetGrounding(Sim::TPostKind::Dispense, Device, Connected);
        Event(std::string("grounding ") + std::to_string(Device) + (Connected ? " on" : " off"));
        if (!Connected)
            for (int Unit = 1; Unit <= 4; ++Unit)
                if (Word(Unit) == static_cast<uint32_t>(Device))
                    MustStop[Unit] = "grounding " + std::to_string(Device) + " lost";
    }
    if (Chance(5)) {
        const int Valve = Pick(1, 23);
        const auto Fault = static_cast<Sim::TValveFault>(Pick(0, 2));
        Simulator().SetValveFault(Valve, Fault);
        Event("valve " + std::to_string(Valve) + " fault " + std::to_string(static_cast<int>(Fault)));
    }
    if (Chance(2)) {
        const auto Span = std::chrono::milliseconds(Pick(100, 3000));
        Simulator().DropLinkFor(Span);
        Event("link down for " + std::to_string(Span.count()) + " ms");
    }
    if (Chance(3)) {
        // Only alarm bits that hold no signal, so that they press nothing.
        const int Alarm = Pick(0, 111);
        if (!SignalBits[static_cast<std::size_t>(8 + Alarm / 8)][static_cast<std::size_t>(Alarm % 8)])
            Simulator().SetAlarm(Alarm, Chance(500));
    }
    if (Chance(10)) {
        const auto Tank = static_cast<std::size_t>(Pick(0, TankCount - 1));
        static const int States[] = {0, 1, 2, 3, 8, 9};
        TankStates[Tank] = States[Pick(0, 5)];
        TankLevels[Tank] = Pick(0, 9) == 0 ? Pick(0, 30) : Pick(20, 260);
        Event("tank " + std::to_string(Tank) + " state " + std::to_string(TankStates[Tank].load()) + " level " +
              std::to_string(TankLevels[Tank].load()));
    }
}

std::string SafetyRun::Run(int Steps)
{
    Clock::Install(&Manual);
    Simulator().Reset();
    Simulator().SetReadDelay(ReadTime);
    for (std::size_t T = 0; T < TankCount; ++T) {
        TankStates[T] = 0;
        TankLevels[T] = 150;
    }
    for (int S = 0; S <= Sim::LastSignal; ++S)
        if (const std::optional<Sim::TSignalPlace> Place = Simulator().SignalPlace(S))
            SignalBits[Place->Byte][Place->Bit] = true;
    TPanel Alarms(nullptr);
    Alarms.SetHeight(400);
    TObjectPtr Holder(TPluginLibrary::Instance().Create(1));
    Object = Holder.get();
    Object->SetHostQuery(&Host);
    Object->SetAlarmPanel(&Alarms);
    Object->Start();
    // The operator's working mode, once the poll thread has queued its own start modes.
    AdvanceOnePoll();
    Object->PostModeCommand(0, 1, false, 0, nullptr);

    for (Step = 1; Step <= Steps && Failure.empty(); ++Step) {
        const bool Read = AdvanceOnePoll();
        if (Read) {
            const Sim::TShieldSnapshot Now = Simulator().Snapshot();
            KnownOpen = Now.ValveOpen;
            KnownRunning = Now.AggregateRunning;
        }
        CheckWrites();
        Application().ProcessMessages();
        // A stop seen by this read must be out after the next poll.
        StopDue.swap(MustStop);
        MustStop.clear();
        if (!Read) {
            ++FailedPolls;
            StopDue.clear();
        }  // the stop waits for the link; its press may be gone by then
        Act();
    }

    // The end of the outages: everything mended, then a minute for the reports.
    Simulator().SetLinkDown(false);
    for (int Valve = 1; Valve <= Sim::ValveCount; ++Valve)
        Simulator().SetValveFault(Valve, Sim::TValveFault::None);
    for (int Step2 = 0; Step2 < 600 && Failure.empty(); ++Step2)
        AdvanceOnePoll();
    // The read in progress waits for simulated time; the line gives it back at once.
    Simulator().SetReadDelay(0ms);
    const auto Start = std::chrono::steady_clock::now();
    Holder.reset();
    if (std::chrono::steady_clock::now() - Start > 30s)
        Fail("destroying the panel object took more than 30 s");
    Clock::Install(nullptr);
    return Failure;
}

// Valve fault and recovery reports alternate per valve (one fault flag serves opening
// and closing, so either recovery answers either fault), and a lost link ends restored.
std::string ReportsFault(const std::vector<THostLogLine>& Lines)
{
    const std::vector<std::string> Faults = {"Не открывается клапан №", "Не закрывается клапан №"};
    const std::vector<std::string> Recoveries = {"Открылся клапан №", "Закрылся клапан №"};
    std::map<std::string, bool> Raised;
    bool LinkLost = false;
    for (const THostLogLine& Line : Lines) {
        const std::string Text = Codepage::ToUtf8(Line.Bytes);
        if (Text.starts_with("Нарушена связь с щитом")) {
            if (LinkLost)
                return "a second lost link without a restored one: " + Text;
            LinkLost = true;
        } else if (Text.starts_with("Восстановлена связь с щитом")) {
            if (!LinkLost)
                return "a restored link that was not lost";
            LinkLost = false;
        }
        for (const std::string& Fault : Faults)
            if (Text.starts_with(Fault)) {
                bool& Is = Raised[Text.substr(Fault.size())];
                if (Is)
                    return "reported twice without its recovery: " + Text;
                Is = true;
            }
        for (const std::string& Recovery : Recoveries)
            if (Text.starts_with(Recovery)) {
                bool& Is = Raised[Text.substr(Recovery.size())];
                if (!Is)
                    return "a recovery without its fault: " + Text;
                Is = false;
            }
    }
    if (LinkLost)
        return "the link was left lost after it came back";
    return "";
}

class SafetyProperties : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application().BindMainThread();
        THostLogRecord::Clear();
        std::filesystem::create_directories(Root.File("Ini"));
        std::filesystem::copy_file(KORVANE_EXAMPLES_DIR "/station/Ini/ShemaDevice.ini", Root.File("Ini/ShemaDevice.ini"));
        std::filesystem::copy_file(KORVANE_EXAMPLES_DIR "/station/device.dll", Config.File("device.dll"));
        std::filesystem::copy_file(KORVANE_EXAMPLES_DIR "/station/message.dll", Config.File("message.dll"));
        Cwd.emplace(Config.Path());
    }
    void TearDown() override { Cwd.reset(); }

    TSandboxDir Root{ModulePath("Shield")};
    TTempDir Config;
    TEnvGuard ServerEnv{"KORVANE_APPSERVER", ""};
    std::optional<TCurrentDirGuard> Cwd;
};

TEST_F(SafetyProperties, HoldAfterEveryPollOfARandomRun)
{
    // Ten simulated minutes by default; make soak asks for hours.
    const int Steps = EnvInt("KORVANE_SAFETY_MINUTES", 10) * 600;
    std::vector<uint32_t> Seeds = {1, 2, 3};
    if (const int Only = EnvInt("KORVANE_SAFETY_SEED", 0); Only != 0)
        Seeds = {static_cast<uint32_t>(Only)};
    for (uint32_t Seed : Seeds) {
        THostLogRecord::Clear();
        SafetyRun Run(Seed, Root.Path());
        const std::string Failure = Run.Run(Steps);
        std::printf("%s\n", Run.Summary().c_str());
        ASSERT_EQ(Failure, "") << "replay with KORVANE_SAFETY_SEED=" << Seed;
        const std::string Reports = ReportsFault(THostLogRecord::Lines());
        ASSERT_EQ(Reports, "") << "seed " << Seed << " (replay with KORVANE_SAFETY_SEED=" << Seed << ")";
    }
}

} // namespace
} // namespace Korvane::Test

namespace Korvane::Test {
namespace {

// Found by the random run (seed 1, step 16859, with KORVANE_SAFETY_MINUTES=60): a unit
// that was commanded but does not report running yet is never told to stop when its
// start is undone (here by its STOP button), because the stopped mask is sent only when it
// differs from what the panel reports running. The panel then starts it later.
TEST_F(SafetyProperties, AStopReachesAUnitThatIsCommandedButNotYetRunning)
{
    TManualClock Manual;
    Clock::Install(&Manual);
    Simulator().Reset();
    Simulator().SetReadDelay(100ms);
    // Compressor 1 takes a minute to report running.
    Simulator().SetAggregateDelays(1, 60s, 0s);
    for (std::size_t T = 0; T < TankCount; ++T) {
        TankStates[T] = 0;
        TankLevels[T] = 150;
    }
    TObjectPtr Object(TPluginLibrary::Instance().Create(1));
    Object->SetHostQuery(&Host);
    Object->Start();
    auto Poll = [&](int Count) {
        for (int I = 0; I < Count; ++I) {
            const Sim::TShieldSnapshot Before = Simulator().Snapshot();
            Manual.Advance(100ms);
            Simulator().WaitUntil(
                [&](const Sim::TShieldSnapshot& S) {
                    return S.Reads32 + S.Reads40 > Before.Reads32 + Before.Reads40 && S.ReadsWaiting > 0;
                },
                10s);
        }
    };
    Poll(1);
    Object->PostModeCommand(0, 1, false, 0, nullptr);
    ASSERT_TRUE(Object->SwitchAggregateOn(1, 0, 1));
    Poll(300);  // the unit's valves open one after another
    Simulator().Press(72);  // START of unit 1
    Poll(300);
    ASSERT_EQ(Simulator().Snapshot().AggregateCommand, 0x01) << "compressor 1 was not started";
    Simulator().Press(80);  // STOP of unit 1
    Poll(3);
    EXPECT_EQ(Simulator().Snapshot().AggregateCommand, 0x00) << "the panel still has compressor 1 commanded";
    Simulator().SetReadDelay(0ms);
    Object.reset();
    Clock::Install(nullptr);
}

} // namespace
} // namespace Korvane::Test
