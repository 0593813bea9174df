// TShieldThread: the panel object's base class. It owns the poll thread and everything
// that does not depend on the installation. The work is done by its parts, which own
// their state: the panel link (poll loop, state blocks, signals), the mode-command queue
// and panel writes, and the alarm display. This class holds them, the settings, the text
// libraries' options and the pump commands, and routes the operations of the table.
//
// Sharing between the host's UI thread and the poll thread: single words are atomics;
// the state block, the signal table and the version text as the host reads them are
// guarded by the link's StateLock; the mode-command queue and the manual block by the
// queue's CommandLock; the pump commands by PumpLock.
// No lock is held while calling out (host callbacks, the driver, Synchronize).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "host/DriverLink.h"
#include "host/HostCallbacks.h"
#include "panel/AlarmDisplay.h"
#include "panel/ModeCommands.h"
#include "panel/PollLoop.h"
#include "korvane/ShieldObject.h"
#include "korvane/StringList.h"
#include "korvane/Controls.h"
#include "platform/Thread.h"

namespace Korvane {

class TShieldThread : public TShieldObject {
public:
    static constexpr std::size_t PostCount = 32;
    static constexpr std::size_t ModeCount = TModeCommands::ModeCount;
    static constexpr uint8_t ManualModeCode = 218;

    // The poll thread is created suspended; the host starts it with Start.
    TShieldThread();
    ~TShieldThread() override;

    void DoTerminate() override;
    void Execute() override;
    void DecodeSignals() override;
    void ShowAlarmChanges() override;
    bool RunControlCycle() override;
    bool FlushPumpCommands() override;
    void SetValveMask(uint64_t Mask) override;
    void SetAggregateMask(uint8_t Mask) override;
    uint8_t GetSiloEnableMask() override;
    uint8_t GetPostUnitMask() override;
    void OpenDriver() override;
    void CloseDriver() override;
    uint8_t GetPostUnit(uint8_t Index) override;
    void SetPostUnit(uint8_t Index, uint8_t Unit) override;
    bool IsModeAllowed(uint8_t Mode) override;
    void SetAlarmPanel(TWinControl* Panel) override;
    void SetStateLabels(TControl* Label1, TControl* Label2) override;
    bool SwitchAggregateOn(int32_t Post, int32_t ReceiptPost, uint8_t Unit) override;
    bool SwitchAggregateOff(int32_t Post, int32_t ReceiptPost, uint8_t Unit) override;
    void SetHostQuery(THostQueryFunc Query) override;
    uint64_t BuildSignalMask(const std::string& Name, int32_t Value) override;
    void PostModeCommand(int32_t Param, uint8_t Mode, bool Flag, uint64_t Data, TObject* Obj) override;
    uint32_t GetReceiptCounter() override;
    void InstallMenu(TMainMenu* Menu) override;
    void SwitchSound(bool On, uint8_t Mask) override;
    void CreateDispenseFrames(TWinControl* Parent) override;
    void ShowDispenseFrame(uint8_t Post, uint8_t Param, const std::string& Product) override;
    void StartDispense(uint8_t Post) override;
    bool IsManualMode() override;
    bool IsHandPumpAllowed() override;
    void LoadSettings() override;
    void SaveSettings() override;
    bool IsMultiReceiptAllowed() override;
    void GetVersionText(std::string& Text) override;
    uint8_t GetPumpOutCommand() override;
    void CopySignalTable(TManualState& Table) override;
    void CreateReceiptFrame(TWinControl* Parent, TReceiptEvent& Handler) override;
    void SetAlignmentSilos(TStringList* List) override;
    void Start() override;

    // "cnf.INI" in the Windows directory.
    static std::string SettingsFilePath();

    // The poll thread, for the hand-over to the UI thread and the stop request.
    TThread& PollThread() { return Thread; }
    // The host's query function, for the windows and frames that ask the host.
    const THostQuery& HostQueryFunction() const { return HostQuery; }

    // The host menu's commands (InstallMenu, HostMenu.cpp): both sounders off; the
    // operator panel window, which reaches the panel object through ShieldObject.
    void MuteFromMenu();
    static void ShowPanelWindow();
    // What the operator panel window reads and sets: the hand-mode permissions (modes
    // 11 and up have none), the host's answer to a query, and byte 8 of the manual block.
    bool IsHandModeAllowed(uint8_t Mode) const { return Mode < ModeCount && HandModeAllowed[Mode]; }
    Variant AskHost(int32_t Id, int32_t Index) const { return HostQuery.Query(Id, Index); }
    void SetManualAggregates(uint8_t Mask);

protected:
    // The first act of destroying a panel object: frees the operator window, then stops
    // and joins the poll thread and unloads the driver. A derived destructor calls it
    // before it releases anything; calling it again does nothing.
    void StopPolling();
    // The panel text libraries: "device.dll" (signals, mode texts, options; the last
    // step of construction) and "message.dll" (alarm lines; on every SetAlarmPanel).
    void LoadControlLibrary();
    void LoadAlarmLibrary();
    void ParseControlLines(const TStringList& Lines);
    static void ParseAlarmLines(const TStringList& Lines);
    // Appends the lines of a Windows-1251 text file as UTF-8, without their line ends
    // (CR LF, LF or CR); a missing file appends nothing.
    static void ReadTextLines(const std::string& FileName, TStringList& Lines);

    // Frees the first queued mode command; an empty queue is an error.
    void DeleteFirstCommand();
    // One pass of the poll loop on the calling thread, as the poll thread makes it.
    void PollPass(bool FirstPass) { Link.PollPass(Thread, PollSteps, FirstPass); }

    // The members that are not the parts', in declaration order: the options of the
    // text library and the settings file, the base aggregate requests and pump commands,
    // the driver and the host's query function that the parts are handed.
    TModeTexts ModeTexts;
    bool FireToClose = true;
    bool HandNasos = true;
    std::array<std::atomic<uint8_t>, PostCount> PostUnits{};
    bool ManyPrx = false;
    TStringList PumpCommands{true};                // PumpLock
    std::array<std::atomic<uint32_t>, 4> AggregateRequests{};  // units 1..4
    std::array<bool, ModeCount> ModeAllowed{};
    TDriverLink PanelDriver;
    THostQuery HostQuery;
    uint8_t OtkachkaCMD = 4;
    std::string ConfigPrim;
    uint8_t ShieldNC = 0;
    bool RezervuarAll = false;
    std::array<bool, PostCount> ShieldSilo{};
    int8_t ShieldSN = 0;
    int8_t ShieldSSlivN = 0;
    std::array<bool, ModeCount> HandModeAllowed{};
    TStringList HostSiloItems{true};
    TStringList SiloNameList{true};                // the link's StateLock
    // Counts the refills of SiloNameList (under the link's StateLock), so that the poll
    // thread copies the names only after one instead of looking them up under the lock.
    std::atomic<uint32_t> SiloNameRefills{0};
    mutable std::mutex PumpLock;

    // The parts.
    // The poll loop, the state blocks (StateBlock, PrevStateBlock, StateBlockEx), Signals,
    // PanelValveMask, ReceiptCounter, VersionText, LinkLost and StateLock.
    TPanelLink Link;
    // The mode-command queue (ModeCommands, ModePending, ManualBlock) and the mask writes,
    // which go to the driver.
    TDriverWriter PanelWriter{PanelDriver};
    TModeCommands Commands{ModeAllowed, PanelWriter};
    // The mode texts and the alarm display, on the display state the process shares
    // (AlarmPositions and AlarmTexts are this object's own, inside it).
    TAlarmDisplay Display;

    // The names by which the storage control and the text libraries reach the parts.
    std::mutex& StateLock = Link.StateLock;
    TManualState& Signals = Link.Signals;
    TStateBlock40& StateBlockEx = Link.StateBlockEx;
    std::atomic<uint64_t>& PanelValveMask = Link.PanelValveMask;
    bool& HasReceiptCounter = Link.HasReceiptCounter;
    int32_t& CounterByte = Link.CounterByte;
    TStringList& ModeCommands = Commands.ModeCommands;
    TModeCommands::TManualBlock& ManualBlock = Commands.ManualBlock;
    std::mutex& CommandLock = Commands.CommandLock;

private:
    // The poll pass's way back into the table (which a derived class may replace) and
    // to the display.
    class TPollSteps final : public TPollClient {
    public:
        explicit TPollSteps(TShieldThread& Owner) : Panel(Owner) {}
        void PostStartModes() override;
        bool RunControlCycle() override { return Panel.RunControlCycle(); }
        bool FlushPumpCommands() override { return Panel.FlushPumpCommands(); }
        void DecodeSignals() override { Panel.DecodeSignals(); }
        void ShowAlarmChanges() override { Panel.ShowAlarmChanges(); }
        void ShowState(const TStateBlock32& Block) override;
        void ShowLinkLost() override { Panel.Display.PostLinkLost(); }

    private:
        TShieldThread& Panel;
    };

    void FreeShieldForm();

    TPollSteps PollSteps{*this};

    // What the host's menu items call back; emptied when this object goes, so an item the
    // host keeps afterwards does nothing.
    std::shared_ptr<std::atomic<TShieldThread*>> MenuTarget = std::make_shared<std::atomic<TShieldThread*>>(this);

    // Declared last: constructed after every member it uses and, should a derived
    // destructor not have stopped it, joined before any of them is destroyed.
    TThread Thread;
};

} // namespace Korvane
