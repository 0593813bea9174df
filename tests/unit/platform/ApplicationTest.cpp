/*
 * Checks how TApplication carries work and messages from other threads to the thread that serves
 * its queue. The test thread plays the UI thread: helper threads post closures or block in
 * Synchronize, and the test thread runs them through ProcessMessages, WaitForWork or WaitUntil.
 * What ran, and in what order, is read from a shared log. A thread blocked in Synchronize goes on
 * only after it is served, so the tests serve the queue first and join the helper afterwards.
 */
#include "korvane/Application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Korvane {
namespace {

using namespace std::chrono_literals;

// The test thread is the UI thread of a dispatcher of its own, or of the process-wide one.
class ApplicationTest : public ::testing::Test {
protected:
    // The process-wide dispatcher outlives the test, so it is bound again to the thread that runs
    // this one.
    void SetUp() override { Application().BindMainThread(); }
    // Runs before the fixture's members are destroyed, so closures left on the process-wide queue
    // still find Log alive.
    void TearDown() override { Application().ProcessMessages(); }

    // Serves the dispatcher the way a UI loop does until Done.
    static void Pump(TApplication& App, const std::atomic<bool>& Done)
    {
        // The 10 ms limit matters: a helper that sets Done posts nothing with it, so an unlimited
        // wait could miss the end.
        while (!Done) {
            App.WaitForWork(10ms);
            App.ProcessMessages();
        }
    }

    // Not bound in SetUp: the tests rely on the constructing thread being its UI thread from the
    // start.
    TApplication App;
    // Needs no lock, because the closures that append to it run on the test thread, which also
    // reads it.
    std::vector<std::string> Log;
};

class TRecordingReceiver : public TMessageReceiver {
public:
    explicit TRecordingReceiver(std::vector<std::string>& LogIn) : Log(LogIn) {}
    void WindowMessage(uint32_t Msg, intptr_t WParam, intptr_t LParam) override
    {
        Log.push_back("msg " + std::to_string(Msg) + " " + std::to_string(WParam) + " " + std::to_string(LParam));
    }

private:
    std::vector<std::string>& Log;
};

TEST_F(ApplicationTest, SynchronizeRunsOnTheUiThreadAndRethrows)
{
    const std::thread::id Ui = std::this_thread::get_id();
    std::thread::id RanOn;
    std::string Caught;
    bool CallerOffUi = true;
    std::atomic<bool> Done{false};
    // The exception is thrown on the UI thread inside Pump but has to surface here, in the caller
    // of Synchronize. The plain variables are read only after the join, which orders these writes
    // before the checks.
    std::thread Caller([&] {
        CallerOffUi = !App.InMainThread();
        App.Synchronize([&] { RanOn = std::this_thread::get_id(); });
        try {
            App.Synchronize([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& Error) {
            Caught = Error.what();
        }
        Done = true;
    });
    Pump(App, Done);
    Caller.join();
    EXPECT_TRUE(CallerOffUi);
    EXPECT_EQ(RanOn, Ui);
    EXPECT_EQ(Caught, "boom");
}

TEST_F(ApplicationTest, SynchronizeOnTheUiThreadRunsAtOnce)
{
    bool Ran = false;
    // The UI thread cannot wait for itself to serve a request, so the call runs inline and its
    // exception reaches the caller directly.
    App.Synchronize([&] { Ran = true; });
    EXPECT_TRUE(Ran);
    EXPECT_THROW(App.Synchronize([] { throw std::logic_error("direct"); }), std::logic_error);
    EXPECT_FALSE(App.HasPending());
}

TEST_F(ApplicationTest, OnlyTheUiThreadServesSynchronize)
{
    std::atomic<bool> Done{false};
    std::thread Caller([&] {
        App.Synchronize([&] { Log.push_back("ran"); });
        Done = true;
    });
    // Waits until the request is really queued; otherwise the false expected from CheckSynchronize
    // could just mean there was nothing to serve yet.
    while (!App.HasPending())
        std::this_thread::yield();
    // Starts as true so that the false checked below has to come from the call.
    bool Served = true;
    std::thread Other([&] { Served = App.CheckSynchronize(); });
    Other.join();
    EXPECT_FALSE(Served);
    EXPECT_TRUE(Log.empty());
    // WaitForWork on the UI thread serves it by itself.
    while (!Done)
        App.WaitForWork(10ms);
    Caller.join();
    EXPECT_EQ(Log, std::vector<std::string>{"ran"});
}

TEST_F(ApplicationTest, CoalescedUpdatesRunOnlyTheLatest)
{
    int Target = 0;
    std::atomic<int> Runs{0};
    int Last = -1;
    std::thread Poller([&] {
        for (int I = 0; I < 1000; ++I)
            App.PostCoalesced(&Target, 0, [&Runs, &Last, I] {
                ++Runs;
                Last = I;
            });
    });
    // Joining first puts all 1000 updates in before anything runs. They share one key, so each
    // replaces the one before and only I = 999 is left; processing in between could give more than
    // one run.
    Poller.join();
    App.ProcessMessages();
    EXPECT_EQ(Runs, 1);
    EXPECT_EQ(Last, 999);
    EXPECT_FALSE(App.HasPending());
}

TEST_F(ApplicationTest, CoalescedUpdatesKeepTheirFirstPlace)
{
    int A = 0;
    int B = 0;
    // The key is the target together with the number. "A0 new" takes over the place of "A0 old",
    // ahead of B0, while number 1 on the same target is a separate key and queues at the end.
    App.PostCoalesced(&A, 0, [&] { Log.push_back("A0 old"); });
    App.PostCoalesced(&B, 0, [&] { Log.push_back("B0"); });
    App.Post([&] { Log.push_back("plain"); });
    App.PostCoalesced(&A, 1, [&] { Log.push_back("A1"); });
    App.PostCoalesced(&A, 0, [&] { Log.push_back("A0 new"); });
    App.ProcessMessages();
    EXPECT_EQ(Log, (std::vector<std::string>{"A0 new", "B0", "plain", "A1"}));
    // Once run, the key starts afresh at the end of the queue.
    Log.clear();
    App.Post([&] { Log.push_back("first"); });
    App.PostCoalesced(&A, 0, [&] { Log.push_back("A0 again"); });
    App.ProcessMessages();
    EXPECT_EQ(Log, (std::vector<std::string>{"first", "A0 again"}));
}

TEST_F(ApplicationTest, CancelForDropsEverythingForTheTarget)
{
    int Gone = 0;
    int Kept = 0;
    App.PostCoalesced(&Gone, 0, [&] { Log.push_back("gone 0"); });
    App.PostCoalesced(&Kept, 0, [&] { Log.push_back("kept"); });
    App.PostCoalesced(&Gone, 1, [&] { Log.push_back("gone 1"); });
    App.Post([&] { Log.push_back("plain"); });
    App.CancelFor(&Gone);
    // A null target must match nothing; the plain item, which was posted without a target, still
    // runs.
    App.CancelFor(nullptr);
    App.ProcessMessages();
    EXPECT_EQ(Log, (std::vector<std::string>{"kept", "plain"}));
    // A cancelled key can be posted again.
    Log.clear();
    App.PostCoalesced(&Gone, 0, [&] { Log.push_back("gone again"); });
    App.ProcessMessages();
    EXPECT_EQ(Log, std::vector<std::string>{"gone again"});
}

TEST_F(ApplicationTest, WorkThatCancelsATargetStopsItsLaterItemsInTheSameBatch)
{
    int Window = 0;
    // This item is already part of the running batch when it cancels, so the cancel must reach
    // batch items that have not run yet as well as the queue.
    App.Post([&] { App.CancelFor(&Window); });
    App.PostCoalesced(&Window, 0, [&] { Log.push_back("caption"); });
    App.ProcessMessages();
    EXPECT_TRUE(Log.empty());
}

TEST_F(ApplicationTest, MessagesArriveInPostingOrderAndDieWithTheReceiver)
{
    TApplication& Global = Application();
    auto Receiver = std::make_unique<TRecordingReceiver>(Log);
    Global.PostMessage(Receiver.get(), 1, 10, -1);
    Global.Post([&] { Log.push_back("work"); });
    Global.PostMessage(Receiver.get(), 2, 20, -2);
    Global.PostMessage(Receiver.get(), 2, 20, -2);  // messages never coalesce
    Global.ProcessMessages();
    EXPECT_EQ(Log, (std::vector<std::string>{"msg 1 10 -1", "work", "msg 2 20 -2", "msg 2 20 -2"}));

    Log.clear();
    Global.PostMessage(Receiver.get(), 3, 0, 0);
    // No cancel is called here, so dropping message 3 has to follow from the receiver's
    // destruction.
    Receiver.reset();
    Global.ProcessMessages();
    EXPECT_TRUE(Log.empty());
}

TEST_F(ApplicationTest, ProcessMessagesRunsASnapshot)
{
    App.Post([&] {
        Log.push_back("first");
        // Work posted by a running item waits for the next call, so an item that posts again
        // cannot keep ProcessMessages from returning.
        App.Post([&] { Log.push_back("posted while running"); });
    });
    App.ProcessMessages();
    EXPECT_EQ(Log, std::vector<std::string>{"first"});
    EXPECT_TRUE(App.HasPending());
    App.ProcessMessages();
    EXPECT_EQ(Log, (std::vector<std::string>{"first", "posted while running"}));
}

TEST_F(ApplicationTest, AThrowingItemLeavesTheRestOfTheBatchQueued)
{
    App.Post([&] { Log.push_back("a"); });
    App.Post([] { throw std::runtime_error("bad work"); });
    App.Post([&] { Log.push_back("c"); });
    // The throwing item is used up: the second call goes on with "c" and does not throw again.
    EXPECT_THROW(App.ProcessMessages(), std::runtime_error);
    EXPECT_EQ(Log, std::vector<std::string>{"a"});
    App.ProcessMessages();
    EXPECT_EQ(Log, (std::vector<std::string>{"a", "c"}));
}

TEST_F(ApplicationTest, WaitForWorkReportsWhetherSomethingIsPending)
{
    EXPECT_FALSE(App.WaitForWork(0ms));
    std::thread Poster([&] { App.Post([&] { Log.push_back("posted"); }); });
    // A wait that times out returns false and just loops. A true result takes nothing off the
    // queue.
    while (!App.WaitForWork(10ms)) {
    }
    Poster.join();
    EXPECT_TRUE(App.WaitForWork(0ms));  // still pending until processed
    App.ProcessMessages();
    EXPECT_EQ(Log, std::vector<std::string>{"posted"});
    EXPECT_FALSE(App.HasPending());
}

TEST_F(ApplicationTest, WaitUntilServesSynchronizeAndEndsOnWake)
{
    std::atomic<bool> Done{false};
    std::thread Worker([&] {
        for (int I = 0; I < 100; ++I)
            App.Synchronize([&, I] { Log.push_back(std::to_string(I)); });
        // Done is set before the wake, so the woken WaitUntil finds its condition true when it
        // tests it again.
        Done = true;
        App.WakeWaiters();
    });
    App.WaitUntil([&] { return Done.load(); });
    Worker.join();
    ASSERT_EQ(Log.size(), 100u);
    EXPECT_EQ(Log.back(), "99");
}

TEST_F(ApplicationTest, BindMainThreadMovesTheUiThread)
{
    EXPECT_TRUE(App.InMainThread());
    std::thread Other([&] {
        // Binding takes effect for the calling thread and takes the role from the previous one, so
        // the test thread has to bind again to get it back.
        App.BindMainThread();
        EXPECT_TRUE(App.InMainThread());
    });
    Other.join();
    EXPECT_FALSE(App.InMainThread());
    App.BindMainThread();
    EXPECT_TRUE(App.InMainThread());
}

} // namespace
} // namespace Korvane
