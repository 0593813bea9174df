// korvane-panel's control channel: what the station and the tests tell the panel (set
// the installation up, press buttons, inject faults of the model and of the line) and what
// they ask it (snapshots, the record of writes, the line's counters). The words are listed
// in docs/driver.md.
#pragma once

#include <string>

#include "PanelServer.h"
#include "driver/ShieldSimulator.h"
#include "korvane/Clock.h"

namespace Korvane::Panel {

// A clock that stands still until it is told the time: the station's, taken from each
// request, so that the panel's valves travel in the station's time. It never goes back.
class TSteeredClock final : public TClockSource {
public:
    TMonoTime Now() override;
    TLocalTime LocalNow() override;
    std::optional<TDuration> RealWaitFor(TDuration Span) override;
    void MoveTo(TMonoTime Time);

private:
    std::mutex Lock;
    TMonoTime Mono{};
};

class TPanelControl {
public:
    // Steered: null when the panel runs on the system clock.
    TPanelControl(Sim::TShieldSimulator& Simulator, TPanelServer& Server, TSteeredClock* Steered);

    // One request line; the whole answer without its last newline. Quit is set by "quit".
    std::string Run(const std::string& Line);
    bool Quit() const { return Quitting; }

private:
    std::string Dispatch(const std::vector<std::string>& Words, const std::string& Rest);

    Sim::TShieldSimulator& Simulator;
    TPanelServer& Server;
    TSteeredClock* Steered;
    bool Quitting = false;
};

} // namespace Korvane::Panel
