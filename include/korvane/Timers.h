// The platform's timer component on the runtime clock and the UI dispatcher.
//
// An enabled timer with an interval above 0 is due Interval milliseconds of Clock::Now()
// after it was enabled, made, given a new interval, or last fired. Application()
// .ProcessMessages on the UI thread runs the OnTimer of every due timer once, after the
// posted work, and counts the next interval from then: a timer that was held up does not
// fire again to catch up. A handler that waits in a nested loop (a modal window) is not
// called again by that loop until it returns. A timer made off the UI thread throws
// EControlThread.
#pragma once

#include <optional>
#include <string>

#include "korvane/Clock.h"
#include "korvane/Controls.h"

namespace Korvane {

class KORVANE_RTL_API TTimer : public TComponent {
public:
    explicit TTimer(TComponent* Owner);
    ~TTimer() override;
    const char* ClassName() const override;

    bool Enabled() const { return Enabled_; }
    void SetEnabled(bool Value);
    // Milliseconds; the platform's default is 1000.
    unsigned Interval() const { return Interval_; }
    void SetInterval(unsigned Value);
    // When it fires next, or nullopt while it cannot.
    std::optional<TMonoTime> Due() const;

    TNotifyEvent OnTimer;

private:
    void Restart();

    bool Enabled_ = true;
    unsigned Interval_ = 1000;
    TMonoTime Due_{};
    bool Running = false;

    friend struct TTimerList;
};

namespace Timers {

// Runs the handlers of the due timers; ProcessMessages calls it on the UI thread, and
// does nothing on any other.
KORVANE_RTL_API void RunDue();
// The earliest moment a timer is due, so that a waiting loop knows how long it may sleep.
KORVANE_RTL_API std::optional<TMonoTime> NextDue();

} // namespace Timers

} // namespace Korvane
