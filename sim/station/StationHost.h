// The simulated host application: it loads the plug-in through GetShieldObject exactly
// as the station's real host does, gives it the two callbacks and its controls (the
// alarm panel, the two state labels, the frames' parents), starts the poll thread, runs
// the UI loop on its own thread and destroys the object at the end. The panel behind
// the plug-in is the simulator Shield, loaded from the file the plug-in loads, so both
// share one panel.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "AppServerEndpoint.h"
#include "LinePanel.h"
#include "PanelWatch.h"
#include "StationConfig.h"
#include "StationTime.h"
#include "TankFarm.h"
#include "Transcript.h"
#include "driver/ShieldSimulator.h"
#include "korvane/ShieldObject.h"
#include "korvane/Controls.h"
#include "korvane/DynLib.h"

namespace Korvane::Station {

class TRunFolder;

// Loading the plug-in or the simulator failed: the station cannot run at all.
class EHostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TStationHost {
public:
    // BinDir holds the plug-in and the simulator.
    TStationHost(const TStationConfig& Config, TRunFolder& Folder, TTranscript& Transcript, TStationTime& Time,
                 const std::string& BinDir);
    ~TStationHost();
    TStationHost(const TStationHost&) = delete;
    TStationHost& operator=(const TStationHost&) = delete;

    // Before Open: the panel is korvane-panel at the end of a serial line.
    void UseLine() { OverTheLine = true; }
    // Loads the simulator, sets the panel up, loads the plug-in, creates, configures and
    // starts the panel object. Throws EHostError.
    void Open();
    // Destroys the panel object (its poll thread ends first), frees the controls and
    // unloads the plug-in. Safe to call twice.
    void Close();

    // One turn of the host: time moves a little, the UI loop runs, the tanks follow
    // the panel and the transcript catches up.
    void Tick();

    Sim::TShieldSimulator& Panel() { return *Simulator; }
    TShieldObject& Object() { return *Plugin; }
    TTankFarm& Farm() { return Tanks; }
    TAppServerEndpoint& Server() { return *AppServer; }
    TTranscript& Output() { return Transcript; }
    const TStationConfig& Config() const { return Configuration; }
    Sim::TShieldSnapshot Snapshot() { return Simulator->Snapshot(); }
    // The two state labels' captions and the alarm texts lit red right now.
    std::string LabelText(int Label) const;
    std::vector<std::string> LitAlarmTexts() const;

    // The host's calls of the operation table, each printed as it is made.
    void PostMode(uint8_t Mode, const std::string& Why);
    bool SwitchAggregateOn(int32_t Post, int32_t ReceiptPost, uint8_t Unit);
    bool SwitchAggregateOff(int32_t Post, int32_t ReceiptPost, uint8_t Unit);
    uint32_t ReceiptCounter();
    // Journal lines the station has seen the plug-in write.
    uint64_t JournalLinesSeen() const { return Journal ? Journal->LinesSeen() : 0; }

private:
    static void HostLogCallback(uint8_t Level, const char* Text);
    static Variant HostQueryCallback(int32_t Id, int32_t Index);
    void LoadSimulator();
    void CreateControls();
    void WatchControls();

    const TStationConfig& Configuration;
    TRunFolder& Folder;
    TTranscript& Transcript;
    TStationTime& Time;
    const std::string BinDir;
    TTankFarm Tanks;

    bool OverTheLine = false;
    std::unique_ptr<TLinePanel> Line;
    TDynLib SimulatorLibrary;
    Sim::TShieldSimulator* Simulator = nullptr;
    std::unique_ptr<TAppServerEndpoint> AppServer;
    TDynLib PluginLibrary;
    TShieldObject* Plugin = nullptr;

    // The host's controls; the alarm panel owns the texts the plug-in puts on it.
    std::unique_ptr<TPanel> AlarmPanel;
    std::unique_ptr<TRxLabel> Label1;
    std::unique_ptr<TRxLabel> Label2;
    std::unique_ptr<TPanel> DispenseParent;
    std::unique_ptr<TPanel> ReceiptParent;
    TReceiptEvent ReceiptHandler;

    TPanelWatch PanelWatch;
    std::unique_ptr<TJournalTail> Journal;
    TMonoTime LastAdvance{};
    std::string ShownLabels;
    std::map<const TControl*, std::pair<std::string, TColor>> ShownTexts;
};

} // namespace Korvane::Station
