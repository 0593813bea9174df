#include "storage/AppServerSender.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace Korvane {

TAppServerSender::~TAppServerSender()
{
    Stop();
}

void TAppServerSender::SetServer(std::unique_ptr<TAppServer> NewServer)
{
    Stop();
    std::lock_guard<std::mutex> Guard(Lock);
    // The old server goes when NewServer leaves, after the lock.
    std::swap(Server, NewServer);
    Waiting.clear();
    Ended.clear();
    Stopped = false;
}

void TAppServerSender::Request(uint8_t Post)
{
    std::lock_guard<std::mutex> Guard(Lock);
    if (Stopped || !Server)
        return;
    if (InFlight == Post || std::find(Waiting.begin(), Waiting.end(), Post) != Waiting.end())
        return;
    // Started before the request is queued: a worker that cannot start leaves nothing
    // behind that would swallow the next request.
    if (!Worker.joinable())
        Worker = std::thread([this] { Work(); });
    Waiting.push_back(Post);
    Changed.notify_all();
}

std::vector<TAppServerSender::TOutcome> TAppServerSender::TakeOutcomes()
{
    std::lock_guard<std::mutex> Guard(Lock);
    return std::exchange(Ended, {});
}

void TAppServerSender::Stop()
{
    std::thread Ending;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Stopped = true;
        Waiting.clear();
        Ending = std::move(Worker);
    }
    Changed.notify_all();
    if (!Ending.joinable())
        return;
    // Outside the lock: the call in flight ends through it and the worker then needs the lock.
    Server->Cancel();
    Ending.join();
}

void TAppServerSender::WaitIdle()
{
    std::unique_lock<std::mutex> Guard(Lock);
    Changed.wait(Guard, [this] { return Waiting.empty() && !InFlight; });
}

void TAppServerSender::Work()
{
    std::unique_lock<std::mutex> Guard(Lock);
    for (;;) {
        Changed.wait(Guard, [this] { return Stopped || !Waiting.empty(); });
        if (Stopped)
            return;
        TOutcome Outcome;
        Outcome.Post = Waiting.front();
        Waiting.pop_front();
        InFlight = Outcome.Post;
        Guard.unlock();
        try {
            Server->CommandTrkEx3(Outcome.Post);
        } catch (const std::exception& Error) {
            Outcome.Error = Error.what();
        } catch (...) {
            Outcome.Error = "неизвестная ошибка";
        }
        Outcome.At = Clock::Now();
        Guard.lock();
        InFlight.reset();
        if (Outcome.Error)
            Waiting.clear();
        Ended.push_back(std::move(Outcome));
        Changed.notify_all();
    }
}

} // namespace Korvane
