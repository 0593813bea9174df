// TKorvane: the panel object of the LPG storage installation, the only panel class the
// plug-in creates. It adds the storage control to the panel link of TShieldThread.
//
// The storage control is a part of its own (TStorageControl, StorageControl.h): this
// object holds it, hands it views of the panel link and the host, and routes slots 2, 4,
// 17, 18, 19 and 37 to it. Frames and windows reach its state through Storage(). The
// glue that reads the base's members is in KorvaneUnit.cpp alone. The application server
// is called on a thread of the sender's own.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "korvane/Menus.h"
#include "korvane/StringList.h"
#include "panel/ShieldState.h"
#include "host/AppServerClient.h"
#include "korvane/Clock.h"
#include "storage/AppServerSender.h"
#include "storage/HostQueryView.h"
#include "storage/StorageControl.h"

namespace Korvane {

class TRsxFrame;

class TKorvane : public TShieldThread {
public:
    // After the base construction: reads the valve scheme and becomes the process's
    // current panel object. A scheme that is missing or broken leaves the defaults.
    TKorvane();
    ~TKorvane() override;

    void DecodeSignals() override;                                                      // 2
    bool RunControlCycle() override;                                                    // 4
    bool SwitchAggregateOn(int32_t Post, int32_t ReceiptPost, uint8_t Unit) override;   // 17
    bool SwitchAggregateOff(int32_t Post, int32_t ReceiptPost, uint8_t Unit) override;  // 18
    void SetHostQuery(THostQueryFunc Query) override;                                   // 19
    // The two dispensing frames (DispenseFrames.cpp). A post without a frame (other than
    // 0 or 1, before the frames exist, or after its frame went) throws std::out_of_range.
    void CreateDispenseFrames(TWinControl* Parent) override;                            // 25
    void ShowDispenseFrame(uint8_t Post, uint8_t Param, const std::string& Product) override; // 26
    void StartDispense(uint8_t Post) override;                                          // 27
    // Places the receipt frame on Parent (which owns it) and binds its ReceiptEvent;
    // defined with the frame in ui/PrxFrameUnit.cpp.
    void CreateReceiptFrame(TWinControl* Parent, TReceiptEvent& Handler) override;         // 36
    // Null ends the alignment. A name that is neither "SlivPF" nor a tank throws
    // EUnknownSilo and leaves the previous choice in force.
    void SetAlignmentSilos(TStringList* List) override;                                 // 37

    // The base's items, then "Выравнивание давления" under the host's top-level item
    // "Щит СУГ/ЖМТ ". Each call adds one more item.
    void InstallMenu(TMainMenu* Menu) override;                                         // 23
    // The item's click: the pressure alignment window on this object's tank names and
    // query, handing its choice to SetAlignmentSilos.
    void ShowAlignmentWindow();

    // The storage control, whose named state is the poll thread's (StorageControl.h).
    TStorageControl& Storage() { return StorageControl; }
    const TStorageControl& Storage() const { return StorageControl; }
    // Storage().WantedValves as another thread may read it: a copy published after every
    // storage cycle (a plain 64-bit read could tear on a 32-bit host).
    uint64_t WantedValvesNow() const { return WantedValvesShared.load(); }

protected:
    // The host's top-level item whose caption, letter case and every "&" ignored, is
    // "Щит СУГ/ЖМТ " (the trailing blank included), or null.
    static TMenuItem* FindShieldMenuItem(const TMainMenu* Menu);
    // Appends the storage control's item, owned by Menu, to ShieldItem.
    void AddStorageMenuItems(TMainMenu* Menu, TMenuItem* ShieldItem);

    // Asks for the call that tells the host's application server that a dispensing post
    // (0 or 1) lost its grounding; returns without waiting for it.
    void SendTrkCommand(uint8_t Post);
    // Takes up what the calls ended since the previous scan came to.
    void TakeAppServerOutcomes();
    // Reports a failure once per outage; the pause before the next call runs from At.
    void AppServerFailed(const std::string& Reason, TMonoTime At);
    // Tests put a recording, failing or stalling server in place of the client, while no
    // scan runs. A new server is tried at once.
    void SetAppServer(std::unique_ptr<TAppServer> Server)
    {
        AppServerCalls.SetServer(std::move(Server));
        AppServerRetryAt = {};
    }

    std::array<TRsxFrame*, 2> DispenseFrames{};    // owned by the host control they sit on
    // Clears an entry of DispenseFrames when its frame goes (DispenseFrames.cpp).
    std::unique_ptr<TComponent> DispenseFrameWatch;
    TRsxFrame* DispenseFrame(uint8_t Post, const char* Operation) const;

    // The host's application server: the poll thread asks for calls, the sender makes
    // them on its own thread. The outcome state is the poll thread's.
    TAppServerSender AppServerCalls;
    bool AppServerFailing = false;                 // its failure has been reported
    // While it fails it is asked again only 10 s after the failed call ended, not on
    // every cycle.
    static constexpr TDuration AppServerRetryPause = std::chrono::seconds(10);
    TMonoTime AppServerRetryAt{};

private:
    // What the storage control is handed from the panel link: the decoded signals, the
    // two mask writes (slots 6 and 7) and the application server's call.
    class TPanelSide final : public TSignalView, public TStorageWriter, public TTrkNotifier {
    public:
        explicit TPanelSide(TKorvane& Panel) : Owner(Panel) {}
        bool SignalActive(int Signal) const override;
        void SetValveMask(uint64_t Mask) override;
        void SetAggregateMask(uint8_t Mask) override;
        void SendTrkCommand(uint8_t Post) override;

    private:
        TKorvane& Owner;
    };

    // Unit 0 with a dispensing post means the unit the dispensing frame chose for it.
    uint8_t RequestedUnit(int32_t Post, uint8_t Unit);

    // What the menu item and the alignment window hold instead of this object: once it
    // is gone they reach nothing.
    std::shared_ptr<TKorvane*> MenuTarget = std::make_shared<TKorvane*>(this);
    static TKorvane* Alive(const std::weak_ptr<TKorvane*>& Target);

    TPanelSide PanelSide{*this};
    THostQueryView HostView;
    TStorageControl StorageControl;
    std::atomic<uint64_t> WantedValvesShared{0};
};

} // namespace Korvane
