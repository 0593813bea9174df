// The panel at the end of a serial line (station --line rtu): a pseudo-terminal pair,
// korvane-panel on its master end following the station's clock, and the driver
// ShieldModbus pointed at the slave end through its ShieldModbus.ini in the run folder.
// The scenarios drive the panel through its control channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "driver/ShieldSimulator.h"
#include "panel/PanelProcess.h"
#include "panel/RemotePanel.h"

namespace Korvane::Station {

class TLinePanel {
public:
    // Writes ShieldModbus.ini into the current directory (the run folder) for Port and
    // starts the panel. Throws when it cannot.
    TLinePanel(const std::string& BinDir, int32_t Port);

    Sim::TShieldSimulator& Panel() { return *Remote; }
    // The driver library for KORVANE_DRIVER.
    const std::string& DriverPath() const { return Driver; }
    std::string Description() const;

private:
    Panel::TPtyPair Line;
    std::unique_ptr<Panel::TPanelProcess> Process;
    std::unique_ptr<Panel::TRemotePanel> Remote;
    std::string Driver;
};

} // namespace Korvane::Station
