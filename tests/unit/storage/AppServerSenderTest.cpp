/*
 * Checks how the sender passes post numbers to the server, using a fake server whose calls block
 * until the test lets them go. The test and the fake share one gate object: the fake records each
 * call there and sleeps, while the test waits for the record, queues more requests and then opens
 * the gate or stops the sender. A test has to wait for the first call before it requests more,
 * otherwise that call might still be queued rather than in flight.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/AppServerClient.h"
#include "storage/AppServerSender.h"

namespace Korvane {
namespace {

// Calls wait at the gate until the test opens it or the server is cancelled; an open gate
// lets them succeed or fail as the test says.
struct TGate {
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<int> Calls;
    bool Open = false;
    bool Fail = false;
    bool Cancelled = false;

    // Counts calls that have entered since the gate was made, not calls that have ended, so it
    // returns while the last one is still blocked. It has no time limit.
    void WaitForCalls(std::size_t Count)
    {
        std::unique_lock<std::mutex> Guard(Lock);
        Changed.wait(Guard, [&] { return Calls.size() >= Count; });
    }
    // Both flags change under one lock, so a woken call cannot see the gate open with the old
    // Fail. An opened gate stays open, and later calls pass straight through.
    void Let(bool Opened, bool Failing)
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Open = Opened;
        Fail = Failing;
        Changed.notify_all();
    }
    std::vector<int> Seen()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        return Calls;
    }
};

class TGatedServer : public TAppServer {
public:
    explicit TGatedServer(std::shared_ptr<TGate> GateIn) : Gate(std::move(GateIn)) {}
    void CommandTrkEx3(uint8_t Post) override
    {
        std::unique_lock<std::mutex> Guard(Gate->Lock);
        // Recorded before the wait, so WaitForCalls can see a call that is still in flight.
        Gate->Calls.push_back(Post);
        Gate->Changed.notify_all();
        // Bounded only so that a broken sender cannot hang the test run.
        Gate->Changed.wait_for(Guard, std::chrono::seconds(60), [this] { return Gate->Open || Gate->Cancelled; });
        // Tested before Fail, so cancellation wins even when the gate is open and failing.
        if (Gate->Cancelled)
            throw EAppServerError("cancelled");
        if (Gate->Fail)
            throw EAppServerError("сервер недоступен");
    }
    void Cancel() override
    {
        // Can be taken during a blocked call because wait_for releases the lock while it sleeps.
        std::lock_guard<std::mutex> Guard(Gate->Lock);
        Gate->Cancelled = true;
        Gate->Changed.notify_all();
    }

private:
    std::shared_ptr<TGate> Gate;
};

using TOutcomes = std::vector<std::pair<int, std::optional<std::string>>>;

// Empties the sender's outcomes, so a second call returns only what ended in between.
TOutcomes Outcomes(TAppServerSender& Sender)
{
    TOutcomes Result;
    for (const TAppServerSender::TOutcome& Outcome : Sender.TakeOutcomes())
        Result.emplace_back(Outcome.Post, Outcome.Error);
    return Result;
}

class AppServerSender : public ::testing::Test {
protected:
    void SetUp() override { Sender.SetServer(std::make_unique<TGatedServer>(Gate)); }

    std::shared_ptr<TGate> Gate = std::make_shared<TGate>();
    TAppServerSender Sender;
};

TEST_F(AppServerSender, OneCallIsInFlightAndAtMostOnePerPostWaits)
{
    Sender.Request(0);
    Gate->WaitForCalls(1);
    Sender.Request(0);  // in flight: the server hears it already
    Sender.Request(1);
    Sender.Request(1);  // waits already
    EXPECT_EQ(Outcomes(Sender), TOutcomes{}) << "nothing has ended yet";

    Gate->Let(true, false);
    Sender.WaitIdle();
    EXPECT_EQ(Gate->Seen(), (std::vector<int>{0, 1}));
    EXPECT_EQ(Outcomes(Sender), (TOutcomes{{0, std::nullopt}, {1, std::nullopt}}));
    EXPECT_EQ(Outcomes(Sender), TOutcomes{}) << "taken once";

    Sender.Request(0);
    Sender.WaitIdle();
    EXPECT_EQ(Gate->Seen(), (std::vector<int>{0, 1, 0})) << "an ended call no longer counts";
}

// When the server is tried again after a failure is the caller's retry pause to decide.
TEST_F(AppServerSender, AFailedCallDropsTheCallsThatWait)
{
    Sender.Request(0);
    Gate->WaitForCalls(1);
    Sender.Request(1);
    Gate->Let(true, true);
    Sender.WaitIdle();
    // Post 1 was already waiting when post 0 failed, so it neither reaches the server nor leaves
    // an outcome.
    EXPECT_EQ(Gate->Seen(), (std::vector<int>{0}));
    EXPECT_EQ(Outcomes(Sender), (TOutcomes{{0, "сервер недоступен"}}));
}

TEST_F(AppServerSender, StopCancelsTheCallInFlightAndEndsTheCalls)
{
    Sender.Request(0);
    Gate->WaitForCalls(1);
    Sender.Request(1);
    // The gate is never opened in this test, so the blocked call depends on Cancel to end early.
    Sender.Stop();
    Sender.Request(1);
    Sender.WaitIdle();
    EXPECT_TRUE(Gate->Cancelled);
    EXPECT_EQ(Gate->Seen(), (std::vector<int>{0})) << "what waited is dropped, later requests are ignored";
}

} // namespace
} // namespace Korvane
