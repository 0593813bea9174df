// TShieldThread: the panel object's base class. It owns the poll thread and everything
// that does not depend on the installation: the link, the signal table, the mode and
// alarm display, the mode-command queue, the settings and the text libraries.
//
// Sharing between the host's UI thread and the poll thread: single words are atomics;
// the state block, the signal table and the version text as the host reads them are
// guarded by StateLock; the mode-command queue and the manual block by CommandLock.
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
#include "korvane/ShieldObject.h"
#include "korvane/StringList.h"
#include "korvane/Controls.h"
#include "platform/Thread.h"

namespace Korvane {

// An operation whose behaviour has not been built yet.
class ENotBuilt : public std::logic_error {
public:
    explicit ENotBuilt(const std::string& Operation);
};

class TShieldThread : public TShieldObject {
public:
    static constexpr std::size_t PostCount = 32;
    static constexpr std::size_t ModeCount = 11;
    static constexpr std::size_t AlarmCount = 122;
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

    // The driver's version from the first three characters of its version string, in
    // hundredths ("1.4" and "1,4" give 140), so that thresholds compare exactly; also
    // sets VersionText. Asks the driver every time; throws when it is not a number.
    int32_t GetVersion();
    // The word sent with every read: which tanks are above or below their limits.
    uint32_t GetLevelWord();
    // Frees the first queued mode command; an empty queue is an error.
    void DeleteFirstCommand();

    // One pass of the poll loop; what it throws makes the link count as lost.
    void PollPass(bool FirstPass);
    // Reads the block that suits the driver's version and takes over its mode bytes and
    // receipt counter.
    void ReadPanel();

    // Mode texts and the alarm display; the controls are touched on the UI thread only.
    std::string GetModeText(uint8_t Code);
    void ShowModeTexts(TControl* Control1, TControl* Control2);
    void SetAlarmText(uint8_t Index, bool Active);

    // Members in declaration order.
    bool ModePending = false;                      // CommandLock
    bool LinkLost = false;                         // poll thread only
    int32_t CounterByte = 0;
    std::array<std::string, 256> ModeTexts;
    bool FireToClose = true;
    std::array<uint8_t, AlarmCount> AlarmPositions{};
    std::array<TControl*, AlarmCount> AlarmTexts{};
    TStateBlock32 PrevStateBlock{};
    TStateBlock32 StateBlock{};                    // StateLock
    bool HasReceiptCounter = false;
    bool HandNasos = true;
    std::array<std::atomic<uint8_t>, PostCount> PostUnits{};
    bool ManyPrx = false;
    TStringList ModeCommands{true};                // CommandLock; owns the attached objects
    TStringList PumpCommands{true};
    std::array<std::atomic<uint32_t>, 4> AggregateRequests{};  // units 1..4
    TStateBlock40 StateBlockEx{};
    std::array<bool, ModeCount> ModeAllowed{};
    TDriverLink PanelDriver;
    THostQuery HostQuery;
    TManualState Signals;                          // StateLock
    std::atomic<uint64_t> PanelValveMask{0};
    std::array<uint8_t, 9> ManualBlock{};          // CommandLock
    std::atomic<uint32_t> ReceiptCounter{0};
    std::string VersionText;                       // StateLock
    uint8_t OtkachkaCMD = 4;
    std::string ConfigPrim;
    uint8_t ShieldNC = 0;
    bool RezervuarAll = false;
    std::array<bool, PostCount> ShieldSilo{};
    int8_t ShieldSN = 0;
    int8_t ShieldSSlivN = 0;
    std::array<bool, ModeCount> HandModeAllowed{};
    TStringList HostSiloItems{true};
    TStringList SiloNameList{true};

    // Forgets the alarm texts that go with their panel (UI thread).
    std::unique_ptr<TComponent> AlarmTextWatch;

    mutable std::mutex StateLock;
    mutable std::mutex CommandLock;

private:
    void FreeShieldForm();

    void ShowLinkLost(const std::string& Reason);
    // The poll thread's changes of host controls, handed to the UI thread so that they
    // coalesce: the newest texts of a control win and nothing runs once this object is gone.
    void PostStateLabels(std::string Text1, std::string Text2);
    void PostLinkTexts(std::string Text1, std::string Text2);
    void PostLinkLost();

    // Declared last: constructed after every member it uses and, should a derived
    // destructor not have stopped it, joined before any of them is destroyed.
    TThread Thread;
};

} // namespace Korvane
