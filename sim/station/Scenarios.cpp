/*
 * Gives the timed stories their common ground: a run that advances the host, records checks and
 * searches the log and the panel's writes, a table of stories by name, and shared steps. WaitFor
 * and Pass let time go by through Tick, which also samples the valves. A failed check is only
 * recorded; a step returns false when its wait fails, and its caller decides whether to stop.
 * Marks are taken before an action so that later counts cover only what followed it.
 */
#include "Scenarios.h"

#include <algorithm>
#include <bit>

#include "HostActions.h"

namespace Korvane::Station {

namespace {

using namespace std::chrono_literals;

constexpr uint8_t ValveMaskCode = PanelCommand::ValveMask;
constexpr uint8_t AggregateMaskCode = PanelCommand::AggregateMask;
constexpr int DispenseStart = Sim::ShieldSignal::DispenseStart;

} // namespace

// Out and Config refer into the host, which must therefore outlive the run.
TScenarioRun::TScenarioRun(TStationHost& StationHost)
    : Host(StationHost), Out(StationHost.Output()), Config(StationHost.Config())
{
}

void TScenarioRun::Step(const std::string& Text)
{
    Out.Step(Text);
}

bool TScenarioRun::Expect(bool Holds, const std::string& What)
{
    ++CheckCount;
    if (Holds) {
        Out.Note("check", "ok: " + What);
    } else {
        Out.Note("check", "FAILED: " + What);
        Failed.push_back(What);
    }
    return Holds;
}

// Done is tested before the clock, so a condition that already holds passes without a tick, and
// one that comes true in the tick that reaches the deadline still counts. Each call that returns
// records exactly one check.
bool TScenarioRun::WaitFor(const std::string& What, const std::function<bool()>& Done, TDuration Limit)
{
    const TMonoTime Deadline = Clock::Now() + Limit;
    while (!Done()) {
        if (Clock::Now() >= Deadline)
            return Expect(false, What + " (not within " +
                                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Limit).count()) + " s)");
        Tick();
    }
    return Expect(true, What);
}

void TScenarioRun::Pass(TDuration Span)
{
    const TMonoTime Until = Clock::Now() + Span;
    while (Clock::Now() < Until)
        Tick();
}

double TScenarioRun::Seconds() const
{
    return Out.Seconds(Clock::Now());
}

void TScenarioRun::Tick()
{
    Host.Tick();
    const Sim::TShieldSnapshot Panel = Host.Snapshot();
    // A moving valve whose command bit is set is on its way open; one with the bit clear is
    // closing. Moving 0110 and command 0011 leave 0010, so one valve counts.
    MaxOpening = std::max(MaxOpening, std::popcount(Panel.ValveMoving & Panel.ValveCommand));
}

int TScenarioRun::CountLog(std::size_t From, uint8_t Level, const std::string& Text) const
{
    return Out.CountHostLog(From, [&](const THostLogEntry& E) { return E.Level == Level && E.Text == Text; });
}

int TScenarioRun::CountLogPrefix(std::size_t From, uint8_t Level, const std::string& Prefix) const
{
    return Out.CountHostLog(From, [&](const THostLogEntry& E) { return E.Level == Level && E.Text.starts_with(Prefix); });
}

int TScenarioRun::CountLogLevel(std::size_t From, uint8_t Level) const
{
    return Out.CountHostLog(From, [&](const THostLogEntry& E) { return E.Level == Level; });
}

std::vector<Sim::TShieldWrite> TScenarioRun::Writes(uint64_t From, uint8_t Code)
{
    std::vector<Sim::TShieldWrite> Found;
    for (Sim::TShieldWrite& W : Host.Panel().Writes(From))
        if (W.Operation == Sim::TWriteOperation::WriteCommand && W.Code == Code)
            Found.push_back(std::move(W));
    return Found;
}

uint64_t TScenarioRun::WriteMark()
{
    // One past the last recorded write, so after sequence 41 the mark is 42 and the earlier writes
    // stay out.
    return Host.Snapshot().LastSequence + 1;
}

const std::vector<TScenario>& Scenarios()
{
    static const std::vector<TScenario> List = {
        {"dispense",
         "dispensing at post 1 through its frame (weighing, tank, pump 1): valves one at a time, START, the level "
         "falls, STOP, the full weighing",
         DispenseStory},
        {"receipt", "a tanker drained by compressor 1 and pump 1 through receiving post 0", ReceiptStory},
        {"alarm", "gas alarm raised and cleared; its scheme signal cancels a running dispensing", AlarmStory},
        {"link", "the panel's line dead for a few seconds: one lost and one restored message", LinkStory},
        {"valve-fault", "a valve that does not open is reported once, then opens and is reported again",
         ValveFaultStory},
        {"grounding", "the tanker's grounding lost while dispensing: pump stopped, application server told",
         GroundingStory},
        {"alignment", "the pressure alignment window: three tanks sorted by pressure, aligned with the drain post, stopped, closed",
         AlignmentStory},
        {"soak", "hours of random requests, presses, alarms and link drops: memory, journal rotation, no line lost",
         SoakStory},
    };
    return List;
}

// The list is a constant static, so the pointer stays valid after the call. An unknown name gives
// null.
const TScenario* FindScenario(const std::string& Name)
{
    for (const TScenario& Scenario : Scenarios())
        if (Scenario.Name == Name)
            return &Scenario;
    return nullptr;
}

namespace Steps {

int PostValve(const TStationConfig& Config, int Post)
{
    return Config.Scheme.TRK[static_cast<std::size_t>(Post - 1)];
}

// Tank and Element index the table as they are, while PostValve and PostUnit subtract 1 because
// posts count from 1. None of the three checks its range.
int TankValve(const TStationConfig& Config, int Tank, int Element)
{
    return Config.Scheme.SiloClapan[static_cast<std::size_t>(Tank)][static_cast<std::size_t>(Element)];
}

int PostUnit(const TStationConfig& Config, int Post)
{
    return Config.PostUnits[static_cast<std::size_t>(Post - 1)];
}

bool UnitRunning(const Sim::TShieldSnapshot& Panel, int Unit)
{
    // The range test comes first because unit 0 would shift by -1, which is undefined. Unit 3 is
    // bit 2, so a running mask of 0100 gives true.
    return Unit >= 1 && Unit <= Sim::AggregateCount && (Panel.AggregateRunning >> (Unit - 1) & 1) != 0;
}

bool ValveOpen(const Sim::TShieldSnapshot& Panel, int Valve)
{
    return Valve >= 1 && Valve <= Sim::ValveCount && (Panel.ValveOpen >> (Valve - 1) & 1) != 0;
}

// Rest alone is not enough: a valve stuck short of its command no longer moves but still differs
// from it, and the second test catches that.
bool ValvesSettled(const Sim::TShieldSnapshot& Panel)
{
    return Panel.ValveMoving == 0 && Panel.ValveOpen == Panel.ValveCommand;
}

// Seen only grows, so a valve that closes and opens again is not listed twice. From OpenBefore 0,
// masks 0010 and then 0110 give 2, 3. Valves added by the same write come out in ascending number,
// whatever their priority.
std::vector<int> OpeningSequence(const std::vector<Sim::TShieldWrite>& ValveWrites, uint64_t OpenBefore)
{
    std::vector<int> Sequence;
    uint64_t Seen = OpenBefore;
    for (const Sim::TShieldWrite& W : ValveWrites) {
        uint64_t Mask = 0;
        // The lowest byte comes first, so byte 1 holds valves 9 to 16. Widening before the shift
        // matters, since a byte promoted to int could not be shifted by 32 or more.
        for (std::size_t I = 0; I < W.Bytes.size() && I < 8; ++I)
            Mask |= uint64_t{W.Bytes[I]} << (8 * I);
        for (int Valve = 1; Valve <= Sim::ValveCount; ++Valve)
            if ((Mask & ~Seen) >> (Valve - 1) & 1)
                Sequence.push_back(Valve);
        Seen |= Mask;
    }
    return Sequence;
}

// With the order 20, 10, 2 the valves 20, 2 have positions 0, 2 and pass, while 10, 20 have 1, 0
// and fail. A valve absent from the order ranks after all listed ones, so it may only come last.
// An empty list passes.
bool InPriorityOrder(const TStationConfig& Config, const std::vector<int>& Valves)
{
    const auto& Order = Config.Scheme.ClapanPriority;
    int Previous = -1;
    for (int Valve : Valves) {
        const auto It = std::find(Order.begin(), Order.end(), Valve);
        const int Position = It == Order.end() ? static_cast<int>(Order.size()) : static_cast<int>(It - Order.begin());
        if (Position < Previous)
            return false;
        Previous = Position;
    }
    return true;
}

bool StartWorking(TScenarioRun& Run)
{
    Run.Step("after Start the poll thread queues modes 2 and 3 and settles on 3, in which the storage control waits");
    const uint64_t Mark = Run.WriteMark();
    if (!Run.WaitFor("the poll thread reads the panel", [&] { return Run.Host.Snapshot().Reads40 >= 3; }, 5s))
        return false;
    Run.Pass(2s);
    // The mark was taken before the wait, so writes made while the thread was settling count too.
    // A failure here is recorded but does not end the step.
    Run.Expect(Run.Writes(Mark, ValveMaskCode).empty() && Run.Writes(Mark, AggregateMaskCode).empty(),
               "nothing is sent to the panel in mode 3");
    Run.Step("the operator chooses mode 1 \"Рабочий\" in the panel window");
    Run.Host.PostMode(1, "\"Рабочий\"");
    Run.Pass(1s);
    return true;
}

bool OpenDispensing(TScenarioRun& Run, int Post)
{
    const TStationConfig& Config = Run.Config;
    const int Tank = Config.DispenseTank;
    Run.Step("the host offers " + Run.Host.Farm().Name(Tank) + " for dispensing and asks for the aggregate of post " +
             std::to_string(Post));
    Run.Expect(HostActions::RequestDispensing(Run.Host, Post, {Tank}), "SwitchAggregateOn answers true");
    const int PostV = PostValve(Config, Post);
    const int TankV = TankValve(Config, Tank, 1);
    // All three conditions are read from one snapshot, so they hold at the same moment. A false
    // answer to the request above does not skip this wait.
    return Run.WaitFor("the valves of post " + std::to_string(Post) + " (" + std::to_string(PostV) + ") and of the tank (" +
                           std::to_string(TankV) + ") are open and every valve rests",
                       [&] {
                           const Sim::TShieldSnapshot Panel = Run.Host.Snapshot();
                           return ValveOpen(Panel, PostV) && ValveOpen(Panel, TankV) && ValvesSettled(Panel);
                       },
                       40s);
}

bool StartDispensePump(TScenarioRun& Run, int Post)
{
    const int Unit = PostUnit(Run.Config, Post);
    Run.Step("the operator presses START at the dispensing post");
    // Marked before the press, so a START line from an earlier press cannot satisfy the check
    // below.
    const std::size_t Log = Run.LogMark();
    Run.Host.Panel().Press(DispenseStart);
    if (!Run.WaitFor(UnitName(Unit) + " runs", [&] { return UnitRunning(Run.Host.Snapshot(), Unit); }, 30s))
        return false;
    Run.Expect(Run.CountLog(Log, 1, "Нажат ПУСК на посту ВЫДАЧИ") >= 1, "the host log has \"Нажат ПУСК на посту ВЫДАЧИ\"");
    return true;
}

// Waits for the whole panel, not just this post's valves, so a route still open for the other post
// would make it time out.
bool CloseDispensing(TScenarioRun& Run, int Post)
{
    Run.Step("the host withdraws the request of post " + std::to_string(Post));
    Run.Expect(HostActions::EndDispensing(Run.Host, Post, {Run.Config.DispenseTank}), "SwitchAggregateOff answers true");
    return Run.WaitFor("every valve is closed", [&] {
        const Sim::TShieldSnapshot Panel = Run.Host.Snapshot();
        return Panel.ValveOpen == 0 && Panel.ValveMoving == 0;
    }, 30s);
}

} // namespace Steps

} // namespace Korvane::Station
