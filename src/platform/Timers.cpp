/*
 * Keeps a list of the live timers and runs the handlers of those whose time has come, on the UI
 * thread. A timer joins the list when constructed and leaves it when destroyed; RunDue works
 * through the list and NextDue gives the earliest time at which one is due. The list's lock is not
 * held while a handler runs.
 */
#include "korvane/Timers.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "korvane/Application.h"

namespace Korvane {

// The live timers. Locked although only the UI thread makes them, since one without an
// owner may be freed anywhere.
struct TTimerList {
    std::mutex Lock;
    std::vector<TTimer*> Timers;

    bool Has(const TTimer* Timer)
    {
        std::lock_guard Guard(Lock);
        return std::find(Timers.begin(), Timers.end(), Timer) != Timers.end();
    }

    void RunDue();
};

namespace {

TTimerList& List()
{
    // Never destroyed: timers may still go while the process ends.
    static TTimerList* Instance = new TTimerList;
    return *Instance;
}

} // namespace

TTimer::TTimer(TComponent* Owner) : TComponent(Owner)
{
    CheckUiThread();
    Restart();
    {
        std::lock_guard Guard(List().Lock);
        List().Timers.push_back(this);
    }
    Announce();
}

TTimer::~TTimer()
{
    AnnounceGone();
    std::lock_guard Guard(List().Lock);
    auto& Timers = List().Timers;
    Timers.erase(std::remove(Timers.begin(), Timers.end(), this), Timers.end());
}

const char* TTimer::ClassName() const
{
    return "TTimer";
}

void TTimer::Restart()
{
    Due_ = Clock::Now() + std::chrono::milliseconds(Interval_);
}

void TTimer::SetEnabled(bool Value)
{
    CheckUiThread();
    if (Enabled_ == Value)
        return;
    Enabled_ = Value;
    // A full interval starts from the moment of the change, whatever had already passed.
    Restart();
    Changed(TControlChange::Enabled);
}

void TTimer::SetInterval(unsigned Value)
{
    CheckUiThread();
    if (Interval_ == Value)
        return;
    Interval_ = Value;
    Restart();
    Changed(TControlChange::Interval);
}

std::optional<TMonoTime> TTimer::Due() const
{
    // Running keeps a timer from firing again inside its own handler if that handler leads back to
    // RunDue.
    if (!Enabled_ || Interval_ == 0 || Running)
        return std::nullopt;
    return Due_;
}

void TTimerList::RunDue()
{
    std::vector<TTimer*> Round;
    {
        std::lock_guard Guard(Lock);
        // The round works on a copy because a handler may create or free timers, which takes the
        // same non-recursive lock. Timers made meanwhile wait for the next round.
        Round = Timers;
    }
    for (TTimer* Timer : Round) {
        // An earlier handler may have freed it.
        if (!Has(Timer))
            continue;
        const std::optional<TMonoTime> Due = Timer->Due();
        const TMonoTime Now = Clock::Now();
        if (!Due || Now < *Due)
            continue;
        // Counted from now, so missed ticks are not made up: 100 ms due at 1000 but run at 1250 is
        // next due at 1350. Set before the handler, whose own SetInterval then prevails.
        Timer->Due_ = Now + std::chrono::milliseconds(Timer->Interval_);
        if (!Timer->OnTimer)
            continue;
        // The handler may free its timer; the flag is touched only while it lives.
        Timer->Running = true;
        try {
            // A copy, since the handler may free the timer and OnTimer with it.
            TNotifyEvent Handler = Timer->OnTimer;
            Handler(Timer);
        } catch (...) {
            // Left set, the flag would keep the timer from ever being due again.
            if (Has(Timer))
                Timer->Running = false;
            throw;
        }
        if (Has(Timer))
            Timer->Running = false;
    }
}

void Timers::RunDue()
{
    if (Application().InMainThread())
        List().RunDue();
}

std::optional<TMonoTime> Timers::NextDue()
{
    std::lock_guard Guard(List().Lock);
    std::optional<TMonoTime> Earliest;
    for (const TTimer* Timer : List().Timers) {
        const std::optional<TMonoTime> Due = Timer->Due();
        if (Due && (!Earliest || *Due < *Earliest))
            Earliest = Due;
    }
    return Earliest;
}

} // namespace Korvane
