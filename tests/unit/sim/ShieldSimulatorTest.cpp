// The panel simulator as a driver user sees it: Shield is loaded by file name, the driver
// comes from GeTShield and the control object from ShieldSimulator, and one manual clock
// moves the panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/ShieldSimulator.h"
#include "korvane/Driver.h"
#include "korvane/Clock.h"
#include "platform/Codepage.h"
#include "korvane/DynLib.h"
#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace Korvane::Sim {
namespace {

using namespace std::chrono_literals;

// Drives a simulated shield panel through the driver that its dynamically loaded library hands
// out, then checks the state blocks read back, the recorded writes and the simulator's snapshots.
// The library and its simulator live for the whole process, so the fixture resets the simulator,
// installs its own manual clock and opens the port before a test, and undoes the clock after it.
// Commands go in through the driver, faults and signals through the simulator, and time moves with
// Advance. Results come back as a block, which uses up a poll of a pressed button, or as a
// snapshot, which does not. Patience bounds the waits for another thread.
constexpr std::chrono::milliseconds Patience = 20s;

// Loaded once for the process, as the plug-in would keep it.
struct TShieldLibrary {
    // Keeps the module loaded: Entry and Simulator point into it, so it has to outlive them both.
    TDynLib Library;
    TGeTShieldFunc Entry = nullptr;
    TShieldSimulator* Simulator = nullptr;
    // Why the load or an entry lookup failed. The constructor records it instead of throwing, and
    // SetUp prints it when Simulator is still null.
    std::string Error;

    static TShieldLibrary& Get()
    {
        // Built on the first call and kept until the process ends. A failed load is not tried
        // again, so later tests report the same Error.
        static TShieldLibrary Instance;
        return Instance;
    }

private:
    TShieldLibrary()
    {
        const std::string Path = FileSystem::Join(Korvane::Test::BinDir(), std::string("Shield") + KORVANE_TEST_MODULE_SUFFIX);
        if (!Library.Load(Path)) {
            Error = Path + ": " + Library.ErrorText();
            return;
        }
        // The lookup gives an untyped address. The compiler cannot check these casts, so the
        // function types must match what the library exports.
        Entry = reinterpret_cast<TGeTShieldFunc>(Library.FindEntry(DriverEntryName));
        auto Control = reinterpret_cast<TShieldSimulatorFunc>(Library.FindEntry(ShieldSimulatorEntryName));
        if (Entry == nullptr || Control == nullptr) {
            Error = "an entry is missing: " + Library.ErrorText();
            return;
        }
        Simulator = Control();
    }
};

// Lays a mask out as the eight bytes of a valve command, least significant first. Valve(2) |
// Valve(17) is 0x10002 and becomes 02 00 01 00 00 00 00 00.
std::vector<uint8_t> MaskBytes(uint64_t Mask)
{
    std::vector<uint8_t> Bytes;
    for (int I = 0; I < 8; ++I)
        Bytes.push_back(static_cast<uint8_t>(Mask >> (8 * I)));
    return Bytes;
}

// Turns a valve number, counted from 1, into its mask bit: Valve(1) is 0x01 and Valve(64) the top
// bit. V must be within 1..64, since other values shift by an undefined amount. The 64-bit one
// matters for valves past 31.
uint64_t Valve(int V)
{
    return uint64_t{1} << (V - 1);
}

// Gives a test a freshly reset simulator with an open port, the default layout and a clock that
// stands still until Advance. The helpers translate between valve or signal numbers and raw bytes.
class ShieldSimulatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TShieldLibrary& Library = TShieldLibrary::Get();
        ASSERT_NE(Library.Simulator, nullptr) << Library.Error;
        Entry = Library.Entry;
        Sim = Library.Simulator;
        // Installed before the reset and the open, so that the times the simulator takes from here
        // on come from the manual clock.
        Clock::Install(&ManualClock);
        Sim->Reset();
        // A file that is not there: the default layout, whatever lies in the current folder.
        Sim->LoadLayout(Dir.File("device.dll"));
        // This open is itself recorded, as write number 1 with the byte 1. Tests that count or
        // number writes rely on it.
        Driver = Entry(1, nullptr);
        ASSERT_NE(Driver, nullptr);
    }

    void TearDown() override
    {
        // The simulator outlives the fixture, so faults, layout and writes must not leak into the
        // next test. The clock is taken out afterwards, because ManualClock is destroyed with the
        // fixture and must not stay installed.
        Sim->Reset();
        Clock::Install(nullptr);
    }

    void Write(uint8_t Code, const std::vector<uint8_t>& Bytes)
    {
        // The last argument is the index of the last byte, not the count: an eight-byte mask
        // passes 7. Bytes must therefore hold 1 to 256 elements; an empty vector would wrap round
        // to 255.
        Driver->WriteCommand(Code, Bytes.data(), static_cast<uint8_t>(Bytes.size() - 1));
    }
    // Code 17 carries the complete valve mask. A valve left out of it is told to close, not left
    // as it was.
    void CommandValves(uint64_t Mask) { Write(17, MaskBytes(Mask)); }
    // Code 18 carries one byte, with bit 0 for unit 1 up to bit 3 for unit 4. A unit left out is
    // told to stop.
    void CommandAggregates(uint8_t Mask) { Write(18, {Mask}); }
    void Advance(TDuration Span) { ManualClock.Advance(Span); }

    // Counts as a poll, so it shortens a button press and raises Reads40. Where that would disturb
    // a test, use Snapshot.
    TStateBlock40 Read() { return Driver->ReadState40(0); }

    // The valve picture of the default layout: valves 1..64 in bytes 24..31.
    uint64_t ValvesInBlock()
    {
        const TStateBlock40 Block = Read();
        uint64_t Mask = 0;
        // The reverse of MaskBytes: byte 24 gives bits 0..7 and byte 31 bits 56..63. The byte is
        // widened to 64 bits before the shift, which an int could not hold.
        for (int I = 0; I < 8; ++I)
            Mask |= uint64_t{Block[static_cast<std::size_t>(24 + I)]} << (8 * I);
        return Mask;
    }

    // What the plug-in would decode for Signal: its bit at the layout's place.
    bool SignalInBlock(int Signal)
    {
        // The place comes from the layout in force, so the helper also works after a device file
        // has moved the signals. A signal without a place fails the test and counts as inactive.
        const std::optional<TSignalPlace> Place = Sim->SignalPlace(Signal);
        if (!Place)
            ADD_FAILURE() << "signal " << Signal << " has no place";
        const TStateBlock40 Block = Read();
        // The shift binds tighter than the mask. For the place {39, 7} and a byte of 0x80 this
        // gives 0x80 >> 7 & 1, which is 1.
        return Place && (Block[Place->Byte] >> Place->Bit & 1u) != 0;
    }

    // In the default layout the low half of byte 2 tells which units run, in the bit order of the
    // aggregate command: 0x05 means units 1 and 3. The high half is masked off.
    uint8_t RunningInBlock() { return static_cast<uint8_t>(Read()[2] & 0x0F); }

    Korvane::Test::TTempDir Dir;
    TManualClock ManualClock;
    TGeTShieldFunc Entry = nullptr;
    TShieldSimulator* Sim = nullptr;
    // Not owned. The entry hands out the same object again on a later call, so tests may open the
    // port repeatedly without freeing anything.
    TPanelDriver* Driver = nullptr;
};

// Pins the default travel times, 2 s to open and 1 s to close. Stepping to one millisecond short
// and then one more shows that the change falls exactly on the limit.
TEST_F(ShieldSimulatorTest, ValvesFollowTheMaskAfterTheirTravelTime)
{
    CommandValves(Valve(1) | Valve(64));
    EXPECT_EQ(Sim->Snapshot().ValveMoving, Valve(1) | Valve(64));
    Advance(1999ms);
    EXPECT_EQ(ValvesInBlock(), 0u);
    Advance(1ms);
    EXPECT_EQ(ValvesInBlock(), Valve(1) | Valve(64));
    EXPECT_EQ(Sim->Snapshot().ValveMoving, 0u);

    // Closing: the open switch holds until the valve is fully closed.
    CommandValves(Valve(64));
    Advance(999ms);
    EXPECT_EQ(ValvesInBlock(), Valve(1) | Valve(64));
    Advance(1ms);
    EXPECT_EQ(ValvesInBlock(), Valve(64));

    // Travel times of one valve.
    Sim->SetValveTravel(5, 5s, 3s);
    // Valve 64 is missing from the new mask and closes within the first second. Valve 6 opens
    // after the default 2 s and valve 5 after its own 5 s, which the two advances of 2 s and 3 s
    // reach.
    CommandValves(Valve(5) | Valve(6));
    Advance(2s);
    EXPECT_EQ(ValvesInBlock(), Valve(6));
    Advance(3s);
    EXPECT_EQ(ValvesInBlock(), Valve(5) | Valve(6));
    // Both close from fully open: valve 6 is shut after 1 s, valve 5 after its own 3 s.
    CommandValves(0);
    Advance(1s);
    EXPECT_EQ(ValvesInBlock(), Valve(5));
    Advance(2s);
    EXPECT_EQ(ValvesInBlock(), 0u);
}

TEST_F(ShieldSimulatorTest, AValveTurnedRoundTravelsBackOnlyWhatItHadCovered)
{
    // Half open (1 of 2 s), then told to close: half of the 1 s closing time.
    CommandValves(Valve(7));
    Advance(1s);
    CommandValves(0);
    Advance(499ms);
    // Half of the way back takes 500 ms, so at 499 ms the valve still moves. It is not reported
    // open at the end, as it never reached the open switch.
    EXPECT_EQ(Sim->Snapshot().ValveMoving, Valve(7));
    Advance(1ms);
    EXPECT_EQ(Sim->Snapshot().ValveMoving, 0u);
    EXPECT_EQ(ValvesInBlock(), 0u);

    // Open, half closed, told to open again: it never stops reporting open and is back
    // fully open after half of the 2 s opening time.
    CommandValves(Valve(8));
    Advance(2s);
    CommandValves(0);
    Advance(500ms);
    // Closing for 500 ms of 1 s covers half the way, so reopening needs half of 2 s: 999 ms is
    // just short and 1 ms more completes it.
    CommandValves(Valve(8));
    Advance(999ms);
    EXPECT_EQ(ValvesInBlock(), Valve(8));
    EXPECT_EQ(Sim->Snapshot().ValveMoving, Valve(8));
    Advance(1ms);
    EXPECT_EQ(Sim->Snapshot().ValveMoving, 0u);
}

TEST_F(ShieldSimulatorTest, AStuckValveHoldsItsEndSwitchUntilTheFaultClears)
{
    struct TCase {
        TValveFault Fault;
        uint64_t Command;
        uint64_t Reported;       // while stuck
        TDuration Travel;        // after the fault clears
        uint64_t AfterTravel;
    };
    // One case holds the valve shut against an open command, the other holds it open against a
    // close command. Both give the full travel time that has to follow once the fault is gone.
    const TCase Cases[] = {
        {TValveFault::StuckClosed, Valve(3), 0, 2s, Valve(3)},
        {TValveFault::StuckOpen, 0, Valve(3), 1s, 0},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(static_cast<int>(Case.Fault));
        // The reset undoes the previous case's fault, command and port, so the layout and the open
        // have to be repeated before the next commands.
        Sim->Reset();
        Sim->LoadLayout(Dir.File("device.dll"));
        Driver = Entry(1, nullptr);
        Sim->SetValveFault(3, Case.Fault);
        CommandValves(Case.Command);
        // An hour is far beyond either travel time, so a report that still contradicts the command
        // can come only from the fault.
        Advance(1h);
        EXPECT_EQ(ValvesInBlock(), Case.Reported);
        Sim->SetValveFault(3, TValveFault::None);
        // Travel starts when the fault clears, not when the command came. The hour spent stuck
        // does not count towards it.
        Advance(Case.Travel - 1ms);
        EXPECT_EQ(ValvesInBlock(), Case.Reported);
        Advance(1ms);
        EXPECT_EQ(ValvesInBlock(), Case.AfterTravel);
    }
}

TEST_F(ShieldSimulatorTest, AggregatesStartAfterTheirDelayAndStop)
{
    CommandAggregates(0x05);  // compressor 1 and pump 1
    EXPECT_EQ(Sim->Snapshot().AggregateCommand, 0x05);
    Advance(1999ms);
    EXPECT_EQ(RunningInBlock(), 0);
    Advance(1ms);
    EXPECT_EQ(RunningInBlock(), 0x05);
    EXPECT_TRUE(SignalInBlock(ShieldSignal::Aggregate(1)));
    EXPECT_TRUE(SignalInBlock(ShieldSignal::Aggregate(3)));
    // No advance is needed before the check: without a stop delay a unit stops as soon as its bit
    // is gone.
    CommandAggregates(0x04);
    EXPECT_EQ(RunningInBlock(), 0x04);

    // A stop delay keeps a unit running a little after it is told to stop.
    Sim->SetAggregateDelays(4, 5s, 1s);
    // Unit 3 stays in the mask and keeps running without a new start, while unit 4 takes its own 5
    // s to join.
    CommandAggregates(0x0C);
    Advance(4999ms);
    EXPECT_EQ(RunningInBlock(), 0x04);
    Advance(1ms);
    EXPECT_EQ(RunningInBlock(), 0x0C);
    // Unit 3 has no stop delay and drops out at once, leaving 0x08. Unit 4 runs on for its 1 s.
    CommandAggregates(0);
    EXPECT_EQ(RunningInBlock(), 0x08);
    Advance(1s);
    EXPECT_EQ(RunningInBlock(), 0);

    // A failed compressor stops and starts again only when the failure is gone.
    CommandAggregates(0x01);
    Advance(2s);
    EXPECT_EQ(RunningInBlock(), 0x01);
    // The command stays in force during the failure. That is why the compressor comes back by
    // itself below, after the full 2 s start delay and with no new write.
    Sim->SetCompressorFailure(1, true);
    EXPECT_EQ(RunningInBlock(), 0);
    EXPECT_TRUE(SignalInBlock(ShieldSignal::CompressorFailure(1)));
    Advance(1min);
    EXPECT_EQ(RunningInBlock(), 0);
    Sim->SetCompressorFailure(1, false);
    Advance(2s);
    EXPECT_EQ(RunningInBlock(), 0x01);
}

TEST_F(ShieldSimulatorTest, AManualBlockDrivesValvesAndAggregatesUntilAnAutomaticCommand)
{
    // A manual block is nine bytes under code 7: the eight-byte valve mask, then the aggregate
    // mask.
    std::vector<uint8_t> Block = MaskBytes(Valve(3) | Valve(9));
    Block.push_back(0x04);
    Write(7, Block);
    // Byte 0 reads 218 from the moment the block is accepted, before a valve or the pump has got
    // anywhere, and still does once they have.
    EXPECT_EQ(Read()[0], 218);
    Advance(2s);
    EXPECT_EQ(ValvesInBlock(), Valve(3) | Valve(9));
    EXPECT_EQ(RunningInBlock(), 0x04);
    EXPECT_EQ(Read()[0], 218);

    // A valve mask takes the panel back to automatic; the pump stays as it was told.
    CommandValves(Valve(3));
    const TShieldSnapshot After = Sim->Snapshot();
    EXPECT_FALSE(After.Manual);
    EXPECT_NE(After.Mode0, 218);
    EXPECT_EQ(After.AggregateCommand, 0x04);
    // Valve 9 is absent from the automatic mask and needs its 1 s to close; valve 3 is in both
    // masks and stays open.
    Advance(1s);
    EXPECT_EQ(ValvesInBlock(), Valve(3));
}

TEST_F(ShieldSimulatorTest, TheModeBytesFollowTheInstallation)
{
    struct TStep {
        const char* What;
        std::function<void()> Act;
        uint8_t Byte0;
        uint8_t Byte1;
    };
    // The steps build on one another, so their order matters and a new step shifts what follows.
    // In the run-down step the first 2 s let valve 2 finish opening; the 1 s stop delay then keeps
    // compressor 1 running after its stop, which is the state that gives 0xC7. In the last step
    // the empty first value lifts the earlier override, and byte 0 returns to the idle 0xC1.
    const TStep Steps[] = {
        {"idle", [] {}, 0xC1, 0x00},
        {"valve told to open", [&] { CommandValves(Valve(1)); }, 0xC2, 0x00},
        {"valve open", [&] { Advance(2s); }, 0xC9, 0x00},
        {"pump 1 told to run", [&] { CommandAggregates(0x04); }, 0xC3, 0x00},
        {"pump 1 runs", [&] { Advance(2s); }, 0xCA, 0xB4},
        {"compressor 1 joins: receiving", [&] { CommandAggregates(0x05); }, 0xC5, 0xB5},
        {"compressor 1 runs", [&] { Advance(2s); }, 0xC6, 0xB5},
        {"another valve opens while receiving", [&] { CommandValves(Valve(1) | Valve(2)); }, 0xC6, 0xB5},
        {"compressor 1 runs down", [&] { Advance(2s); Sim->SetAggregateDelays(1, 2s, 1s); CommandAggregates(0x04); }, 0xC7, 0xB5},
        {"pump 1 alone again", [&] { Advance(1s); }, 0xCA, 0xB4},
        {"all stopped, valves open", [&] { CommandAggregates(0); Advance(2s); }, 0xC9, 0x00},
        {"valves closing", [&] { CommandValves(0); }, 0xC9, 0x00},
        {"valves closed", [&] { Advance(1s); }, 0xC1, 0x00},
        {"override of byte 0", [&] { Sim->SetModeOverride(0xD7, std::nullopt); }, 0xD7, 0x00},
        {"override of byte 1", [&] { Sim->SetModeOverride(std::nullopt, 0xDB); }, 0xC1, 0xDB},
    };
    for (const TStep& Step : Steps) {
        Step.Act();
        const TStateBlock40 Block = Read();
        EXPECT_EQ(Block[0], Step.Byte0) << Step.What;
        EXPECT_EQ(Block[1], Step.Byte1) << Step.What;
    }
}

TEST_F(ShieldSimulatorTest, BothReadSizesCarryTheSameBytesAndTheVersionIsAnyText)
{
    EXPECT_EQ(Driver->GetVersionString(), "1.5!!!Shield simulator");
    Sim->SetVersion("1.4!!!Щит старый");
    // The version is set as UTF-8 but the driver returns it in code page 1251, so the expected
    // text is converted too.
    EXPECT_EQ(Driver->GetVersionString(), Codepage::ToCp1251("1.4!!!Щит старый"));

    CommandValves(Valve(1));
    Sim->SetAlarm(16, true);
    Sim->SetGauge(1, 1, true);  // byte 32: only the long block has it
    Advance(2s);
    const TStateBlock40 Long = Driver->ReadState40(0x211);
    const TStateBlock32 Short = Driver->ReadState32(0x208);
    // The clock stands still between the two reads, so the 32 bytes of the short block must equal
    // the start of the long one.
    EXPECT_TRUE(std::equal(Short.begin(), Short.end(), Long.begin()));
    EXPECT_EQ(Long[24], 0x01);
    // Alarm N sits in byte 8 + N / 8 at bit N % 8: alarm 16 is bit 0 of byte 10.
    EXPECT_EQ(Long[10], 0x01);
    EXPECT_EQ(Long[32], 0x01);

    const TShieldSnapshot S = Sim->Snapshot();
    EXPECT_EQ(S.Reads40, 1u);
    EXPECT_EQ(S.Reads32, 1u);
    // The word belongs to the latest read of either size, here the short one. The snapshot's block
    // is still the full 40 bytes.
    EXPECT_EQ(S.LastLevelWord, 0x208u);
    EXPECT_EQ(S.Block, Long);
}

TEST_F(ShieldSimulatorTest, AlarmsSoundTheSoundersAndTheCounterRunsWhileReceiving)
{
    Sim->SetAlarm(0, true);
    Sim->SetAlarm(111, true);
    TStateBlock40 Block = Read();
    EXPECT_EQ(Block[8], 0x01);
    // Alarm 111 is the last one: 8 + 111 / 8 is byte 21, and 111 % 8 is bit 7, hence 0x80.
    EXPECT_EQ(Block[21], 0x80);
    EXPECT_EQ(Sim->Snapshot().Sound, 3);
    // The first argument switches on or off and the second is a mask of sounders. Switching off
    // mask 1 turns 3 into 2, although both alarms are still set.
    Driver->SetSound(0, 1);
    EXPECT_EQ(Sim->Snapshot().Sound, 2);
    Sim->SetAlarm(0, false);
    EXPECT_EQ(Read()[8], 0x00);

    // Bytes 5..7, least significant first; 10 a second while a compressor runs, from
    // the moment it runs, wrapping at 24 bits.
    Sim->SetCounter(0xFFFFFE);
    CommandAggregates(0x01);
    // The start delay adds nothing to the counter. The next second adds 10, and 0xFFFFFE + 10
    // wraps at 24 bits to 0x08.
    Advance(2s);
    EXPECT_EQ(Sim->Snapshot().Counter, 0xFFFFFEu);
    Advance(1s);
    Block = Read();
    EXPECT_EQ(Block[5], 0x08);
    EXPECT_EQ(Block[6], 0x00);
    EXPECT_EQ(Block[7], 0x00);

    // Another receiving unit and rate; the counter moves to where it is told.
    Sim->SetReceiptFlow(0x04, 100);
    Sim->SetCounterPosition(34);
    CommandAggregates(0x04);
    // Unit 3 needs 2 s to start, which leaves half a second at 100 a second: 50 on top of the 8
    // already counted. The old bytes read 0 once the counter has moved to byte 34.
    Advance(2500ms);
    EXPECT_EQ(Sim->Snapshot().Counter, 8u + 50u);
    Block = Read();
    EXPECT_EQ(Block[34], 58);
    EXPECT_EQ(Block[35], 0);
    EXPECT_EQ(Block[5], 0);
}

TEST_F(ShieldSimulatorTest, ButtonsLastTheirPollsAndDevicesAreSteadySignals)
{
    // Reads the block the given number of times and notes whether the signal was active in each
    // one. As a read is a poll, the result shows how long a press lasts.
    auto ActiveInReads = [&](int Signal, int Reads) {
        std::vector<bool> Seen;
        for (int I = 0; I < Reads; ++I)
            Seen.push_back(SignalInBlock(Signal));
        return Seen;
    };
    Sim->Press(ShieldSignal::DispenseStart);
    EXPECT_EQ(ActiveInReads(ShieldSignal::DispenseStart, 3), (std::vector<bool>{true, true, false}));
    Sim->PressFor(ShieldSignal::UnitStop(2), 1);
    // PressFor sets the length of this one press; SetPressPolls below changes what a plain Press
    // uses from its default of 2.
    EXPECT_EQ(ActiveInReads(ShieldSignal::UnitStop(2), 2), (std::vector<bool>{true, false}));
    Sim->SetPressPolls(3);
    Sim->Press(ShieldSignal::ReceiptStop);
    EXPECT_EQ(ActiveInReads(ShieldSignal::ReceiptStop, 4), (std::vector<bool>{true, true, true, false}));
    // A snapshot is no poll.
    Sim->Press(ShieldSignal::UnitStart(4));
    Sim->Snapshot();
    Sim->Snapshot();
    EXPECT_EQ(ActiveInReads(ShieldSignal::UnitStart(4), 4), (std::vector<bool>{true, true, true, false}));

    Sim->SetGrounding(TPostKind::Dispense, 1, false);
    Sim->SetGrounding(TPostKind::Receipt, 2, false);
    Sim->SetGauge(4, 4, true);
    // The signals are active when grounding is missing, so passing false sets them. Unlike a
    // button, they stay set however often the block is read.
    EXPECT_EQ(ActiveInReads(ShieldSignal::DispenseGrounding1, 3), (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(SignalInBlock(ShieldSignal::ReceiptGrounding2));
    EXPECT_TRUE(SignalInBlock(ShieldSignal::Gauge(4, 4)));
    EXPECT_TRUE(SignalInBlock(115));
    Sim->SetGrounding(TPostKind::Dispense, 1, true);
    EXPECT_FALSE(SignalInBlock(ShieldSignal::DispenseGrounding1));

    // Valves and aggregates are the model's; faults are how to bend them.
    EXPECT_THROW(Sim->SetSignal(5, true), std::invalid_argument);
    // A signal the model owns gives invalid_argument; a number beyond the signal range gives
    // out_of_range.
    EXPECT_THROW(Sim->Press(ShieldSignal::Aggregate(1)), std::invalid_argument);
    EXPECT_THROW(Sim->SetSignal(201, true), std::out_of_range);
}

TEST_F(ShieldSimulatorTest, TheLinkDropsAndComesBack)
{
    const std::vector<std::function<void()>> Operations = {
        [&] { Driver->ReadState40(0); },
        [&] { Driver->ReadState32(0); },
        [&] { Driver->GetVersionString(); },
        [&] { CommandValves(Valve(1)); },
        [&] { Driver->SetSound(1, 3); },
    };
    Sim->SetLinkDown(true);
    for (const auto& Operation : Operations)
        EXPECT_THROW(Operation(), std::runtime_error);
    // The last two records are the valve command and the sound call, in the order of Operations,
    // so the one before the last is the refused valve mask. Refusal also means that the mask did
    // not reach the panel.
    const std::vector<TShieldWrite> Refused = Sim->Writes(0);
    ASSERT_GE(Refused.size(), 2u);
    EXPECT_FALSE(Refused[Refused.size() - 2].Accepted);
    EXPECT_EQ(Sim->Snapshot().ValveCommand, 0u);
    Sim->SetLinkDown(false);
    for (const auto& Operation : Operations)
        EXPECT_NO_THROW(Operation());

    Sim->DropLinkFor(3s);
    EXPECT_TRUE(Sim->Snapshot().LinkDown);
    Advance(2999ms);
    EXPECT_THROW(Read(), std::runtime_error);
    // The drop is timed by the manual clock and ends exactly at 3 s, without a call to bring the
    // link back.
    Advance(1ms);
    EXPECT_NO_THROW(Read());
    EXPECT_FALSE(Sim->Snapshot().LinkDown);

    // After Shutdown the port is closed until the next GeTShield, link or not.
    Sim->SetLinkDown(true);
    EXPECT_NO_THROW(Driver->Shutdown(255));
    Sim->SetLinkDown(false);
    EXPECT_THROW(Read(), std::runtime_error);
    EXPECT_FALSE(Sim->Snapshot().PortOpen);
    // Opening again makes the port usable, here under another port number. Restoring the link
    // alone was not enough.
    Driver = Entry(2, nullptr);
    EXPECT_NO_THROW(Read());
}

TEST_F(ShieldSimulatorTest, ASlowReadWaitsOnTheRuntimeClock)
{
    Sim->SetValveTravel(1, 500ms, 500ms);
    CommandValves(Valve(1));
    Sim->SetReadDelay(500ms);
    // The read blocks until the clock moves, so it runs on its own thread while this one moves the
    // clock.
    std::future<TStateBlock40> Pending = std::async(std::launch::async, [&] { return Read(); });
    // The clock may move only once the read is waiting. If it moved earlier, the read would start
    // its 500 ms afterwards and nothing would advance the clock again.
    ASSERT_TRUE(Sim->WaitUntil([](const TShieldSnapshot& S) { return S.ReadsWaiting == 1; }, Patience));
    Advance(500ms);
    // The block is the panel at the end of the read: the valve has opened meanwhile.
    EXPECT_EQ(Pending.get()[24], 0x01);

    // Setting the delay back to 0 lets a waiting read go without moving the clock.
    Pending = std::async(std::launch::async, [&] { return Read(); });
    ASSERT_TRUE(Sim->WaitUntil([](const TShieldSnapshot& S) { return S.ReadsWaiting == 1; }, Patience));
    Sim->SetReadDelay(0ms);
    EXPECT_EQ(Pending.get()[24], 0x01);
    EXPECT_EQ(Sim->Snapshot().ReadsWaiting, 0);
}

TEST_F(ShieldSimulatorTest, MalformedWritesAreRecordedAndThrown)
{
    // As a whole this is a valid manual block, with valve 1 and unit 3. The cases pass pieces of
    // it, or the wrong code, through a last-byte index one below the length they name.
    const uint8_t Bytes[9] = {1, 0, 0, 0, 0, 0, 0, 0, 4};
    struct TCase {
        const char* What;
        std::function<void()> Call;
        TWriteOperation Operation;
        std::vector<uint8_t> Recorded;
    };
    const TCase Cases[] = {
        {"valve mask of 7 bytes", [&] { Driver->WriteCommand(17, Bytes, 6); }, TWriteOperation::WriteCommand, {1, 0, 0, 0, 0, 0, 0}},
        {"valve mask of 9 bytes", [&] { Driver->WriteCommand(17, Bytes, 8); }, TWriteOperation::WriteCommand, {1, 0, 0, 0, 0, 0, 0, 0, 4}},
        {"aggregate mask of 2 bytes", [&] { Driver->WriteCommand(18, Bytes, 1); }, TWriteOperation::WriteCommand, {1, 0}},
        {"manual block of 8 bytes", [&] { Driver->WriteCommand(7, Bytes, 7); }, TWriteOperation::WriteCommand, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"unknown code", [&] { Driver->WriteCommand(5, Bytes, 0); }, TWriteOperation::WriteCommand, {1}},
        {"no data", [&] { Driver->WriteCommand(17, nullptr, 7); }, TWriteOperation::WriteCommand, {}},
        {"two pumps at once", [&] { Driver->SwitchPumpUnit(1, 0x06); }, TWriteOperation::SwitchPumpUnit, {1, 0x06}},
        {"a pump the panel lacks", [&] { Driver->SwitchPumpUnit(1, 0x10); }, TWriteOperation::SwitchPumpUnit, {1, 0x10}},
        {"pump On of 2", [&] { Driver->SwitchPump(2); }, TWriteOperation::SwitchPump, {2}},
        {"sound On of 2", [&] { Driver->SetSound(2, 1); }, TWriteOperation::SetSound, {2, 1}},
    };
    for (const TCase& Case : Cases) {
        // Taken before the call so that the query below, which includes its starting number,
        // returns just what this case recorded.
        const uint64_t Before = Sim->Snapshot().LastSequence;
        try {
            Case.Call();
            ADD_FAILURE() << Case.What << ": no error";
        } catch (const std::runtime_error& E) {
            EXPECT_NE(std::string(E.what()).find("Shield simulator"), std::string::npos) << Case.What;
        }
        const std::vector<TShieldWrite> Recorded = Sim->Writes(Before + 1);
        ASSERT_EQ(Recorded.size(), 1u) << Case.What;
        EXPECT_EQ(Recorded[0].Operation, Case.Operation) << Case.What;
        EXPECT_EQ(Recorded[0].Bytes, Case.Recorded) << Case.What;
        EXPECT_FALSE(Recorded[0].Accepted) << Case.What;
        EXPECT_FALSE(Recorded[0].Error.empty()) << Case.What;
    }
    const TShieldSnapshot S = Sim->Snapshot();
    EXPECT_EQ(S.ValveCommand, 0u);
    EXPECT_EQ(S.AggregateCommand, 0u);
    EXPECT_FALSE(S.Manual);
    // The same nine bytes with the right code and a last index of 8 are accepted, so the refusals
    // above came from the shape of the calls and not from the data.
    EXPECT_NO_THROW(Driver->WriteCommand(7, Bytes, 8));
    EXPECT_TRUE(Sim->Snapshot().Manual);
}

TEST_F(ShieldSimulatorTest, EveryWriteIsRecordedInOrder)
{
    // The clock has not moved since SetUp opened the port, so that open is expected at 0 s from
    // here.
    const TMonoTime Start = Clock::Now();
    CommandValves(Valve(2) | Valve(17));
    Advance(1s);
    CommandAggregates(0x04);
    Write(7, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x01});
    Driver->SetSound(1, 3);
    Driver->SwitchPump(1);
    Driver->SwitchPumpUnit(0, 0x04);
    Driver->Shutdown(255);

    using Op = TWriteOperation;
    struct TExpected {
        Op Operation;
        uint8_t Code;
        std::vector<uint8_t> Bytes;
        TDuration At;
    };
    const TExpected Expected[] = {
        {Op::Open, 0, {1}, 0s},
        {Op::WriteCommand, 17, {0x02, 0x00, 0x01, 0, 0, 0, 0, 0}, 0s},
        {Op::WriteCommand, 18, {0x04}, 1s},
        {Op::WriteCommand, 7, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x01}, 1s},
        {Op::SetSound, 0, {1, 3}, 1s},
        {Op::SwitchPump, 0, {1}, 1s},
        {Op::SwitchPumpUnit, 0, {0, 0x04}, 1s},
        {Op::Shutdown, 0, {255}, 1s},
    };
    const std::vector<TShieldWrite> Recorded = Sim->Writes(0);
    ASSERT_EQ(Recorded.size(), std::size(Expected));
    for (std::size_t I = 0; I < Recorded.size(); ++I) {
        // Numbers start at 1 after the reset and have no gaps.
        EXPECT_EQ(Recorded[I].Sequence, I + 1);
        EXPECT_EQ(Recorded[I].Operation, Expected[I].Operation) << I;
        EXPECT_EQ(Recorded[I].Code, Expected[I].Code) << I;
        EXPECT_EQ(Recorded[I].Bytes, Expected[I].Bytes) << I;
        EXPECT_EQ(Recorded[I].Time - Start, Expected[I].At) << I;
        EXPECT_TRUE(Recorded[I].Accepted) << I;
    }
    // The manual block set valve 64 and compressor 1; the pump commands switched pump 1
    // on and off again.
    const TShieldSnapshot S = Sim->Snapshot();
    EXPECT_EQ(S.AggregateCommand, 0x01);
    EXPECT_EQ(S.ValveCommand, Valve(64));

    // The starting number is included: of the eight writes, 7 and 8 remain.
    EXPECT_EQ(Sim->Writes(7).size(), 2u);
    // Clearing empties the record but does not restart the numbering, so the next open is number
    // 9.
    Sim->ClearWrites();
    EXPECT_TRUE(Sim->Writes(0).empty());
    Entry(3, nullptr);
    ASSERT_EQ(Sim->Writes(0).size(), 1u);
    EXPECT_EQ(Sim->Writes(0)[0].Sequence, 9u);

    // A smaller record keeps the newest writes, numbered on.
    Driver->SetSound(1, 1);
    Driver->SetSound(1, 2);
    // The record held 9, 10 and 11 and is cut at once to 10 and 11. The next write, 12, pushes out
    // 10.
    Sim->SetRecordLimit(2);
    ASSERT_EQ(Sim->Writes(0).size(), 2u);
    EXPECT_EQ(Sim->Writes(0)[0].Sequence, 10u);
    Driver->SetSound(1, 3);
    ASSERT_EQ(Sim->Writes(0).size(), 2u);
    EXPECT_EQ(Sim->Writes(0)[1].Sequence, 12u);
    EXPECT_EQ(Sim->Writes(0)[1].Bytes, (std::vector<uint8_t>{1, 3}));
}

TEST_F(ShieldSimulatorTest, ADeviceFileMovesTheSignals)
{
    const std::string Layout = Dir.File("layout.dll");
    // A line holds the signal number, its name, the byte and the bit, separated by semicolons, in
    // code page 1251. The last line places the counter instead of a signal.
    Korvane::Test::WriteBytes(Layout, Codepage::ToCp1251("0;Кл1;2;5\r\n"
                                                "64;Н1;30;0\r\n"
                                                "78;ПУСК_ВЫДАЧА;39;7\r\n"
                                                "14;Половина;3\r\n"          // the bit repeats the byte field
                                                "12;Далеко;40;0\r\n"         // past the block: nowhere
                                                "13;Широко;1;8\r\n"          // past the byte: nowhere
                                                "15;Плохо;x;1\r\n"
                                                "97;C3;Налив\r\n"
                                                "99;PrihodCounter;10\r\n"));
    Sim->LoadLayout(Layout);
    EXPECT_EQ(Sim->SignalPlace(0), (TSignalPlace{2, 5}));
    EXPECT_EQ(Sim->SignalPlace(14), (TSignalPlace{3, 3}));
    // A loaded file replaces the default layout entirely: signal 1 is not listed and so has no
    // place, just like the lines that cannot be used.
    for (int Signal : {12, 13, 15, 1, 97, 100})
        EXPECT_FALSE(Sim->SignalPlace(Signal)) << Signal;
    EXPECT_EQ(Sim->FindSignal("ПУСК_ВЫДАЧА"), 78);
    EXPECT_EQ(Sim->FindSignal("Кл2"), -1);

    CommandValves(Valve(1) | Valve(2));
    CommandAggregates(0x01);
    Sim->Press(ShieldSignal::DispenseStart);
    Sim->SetCounter(0x030201);
    Advance(2s);
    // Valve 1 now shows as bit 5 of byte 2 (0x20), and its old byte 24 stays empty. Compressor 1
    // is bit 0 of byte 30 and the button bit 7 of byte 39. The counter lies in bytes 10..12,
    // lowest first, and has not moved because the compressor has only just started.
    const TStateBlock40 Block = Read();
    EXPECT_EQ(Block[2], 0x20);
    EXPECT_EQ(Block[24], 0x00);
    EXPECT_EQ(Block[30], 0x01);
    EXPECT_EQ(Block[39], 0x80);
    EXPECT_EQ(Block[10], 0x01);
    EXPECT_EQ(Block[11], 0x02);
    EXPECT_EQ(Block[12], 0x03);
    EXPECT_TRUE(Sim->Snapshot().Signals[1]);  // open, but nowhere in the block

    // The plug-in's construction calls GeTShield, which reads the file again.
    Korvane::Test::WriteBytes(Layout, "0;V1;20;1\n");
    // The open rereads the file last given to LoadLayout, so an edited file takes effect without
    // another load. Signal 64 is gone from it and loses its place.
    Entry(1, nullptr);
    EXPECT_EQ(Sim->SignalPlace(0), (TSignalPlace{20, 1}));
    EXPECT_FALSE(Sim->SignalPlace(64));

    // The default layout written out as a file is the default layout.
    Korvane::Test::WriteBytes(Layout, Codepage::ToCp1251(Sim->DefaultLayoutText()));
    Sim->LoadLayout(Layout);
    std::vector<std::optional<TSignalPlace>> FromFile;
    for (int Signal = 0; Signal <= LastSignal; ++Signal)
        FromFile.push_back(Sim->SignalPlace(Signal));
    // This file does not exist, which selects the built-in layout for the comparison.
    Sim->LoadLayout(Dir.File("device.dll"));
    for (int Signal = 0; Signal <= LastSignal; ++Signal)
        EXPECT_EQ(FromFile[static_cast<std::size_t>(Signal)], Sim->SignalPlace(Signal)) << Signal;
    EXPECT_EQ(Sim->SignalPlace(ShieldSignal::Valve(1)), (TSignalPlace{24, 0}));
    EXPECT_EQ(Sim->SignalPlace(ShieldSignal::Valve(64)), (TSignalPlace{31, 7}));
}

TEST_F(ShieldSimulatorTest, TheDefaultLayoutPlacesEverySignalTheStorageControlReads)
{
    // The plug-in decodes a signal without a place from bit 0 of byte 0, a mode byte.
    std::vector<int> Read;
    for (int Signal = 0; Signal <= 83; ++Signal)
        Read.push_back(Signal);
    for (int Signal = 100; Signal <= 115; ++Signal)
        Read.push_back(Signal);
    for (int Signal : {121, 122, 128, 129, 132, 133})
        Read.push_back(Signal);
    std::vector<std::optional<TSignalPlace>> Places;
    for (int Signal : Read) {
        const std::optional<TSignalPlace> Place = Sim->SignalPlace(Signal);
        ASSERT_TRUE(Place) << Signal;
        EXPECT_GE(Place->Byte, 2) << Signal;
        // Bytes 0 and 1 hold the modes and bytes 8..21 the alarms, so a signal placed there would
        // be mixed up with them.
        EXPECT_TRUE(Place->Byte < 8 || Place->Byte > 21) << Signal;
        // Compares with the places collected so far, which is enough to find two signals sharing
        // one bit.
        EXPECT_EQ(std::count(Places.begin(), Places.end(), Place), 0) << Signal;
        Places.push_back(Place);
    }
    // The counter, bytes 5..7, is clear of them.
    for (const std::optional<TSignalPlace>& Place : Places)
        EXPECT_TRUE(Place->Byte < 5 || Place->Byte > 7);
}

TEST_F(ShieldSimulatorTest, TheEntryCanFailLikeAPortThatCannotBeOpened)
{
    Sim->SetEntryFails(true);
    EXPECT_THROW(Entry(4, nullptr), std::runtime_error);
    const std::vector<TShieldWrite> Recorded = Sim->Writes(0);
    // A failed open is still recorded, with its port number and marked as not accepted.
    ASSERT_FALSE(Recorded.empty());
    EXPECT_EQ(Recorded.back().Operation, TWriteOperation::Open);
    EXPECT_EQ(Recorded.back().Bytes, std::vector<uint8_t>{4});
    EXPECT_FALSE(Recorded.back().Accepted);
    Sim->SetEntryFails(false);
    EXPECT_EQ(Entry(4, nullptr), Driver);
}

TEST_F(ShieldSimulatorTest, ThePollThreadAndTheControlThreadShareThePanel)
{
    // Shared by both threads, hence atomic: the poller checks it before each round and this thread
    // sets it.
    std::atomic<bool> Done{false};
    std::thread Poller([&] {
        uint32_t Word = 0;
        while (!Done.load()) {
            Driver->ReadState40(++Word);
            Driver->GetVersionString();
            // Alternates between opening and closing valve 1, so the model keeps changing while
            // the other thread presses, advances and takes snapshots.
            CommandValves(Word % 2 != 0 ? Valve(1) : 0);
        }
    });
    for (int I = 0; I < 200; ++I) {
        Sim->Press(ShieldSignal::DispenseStart);
        Sim->SetAlarm(I % AlarmCount, I % 2 == 0);
        Advance(10ms);
        Sim->Snapshot();
        Sim->Writes(0);
    }
    // The loop above can finish before the poller has got far, so wait for ten reads before
    // stopping it.
    ASSERT_TRUE(Sim->WaitForReads(10, Patience));
    // Must come before the join, which would otherwise wait for a loop that does not end. The join
    // in turn has to precede TearDown, as the poller uses the fixture's driver.
    Done = true;
    Poller.join();
    EXPECT_GE(Sim->Snapshot().Reads40, 10u);
}

} // namespace
} // namespace Korvane::Sim
