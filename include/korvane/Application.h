// The host's user-interface thread as the plug-in reaches it (the platform's
// TApplication): work and window messages are posted to it and run when its loop calls
// ProcessMessages; other threads hand it synchronous calls through Synchronize.
//
// Control updates from the poll thread are posted coalesced: a newer update for the same
// (target, slot) replaces an older one that has not run yet, so polling at full speed
// never floods the queue. A target that goes away calls CancelFor, and nothing posted
// for it runs afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "korvane/RtlExport.h"

namespace Korvane {

// A window that receives posted messages.
class KORVANE_RTL_API TMessageReceiver {
public:
    virtual ~TMessageReceiver();
    virtual void WindowMessage(uint32_t Msg, intptr_t WParam, intptr_t LParam) = 0;
};

class KORVANE_RTL_API TApplication {
public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // The UI thread is the thread that made the object until BindMainThread is called.
    void BindMainThread();
    bool InMainThread() const;

    // Runs Fn on the UI thread while the caller waits; rethrows what Fn threw. On the UI
    // thread itself Fn runs at once.
    void Synchronize(const std::function<void()>& Fn);
    // Runs pending Synchronize calls only; true when one ran. Every wait of the UI thread
    // calls this so that the threads never wait for each other.
    bool CheckSynchronize();

    void Post(std::function<void()> Work);
    void PostCoalesced(const void* Target, int Slot, std::function<void()> Work);
    void CancelFor(const void* Target);
    void PostMessage(TMessageReceiver* Target, uint32_t Msg, intptr_t WParam, intptr_t LParam);

    // Runs everything pending, in the order posted (Synchronize calls first), then on the
    // UI thread the due timers of the control model (Timers.h). Work posted while it runs
    // waits for the next call. An exception from posted work propagates to the caller after
    // the rest of the batch stays queued.
    void ProcessMessages();
    // Blocks until something is pending or Timeout (real time) passes; true when something
    // is. On the UI thread it serves the Synchronize calls that arrive meanwhile.
    bool WaitForWork(std::chrono::milliseconds Timeout);
    bool HasPending() const;

    // Waits until Done() holds; on the UI thread it serves Synchronize calls meanwhile.
    // Done is checked again after every WakeWaiters, which whoever makes it true calls.
    void WaitUntil(const std::function<bool()>& Done);
    void WakeWaiters();

    // The host's idle work, as the platform's OnIdle: a modal loop (Forms.h) runs it each
    // time it has served what was pending while its window stays open, in place of its own
    // wait for work, so a host whose loop does more than ProcessMessages (moves its clock,
    // draws its screen) goes on doing that while a modal window is up. The handler waits as
    // the host's loop would, and may be entered again from a modal loop that it opens.
    // UI thread only (std::logic_error elsewhere); returns the handler it replaces.
    using TIdleHandler = std::function<void()>;
    TIdleHandler SetIdleHandler(TIdleHandler Handler);
    // Runs the idle handler on the UI thread; false when there is none (or off it).
    bool Idle();

    // The application window handle handed to the driver.
    void* Handle = nullptr;

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl;
};

// The process-wide instance.
KORVANE_RTL_API TApplication& Application();

} // namespace Korvane
