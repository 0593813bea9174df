// `station --hmi`: the station with the browser station in it. Free play, or one
// scenario's story followed by free play, until SIGINT or SIGTERM.
#pragma once

#include <optional>
#include <string>

#include "Scenarios.h"
#include "StationConfig.h"

namespace Korvane::Station::Hmi {

struct THmiRunOptions {
    std::optional<double> Speed = 1.0;  // nullopt: stepped
    std::string Work;
    bool Line = false;
    bool Quiet = false;
    std::string Listen = "127.0.0.1";
    int Port = 8080;  // 0: a free one
    std::string WebRoot;
    const TScenario* Scenario = nullptr;  // null: free play
};

// The exit status: 0 stopped by a signal after every check of the story held, 1 a
// check failed, 2 the station could not start.
int RunHmi(const THmiRunOptions& Options, const TStationConfig& Config);

} // namespace Korvane::Station::Hmi
