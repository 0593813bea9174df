/*
 * Steps simulated valves and aggregates through timed changes of state and turns the result into
 * mode bytes, a counter and a state block. A command or fault is stored in an entry, then
 * SteerValve or SteerAggregate picks the new state and sets its arrival instant in Until.
 * AdvanceTo walks from arrival to arrival through NextArrival and Arrive, adding up receiving time
 * on the way. The queries compute their answers from those entries as of Time_, so a caller has to
 * advance the model first to get current values.
 */
#include "PanelModel.h"

#include <algorithm>

namespace Korvane::Sim {

namespace {

constexpr std::size_t Index(int N)
{
    return static_cast<std::size_t>(N);
}

// Part of a travel that took Done of a travel time From, taken at travel time To: a valve
// turned round half-way needs half its travel time to get back.
TDuration Rescale(TDuration Done, TDuration From, TDuration To)
{
    // A travel time of zero would divide by zero below, and such a travel has no part to take
    // back.
    if (From.count() <= 0)
        return TDuration::zero();
    // The share already travelled is kept: 0.5 s of 2 s is a quarter, and a quarter of 1 s is 0.25
    // s.
    const double Ratio = static_cast<double>(To.count()) / static_cast<double>(From.count());
    return TDuration(static_cast<TDuration::rep>(static_cast<double>(Done.count()) * Ratio));
}

} // namespace

TPanelModel::TPanelModel(TMonoTime Now) : Time_(Now) {}

// A fault decides over the switch. Without one, an opening valve still reports closed and a
// closing one still reports open until it arrives.
bool TPanelModel::ReportsOpen(const TValve& V)
{
    switch (V.Fault) {
    case TValveFault::StuckOpen:
        return true;
    case TValveFault::StuckClosed:
        return false;
    case TValveFault::None:
        break;
    }
    return V.SwitchMade;
}

// Acts only when the command goes against the present direction, so repeating a mask does not
// restart a travel. A faulty valve keeps its Commanded flag but does not move.
void TPanelModel::SteerValve(TValve& V)
{
    if (V.Fault != TValveFault::None)
        return;
    switch (V.State) {
    case TTravel::Closed:
        if (V.Commanded) {
            V.State = TTravel::Opening;
            V.Until = Time_ + V.OpenTime;
        }
        break;
    case TTravel::Open:
        if (!V.Commanded) {
            V.State = TTravel::Closing;
            V.Until = Time_ + V.CloseTime;
        }
        break;
    case TTravel::Opening:
        if (!V.Commanded) {
            const TDuration Opened = V.OpenTime - (V.Until - Time_);
            V.State = TTravel::Closing;
            V.Until = Time_ + Rescale(Opened, V.OpenTime, V.CloseTime);
        }
        break;
    case TTravel::Closing:
        if (V.Commanded) {
            // After 0.25 s of a 1 s closing, 0.75 s remain, so Closed is 0.25 s and a 2 s opening
            // needs 0.5 s to get back.
            const TDuration Closed = V.CloseTime - (V.Until - Time_);
            V.State = TTravel::Opening;
            V.Until = Time_ + Rescale(Closed, V.CloseTime, V.OpenTime);
        }
        break;
    }
}

// Blocking wins over the command and stops the unit without a delay, but Commanded is kept, so
// unblocking a commanded unit begins a new start. A start withdrawn early drops straight back to
// Stopped, and a unit still running down returns to Running with no new start delay.
void TPanelModel::SteerAggregate(TAggregate& A)
{
    if (A.Blocked) {
        A.State = TRun::Stopped;
        return;
    }
    switch (A.State) {
    case TRun::Stopped:
        if (A.Commanded) {
            A.State = TRun::Starting;
            A.Until = Time_ + A.StartDelay;
        }
        break;
    case TRun::Starting:
        if (!A.Commanded)
            A.State = TRun::Stopped;
        break;
    case TRun::Running:
        if (!A.Commanded) {
            A.State = TRun::Stopping;
            A.Until = Time_ + A.StopDelay;
        }
        break;
    case TRun::Stopping:
        if (A.Commanded)
            A.State = TRun::Running;
        break;
    }
}

// Until means something only in the moving states; elsewhere it is left over from an earlier
// travel and must not count as an arrival.
std::optional<TMonoTime> TPanelModel::NextArrival() const
{
    std::optional<TMonoTime> Next;
    auto Consider = [&Next](TMonoTime At) {
        if (!Next || At < *Next)
            Next = At;
    };
    for (const TValve& V : Valves)
        if (V.Fault == TValveFault::None && (V.State == TTravel::Opening || V.State == TTravel::Closing))
            Consider(V.Until);
    for (const TAggregate& A : Aggregates)
        if (A.State == TRun::Starting || A.State == TRun::Stopping)
            Consider(A.Until);
    return Next;
}

// Settles everything due by At, so arrivals at the same instant land together. It has to finish
// whatever NextArrival can report, or the loop in AdvanceTo would meet the same arrival again and
// never end.
void TPanelModel::Arrive(TMonoTime At)
{
    for (TValve& V : Valves) {
        if (V.Fault != TValveFault::None || V.Until > At)
            continue;
        if (V.State == TTravel::Opening) {
            V.State = TTravel::Open;
            V.SwitchMade = true;
        } else if (V.State == TTravel::Closing) {
            V.State = TTravel::Closed;
            V.SwitchMade = false;
        }
    }
    for (TAggregate& A : Aggregates) {
        if (A.Until > At)
            continue;
        if (A.State == TRun::Starting)
            A.State = TRun::Running;
        else if (A.State == TRun::Stopping)
            A.State = TRun::Stopped;
    }
}

// Moves Time_ and the pending instants together, so a valve with 1.5 s left still has 1.5 s left.
// ReceivingTime is a length, not an instant, and stays as it is.
void TPanelModel::Shift(TDuration By)
{
    for (TValve& V : Valves)
        V.Until += By;
    for (TAggregate& A : Aggregates)
        A.Until += By;
    Time_ += By;
}

void TPanelModel::AdvanceTo(TMonoTime Now)
{
    if (Now < Time_) {
        Shift(Now - Time_);
        return;
    }
    // One arrival after another, so the counter sees each unit run exactly as long as it ran.
    for (;;) {
        const std::optional<TMonoTime> Next = NextArrival();
        const bool Arrives = Next && *Next <= Now;
        // The maximum keeps time from stepping back, which would take time off ReceivingTime.
        const TMonoTime Step = Arrives ? std::max(*Next, Time_) : Now;
        // Receiving is asked before Arrive, so the stretch up to Step counts under the state that
        // held during it. A receipt unit with a 2 s start delay, advanced by 5 s, adds nothing for
        // the first 2 s and then 3 s.
        if (Receiving())
            ReceivingTime += Step - Time_;
        Time_ = Step;
        if (!Arrives)
            break;
        Arrive(Step);
    }
}

// Bit K commands valve K + 1. The mask replaces the whole command, so a clear bit tells that valve
// to close.
void TPanelModel::CommandValves(uint64_t Mask)
{
    Manual_ = false;
    for (int K = 0; K < ValveCount; ++K) {
        Valves[Index(K)].Commanded = (Mask >> K & 1u) != 0;
        SteerValve(Valves[Index(K)]);
    }
    // No time passes here, but arrivals due at this very instant are played: a valve with a travel
    // time of zero is open before the call returns.
    AdvanceTo(Time_);
}

void TPanelModel::CommandAggregates(uint8_t Mask)
{
    Manual_ = false;
    for (int U = 1; U <= AggregateCount; ++U) {
        TAggregate& A = Aggregates[Index(U - 1)];
        A.Commanded = (Mask >> (U - 1) & 1u) != 0;
        SteerAggregate(A);
    }
    AdvanceTo(Time_);
}

void TPanelModel::CommandManual(uint64_t ValveMask, uint8_t AggregateMask)
{
    CommandValves(ValveMask);
    CommandAggregates(AggregateMask);
    // Has to come last, because both calls above clear the flag.
    Manual_ = true;
}

void TPanelModel::CommandAggregate(int Unit, bool On)
{
    TAggregate& A = Aggregates[Index(Unit - 1)];
    A.Commanded = On;
    SteerAggregate(A);
    AdvanceTo(Time_);
}

void TPanelModel::SetValveTravel(int Valve, TDuration Open, TDuration Close)
{
    for (int V = 1; V <= ValveCount; ++V) {
        if (Valve != 0 && V != Valve)
            continue;
        // A valve on its way keeps its arrival time; the new times count from its next start.
        Valves[Index(V - 1)].OpenTime = Open;
        Valves[Index(V - 1)].CloseTime = Close;
    }
}

void TPanelModel::SetValveFault(int Valve, TValveFault Fault)
{
    TValve& V = Valves[Index(Valve - 1)];
    V.Fault = Fault;
    if (Fault == TValveFault::StuckClosed) {
        V.State = TTravel::Closed;
        V.SwitchMade = false;
    } else if (Fault == TValveFault::StuckOpen) {
        V.State = TTravel::Open;
        V.SwitchMade = true;
    }
    // Does nothing while a fault is set. Once the fault is cleared, the valve sets off from where
    // it was stuck if its command asks for the other position.
    SteerValve(V);
    AdvanceTo(Time_);
}

// Unit 0 stands for all units. A start or stop under way keeps its Until; the new delays count
// from the next one.
void TPanelModel::SetAggregateDelays(int Unit, TDuration Start, TDuration Stop)
{
    for (int U = 1; U <= AggregateCount; ++U) {
        if (Unit != 0 && U != Unit)
            continue;
        Aggregates[Index(U - 1)].StartDelay = Start;
        Aggregates[Index(U - 1)].StopDelay = Stop;
    }
}

void TPanelModel::SetAggregateBlocked(int Unit, bool Blocked)
{
    TAggregate& A = Aggregates[Index(Unit - 1)];
    A.Blocked = Blocked;
    SteerAggregate(A);
    AdvanceTo(Time_);
}

void TPanelModel::ConsumePoll()
{
    for (int& Left : PressLeft)
        if (Left > 0)
            --Left;
}

bool TPanelModel::SetAlarm(int Alarm, bool Active)
{
    // True only on the change from inactive to active, so repeating an active alarm does not count
    // as raising it again.
    const bool Raised = Active && !Alarms[Index(Alarm)];
    Alarms[Index(Alarm)] = Active;
    return Raised;
}

void TPanelModel::SetModeOverride(std::optional<uint8_t> Byte0, std::optional<uint8_t> Byte1)
{
    Override0 = Byte0;
    Override1 = Byte1;
}

void TPanelModel::SetCounter(uint32_t Value)
{
    CounterBase = Value & 0xFFFFFFu;
    ReceivingTime = TDuration::zero();
}

// The count so far becomes the new base and a started unit is dropped: 1.25 s at 10 per second is
// kept as 12.
void TPanelModel::SetReceiptFlow(uint8_t UnitMask, uint32_t PerSecond)
{
    // What has run so far is counted at the old rate.
    SetCounter(Counter());
    ReceiptUnits = UnitMask;
    CounterRate = PerSecond;
}

// Signal numbers run through the valves first, then the aggregates, whose answers come from their
// simulated state. Any other signal is active while it is set or while a press has polls left.
bool TPanelModel::SignalActive(int Signal) const
{
    if (Signal < ValveCount)
        return ReportsOpen(Valves[Index(Signal)]);
    if (Signal < ValveCount + AggregateCount)
        return ReportsRunning(Aggregates[Index(Signal - ValveCount)]);
    return Steady[Index(Signal)] || PressLeft[Index(Signal)] > 0;
}

uint64_t TPanelModel::ValveCommand() const
{
    uint64_t Mask = 0;
    for (int K = 0; K < ValveCount; ++K)
        if (Valves[Index(K)].Commanded)
            Mask |= uint64_t{1} << K;
    return Mask;
}

uint64_t TPanelModel::ValveOpen() const
{
    uint64_t Mask = 0;
    for (int K = 0; K < ValveCount; ++K)
        if (ReportsOpen(Valves[Index(K)]))
            Mask |= uint64_t{1} << K;
    return Mask;
}

uint64_t TPanelModel::ValveMoving() const
{
    uint64_t Mask = 0;
    for (int K = 0; K < ValveCount; ++K) {
        const TValve& V = Valves[Index(K)];
        if (V.Fault == TValveFault::None && (V.State == TTravel::Opening || V.State == TTravel::Closing))
            Mask |= uint64_t{1} << K;
    }
    return Mask;
}

uint8_t TPanelModel::AggregateCommand() const
{
    unsigned Mask = 0;
    for (int U = 0; U < AggregateCount; ++U)
        if (Aggregates[Index(U)].Commanded)
            Mask |= 1u << U;
    return static_cast<uint8_t>(Mask);
}

uint8_t TPanelModel::AggregateRunning() const
{
    unsigned Mask = 0;
    for (int U = 0; U < AggregateCount; ++U)
        if (ReportsRunning(Aggregates[Index(U)]))
            Mask |= 1u << U;
    return static_cast<uint8_t>(Mask);
}

bool TPanelModel::Receiving() const
{
    return (AggregateRunning() & ReceiptUnits) != 0;
}

bool TPanelModel::AnyValveOpening() const
{
    // A valve that is stuck but told to open still counts: the panel is waiting for it.
    return std::any_of(Valves.begin(), Valves.end(), [](const TValve& V) {
        return V.Commanded && (V.Fault == TValveFault::None ? V.State == TTravel::Opening : !ReportsOpen(V));
    });
}

// The first match wins: override, manual mode, receipt units, then the other units and the valves.
// A receipt unit commanded together with its valves shows opening valves first, then a starting
// pump, then a running one.
uint8_t TPanelModel::ModeByte0() const
{
    if (Override0)
        return *Override0;
    if (Manual_)
        return ShieldMode::Manual;
    const uint8_t Running = AggregateRunning();
    const uint8_t Commanded = AggregateCommand();
    if (((Running | Commanded) & ReceiptUnits) != 0) {
        if ((Running & Commanded & ReceiptUnits) != 0)
            return ShieldMode::ReceiptPumpRunning;
        if (AnyValveOpening())
            return ShieldMode::ReceiptOpeningValves;
        // No receipt unit both runs and is commanded at this point, so a commanded one is still
        // starting or is blocked.
        if ((Commanded & ReceiptUnits) != 0)
            return ShieldMode::ReceiptPumpStarting;
        // Only units running down after their stop.
        return ShieldMode::ReceiptPumpStopped;
    }
    if (Running != 0)
        return ShieldMode::PumpRunning;
    if (AnyValveOpening())
        return ShieldMode::OpeningValves;
    if (Commanded != 0)
        return ShieldMode::PumpStarting;
    if (ValveOpen() != 0)
        return ShieldMode::ValvesOpen;
    return ShieldMode::Waiting;
}

uint8_t TPanelModel::ModeByte1() const
{
    if (Override1)
        return *Override1;
    if (Manual_)
        return ShieldMode::None;
    const uint8_t Running = AggregateRunning();
    // A receipt unit sets the direction as soon as it is commanded, the other units only once they
    // run.
    if (((Running | AggregateCommand()) & ReceiptUnits) != 0)
        return ShieldMode::ReceiptDirection;
    if (Running != 0)
        return ShieldMode::DispenseDirection;
    return ShieldMode::None;
}

uint32_t TPanelModel::Counter() const
{
    using namespace std::chrono;
    const auto Nanos = static_cast<uint64_t>(duration_cast<nanoseconds>(ReceivingTime).count());
    constexpr uint64_t PerSecond = 1000000000u;
    // Whole seconds and the rest are multiplied apart, because at the largest 32-bit rate Nanos *
    // CounterRate would overflow 64 bits after about 4.3 s. At 10 per second, 2.5 s gives 20 + 5 =
    // 25. The mask below wraps the sum to 24 bits.
    const uint64_t Counted = Nanos / PerSecond * CounterRate + Nanos % PerSecond * CounterRate / PerSecond;
    return static_cast<uint32_t>((CounterBase + Counted) & 0xFFFFFFu);
}

TStateBlock40 TPanelModel::Compose(const TSignalMap& Map, std::optional<uint8_t> CounterByte) const
{
    TStateBlock40 Block{};
    Block[0] = ModeByte0();
    Block[1] = ModeByte1();
    // Eight alarms share a byte from byte 8 on, lowest bit first: A = 10 gives byte 9, bit 2.
    for (int A = 0; A < AlarmCount; ++A)
        if (Alarms[Index(A)])
            Block[Index(8 + A / 8)] |= static_cast<uint8_t>(1u << (A % 8));
    if (CounterByte) {
        const uint32_t Value = Counter();
        // Low byte first, so 0x012345 is stored as 45, 23, 01; bytes past the end of the block are
        // left out.
        for (std::size_t I = 0; I < 3; ++I)
            if (*CounterByte + I < Block.size())
                Block[*CounterByte + I] = static_cast<uint8_t>(Value >> (8 * I));
    }
    // A signal owns its bit, also one on a mode, alarm or counter byte; signals that share
    // a bit show whether any of them is active.
    for (int S = 0; S <= LastSignal; ++S)
        if (const std::optional<TSignalPlace> P = Map.Place(S))
            Block[P->Byte] &= static_cast<uint8_t>(~(1u << P->Bit));
    // Needs its own pass after the clearing one: in a single loop an inactive signal could wipe
    // the shared bit that an earlier active signal had just set.
    for (int S = 0; S <= LastSignal; ++S)
        if (const std::optional<TSignalPlace> P = Map.Place(S); P && SignalActive(S))
            Block[P->Byte] |= static_cast<uint8_t>(1u << P->Bit);
    return Block;
}

} // namespace Korvane::Sim
