// The panel simulator: the driver object that the plug-in gets from "GeTShield" and the
// control object that tests and the station get from "ShieldSimulator", over one panel
// model behind one lock. No thread of its own: every call first plays the model forward
// to the runtime clock's now.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "PanelModel.h"
#include "ShieldSimulator.h"
#include "SignalMap.h"
#include "korvane/Platform.h"
#include "platform/Codepage.h"
#include "platform/Paths.h"
#include "platform/TextNumbers.h"

namespace Korvane::Sim {

namespace {

constexpr std::size_t DefaultRecordLimit = 50000;
constexpr const char* DefaultVersion = "1.5!!!Shield simulator";
constexpr int DefaultPressPolls = 2;
constexpr int SinglePumpUnit = 3;  // the one pump that the old single-pump command switches
// The counter takes three bytes, so 37 is the last start that fits a 40-byte block: 37, 38 and 39.
constexpr int LastCounterByte = 37;
constexpr std::chrono::milliseconds RecheckInterval(10);

// Both bounds are allowed values. Callers check before they take the lock, so a bad argument
// throws without touching the model.
void CheckRange(const char* What, int Value, int First, int Last)
{
    if (Value < First || Value > Last)
        throw std::out_of_range(std::string("Shield simulator: ") + What + " " + std::to_string(Value) +
                                " is not in " + std::to_string(First) + ".." + std::to_string(Last));
}

// A failed driver operation; the plug-in turns it into a lost link.
[[noreturn]] void Fail(const std::string& Message)
{
    throw std::runtime_error("Shield simulator: " + Message);
}

class TSimulator;

// Forwards the driver calls to the simulator and keeps no state of its own. The object is a member
// of TSimulator, so the pointer handed out by Open is not the caller's to delete.
class TShieldDriver final : public TPanelDriver {
public:
    explicit TShieldDriver(TSimulator& Owner) : Sim(Owner) {}
    std::string GetVersionString() override;
    void SetSound(uint8_t On, uint8_t Mask) override;
    void SwitchPump(uint8_t On) override;
    TStateBlock32 Shutdown(uint8_t Code) override;
    void SwitchPumpUnit(uint8_t On, uint8_t Mask) override;
    void WriteCommand(uint8_t Code, const uint8_t* Data, uint8_t High) override;
    TStateBlock32 ReadState32(uint32_t LevelWord) override;
    TStateBlock40 ReadState40(uint32_t LevelWord) override;

private:
    TSimulator& Sim;
};

// One Lock guards the state. Public methods take it, mostly through Enter, while private helpers
// such as Compose, Record, Check and SnapshotLocked expect it to be held. The mutex is not
// recursive, so a method that holds it must not call a public method that locks, nor SetWaiting.
class TSimulator final : public TShieldSimulator {
public:
    // Driver merely stores the reference, so it can be built before the other members. Reset then
    // loads the map and sets the defaults.
    TSimulator() : Driver(*this), Model(Clock::Now()) { Reset(); }

    // --- the driver side ---------------------------------------------------------------
    TPanelDriver* Open(uint8_t Port)
    {
        auto Guard = Enter();
        // The entry is made before the checks, so a refused attempt shows up in the log too.
        TShieldWrite Entry = NewEntry(TWriteOperation::Open, {Port});
        if (EntryFails)
            Reject(std::move(Entry), "port " + std::to_string(Port) + " cannot be opened");
        try {
            // Open reads the layout afresh each time. If loading throws, Map and PortOpen stay as
            // they were.
            Map = TSignalMap::Load(LayoutFile());
        } catch (const std::exception& E) {
            Reject(std::move(Entry), std::string("cannot read the layout: ") + E.what());
        }
        // Undoes an earlier Shutdown. The state of the link is not asked here, so a port can be
        // opened on a dead line and the calls after it fail.
        PortOpen = true;
        Record(std::move(Entry));
        return &Driver;
    }

    std::string Version()
    {
        auto Guard = Enter();
        // A version query is not a write, so its failure is thrown without a log entry.
        if (const std::string Error = LinkError(); !Error.empty())
            Fail(Error);
        return Codepage::ToCp1251(VersionText);
    }

    void Sound(uint8_t On, uint8_t Mask)
    {
        auto Guard = Enter();
        TShieldWrite Entry = NewEntry(TWriteOperation::SetSound, {On, Mask});
        Check(Entry, OnOffError(On));
        // Bits 0 and 1 are the two channels, and On adds or removes the ones named in Mask. With
        // both on, On = 0 and Mask = 1 leave 2; from silence, On = 1 and Mask = 6 give 2, since
        // higher bits are cut off.
        SoundChannels = static_cast<uint8_t>(On != 0 ? SoundChannels | (Mask & 3u) : SoundChannels & ~Mask & 3u);
        Record(std::move(Entry));
    }

    void Pump(uint8_t On)
    {
        auto Guard = Enter();
        TShieldWrite Entry = NewEntry(TWriteOperation::SwitchPump, {On});
        Check(Entry, OnOffError(On));
        // Goes through the single-unit command, so manual mode stays as it is.
        Model.CommandAggregate(SinglePumpUnit, On != 0);
        Record(std::move(Entry));
    }

    void PumpUnit(uint8_t On, uint8_t Mask)
    {
        auto Guard = Enter();
        TShieldWrite Entry = NewEntry(TWriteOperation::SwitchPumpUnit, {On, Mask});
        std::string Error = OnOffError(On);
        // Mask & (Mask - 1) clears the lowest set bit and is zero for a single bit: 4 & 3 is 0 and
        // passes, 6 & 5 is 4 and is refused.
        if (Error.empty() && (Mask == 0 || (Mask & (Mask - 1u)) != 0))
            Error = "a pump command names exactly one unit, got the mask " + UpperHex(Mask, 2);
        else if (Error.empty() && Mask >= 1u << AggregateCount)
            Error = "the panel has no unit for the mask " + UpperHex(Mask, 2);
        Check(Entry, Error);
        // Turns the bit into a unit number counted from 1, so mask 4 gives unit 3. The loop ends
        // because Check has let through only a mask with one bit set.
        int Unit = 1;
        while ((Mask >> (Unit - 1) & 1u) == 0)
            ++Unit;
        Model.CommandAggregate(Unit, On != 0);
        Record(std::move(Entry));
    }

    TStateBlock32 Shutdown(uint8_t Code)
    {
        auto Guard = Enter();
        // Recorded without Check, so a shutdown is accepted on a dead line or an already closed
        // port as well.
        Record(NewEntry(TWriteOperation::Shutdown, {Code}));
        PortOpen = false;
        // The closing block does not count as a read: presses keep their polls and the read
        // counters stay as they are.
        const TStateBlock40 Block = Compose();
        TStateBlock32 Result{};
        std::copy_n(Block.begin(), Result.size(), Result.begin());
        return Result;
    }

    void Write(uint8_t Code, const uint8_t* Data, uint8_t High)
    {
        auto Guard = Enter();
        TShieldWrite Entry = NewEntry(TWriteOperation::WriteCommand, {});
        Entry.Code = Code;
        // The caller vouches for High + 1 bytes whatever the code wants.
        if (Data != nullptr)
            Entry.Bytes.assign(Data, Data + High + 1);
        // The number of bytes must match the code exactly. High is the last index, so High = 8
        // means nine bytes.
        std::size_t Wanted = 0;
        std::string Error;
        switch (Code) {
        case PanelCommand::ManualBlock:
            Wanted = PanelCommand::ManualBlockSize;
            break;
        case PanelCommand::ValveMask:
            Wanted = PanelCommand::ValveMaskSize;
            break;
        case PanelCommand::AggregateMask:
            Wanted = PanelCommand::AggregateMaskSize;
            break;
        default:
            Error = "unknown command code " + std::to_string(Code);
        }
        // The first reason found is kept, so an unknown code is reported as such and not as a
        // wrong length.
        if (Error.empty() && Data == nullptr)
            Error = "command " + std::to_string(Code) + " came without data";
        else if (Error.empty() && Entry.Bytes.size() != Wanted)
            Error = "command " + std::to_string(Code) + " takes " + std::to_string(Wanted) + " bytes, got " +
                    std::to_string(Entry.Bytes.size());
        // Throws on any error, so below this line Data is not null, the length fits and the code
        // is one of the three known ones.
        Check(Entry, Error);
        if (Code == PanelCommand::AggregateMask) {
            Model.CommandAggregates(Data[0]);
        } else {
            // The mask comes low byte first: 01 02 followed by zeros is 0x0201, which commands
            // valves 1 and 10. In a manual block the aggregate mask follows as the ninth byte.
            uint64_t Valves = 0;
            for (int I = 0; I < 8; ++I)
                Valves |= uint64_t{Data[I]} << (8 * I);
            if (Code == PanelCommand::ManualBlock)
                Model.CommandManual(Valves, Data[8]);
            else
                Model.CommandValves(Valves);
        }
        Record(std::move(Entry));
    }

    TStateBlock40 Read(uint32_t LevelWord, bool Long)
    {
        TDuration Delay{};
        TMonoTime Start{};
        {
            auto Guard = Enter();
            // Asked before the delay too, so a line that is already dead fails at once instead of
            // after the wait.
            if (const std::string Error = LinkError(); !Error.empty())
                Fail(Error);
            Delay = ReadDelay;
            Start = Model.Time();
        }
        // The slow line: wait on the runtime clock without holding the lock.
        if (Delay > TDuration::zero()) {
            // Makes the waiting read visible in snapshots, so a test can wait for ReadsWaiting to
            // rise before it moves the clock.
            SetWaiting(+1);
            Clock::SleepUntil(Start + Delay, ReleaseReads);
            SetWaiting(-1);
        }
        // Entering again plays the model up to the end of the wait, so the block shows the panel
        // as of now. The link may have dropped or the port closed meanwhile, hence the second
        // check.
        auto Guard = Enter();
        if (const std::string Error = LinkError(); !Error.empty())
            Fail(Error);
        const TStateBlock40 Block = Compose();
        // Comes after Compose, so a press of one poll is still seen in this block and gone in the
        // next. A read that failed above uses up no poll.
        Model.ConsumePoll();
        ++(Long ? Reads40 : Reads32);
        LastLevelWord = LevelWord;
        Changed.notify_all();
        return Block;
    }

    // --- the control side --------------------------------------------------------------
    void Reset() override
    {
        // Locks without Enter, because the model is replaced and need not be played forward first.
        std::lock_guard<std::mutex> Guard(Lock);
        Model = TPanelModel(Clock::Now());
        LayoutPath.clear();
        CounterOverride.reset();
        VersionText = DefaultVersion;
        PressPolls = DefaultPressPolls;
        SoundChannels = 0;
        LinkForced = false;
        LinkDownUntil.reset();
        ReadDelay = TDuration::zero();
        EntryFails = false;
        PortOpen = true;
        Reads32 = Reads40 = 0;
        LastLevelWord = 0;
        Log.clear();
        NextSequence = 1;
        // Lets delayed reads go on instead of sleeping out a delay that no longer applies. They
        // lower ReadsWaiting themselves, which is why it is not set to zero here.
        ReleaseReads = true;
        Clock::WakeSleepers();
        Changed.notify_all();
        // Done last, so that the other settings are already back at their defaults if loading
        // throws. LayoutPath is empty by now, which selects the default file.
        Map = TSignalMap::Load(LayoutFile());
    }

    void LoadLayout(const std::string& Path) override
    {
        auto Guard = Enter();
        // Remembered because Open loads the layout again from the same path. An empty path goes
        // back to the default file.
        LayoutPath = Path;
        Map = TSignalMap::Load(LayoutFile());
    }

    std::optional<TSignalPlace> SignalPlace(int Signal) override
    {
        auto Guard = Enter();
        return Map.Place(Signal);
    }

    int FindSignal(const std::string& Name) override
    {
        auto Guard = Enter();
        return Map.Find(Name);
    }

    std::string DefaultLayoutText() override { return TSignalMap::DefaultText(); }

    void SetValveTravel(int Valve, TDuration Open, TDuration Close) override
    {
        CheckRange("valve", Valve, 0, ValveCount);
        CheckDuration(Open);
        CheckDuration(Close);
        auto Guard = Enter();
        Model.SetValveTravel(Valve, Open, Close);
    }

    void SetValveFault(int Valve, TValveFault Fault) override
    {
        CheckRange("valve", Valve, 1, ValveCount);
        auto Guard = Enter();
        Model.SetValveFault(Valve, Fault);
    }

    void SetAggregateDelays(int Unit, TDuration Start, TDuration Stop) override
    {
        CheckRange("unit", Unit, 0, AggregateCount);
        CheckDuration(Start);
        CheckDuration(Stop);
        auto Guard = Enter();
        Model.SetAggregateDelays(Unit, Start, Stop);
    }

    void SetModeOverride(std::optional<uint8_t> Byte0, std::optional<uint8_t> Byte1) override
    {
        auto Guard = Enter();
        Model.SetModeOverride(Byte0, Byte1);
    }

    void SetAlarm(int Alarm, bool Active) override
    {
        CheckRange("alarm", Alarm, 0, AlarmCount - 1);
        auto Guard = Enter();
        // A newly raised alarm turns both channels on, even after they were muted. Repeating an
        // active alarm leaves a mute in place, and clearing an alarm does not silence anything.
        if (Model.SetAlarm(Alarm, Active))
            SoundChannels = 3;
    }

    void SetCounterPosition(std::optional<int> Byte) override
    {
        if (Byte)
            CheckRange("counter byte", *Byte, 0, LastCounterByte);
        auto Guard = Enter();
        // No value hands the choice back to the layout's own counter position.
        CounterOverride = Byte;
    }

    void SetCounter(uint32_t Value) override
    {
        auto Guard = Enter();
        Model.SetCounter(Value);
    }

    void SetReceiptFlow(uint8_t UnitMask, uint32_t PerSecond) override
    {
        auto Guard = Enter();
        Model.SetReceiptFlow(UnitMask, PerSecond);
    }

    void SetSignal(int Signal, bool Active) override
    {
        CheckFreeSignal(Signal);
        auto Guard = Enter();
        Model.SetSignal(Signal, Active);
        // A failed compressor does not run, however the failure was set.
        for (int Compressor = 1; Compressor <= 2; ++Compressor)
            if (Signal == ShieldSignal::CompressorFailure(Compressor))
                Model.SetAggregateBlocked(Compressor, Active);
    }

    void Press(int Signal) override
    {
        CheckFreeSignal(Signal);
        auto Guard = Enter();
        Model.Press(Signal, PressPolls);
    }

    void PressFor(int Signal, int Polls) override
    {
        CheckFreeSignal(Signal);
        // Zero polls is allowed here and ends a press that is still running.
        CheckRange("press length", Polls, 0, INT32_MAX);
        auto Guard = Enter();
        Model.Press(Signal, Polls);
    }

    void SetPressPolls(int Polls) override
    {
        CheckRange("press length", Polls, 1, INT32_MAX);
        auto Guard = Enter();
        PressPolls = Polls;
    }

    void SetGauge(int Unit, int Gauge, bool Tripped) override
    {
        CheckRange("unit", Unit, 1, AggregateCount);
        CheckRange("gauge", Gauge, 1, 4);
        // SetSignal takes the lock, so it must not be held here.
        SetSignal(ShieldSignal::Gauge(Unit, Gauge), Tripped);
    }

    void SetCompressorFailure(int Compressor, bool Failed) override
    {
        CheckRange("compressor", Compressor, 1, 2);
        SetSignal(ShieldSignal::CompressorFailure(Compressor), Failed);
    }

    void SetGrounding(TPostKind Post, int Device, bool Connected) override
    {
        CheckRange("grounding device", Device, 1, 2);
        const int First = Post == TPostKind::Receipt ? ShieldSignal::ReceiptGrounding1 : ShieldSignal::DispenseGrounding1;
        // The signal means a missing ground, so it is active while the device is not connected.
        // Device 2 uses the number after device 1.
        SetSignal(First + Device - 1, !Connected);
    }

    void SetLinkDown(bool Down) override
    {
        auto Guard = Enter();
        LinkForced = Down;
        // Also ends a timed drop, so switching the link up takes effect at once.
        LinkDownUntil.reset();
    }

    void DropLinkFor(TDuration Span) override
    {
        CheckDuration(Span);
        auto Guard = Enter();
        // Counts from now and replaces an earlier timed drop instead of adding to it. LinkForced
        // stays as it is, so a forced outage outlasts the span.
        LinkDownUntil = Model.Time() + Span;
    }

    void SetReadDelay(TDuration Delay) override
    {
        CheckDuration(Delay);
        auto Guard = Enter();
        ReadDelay = Delay;
        // A delay above zero must lower the flag again, or later reads would find themselves
        // already released. Reads under way hold their own copy of the delay, so a new delay other
        // than zero does not change their wait.
        ReleaseReads = Delay == TDuration::zero();
        if (ReleaseReads)
            Clock::WakeSleepers();
    }

    void SetVersion(const std::string& Version) override
    {
        auto Guard = Enter();
        VersionText = Version;
    }

    void SetEntryFails(bool Fails) override
    {
        auto Guard = Enter();
        EntryFails = Fails;
    }

    TShieldSnapshot Snapshot() override
    {
        auto Guard = Enter();
        return SnapshotLocked();
    }

    std::vector<TShieldWrite> Writes(uint64_t FromSequence) override
    {
        // Returns copies, and the time is not moved on because only recorded operations change the
        // log. Passing the LastSequence of a snapshot plus 1 yields just the newer entries.
        std::lock_guard<std::mutex> Guard(Lock);
        std::vector<TShieldWrite> Result;
        for (const TShieldWrite& W : Log)
            if (W.Sequence >= FromSequence)
                Result.push_back(W);
        return Result;
    }

    void ClearWrites() override
    {
        std::lock_guard<std::mutex> Guard(Lock);
        // NextSequence keeps counting, so numbers taken before the clearing remain valid starting
        // points.
        Log.clear();
    }

    void SetRecordLimit(std::size_t Entries) override
    {
        std::lock_guard<std::mutex> Guard(Lock);
        // At least one entry is kept, so the newest operation can always be looked up after it is
        // recorded.
        RecordLimit = std::max<std::size_t>(Entries, 1);
        while (Log.size() > RecordLimit)
            Log.pop_front();
        // A deque keeps the blocks it once needed; start afresh with what is left.
        Log.shrink_to_fit();
    }

    bool WaitForReads(uint64_t Total, std::chrono::milliseconds Timeout) override
    {
        std::unique_lock<std::mutex> Guard(Lock);
        // Total counts short and long reads together since the last Reset, not since this call.
        // The timeout is real time, whatever the runtime clock does.
        return Changed.wait_for(Guard, Timeout, [&] { return Reads32 + Reads40 >= Total; });
    }

    // Condition runs with the lock held, so it may look at the snapshot but must not call a
    // simulator method that locks, which would deadlock.
    bool WaitUntil(const std::function<bool(const TShieldSnapshot&)>& Condition,
                   std::chrono::milliseconds Timeout) override
    {
        const auto Deadline = std::chrono::steady_clock::now() + Timeout;
        std::unique_lock<std::mutex> Guard(Lock);
        for (;;) {
            Advance();
            // Tested before the time left, so even a timeout of zero gets one look at the panel.
            if (Condition(SnapshotLocked()))
                return true;
            const auto Left = Deadline - std::chrono::steady_clock::now();
            if (Left <= std::chrono::steady_clock::duration::zero())
                return false;
            // Time may move without a call reaching us: look again now and then.
            Changed.wait_for(Guard, std::min<std::chrono::steady_clock::duration>(Left, RecheckInterval));
        }
    }

private:
    // Takes the lock itself, because Read calls it around the sleep, when it holds none.
    void SetWaiting(int Change)
    {
        std::lock_guard<std::mutex> Guard(Lock);
        ReadsWaiting += Change;
        Changed.notify_all();
    }

    static void CheckDuration(TDuration Span)
    {
        if (Span < TDuration::zero())
            throw std::invalid_argument("Shield simulator: a time span cannot be negative");
    }

    // The model answers for valves and aggregates from their simulated state and would ignore a
    // value set by hand, so such a call is refused.
    static void CheckFreeSignal(int Signal)
    {
        CheckRange("signal", Signal, 0, LastSignal);
        if (Signal < ValveCount + AggregateCount)
            throw std::invalid_argument("Shield simulator: signal " + std::to_string(Signal) +
                                        " follows the simulated valves and aggregates");
    }

    static std::string OnOffError(uint8_t On)
    {
        return On <= 1 ? std::string() : "On must be 0 or 1, got " + std::to_string(On);
    }

    // Locks and plays the panel forward to now.
    std::unique_lock<std::mutex> Enter()
    {
        // The lock passes to the caller and lasts as long as the returned guard. It has to be kept
        // in a variable; a discarded result would unlock at once.
        std::unique_lock<std::mutex> Guard(Lock);
        Advance();
        return Guard;
    }

    // With the lock held.
    void Advance()
    {
        const TMonoTime Now = Clock::Now();
        // Has to run before AdvanceTo overwrites the old model time. With the model at 100 s, a
        // drop until 105 s and a clock now at 20 s, the end moves to 25 s and 5 s still remain.
        if (Now < Model.Time() && LinkDownUntil)
            *LinkDownUntil += Now - Model.Time();
        Model.AdvanceTo(Now);
    }

    // Reads the model as it stands, so the caller must have advanced it. Composing the block here
    // uses up no press.
    TShieldSnapshot SnapshotLocked() const
    {
        TShieldSnapshot S;
        S.Time = Model.Time();
        S.ValveCommand = Model.ValveCommand();
        S.ValveOpen = Model.ValveOpen();
        S.ValveMoving = Model.ValveMoving();
        S.AggregateCommand = Model.AggregateCommand();
        S.AggregateRunning = Model.AggregateRunning();
        S.Manual = Model.Manual();
        S.Mode0 = Model.ModeByte0();
        S.Mode1 = Model.ModeByte1();
        S.Counter = Model.Counter();
        S.Sound = SoundChannels;
        S.LinkDown = LinkDown();
        S.PortOpen = PortOpen;
        S.Reads32 = Reads32;
        S.Reads40 = Reads40;
        S.ReadsWaiting = ReadsWaiting;
        S.LastLevelWord = LastLevelWord;
        S.LastSequence = NextSequence - 1;
        S.Block = Compose();
        for (int Signal = 0; Signal <= LastSignal; ++Signal)
            S.Signals[static_cast<std::size_t>(Signal)] = Model.SignalActive(Signal);
        return S;
    }

    std::string LayoutFile() const
    {
        return LayoutPath.empty() ? Paths::CurrentDirectoryFile("device.dll") : LayoutPath;
    }

    // A timed drop lapses by comparison, without being reset. The end instant itself counts as up,
    // so a span of zero drops nothing.
    bool LinkDown() const { return LinkForced || (LinkDownUntil && Model.Time() < *LinkDownUntil); }

    std::string LinkError() const
    {
        // A closed port is reported ahead of a dead line. An empty result means that the call may
        // go on.
        if (!PortOpen)
            return "the port is closed (Shutdown was called)";
        if (LinkDown())
            return "no answer from the panel";
        return {};
    }

    TStateBlock40 Compose() const
    {
        std::optional<uint8_t> CounterByte = Map.CounterByte();
        if (CounterOverride)
            CounterByte = static_cast<uint8_t>(*CounterOverride);
        return Model.Compose(Map, CounterByte);
    }

    // Leaves Sequence to Record, so numbers follow the order in which operations are logged.
    TShieldWrite NewEntry(TWriteOperation Operation, std::vector<uint8_t> Bytes) const
    {
        TShieldWrite Entry;
        Entry.Time = Model.Time();
        Entry.Operation = Operation;
        Entry.Bytes = std::move(Bytes);
        return Entry;
    }

    void Record(TShieldWrite Entry)
    {
        // The number is given even if old entries fall out below, so a first entry with a number
        // above 1 shows that earlier ones are gone.
        Entry.Sequence = NextSequence++;
        Log.push_back(std::move(Entry));
        while (Log.size() > RecordLimit)
            Log.pop_front();
        Changed.notify_all();
    }

    // Logs the refusal before throwing, so the operation can be found in Writes along with its
    // reason. The caller's guard releases the lock as the exception passes.
    [[noreturn]] void Reject(TShieldWrite Entry, const std::string& Error)
    {
        Entry.Accepted = false;
        Entry.Error = Error;
        Record(std::move(Entry));
        Fail(Error);
    }

    // Refuses the operation when the link is down or Error says why it is malformed.
    void Check(TShieldWrite& Entry, const std::string& Error)
    {
        // A link error comes before a malformed argument. Entry is moved away only on refusal;
        // otherwise the caller still owns it and records it once the operation has been applied.
        std::string Reason = LinkError();
        if (Reason.empty())
            Reason = Error;
        if (!Reason.empty())
            Reject(std::move(Entry), Reason);
    }

    TShieldDriver Driver;
    std::mutex Lock;
    // Notified after recorded operations, delivered reads, a change in ReadsWaiting and Reset.
    // Other setters do not notify, so WaitUntil finds their effects at its next recheck.
    std::condition_variable Changed;
    TPanelModel Model;
    TSignalMap Map;
    std::string LayoutPath;
    std::optional<int> CounterOverride;
    std::string VersionText;
    int PressPolls = DefaultPressPolls;
    uint8_t SoundChannels = 0;
    bool LinkForced = false;
    std::optional<TMonoTime> LinkDownUntil;
    TDuration ReadDelay{};
    // Atomic because the sleeping read uses it without holding Lock.
    std::atomic<bool> ReleaseReads{true};
    bool EntryFails = false;
    bool PortOpen = true;
    uint64_t Reads32 = 0;
    uint64_t Reads40 = 0;
    int ReadsWaiting = 0;
    uint32_t LastLevelWord = 0;
    std::deque<TShieldWrite> Log;
    // Reset leaves this as it is, along with ReadsWaiting.
    std::size_t RecordLimit = DefaultRecordLimit;
    uint64_t NextSequence = 1;
};

TSimulator& Instance()
{
    // Built on first use, and the language makes that safe when several threads arrive at once.
    // Both exported functions reach this one object, so tests control the very panel the plug-in
    // talks to.
    static TSimulator Simulator;
    return Simulator;
}

std::string TShieldDriver::GetVersionString() { return Sim.Version(); }
void TShieldDriver::SetSound(uint8_t On, uint8_t Mask) { Sim.Sound(On, Mask); }
void TShieldDriver::SwitchPump(uint8_t On) { Sim.Pump(On); }
TStateBlock32 TShieldDriver::Shutdown(uint8_t Code) { return Sim.Shutdown(Code); }
void TShieldDriver::SwitchPumpUnit(uint8_t On, uint8_t Mask) { Sim.PumpUnit(On, Mask); }
void TShieldDriver::WriteCommand(uint8_t Code, const uint8_t* Data, uint8_t High) { Sim.Write(Code, Data, High); }

TStateBlock32 TShieldDriver::ReadState32(uint32_t LevelWord)
{
    // A short read is a full read cut to its first 32 bytes. It uses up a poll of each press, even
    // for a signal placed at byte 32 or later, which the caller does not see.
    const TStateBlock40 Block = Sim.Read(LevelWord, false);
    TStateBlock32 Result{};
    std::copy_n(Block.begin(), Result.size(), Result.begin());
    return Result;
}

TStateBlock40 TShieldDriver::ReadState40(uint32_t LevelWord) { return Sim.Read(LevelWord, true); }

} // namespace
} // namespace Korvane::Sim

// The object belongs to the library and must not be deleted by the caller.
extern "C" KORVANE_PLUGIN_EXPORT Korvane::Sim::TShieldSimulator* ShieldSimulator()
{
    return &Korvane::Sim::Instance();
}

// A port that cannot be opened is reported by an exception, not by a null pointer.
extern "C" KORVANE_PLUGIN_EXPORT Korvane::TPanelDriver* KORVANE_STDCALL GeTShield(uint8_t Port, void* /*AppWindow*/)
{
    return Korvane::Sim::Instance().Open(Port);
}
