// The platform's thread class: created suspended, Start, Terminate / Terminated, WaitFor
// and Synchronize. The body is a function; it polls Terminated and sleeps through Sleep,
// which a Terminate ends at once.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include "korvane/RtlExport.h"
#include "korvane/Clock.h"

namespace Korvane {

class KORVANE_RTL_API TThread {
public:
    using TBody = std::function<void()>;

    // The thread is created suspended: Body runs only after Start.
    explicit TThread(TBody Body);
    // Stops and joins: Terminate, Start when never started (the body then runs with the
    // stop request already set), WaitFor.
    ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();              // once; a second call throws std::logic_error
    void Terminate();          // sets the stop request and wakes Sleep
    bool Terminated() const { return Terminated_.load(std::memory_order_acquire); }
    bool Started() const { return Started_; }
    bool Finished() const { return Finished_.load(std::memory_order_acquire); }

    // Waits until the body has returned. On the UI thread it keeps serving Synchronize
    // calls meanwhile. A thread that was never started returns at once.
    void WaitFor();
    // Terminate, Start when never started, WaitFor.
    void TerminateAndWait();

    // Runs Fn on the UI thread while this thread waits; rethrows Fn's exception.
    void Synchronize(const std::function<void()>& Fn);
    // Sleeps on the runtime clock; false when the stop request ended it early.
    bool Sleep(TDuration Span);

    // Called on the thread after the body returned (the thread class's DoTerminate).
    std::function<void()> OnTerminate;

    // What escaped the body (or OnTerminate); valid once Finished. It is kept rather than
    // left to end the process.
    std::exception_ptr FatalException() const { return Fatal; }

private:
    void Run();

    TBody Body;
    std::thread Worker;
    bool Started_ = false;
    std::atomic<bool> Terminated_{false};
    std::atomic<bool> Finished_{false};
    std::exception_ptr Fatal;
};

} // namespace Korvane
