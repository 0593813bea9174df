// The panel object as the host knows it: its operation table and the plug-in's export.
//
// The host binds to the operations by position. The virtual functions below are
// declared in slot order, slot 0 first; nothing may be inserted before Start() and the
// destructor, which follow the 38 numbered slots. A unit test pins every slot.
//
// Strings in this table are UTF-8 (the runtime's own strings); only the two host
// callbacks and the driver exchange Windows-1251.
#pragma once

#include <cstdint>
#include <string>

#include "korvane/Host.h"
#include "korvane/ManualState.h"
#include "korvane/Platform.h"

namespace Korvane {

class TObject;
class TStringList;
class TControl;
class TWinControl;
class TMainMenu;

// An operation bound to an object (code, then object): the receipt frame's ReceiptEvent.
struct TReceiptEvent {
    void (*Code)(void* Data, uint8_t Post, int32_t Kind) = nullptr;
    void* Data = nullptr;

    explicit operator bool() const { return Code != nullptr; }
    void operator()(uint8_t Post, int32_t Kind) const { Code(Data, Post, Kind); }
};

class TShieldObject {
public:
    virtual void DoTerminate() = 0;                                                       // 0
    virtual void Execute() = 0;                                                           // 1
    virtual void DecodeSignals() = 0;                                                     // 2
    virtual void ShowAlarmChanges() = 0;                                                  // 3
    virtual bool RunControlCycle() = 0;                                                   // 4
    virtual bool FlushPumpCommands() = 0;                                                 // 5
    virtual void SetValveMask(uint64_t Mask) = 0;                                         // 6
    virtual void SetAggregateMask(uint8_t Mask) = 0;                                      // 7
    virtual uint8_t GetSiloEnableMask() = 0;                                              // 8
    virtual uint8_t GetPostUnitMask() = 0;                                                // 9
    virtual void OpenDriver() = 0;                                                        // 10
    virtual void CloseDriver() = 0;                                                       // 11
    virtual uint8_t GetPostUnit(uint8_t Index) = 0;                                       // 12
    virtual void SetPostUnit(uint8_t Index, uint8_t Unit) = 0;                            // 13
    virtual bool IsModeAllowed(uint8_t Mode) = 0;                                         // 14
    virtual void SetAlarmPanel(TWinControl* Panel) = 0;                                   // 15
    virtual void SetStateLabels(TControl* Label1, TControl* Label2) = 0;                  // 16
    virtual bool SwitchAggregateOn(int32_t Post, int32_t ReceiptPost, uint8_t Unit) = 0;  // 17
    virtual bool SwitchAggregateOff(int32_t Post, int32_t ReceiptPost, uint8_t Unit) = 0; // 18
    virtual void SetHostQuery(THostQueryFunc Query) = 0;                                  // 19
    virtual uint64_t BuildSignalMask(const std::string& Name, int32_t Value) = 0;         // 20
    virtual void PostModeCommand(int32_t Param, uint8_t Mode, bool Flag, uint64_t Data,
                                 TObject* Obj) = 0;                                       // 21
    virtual uint32_t GetReceiptCounter() = 0;                                             // 22
    virtual void InstallMenu(TMainMenu* Menu) = 0;                                        // 23
    virtual void SwitchSound(bool On, uint8_t Mask) = 0;                                  // 24
    virtual void CreateDispenseFrames(TWinControl* Parent) = 0;                           // 25
    virtual void ShowDispenseFrame(uint8_t Post, uint8_t Param, const std::string& Product) = 0; // 26
    virtual void StartDispense(uint8_t Post) = 0;                                         // 27
    virtual bool IsManualMode() = 0;                                                      // 28
    virtual bool IsHandPumpAllowed() = 0;                                                 // 29
    virtual void LoadSettings() = 0;                                                      // 30
    virtual void SaveSettings() = 0;                                                      // 31
    virtual bool IsMultiReceiptAllowed() = 0;                                             // 32
    virtual void GetVersionText(std::string& Text) = 0;                                   // 33
    virtual uint8_t GetPumpOutCommand() = 0;                                              // 34
    virtual void CopySignalTable(TManualState& Table) = 0;                                // 35
    virtual void CreateReceiptFrame(TWinControl* Parent, TReceiptEvent& Handler) = 0;     // 36
    virtual void SetAlignmentSilos(TStringList* List) = 0;                                // 37

    // Outside the numbered table: starts the suspended poll thread.
    virtual void Start() = 0;
    // The host destroys the object; the poll thread has ended when this returns.
    virtual ~TShieldObject() = default;

protected:
    TShieldObject() = default;
    TShieldObject(const TShieldObject&) = delete;
    TShieldObject& operator=(const TShieldObject&) = delete;
};

// The plug-in's only export: GetShieldObject(Port, LogFunction).
using TGetShieldObjectFunc = TShieldObject* (KORVANE_STDCALL*)(int32_t Port, THostLogFunc LogFunction);
inline constexpr const char* PluginEntryName = "GetShieldObject";

} // namespace Korvane
