// Time for everything that links the runtime: the monotonic clock for supervision
// deadlines, local wall time for timestamps, and sleeps that a stop request ends early.
//
// One clock source is installed process-wide. Tests install a TManualClock and advance
// it; a sleeping thread then wakes when the clock has passed its deadline. A TScaledClock
// runs simulated time N times faster than real time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "korvane/RtlExport.h"

namespace Korvane {

using TMonoClock = std::chrono::steady_clock;
using TMonoTime = TMonoClock::time_point;
using TDuration = TMonoClock::duration;

struct TLocalTime {
    int Year = 0;   // e.g. 2011
    int Month = 0;  // 1..12
    int Day = 0;    // 1..31
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
};

class KORVANE_RTL_API TClockSource {
public:
    virtual ~TClockSource();
    virtual TMonoTime Now() = 0;
    virtual TLocalTime LocalNow() = 0;
    // How long to wait in real time for Span of this clock's time to pass; nullopt when
    // only an explicit advance moves the clock (a sleeper then waits to be woken).
    virtual std::optional<TDuration> RealWaitFor(TDuration Span) = 0;
};

// The machine's clocks.
class KORVANE_RTL_API TSystemClock : public TClockSource {
public:
    TMonoTime Now() override;
    TLocalTime LocalNow() override;
    std::optional<TDuration> RealWaitFor(TDuration Span) override;
};

// Moves only when told to; the wall time moves with it.
class KORVANE_RTL_API TManualClock : public TClockSource {
public:
    explicit TManualClock(TLocalTime Start = {2011, 3, 1, 9, 5, 7, 0});
    TMonoTime Now() override;
    TLocalTime LocalNow() override;
    std::optional<TDuration> RealWaitFor(TDuration Span) override;
    // Advances both clocks and wakes every sleeper.
    void Advance(TDuration Span);
    void SetLocal(TLocalTime Value);

private:
    std::mutex Lock;
    TMonoTime Mono;
    TLocalTime Wall;
    int64_t WallOffsetMs = 0;
};

// Simulated time that runs Speed times faster than real time from the moment it is made.
class KORVANE_RTL_API TScaledClock : public TClockSource {
public:
    explicit TScaledClock(double Speed);
    TMonoTime Now() override;
    TLocalTime LocalNow() override;
    std::optional<TDuration> RealWaitFor(TDuration Span) override;

private:
    double Speed;
    TMonoTime RealStart;
    TMonoTime SimStart;
    std::chrono::system_clock::time_point WallStart;
};

namespace Clock {

KORVANE_RTL_API TMonoTime Now();
KORVANE_RTL_API TLocalTime LocalNow();
// Installs Source (not owned; nullptr restores the system clock) and wakes all sleepers.
KORVANE_RTL_API void Install(TClockSource* Source);
KORVANE_RTL_API TClockSource& Current();
// Sleeps until the clock reaches Deadline or Stop becomes true; returns false when
// stopped. Whoever sets Stop calls WakeSleepers.
KORVANE_RTL_API bool SleepUntil(TMonoTime Deadline, const std::atomic<bool>& Stop);
KORVANE_RTL_API bool SleepFor(TDuration Span, const std::atomic<bool>& Stop);
KORVANE_RTL_API void WakeSleepers();
// True while a thread sleeps on the clock for a moment later than At: whoever steps a
// manual clock can tell a thread that waits for time from one that is still working.
KORVANE_RTL_API bool SleeperWaitsPast(TMonoTime At);

} // namespace Clock

} // namespace Korvane
