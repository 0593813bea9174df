// The platform's thread class on std::thread.
#include "platform/Thread.h"

#include <stdexcept>
#include <utility>

#include "korvane/Application.h"

namespace Korvane {

TThread::TThread(TBody BodyIn) : Body(std::move(BodyIn))
{
}

TThread::~TThread()
{
    try {
        TerminateAndWait();
    } catch (...) {
        // A destructor must not throw; a thread that could not be started has nothing to join.
    }
}

void TThread::Start()
{
    if (Started_)
        throw std::logic_error("the thread has already been started");
    Worker = std::thread([this] { Run(); });
    Started_ = true;
}

void TThread::Terminate()
{
    Terminated_.store(true, std::memory_order_release);
    Clock::WakeSleepers();
}

void TThread::WaitFor()
{
    if (!Started_)
        return;
    if (Worker.get_id() == std::this_thread::get_id())
        throw std::logic_error("a thread cannot wait for itself");
    // On the UI thread the body may be waiting in Synchronize: keep serving it.
    TApplication& App = Application();
    if (App.InMainThread())
        App.WaitUntil([this] { return Finished(); });
    if (Worker.joinable())
        Worker.join();
}

void TThread::TerminateAndWait()
{
    Terminate();
    if (!Started_)
        Start();
    WaitFor();
}

void TThread::Synchronize(const std::function<void()>& Fn)
{
    Application().Synchronize(Fn);
}

bool TThread::Sleep(TDuration Span)
{
    return Clock::SleepFor(Span, Terminated_);
}

void TThread::Run()
{
    try {
        if (Body)
            Body();
    } catch (...) {
        // Kept for the owner: an exception leaving a thread would end the process.
        Fatal = std::current_exception();
    }
    try {
        if (OnTerminate)
            OnTerminate();
    } catch (...) {
        // Same as for the body; the body's own failure is the one that counts.
        if (!Fatal)
            Fatal = std::current_exception();
    }
    Finished_.store(true, std::memory_order_release);
    Application().WakeWaiters();
}

} // namespace Korvane
