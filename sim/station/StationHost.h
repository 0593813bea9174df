// The simulated host application: it loads the plug-in through GetShieldObject exactly
// as the station's real host does, gives it the two callbacks and its controls (the
// alarm panel, the two state labels, the frames' parents), starts the poll thread, runs
// the UI loop on its own thread and destroys the object at the end. The panel behind
// the plug-in is the simulator Shield, loaded from the file the plug-in loads, so both
// share one panel.
#pragma once

#include <cstdint>
#include <functional>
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
#include "korvane/DispenseWindow.h"
#include "korvane/Menus.h"
#include "korvane/DynLib.h"
#include "korvane/Forms.h"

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
    // Runs an operator's input on the host's thread, as the window system delivers it.
    // Its handlers may call the driver from this thread (the sounders), which waits for a
    // read in progress; on stepped time only the host's turns move the clock, so the line
    // answers at once while the input runs, and a turn taken inside it (a modal window's
    // loop) has the line's time again.
    void Operate(const std::function<void()>& Input);

    Sim::TShieldSimulator& Panel() { return *Simulator; }
    TShieldObject& Object() { return *Plugin; }
    TTankFarm& Farm() { return Tanks; }
    // The host's main menu: "Щит СУГ/ЖМТ " with the host's "Управление щитом СУГ..." and
    // what the plug-in's InstallMenu added.
    TMainMenu& Menu() { return *MainMenu; }
    TMenuItem& PanelWindowItem() { return *WindowItem; }
    // Hands the two state labels to the panel object again.
    void RestoreStateLabels() { Plugin->SetStateLabels(Label1.get(), Label2.get()); }
    TAppServerEndpoint& Server() { return *AppServer; }
    TTranscript& Output() { return Transcript; }
    const TStationConfig& Config() const { return Configuration; }
    Sim::TShieldSnapshot Snapshot() { return Simulator->Snapshot(); }
    // The two state labels' captions and the alarm texts lit red right now.
    std::string LabelText(int Label) const;
    std::vector<std::string> LitAlarmTexts() const;
    // The controls the host gave the plug-in (alarm panel, the two state labels, the
    // parents of the dispensing and receipt frames), those not made yet as null.
    std::vector<const TControl*> HostControls() const;
    // Called at the end of every Tick, on the host's thread.
    void OnTick(std::function<void()> Observer) { TickObserver = std::move(Observer); }

    // The host's calls of the operation table, each printed as it is made.
    void PostMode(uint8_t Mode, const std::string& Why);
    bool SwitchAggregateOn(int32_t Post, int32_t ReceiptPost, uint8_t Unit);
    bool SwitchAggregateOff(int32_t Post, int32_t ReceiptPost, uint8_t Unit);
    uint32_t ReceiptCounter();
    // The receipt window the plug-in's frame sits on, and the ReceiptEvent it handed back.
    TPanel& ReceiptWindow() { return *ReceiptParent; }
    const TReceiptEvent& ReceiptEventHandler() const { return ReceiptHandler; }
    // The frame on the receipt window, or null when the plug-in placed none.
    TWinControl* ReceiptFrame() const;
    // The host calls the frame's ReceiptEvent; "" or the error that came back.
    std::string ReceiptEvent(uint8_t Post, int32_t Kind);

    // The dispensing window: slot 26 and slot 27 with the window's result code set first
    // (slot 27 gives the frame's error text, or "" when it took the choices).
    void ShowDispenseFrame(uint8_t Post, uint8_t Param, const std::string& Product);
    std::string StartDispense(uint8_t Post, int32_t Result);
    // A control of the dispensing frame of post index Post, by its design name, or null.
    TControl* DispenseControl(uint8_t Post, const std::string& Name) const;
    bool DispenseFrameShown(uint8_t Post) const;
    // What the two callbacks the plug-in handed the window give now ("" and -1 before).
    std::string WeightText() const;
    long double NetMass() const;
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
    // The dispensing window, whose ModalResult is its result code, and the control in it
    // that holds the two dispensing frames (owned by the window).
    std::unique_ptr<TForm> DispenseForm;
    TPanel* DispenseParent = nullptr;
    DispenseWindow::TGetWeightText WeightCallback = nullptr;
    DispenseWindow::TGetNetMass NetMassCallback = nullptr;
    std::unique_ptr<TPanel> ReceiptParent;
    TReceiptEvent ReceiptHandler;
    std::unique_ptr<TMainMenu> MainMenu;
    TMenuItem* WindowItem = nullptr;

    std::function<void()> TickObserver;
    int Operating = 0;  // operator's inputs running on the host's thread
    TPanelWatch PanelWatch;
    std::unique_ptr<TJournalTail> Journal;
    TMonoTime LastAdvance{};
    std::string ShownLabels;
    std::map<const TControl*, std::pair<std::string, TColor>> ShownTexts;
};

} // namespace Korvane::Station
