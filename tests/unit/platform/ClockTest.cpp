/*
 * Tests the clock sources and the sleeps that depend on the installed one. TManualClock moves only
 * when told to, which makes calendar carries and sleep deadlines exact; TScaledClock runs
 * simulated time faster than real time. Sleep tests install a source for the whole process, start
 * a sleeping thread, then advance the clock, set a stop flag or swap the source to end the sleep.
 * The sleeper's result is read after the join.
 */
#include "korvane/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/LocalTime.h"

namespace Korvane {

// Found by argument-dependent lookup, so they live beside TLocalTime.
bool operator==(const TLocalTime& A, const TLocalTime& B)
{
    // Lets EXPECT_EQ compare whole wall times, so a wrong carry in one field fails the case.
    return A.Year == B.Year && A.Month == B.Month && A.Day == B.Day && A.Hour == B.Hour && A.Minute == B.Minute &&
        A.Second == B.Second && A.Millisecond == B.Millisecond;
}

// Used by the test library to print both values of a failed comparison. Fields are not padded, so
// 9:05:07.000 on 1 March 2011 prints as 2011-3-1 9:5:7.0.
std::ostream& operator<<(std::ostream& Out, const TLocalTime& T)
{
    return Out << T.Year << '-' << T.Month << '-' << T.Day << ' ' << T.Hour << ':' << T.Minute << ':' << T.Second << '.'
               << T.Millisecond;
}

namespace {

using namespace std::chrono_literals;

// Installs a clock for one test and restores the system clock afterwards.
class TClockGuard {
public:
    // Keeps no reference to the source. The tests declare the clock they pass before the guard, so
    // the guard is destroyed first and that clock is no longer installed when it goes.
    explicit TClockGuard(TClockSource& Source) { Clock::Install(&Source); }
    // Goes back to the system clock, not to the source installed before, so guards are not meant
    // to nest.
    ~TClockGuard() { Clock::Install(nullptr); }
    // A copy would restore the system clock when it went, while the original's test was still
    // running.
    TClockGuard(const TClockGuard&) = delete;
    TClockGuard& operator=(const TClockGuard&) = delete;
};

// One row sets a manual clock to Start, advances it by Step in a single call and expects Expected.
// The wall times list year, month, day, hour, minute, second and millisecond.
struct TCarryCase {
    const char* Name;
    TLocalTime Start;
    TDuration Step;
    TLocalTime Expected;
};

// The leap rows cover the whole rule: 2012 divides by 4, 1900 by 100 but not by 400, and 2000 by
// 400. So a day after 28 February is 1 March in 1900 but 29 February in 2000. The last row crosses
// many month ends and seven leap days in one step.
const TCarryCase CarryCases[] = {
    {"no step", {2011, 3, 1, 9, 5, 7, 0}, 0ms, {2011, 3, 1, 9, 5, 7, 0}},
    {"milliseconds", {2011, 3, 1, 9, 5, 7, 0}, 999ms, {2011, 3, 1, 9, 5, 7, 999}},
    {"into minutes", {2011, 3, 1, 9, 5, 59, 999}, 1ms, {2011, 3, 1, 9, 6, 0, 0}},
    {"into hours", {2011, 3, 1, 9, 59, 59, 500}, 500ms, {2011, 3, 1, 10, 0, 0, 0}},
    {"into days", {2011, 3, 1, 23, 59, 59, 999}, 1ms, {2011, 3, 2, 0, 0, 0, 0}},
    {"30-day month", {2011, 4, 30, 12, 0, 0, 0}, 12h, {2011, 5, 1, 0, 0, 0, 0}},
    {"new year", {2011, 12, 31, 23, 59, 59, 999}, 1ms, {2012, 1, 1, 0, 0, 0, 0}},
    {"February of a common year", {2011, 2, 28, 23, 0, 0, 0}, 1h, {2011, 3, 1, 0, 0, 0, 0}},
    {"February of a leap year", {2012, 2, 28, 23, 0, 0, 0}, 1h, {2012, 2, 29, 0, 0, 0, 0}},
    {"century, not leap", {1900, 2, 28, 12, 0, 0, 0}, 24h, {1900, 3, 1, 12, 0, 0, 0}},
    {"fourth century, leap", {2000, 2, 28, 12, 0, 0, 0}, 24h, {2000, 2, 29, 12, 0, 0, 0}},
    {"a leap year long", {2012, 1, 1, 0, 0, 0, 0}, 366 * 24h, {2013, 1, 1, 0, 0, 0, 0}},
    {"ten thousand days", {2011, 3, 1, 9, 5, 7, 0}, 10000 * 24h + 1ms, {2038, 7, 17, 9, 5, 7, 1}},
};

TEST(ManualClockTest, WallTimeCarriesThroughTheCalendar)
{
    for (const TCarryCase& Case : CarryCases) {
        SCOPED_TRACE(Case.Name);
        TManualClock Clock(Case.Start);
        const TMonoTime Before = Clock.Now();
        Clock.Advance(Case.Step);
        EXPECT_EQ(Clock.LocalNow(), Case.Expected);
        // The monotonic time must move by the same step as the wall time, whatever the calendar
        // did.
        EXPECT_EQ(Clock.Now() - Before, Case.Step);
    }
}

TEST(ManualClockTest, SubMillisecondStepsAddUpOnTheWallTime)
{
    TManualClock Clock({2011, 3, 1, 9, 5, 7, 0});
    // Ten steps of 300 us make 3 ms. Cutting each step down to whole milliseconds would leave the
    // wall time at 0.
    for (int I = 0; I < 10; ++I)
        Clock.Advance(300us);
    EXPECT_EQ(Clock.LocalNow().Millisecond, 3);
}

TEST(ManualClockTest, SetLocalRestartsTheWallTimeOnly)
{
    TManualClock Clock;
    Clock.Advance(5s);
    const TMonoTime Mono = Clock.Now();
    // Only the wall time jumps. Deadlines are monotonic moments, so setting the calendar must not
    // end or prolong a sleep. One second later, 23:59:59 on 29 February becomes 1 March.
    Clock.SetLocal({2020, 2, 29, 23, 59, 59, 0});
    EXPECT_EQ(Clock.Now(), Mono);
    Clock.Advance(1s);
    EXPECT_EQ(Clock.LocalNow(), (TLocalTime{2020, 3, 1, 0, 0, 0, 0}));
}

TEST(ManualClockTest, RejectsGoingBack)
{
    TManualClock Clock;
    EXPECT_THROW(Clock.Advance(-1ms), std::invalid_argument);
}

TEST(SleepTest, ManualClockSleeperWakesWhenTheDeadlineIsReached)
{
    TManualClock Manual;
    TClockGuard Guard(Manual);
    // The deadline is absolute, so it does not matter whether the sleeper starts before or after
    // the first Advance. The first two steps reach 12.999 s, and the last millisecond makes it 13
    // s.
    const TMonoTime Deadline = Clock::Now() + 13s;
    std::atomic<bool> Stop{false};
    std::atomic<bool> Done{false};
    bool Result = false;
    std::thread Sleeper([&] {
        Result = Clock::SleepUntil(Deadline, Stop);
        Done = true;
    });
    Manual.Advance(12s);
    Manual.Advance(999ms);
    // The sleeper cannot have passed a deadline the clock has not reached.
    EXPECT_FALSE(Done.load());
    Manual.Advance(1ms);
    Sleeper.join();
    EXPECT_TRUE(Result);
}

TEST(SleepTest, StopEndsASleepOnAClockThatNeverMoves)
{
    TManualClock Manual;
    TClockGuard Guard(Manual);
    std::atomic<bool> Stop{false};
    std::atomic<bool> Entered{false};
    bool Result = true;
    std::thread Sleeper([&] {
        Entered = true;
        Result = Clock::SleepFor(1h, Stop);
    });
    // Entered is set just before the sleep, so the stop may come before or during it; both must
    // return false.
    while (!Entered)
        std::this_thread::yield();
    // Set before the wake, so that the woken sleeper sees it. The clock stands still, and without
    // the wake nothing else would end the hour.
    Stop = true;
    Clock::WakeSleepers();
    Sleeper.join();
    EXPECT_FALSE(Result);
}

// Whoever steps a manual clock asks whether a thread waits for time to pass.
TEST(SleepTest, ASleeperIsSeenWhileItWaitsForALaterMoment)
{
    TManualClock Manual;
    TClockGuard Guard(Manual);
    const TMonoTime Start = Clock::Now();
    EXPECT_FALSE(Clock::SleeperWaitsPast(Start));
    std::atomic<bool> Stop{false};
    std::thread Sleeper([&] { Clock::SleepUntil(Start + 13s, Stop); });
    // Waits until the sleeper is registered. The comparison is strict: a deadline of Start + 13 s
    // lies past Start + 12 s but not past Start + 13 s.
    while (!Clock::SleeperWaitsPast(Start))
        std::this_thread::yield();
    EXPECT_TRUE(Clock::SleeperWaitsPast(Start + 12s));
    EXPECT_FALSE(Clock::SleeperWaitsPast(Start + 13s));
    Manual.Advance(13s);
    Sleeper.join();
    EXPECT_FALSE(Clock::SleeperWaitsPast(Start)) << "a woken sleeper is gone";

    // After the 13 s step this deadline is still 3587 s ahead, so only the stop flag can end the
    // sleep.
    std::thread Stopped([&] { Clock::SleepUntil(Start + 1h, Stop); });
    while (!Clock::SleeperWaitsPast(Clock::Now()))
        std::this_thread::yield();
    Stop = true;
    Clock::WakeSleepers();
    Stopped.join();
    EXPECT_FALSE(Clock::SleeperWaitsPast(Clock::Now())) << "a stopped sleeper is gone";
}

TEST(SleepTest, StopWinsOverAPassedDeadlineAndAPassedDeadlineReturnsAtOnce)
{
    TManualClock Manual;
    TClockGuard Guard(Manual);
    std::atomic<bool> Stopped{true};
    std::atomic<bool> Running{false};
    // Stop is looked at before the deadline. With no stop, a deadline equal to now counts as
    // reached, and zero or negative spans return true at once.
    EXPECT_FALSE(Clock::SleepUntil(Clock::Now() - 1s, Stopped));
    EXPECT_TRUE(Clock::SleepUntil(Clock::Now(), Running));
    EXPECT_TRUE(Clock::SleepFor(0s, Running));
    EXPECT_TRUE(Clock::SleepFor(-5s, Running));
}

TEST(SleepTest, InstallingAClockMakesSleepersUseIt)
{
    TManualClock First;
    TClockGuard Guard(First);
    const TMonoTime Deadline = Clock::Now() + 1h;
    std::atomic<bool> Stop{false};
    bool Result = false;
    std::thread Sleeper([&] { Result = Clock::SleepUntil(Deadline, Stop); });
    // A clock that is already past the deadline: the sleeper must notice the swap.
    TManualClock Second;
    // Advanced before it is installed, so the sleeper finds the deadline passed as soon as it
    // looks at the new clock. First stands still, and a sleeper that kept to it would not wake.
    Second.Advance(2h);
    Clock::Install(&Second);
    Sleeper.join();
    EXPECT_TRUE(Result);
    EXPECT_EQ(&Clock::Current(), &Second);
}

TEST(SleepTest, NullInstallRestoresTheSystemClock)
{
    TManualClock Manual;
    Clock::Install(&Manual);
    EXPECT_EQ(&Clock::Current(), &Manual);
    Clock::Install(nullptr);
    // The type is checked because a mere change of address would not show that the system clock is
    // back.
    EXPECT_NE(dynamic_cast<TSystemClock*>(&Clock::Current()), nullptr);
}

TEST(ScaledClockTest, RealWaitIsTheSpanDividedBySpeed)
{
    TScaledClock Clock(10.0);
    // At speed 10, 1 s of simulated time takes 1000 / 10 = 100 ms of real waiting, and 13 s takes
    // 1300 ms. Zero and negative speeds are refused by the constructor, as no wait could be
    // computed from them.
    EXPECT_EQ(Clock.RealWaitFor(1s), std::optional<TDuration>(100ms));
    EXPECT_EQ(Clock.RealWaitFor(13s), std::optional<TDuration>(1300ms));
    EXPECT_THROW(TScaledClock(0.0), std::invalid_argument);
    EXPECT_THROW(TScaledClock(-2.0), std::invalid_argument);
}

TEST(ScaledClockTest, SleepsInSimulatedTime)
{
    // 10 simulated seconds pass in about 10 real milliseconds.
    TScaledClock Scaled(1000.0);
    TClockGuard Guard(Scaled);
    std::atomic<bool> Stop{false};
    const TMonoTime Start = Clock::Now();
    EXPECT_TRUE(Clock::SleepFor(10s, Stop));
    // A lower bound only, since the thread may wake late and each real millisecond of delay counts
    // as a simulated second.
    EXPECT_GE(Clock::Now() - Start, 10s);
}

TEST(LocalTimeTest, BreaksDownAnInstant)
{
    using namespace std::chrono;
    // 2011-03-15 12:00:30.250 UTC is 14, 15 or 16 March wherever the machine stands;
    // seconds and milliseconds do not depend on the zone.
    const system_clock::time_point Instant = sys_days{year{2011} / 3 / 15} + 12h + 30s + 250ms;
    // Hour and minute are left unchecked because the zone offset changes them. In a zone 14 hours
    // ahead, for instance, this is already 02:00 on the 16th.
    const TLocalTime Local = LocalTimeOf(Instant);
    EXPECT_EQ(Local.Year, 2011);
    EXPECT_EQ(Local.Month, 3);
    EXPECT_GE(Local.Day, 14);
    EXPECT_LE(Local.Day, 16);
    EXPECT_EQ(Local.Second, 30);
    EXPECT_EQ(Local.Millisecond, 250);
}

} // namespace
} // namespace Korvane
