// The station as the browser station shows it, and what its buttons do. Lives on the
// host's UI thread: Publish reads the panel simulator, the tank farm, the plug-in's
// controls, the HostLog record and the journal, and hands the result to the feed;
// Perform carries out one action from the page.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ControlTree.h"
#include "HmiFeed.h"
#include "HmiServer.h"
#include "StationHost.h"
#include "korvane/Dialogs.h"

namespace Korvane::Station::Hmi {

// The configuration as the page lays the mimic out from it.
nlohmann::json LayoutOf(const TStationConfig& Config);

class TStationView {
public:
    // While the view lives, message boxes wait for the operator's answer in the page.
    TStationView(TStationHost& Host, THmiFeed& Feed, std::string JournalPath);
    ~TStationView();
    TStationView(const TStationView&) = delete;
    TStationView& operator=(const TStationView&) = delete;

    // Publishes what changed; at most every MinInterval of real time unless Force.
    std::size_t Publish(bool Force = false);
    THmiResult Perform(const nlohmann::json& Action);

    // The state as it would be published now.
    nlohmann::json State();

private:
    THmiResult Control(const std::string& Kind, const nlohmann::json& Action);
    THmiResult Menu(const nlohmann::json& Action);
    // The page's answer for an input the registry checked; its Run goes into Then.
    THmiResult Answer(TControlRegistry::TInput Input, const std::string& Subject, const std::string& What);
    THmiResult HostAction(const std::string& Name, const nlohmann::json& Action);
    THmiResult FieldAction(const std::string& Name, const nlohmann::json& Action);
    std::vector<std::string> NewJournalLines();
    nlohmann::json PanelState(const Sim::TShieldSnapshot& Panel) const;

    static constexpr std::chrono::milliseconds MinInterval{5};
    static constexpr std::chrono::milliseconds JournalInterval{100};

    TStationHost& Host;
    THmiFeed& Feed;
    TControlRegistry Registry;
    TMessageResponder PreviousResponder;
    std::string JournalPath;
    uint64_t JournalOffset = 0;
    std::string JournalPartial;
    std::chrono::steady_clock::time_point LastJournal{};
    std::chrono::steady_clock::time_point LastPublish{};
    std::size_t HostLogSeen = 0;

    // What the host has asked for through the buttons.
    std::array<std::vector<int>, 2> DispenseTanks;
    std::array<bool, 2> DispenseRequested{};
    int ReceiptTank = -1;
    std::map<int, Sim::TValveFault> StuckValves;
    std::array<bool, 2> CompressorFailed{};
    bool LinkDown = false;
    bool Gas = false;
};

} // namespace Korvane::Station::Hmi
