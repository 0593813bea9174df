// How simulated time runs in the station. The clock is the runtime's, so the plug-in,
// the panel simulator and the station all see the same time.
//
// Scaled: a TScaledClock runs Speed times faster than real time (1 = real time).
// Stepped: a TManualClock that the station itself moves in small steps, each time
// waiting until the poll thread has read the panel again, so a run goes as fast as the
// plug-in can poll and never outruns it, however busy the machine is.
#pragma once

#include <memory>
#include <optional>

#include "driver/ShieldSimulator.h"
#include "korvane/Clock.h"

namespace Korvane::Station {

class TStationTime {
public:
    // Speed nullopt: stepped. Installs the clock; the destructor puts the system clock back.
    static std::unique_ptr<TStationTime> Create(std::optional<double> Speed);
    virtual ~TStationTime();
    TStationTime(const TStationTime&) = delete;
    TStationTime& operator=(const TStationTime&) = delete;

    // The simulated time that one panel read takes: the serial line.
    static constexpr TDuration ReadTime = std::chrono::milliseconds(20);

    // Lets a little simulated time pass while serving the host's UI loop.
    virtual void Tick(Sim::TShieldSimulator& Panel) = 0;

protected:
    TStationTime() = default;
};

} // namespace Korvane::Station
