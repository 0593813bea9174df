/*
 * Exercises the life of a worker thread: start, body, termination handler, waiting and
 * destruction, together with calls it hands to the UI thread. The test thread is bound as the UI
 * thread, so waiting or destroying there must also serve those calls, or both threads would block
 * forever. Locals shared while both threads run are atomic; plain ones are read only after the
 * wait or the destructor has returned.
 */
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "korvane/Application.h"

namespace Korvane {
namespace {

using namespace std::chrono_literals;

// The test thread is the UI thread; a manual clock that nobody advances makes every
// sleep endless unless a stop request ends it.
class ThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application().BindMainThread();
        Clock::Install(&Manual);
    }
    // The installed clock is a member of this fixture, so it must be uninstalled before the
    // fixture dies. Draining the queue keeps leftover work from running in the next test.
    void TearDown() override
    {
        Clock::Install(nullptr);
        Application().ProcessMessages();
    }

    TManualClock Manual;
    // Set when the fixture is constructed, on the same thread that later runs the test body.
    const std::thread::id Ui = std::this_thread::get_id();
};

TEST_F(ThreadTest, RunsTheBodyOnlyAfterStartAndOnlyOnce)
{
    std::atomic<int> Runs{0};
    TThread Thread([&] { ++Runs; });
    EXPECT_FALSE(Thread.Started());
    Thread.WaitFor();  // never started: returns at once
    EXPECT_EQ(Runs, 0);
    Thread.Start();
    // A second start is refused even if the first run is already over, and the count below stays
    // at 1.
    EXPECT_THROW(Thread.Start(), std::logic_error);
    Thread.WaitFor();
    EXPECT_TRUE(Thread.Finished());
    // Finishing normally does not set the stop flag; that takes a request.
    EXPECT_FALSE(Thread.Terminated());
    EXPECT_EQ(Runs, 1);
    EXPECT_FALSE(Thread.FatalException());
}

TEST_F(ThreadTest, NeverStartedThreadRunsItsBodyStoppedWhenDestroyed)
{
    bool Ran = false;
    bool SawTerminated = false;
    bool OnTerminateOffUi = false;
    {
        // The block's end destroys a thread that was never started. The destructor runs the body
        // then, with the stop flag already set, so the flags it writes are declared outside the
        // block.
        TThread Thread([&] {
            Ran = true;
            SawTerminated = Thread.Terminated();
        });
        Thread.OnTerminate = [&] { OnTerminateOffUi = std::this_thread::get_id() != Ui; };
    }
    EXPECT_TRUE(Ran);
    EXPECT_TRUE(SawTerminated);
    EXPECT_TRUE(OnTerminateOffUi);
}

TEST_F(ThreadTest, WaitForOnTheUiThreadServesSynchronize)
{
    // The body sits in Synchronize while the UI thread waits for it; neither may block the
    // other. OnTerminate synchronizes too, after the body.
    std::vector<std::string> Log;
    // Neither this flag nor Log needs a lock: they are touched only inside Synchronize, while the
    // worker waits, or after WaitFor.
    bool AllOnUi = true;
    auto Record = [&](std::string Entry) {
        AllOnUi = AllOnUi && std::this_thread::get_id() == Ui;
        Log.push_back(std::move(Entry));
    };
    TThread Thread([&] {
        for (int I = 0; I < 100; ++I)
            Thread.Synchronize([&, I] { Record(std::to_string(I)); });
    });
    Thread.OnTerminate = [&] { Thread.Synchronize([&] { Record("end"); }); };
    Thread.Start();
    Thread.WaitFor();
    // 100 entries from the body plus "end" from OnTerminate.
    ASSERT_EQ(Log.size(), 101u);
    EXPECT_EQ(Log[99], "99");
    EXPECT_EQ(Log.back(), "end");
    EXPECT_TRUE(AllOnUi);
}

TEST_F(ThreadTest, DestroyingOnTheUiThreadServesSynchronize)
{
    std::atomic<bool> Inside{false};
    bool Served = false;
    {
        TThread Thread([&] {
            Inside = true;
            Thread.Synchronize([&] { Served = true; });
        });
        Thread.Start();
        // Waits until the body is running, so that destruction meets a thread in, or just about to
        // enter, Synchronize.
        while (!Inside)
            std::this_thread::yield();
    }
    EXPECT_TRUE(Served);
}

TEST_F(ThreadTest, WaitForOffTheUiThreadJoins)
{
    std::atomic<bool> Release{false};
    TThread Thread([&] {
        while (!Release)
            std::this_thread::yield();
    });
    Thread.Start();
    bool FinishedAfterWait = false;
    // A plain std::thread does the waiting, so no UI loop is involved. Release may be set before
    // or after WaitFor begins; the result must be the same.
    std::thread Waiter([&] {
        Thread.WaitFor();
        FinishedAfterWait = Thread.Finished();
    });
    Release = true;
    Waiter.join();
    EXPECT_TRUE(FinishedAfterWait);
}

TEST_F(ThreadTest, AnExceptionFromTheBodyIsKept)
{
    bool OnTerminateRan = false;
    TThread Thread([] { throw std::runtime_error("poll failed"); });
    // The handler must run even though the body ends by throwing.
    Thread.OnTerminate = [&] { OnTerminateRan = true; };
    Thread.Start();
    Thread.WaitFor();
    EXPECT_TRUE(OnTerminateRan);
    // ASSERT, because rethrowing a null exception pointer is undefined behaviour.
    ASSERT_TRUE(Thread.FatalException());
    try {
        std::rethrow_exception(Thread.FatalException());
    } catch (const std::runtime_error& Error) {
        EXPECT_STREQ(Error.what(), "poll failed");
    }
}

TEST_F(ThreadTest, SynchronizeRethrowsInTheThread)
{
    std::string Caught;
    std::thread::id RanOn;
    // The exception starts on the UI thread but must surface at the Synchronize call in the
    // worker, not in WaitFor on the UI side.
    TThread Thread([&] {
        try {
            Thread.Synchronize([&] {
                RanOn = std::this_thread::get_id();
                throw std::invalid_argument("from the UI");
            });
        } catch (const std::invalid_argument& Error) {
            Caught = Error.what();
        }
    });
    Thread.Start();
    Thread.WaitFor();
    EXPECT_EQ(RanOn, Ui);
    EXPECT_EQ(Caught, "from the UI");
}

TEST_F(ThreadTest, TerminateEndsASleepAtOnce)
{
    // The clock never moves, so only Terminate can end this sleep.
    std::atomic<bool> Sleeping{false};
    // Starts as true, so the check passes only if Sleep itself returned false.
    bool Slept = true;
    TThread Thread([&] {
        // Raised just before the sleep, so Terminate may arrive before or during it; both must cut
        // it short.
        Sleeping = true;
        Slept = Thread.Sleep(1h);
    });
    Thread.Start();
    while (!Sleeping)
        std::this_thread::yield();
    Thread.Terminate();
    Thread.WaitFor();
    EXPECT_FALSE(Slept);
    EXPECT_TRUE(Thread.Terminated());
}

TEST_F(ThreadTest, SleepEndsWhenTheClockPassesItsSpan)
{
    std::atomic<bool> Slept{false};
    TThread Thread([&] { Slept = Thread.Sleep(1s); });
    Thread.Start();
    // The sleep may begin after an advance, so keep advancing until it is over.
    while (!Thread.Finished()) {
        Manual.Advance(100ms);
        std::this_thread::yield();
    }
    Thread.WaitFor();
    EXPECT_TRUE(Slept);
}

} // namespace
} // namespace Korvane
