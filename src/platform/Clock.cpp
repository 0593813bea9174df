// Clock sources and the sleeps that every thread of the runtime goes through.
#include "korvane/Clock.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "platform/LocalTime.h"

namespace Korvane {

namespace {

using std::chrono::milliseconds;

constexpr int64_t MsPerSecond = 1000;
constexpr int64_t MsPerMinute = 60 * MsPerSecond;
constexpr int64_t MsPerHour = 60 * MsPerMinute;
constexpr int64_t MsPerDay = 24 * MsPerHour;

// Longest single wait of a sleeper: a swapped clock or a lost wake costs at most this.
constexpr TDuration MaxSleepWait = milliseconds(50);

// Days since 1970-01-01 of a proleptic Gregorian date. Years are counted from March, so
// the leap day is the last day of its year, and grouped in eras of 400 years (146097
// days), within which the leap rule is plain arithmetic.
int64_t DaysFromCivil(int64_t Year, int64_t Month, int64_t Day)
{
    Year -= Month <= 2 ? 1 : 0;
    const int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
    const int64_t YearOfEra = Year - Era * 400;
    const int64_t MonthFromMarch = Month > 2 ? Month - 3 : Month + 9;
    const int64_t DayOfYear = (153 * MonthFromMarch + 2) / 5 + Day - 1;
    const int64_t DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
    return Era * 146097 + DayOfEra - 719468;  // 719468: days from 0000-03-01 to 1970-01-01
}

void CivilFromDays(int64_t Days, TLocalTime& Out)
{
    Days += 719468;
    const int64_t Era = (Days >= 0 ? Days : Days - 146096) / 146097;
    const int64_t DayOfEra = Days - Era * 146097;
    const int64_t YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
    const int64_t DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
    const int64_t MonthFromMarch = (5 * DayOfYear + 2) / 153;
    const int64_t Month = MonthFromMarch < 10 ? MonthFromMarch + 3 : MonthFromMarch - 9;
    Out.Day = static_cast<int>(DayOfYear - (153 * MonthFromMarch + 2) / 5 + 1);
    Out.Month = static_cast<int>(Month);
    Out.Year = static_cast<int>(YearOfEra + Era * 400 + (Month <= 2 ? 1 : 0));
}

TLocalTime AddMilliseconds(const TLocalTime& Start, int64_t Ms)
{
    int64_t Total = DaysFromCivil(Start.Year, Start.Month, Start.Day) * MsPerDay + Start.Hour * MsPerHour +
        Start.Minute * MsPerMinute + Start.Second * MsPerSecond + Start.Millisecond + Ms;
    int64_t Days = Total / MsPerDay;
    int64_t Rest = Total % MsPerDay;
    if (Rest < 0) {
        Rest += MsPerDay;
        --Days;
    }
    TLocalTime Result;
    CivilFromDays(Days, Result);
    Result.Hour = static_cast<int>(Rest / MsPerHour);
    Result.Minute = static_cast<int>(Rest / MsPerMinute % 60);
    Result.Second = static_cast<int>(Rest / MsPerSecond % 60);
    Result.Millisecond = static_cast<int>(Rest % MsPerSecond);
    return Result;
}

int64_t WholeMs(TMonoTime At)
{
    return std::chrono::floor<milliseconds>(At.time_since_epoch()).count();
}

struct TSleepers {
    std::mutex Lock;
    std::condition_variable Wake;
    std::multiset<TMonoTime> Deadlines;  // of the threads asleep right now
};

// Never destroyed: threads may still sleep or read the clock while the process ends.
TSleepers& Sleepers()
{
    static TSleepers* Instance = new TSleepers;
    return *Instance;
}

TSystemClock& SystemClock()
{
    static TSystemClock* Instance = new TSystemClock;
    return *Instance;
}

std::atomic<TClockSource*> Installed{nullptr};

} // namespace

TClockSource::~TClockSource() = default;

// --- TSystemClock ------------------------------------------------------------------------

TMonoTime TSystemClock::Now()
{
    return TMonoClock::now();
}

TLocalTime TSystemClock::LocalNow()
{
    return LocalTimeOf(std::chrono::system_clock::now());
}

std::optional<TDuration> TSystemClock::RealWaitFor(TDuration Span)
{
    return Span;
}

// --- TManualClock ------------------------------------------------------------------------

// The monotonic time starts at the real one, so deadlines taken just before the clock was
// installed stay meaningful.
TManualClock::TManualClock(TLocalTime Start) : Mono(TMonoClock::now()), Wall(Start)
{
}

TMonoTime TManualClock::Now()
{
    std::lock_guard Guard(Lock);
    return Mono;
}

TLocalTime TManualClock::LocalNow()
{
    std::lock_guard Guard(Lock);
    return AddMilliseconds(Wall, WallOffsetMs);
}

std::optional<TDuration> TManualClock::RealWaitFor(TDuration)
{
    return std::nullopt;
}

void TManualClock::Advance(TDuration Span)
{
    if (Span < TDuration::zero())
        throw std::invalid_argument("a monotonic clock cannot go back");
    {
        std::lock_guard Guard(Lock);
        // The wall time moves by whole milliseconds; counting them off the monotonic time
        // keeps sub-millisecond steps from being lost.
        const int64_t Before = WholeMs(Mono);
        Mono += Span;
        WallOffsetMs += WholeMs(Mono) - Before;
    }
    Clock::WakeSleepers();
}

void TManualClock::SetLocal(TLocalTime Value)
{
    std::lock_guard Guard(Lock);
    Wall = Value;
    WallOffsetMs = 0;
}

// --- TScaledClock ------------------------------------------------------------------------

TScaledClock::TScaledClock(double SpeedIn)
    : Speed(SpeedIn), RealStart(TMonoClock::now()), SimStart(RealStart), WallStart(std::chrono::system_clock::now())
{
    if (!(Speed > 0))
        throw std::invalid_argument("the speed of a scaled clock must be positive");
}

TMonoTime TScaledClock::Now()
{
    return SimStart + std::chrono::duration_cast<TDuration>((TMonoClock::now() - RealStart) * Speed);
}

TLocalTime TScaledClock::LocalNow()
{
    const auto Simulated = (TMonoClock::now() - RealStart) * Speed;
    return LocalTimeOf(WallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(Simulated));
}

std::optional<TDuration> TScaledClock::RealWaitFor(TDuration Span)
{
    // Rounded up, so that a sleeper does not wake a hair too early and wait once more.
    return std::chrono::ceil<TDuration>(Span / Speed);
}

// --- Clock -------------------------------------------------------------------------------

namespace Clock {

TMonoTime Now()
{
    return Current().Now();
}

TLocalTime LocalNow()
{
    return Current().LocalNow();
}

void Install(TClockSource* Source)
{
    Installed.store(Source, std::memory_order_release);
    // Sleepers re-evaluate their deadline on the new clock.
    WakeSleepers();
}

TClockSource& Current()
{
    TClockSource* Source = Installed.load(std::memory_order_acquire);
    return Source != nullptr ? *Source : SystemClock();
}

bool SleepUntil(TMonoTime Deadline, const std::atomic<bool>& Stop)
{
    TSleepers& S = Sleepers();
    std::unique_lock Guard(S.Lock);
    const auto Mine = S.Deadlines.insert(Deadline);
    struct TLeave {
        TSleepers& S;
        std::multiset<TMonoTime>::iterator Mine;
        ~TLeave() { S.Deadlines.erase(Mine); }  // still under the lock: Guard goes after it
    } Leave{S, Mine};
    for (;;) {
        if (Stop.load(std::memory_order_acquire))
            return false;
        // Read under the lock: a wake (advance, stop, install) that follows cannot be missed.
        TClockSource& Source = Current();
        const TMonoTime At = Source.Now();
        if (At >= Deadline)
            return true;
        const std::optional<TDuration> Real = Source.RealWaitFor(Deadline - At);
        S.Wake.wait_for(Guard, Real ? std::min(*Real, MaxSleepWait) : MaxSleepWait);
    }
}

bool SleepFor(TDuration Span, const std::atomic<bool>& Stop)
{
    const TMonoTime At = Now();
    const TMonoTime Deadline = Span > TMonoTime::max() - At ? TMonoTime::max() : At + Span;
    return SleepUntil(Deadline, Stop);
}

bool SleeperWaitsPast(TMonoTime At)
{
    TSleepers& S = Sleepers();
    std::lock_guard Guard(S.Lock);
    return !S.Deadlines.empty() && *S.Deadlines.rbegin() > At;
}

void WakeSleepers()
{
    TSleepers& S = Sleepers();
    {
        // Taking the lock orders this wake after a sleeper's check of its condition.
        std::lock_guard Guard(S.Lock);
    }
    S.Wake.notify_all();
}

} // namespace Clock

} // namespace Korvane
