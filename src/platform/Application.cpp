// The UI-thread dispatcher: one queue of posted work, coalesced control updates and window
// messages, and the hand-over of synchronous calls from other threads. User functions
// always run with the lock released; even replaced or dropped work is destroyed outside it.
#include "korvane/Application.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "korvane/Timers.h"

namespace Korvane {

namespace {

// A Synchronize call; it lives on the caller's stack until Done.
struct TSyncRequest {
    const std::function<void()>* Fn = nullptr;
    std::exception_ptr Error;
    bool Done = false;
};

struct TItem {
    uint64_t Seq = 0;               // order of first posting
    const void* Target = nullptr;   // nullptr: plain work that no CancelFor drops
    int Slot = 0;
    bool Coalesced = false;
    std::function<void()> Work;
};

using TKey = std::pair<const void*, int>;

// std::less gives a total order over unrelated pointers, which '<' does not promise.
struct TKeyLess {
    bool operator()(const TKey& A, const TKey& B) const
    {
        if (A.first != B.first)
            return std::less<const void*>()(A.first, B.first);
        return A.second < B.second;
    }
};

} // namespace

struct TApplication::TImpl {
    mutable std::mutex Lock;
    // Signalled on new work, a new Synchronize request and WakeWaiters.
    std::condition_variable Changed;
    std::condition_variable SyncDone;
    std::atomic<std::thread::id> MainThread{std::this_thread::get_id()};

    std::deque<TSyncRequest*> SyncQueue;
    std::list<TItem> Queue;
    std::map<TKey, std::list<TItem>::iterator, TKeyLess> Coalesced;
    uint64_t NextSeq = 0;
    uint64_t WakeCount = 0;
    TIdleHandler IdleHandler;  // UI thread only

    bool AnyPending() const { return !Queue.empty() || !SyncQueue.empty(); }

    void Push(const void* Target, std::function<void()> Work)
    {
        {
            std::lock_guard Guard(Lock);
            Queue.push_back(TItem{NextSeq++, Target, 0, false, std::move(Work)});
        }
        Changed.notify_all();
    }
};

TMessageReceiver::~TMessageReceiver()
{
    Application().CancelFor(this);
}

TApplication::TApplication() : Impl(std::make_unique<TImpl>())
{
}

TApplication::~TApplication() = default;

void TApplication::BindMainThread()
{
    Impl->MainThread.store(std::this_thread::get_id());
}

bool TApplication::InMainThread() const
{
    return Impl->MainThread.load() == std::this_thread::get_id();
}

void TApplication::Synchronize(const std::function<void()>& Fn)
{
    if (InMainThread()) {
        Fn();
        return;
    }
    TSyncRequest Request;
    Request.Fn = &Fn;
    std::unique_lock Guard(Impl->Lock);
    Impl->SyncQueue.push_back(&Request);
    Impl->Changed.notify_all();
    Impl->SyncDone.wait(Guard, [&] { return Request.Done; });
    if (Request.Error)
        std::rethrow_exception(Request.Error);
}

bool TApplication::CheckSynchronize()
{
    // Only the UI thread runs them: that is the point of the hand-over.
    if (!InMainThread())
        return false;
    std::deque<TSyncRequest*> Batch;
    {
        std::lock_guard Guard(Impl->Lock);
        Batch.swap(Impl->SyncQueue);
    }
    for (TSyncRequest* Request : Batch) {
        std::exception_ptr Error;
        try {
            (*Request->Fn)();
        } catch (...) {
            // Handed back to the waiting caller, which rethrows it.
            Error = std::current_exception();
        }
        {
            std::lock_guard Guard(Impl->Lock);
            // Moved, so that the caller holds the only reference and frees the exception.
            Request->Error = std::move(Error);
            Request->Done = true;
        }
        // The request may be gone from here on; only the shared condition is touched.
        Impl->SyncDone.notify_all();
    }
    return !Batch.empty();
}

TApplication::TIdleHandler TApplication::SetIdleHandler(TIdleHandler Handler)
{
    if (!InMainThread())
        throw std::logic_error("the idle handler is set outside the UI thread");
    return std::exchange(Impl->IdleHandler, std::move(Handler));
}

bool TApplication::Idle()
{
    if (!InMainThread() || !Impl->IdleHandler)
        return false;
    // A copy: the handler may replace itself while it runs.
    const TIdleHandler Handler = Impl->IdleHandler;
    Handler();
    return true;
}

void TApplication::Post(std::function<void()> Work)
{
    Impl->Push(nullptr, std::move(Work));
}

void TApplication::PostCoalesced(const void* Target, int Slot, std::function<void()> Work)
{
    std::function<void()> Replaced;
    {
        std::lock_guard Guard(Impl->Lock);
        auto Found = Impl->Coalesced.find(TKey{Target, Slot});
        if (Found != Impl->Coalesced.end()) {
            // Keeps its place in the queue; only the latest function runs.
            Replaced = std::exchange(Found->second->Work, std::move(Work));
        } else {
            Impl->Queue.push_back(TItem{Impl->NextSeq++, Target, Slot, true, std::move(Work)});
            Impl->Coalesced.emplace(TKey{Target, Slot}, std::prev(Impl->Queue.end()));
        }
    }
    Impl->Changed.notify_all();
}

void TApplication::CancelFor(const void* Target)
{
    if (Target == nullptr)
        return;
    std::list<TItem> Dropped;
    {
        std::lock_guard Guard(Impl->Lock);
        for (auto It = Impl->Queue.begin(); It != Impl->Queue.end();) {
            auto Next = std::next(It);
            if (It->Target == Target) {
                if (It->Coalesced)
                    Impl->Coalesced.erase(TKey{It->Target, It->Slot});
                Dropped.splice(Dropped.end(), Impl->Queue, It);
            }
            It = Next;
        }
    }
}

void TApplication::PostMessage(TMessageReceiver* Target, uint32_t Msg, intptr_t WParam, intptr_t LParam)
{
    Impl->Push(static_cast<const void*>(Target),
               [Target, Msg, WParam, LParam] { Target->WindowMessage(Msg, WParam, LParam); });
}

void TApplication::ProcessMessages()
{
    CheckSynchronize();
    uint64_t End = 0;
    {
        std::lock_guard Guard(Impl->Lock);
        End = Impl->NextSeq;
    }
    // One item at a time, so that work which cancels a target (a window closing) stops
    // the rest of that target's items in this very batch.
    for (;;) {
        std::function<void()> Work;
        {
            std::lock_guard Guard(Impl->Lock);
            if (Impl->Queue.empty() || Impl->Queue.front().Seq >= End)
                break;
            TItem& Front = Impl->Queue.front();
            if (Front.Coalesced)
                Impl->Coalesced.erase(TKey{Front.Target, Front.Slot});
            Work = std::move(Front.Work);
            Impl->Queue.pop_front();
        }
        Work();
    }
    // The control model's timers come after the posted work, as the platform's do.
    Timers::RunDue();
}

bool TApplication::WaitForWork(std::chrono::milliseconds Timeout)
{
    // Real time: this is the idle wait of a UI loop, not a supervision deadline.
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    bool Serve = false;
    {
        std::unique_lock Guard(Impl->Lock);
        if (!Impl->Changed.wait_until(Guard, Deadline, [&] { return Impl->AnyPending(); }))
            return false;
        Serve = !Impl->SyncQueue.empty();
    }
    if (Serve)
        CheckSynchronize();
    return true;
}

bool TApplication::HasPending() const
{
    std::lock_guard Guard(Impl->Lock);
    return Impl->AnyPending();
}

void TApplication::WaitUntil(const std::function<bool()>& Done)
{
    const bool Main = InMainThread();
    for (;;) {
        uint64_t Seen = 0;
        {
            std::lock_guard Guard(Impl->Lock);
            Seen = Impl->WakeCount;
        }
        // Done runs unlocked; a WakeWaiters after this check moves WakeCount past Seen.
        if (Done())
            return;
        if (Main && CheckSynchronize())
            continue;
        std::unique_lock Guard(Impl->Lock);
        Impl->Changed.wait(Guard, [&] { return Impl->WakeCount != Seen || (Main && !Impl->SyncQueue.empty()); });
    }
}

void TApplication::WakeWaiters()
{
    {
        std::lock_guard Guard(Impl->Lock);
        ++Impl->WakeCount;
    }
    Impl->Changed.notify_all();
}

TApplication& Application()
{
    // Never destroyed: threads and receivers may still reach it while the process ends.
    static TApplication* Instance = new TApplication;
    return *Instance;
}

} // namespace Korvane
