/*
 * Checks when timers fire, in what order and what their handlers may do, on a clock that the tests
 * move by hand. Advancing the clock only makes a timer due; its handler runs when the UI thread
 * processes messages, after the posted work. The tests cover restarting the interval, nested
 * message loops, handlers that free timers or throw, and the change notifications of a timer's
 * properties.
 */
#include "korvane/Timers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "korvane/Application.h"
#include "support/ControlChanges.h"

namespace Korvane {
namespace {

using namespace std::chrono_literals;
using TStrings = std::vector<std::string>;

// Time moves only when a test advances the manual clock.
class ControlsTimers : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application().BindMainThread();
        Clock::Install(&Manual);
    }
    // Runs leftover messages while the manual clock is still installed, then removes the clock
    // before the fixture that owns it dies.
    void TearDown() override
    {
        Application().ProcessMessages();
        Clock::Install(nullptr);
    }

    // Advances the clock, then lets the dispatcher run once.
    void Pass(TDuration Span)
    {
        // The clock must move first: the dispatcher looks for due timers as it runs, so the other
        // order would leave them for the next pass.
        Manual.Advance(Span);
        Application().ProcessMessages();
    }

    TManualClock Manual;
};

TEST_F(ControlsTimers, FiresOnceWhenItsIntervalHasPassedAndDoesNotCatchUp)
{
    TTimer Timer(nullptr);
    int Ticks = 0;
    // A wrong sender adds 100 instead of 1, so the tick counts below check the argument too.
    Timer.OnTimer = [&](TObject* Sender) { Ticks += Sender == &Timer ? 1 : 100; };
    // The steps below are built on this default interval.
    EXPECT_EQ(Timer.Interval(), 1000u);

    // Each step gives the time to pass and the total ticks after it. 0 + 999 ms leaves the timer
    // one short and 1 ms more fires it; a pass of 0 ms then adds nothing.
    const std::vector<std::pair<TDuration, int>> Steps = {
        {0ms, 0}, {999ms, 0}, {1ms, 1}, {0ms, 1}, {999ms, 1}, {1ms, 2},
        // Held up for five intervals: one tick, and the next interval counts from it.
        {5000ms, 3}, {999ms, 3}, {1ms, 4}};
    for (const auto& [Span, Expected] : Steps) {
        Pass(Span);
        EXPECT_EQ(Ticks, Expected) << "after " << std::chrono::duration_cast<std::chrono::milliseconds>(Span).count();
    }
}

TEST_F(ControlsTimers, EnablingAndANewIntervalStartTheCountAgain)
{
    struct TCase {
        const char* What;
        std::function<void(TTimer&)> Change;  // made at 600 ms into a 1000 ms interval
        TDuration FirstTick;                  // after the change
    };
    // With 600 ms gone, re-enabling needs a full 1000 ms again and a new interval its full 300 ms.
    // Setting the old interval leaves 1000 - 600 = 400 ms to go.
    const std::vector<TCase> Cases = {
        {"disabled and enabled again", [](TTimer& T) { T.SetEnabled(false); T.SetEnabled(true); }, 1000ms},
        {"shorter interval", [](TTimer& T) { T.SetInterval(300); }, 300ms},
        {"the same interval again changes nothing", [](TTimer& T) { T.SetInterval(1000); }, 400ms},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        TTimer Timer(nullptr);
        int Ticks = 0;
        Timer.OnTimer = [&](TObject*) { ++Ticks; };
        Pass(600ms);
        Case.Change(Timer);
        // Stopping 1 ms short shows that the tick is not early, and the next 1 ms shows that it is
        // not late.
        Pass(Case.FirstTick - 1ms);
        EXPECT_EQ(Ticks, 0);
        Pass(1ms);
        EXPECT_EQ(Ticks, 1);
    }

    // Disabled, without an interval or without a handler it does not fire.
    TTimer Off(nullptr);
    TTimer Zero(nullptr);
    // Stays enabled with the default interval and only lacks a handler.
    TTimer Silent(nullptr);
    int Ticks = 0;
    Off.OnTimer = Zero.OnTimer = [&](TObject*) { ++Ticks; };
    Off.SetEnabled(false);
    Zero.SetInterval(0);
    EXPECT_EQ(Off.Due(), std::nullopt);
    EXPECT_EQ(Zero.Due(), std::nullopt);
    Pass(10s);
    EXPECT_EQ(Ticks, 0);
    // Off and Zero have no due time, so the earliest one overall must be that of Silent.
    EXPECT_EQ(Timers::NextDue(), Silent.Due());
}

TEST_F(ControlsTimers, RunsAfterThePostedWorkOfTheSamePass)
{
    TStrings Log;
    TTimer Timer(nullptr);
    Timer.OnTimer = [&](TObject*) { Log.push_back("timer"); };
    // The timer is already due when the work is posted, yet the posted work must run first.
    Manual.Advance(1s);
    Application().Post([&] { Log.push_back("posted"); });
    // Nothing of the model runs off the UI thread.
    std::thread([] { Timers::RunDue(); }).join();
    // The call from the other thread returned without running the handler, although the timer was
    // due.
    EXPECT_EQ(Log, TStrings{});
    Application().ProcessMessages();
    EXPECT_EQ(Log, (TStrings{"posted", "timer"}));
}

TEST_F(ControlsTimers, AHandlerWaitingInANestedLoopIsNotCalledAgainByIt)
{
    TTimer Timer(nullptr);
    Timer.SetInterval(100);
    TTimer Other(nullptr);
    Other.SetInterval(100);
    int Depth = 0;
    int Deepest = 0;
    int OtherTicks = 0;
    // Being called again from one of its own nested passes would raise Depth to 2, and Deepest
    // would keep that value.
    Timer.OnTimer = [&](TObject*) {
        ++Depth;
        Deepest = std::max(Deepest, Depth);
        // The nested loop of a modal window: time passes and the dispatcher runs.
        for (int I = 0; I < 3; ++I)
            Pass(100ms);
        --Depth;
    };
    Other.OnTimer = [&](TObject*) { ++OtherTicks; };
    // Makes both timers due at once. The handler then runs three more passes of 100 ms, and Other
    // is due in each, hence at least three ticks.
    Pass(100ms);
    EXPECT_EQ(Deepest, 1);
    // The other timer kept ticking inside the nested loop.
    EXPECT_GE(OtherTicks, 3);
}

TEST_F(ControlsTimers, AHandlerMayFreeItsOwnTimerOrAnotherThatIsDue)
{
    TPanel Owner(nullptr);
    auto* First = new TTimer(&Owner);
    auto* Second = new TTimer(&Owner);
    int SecondTicks = 0;
    // Both timers are due in the same pass, so the dispatcher must cope with losing one it has yet
    // to call and the one it is calling. First goes last, since deleting it also destroys the
    // OnTimer member that holds this lambda.
    First->OnTimer = [&](TObject*) {
        delete Second;
        delete First;
    };
    Second->OnTimer = [&](TObject*) { ++SecondTicks; };
    Pass(1s);
    // Holds only if First, created earlier, fires before Second when both are due at the same
    // moment.
    EXPECT_EQ(SecondTicks, 0);
    EXPECT_EQ(Owner.ComponentCount(), 0);
    EXPECT_EQ(Timers::NextDue(), std::nullopt);

    // A handler's error reaches the loop; the timer keeps running.
    TTimer Failing(nullptr);
    int Calls = 0;
    Failing.OnTimer = [&](TObject*) {
        ++Calls;
        throw std::runtime_error("timer failed");
    };
    Manual.Advance(1s);
    EXPECT_THROW(Application().ProcessMessages(), std::runtime_error);
    // The second failure, one interval later, shows that the throw did not stop the timer or leave
    // it marked as busy.
    Manual.Advance(1s);
    EXPECT_THROW(Application().ProcessMessages(), std::runtime_error);
    EXPECT_EQ(Calls, 2);
    Failing.SetEnabled(false);
}

TEST_F(ControlsTimers, ChangesAreNotifiedAndMakingOneOffTheUiThreadThrows)
{
    // Must exist before the timer, or its creation would go unrecorded.
    Korvane::Test::TControlChanges Changes;
    auto Timer = std::make_unique<TTimer>(nullptr);
    Timer->SetName("SlTimer");
    Timer->SetEnabled(false);
    // Sets the value it already has, so the list below holds a single Enabled entry.
    Timer->SetEnabled(false);
    Timer->SetInterval(250);
    Timer.reset();
    // The first entry carries the class name because the timer has no name yet; later ones use the
    // name, up to destruction.
    EXPECT_EQ(Changes.Take(), (TStrings{"TTimer.Created", "SlTimer.Name", "SlTimer.Enabled", "SlTimer.Interval",
                                        "SlTimer.Destroyed"}));
    // The check sits inside the thread because an exception leaving a std::thread function would
    // end the process.
    std::thread([] { EXPECT_THROW(TTimer(nullptr), EControlThread); }).join();
}

} // namespace
} // namespace Korvane
