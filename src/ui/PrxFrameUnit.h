// TPrxFrame: the receipt frame that sits beside the host's receipt window. The operator
// chooses the compressor and the pump of the receipt, pauses and resumes the draining and
// switches the vapour-phase intake; the frame turns that into aggregate requests of the
// receiving post on the panel object and tells the host's receipt about each step. The
// host starts, checks and ends a receipt through ReceiptEvent.
//
// The frame belongs to the host control it sits on and may outlive the panel object, so
// it asks for the panel object anew on every action (by default the process-wide one);
// without one, its actions change only its own controls. Everything runs on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>

#include "korvane/Forms.h"
#include "korvane/Host.h"
#include "korvane/RxSwitch.h"
#include "korvane/ShieldObject.h"
#include "korvane/StdControls.h"

namespace Korvane {

// An operator's error in the frame, with the text the operator is shown.
class EPrxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the frame asks of the panel object: the receiving post's aggregate requests and
// the host's query function that the host gave the panel object.
class TPrxPanel {
public:
    virtual bool SwitchAggregateOn(int32_t Post, int32_t ReceiptPost, uint8_t Unit) = 0;
    virtual bool SwitchAggregateOff(int32_t Post, int32_t ReceiptPost, uint8_t Unit) = 0;
    virtual Variant HostQuery(int32_t Id, int32_t Index) = 0;

protected:
    ~TPrxPanel() = default;
};

// Finds the panel object for one action; null when there is none.
using TPrxPanelFinder = std::function<TPrxPanel*()>;

class TPrxFrame : public TFrame {
public:
    // The design: 232 x 447, compressor 1 chosen, no pump, the four buttons disabled.
    explicit TPrxFrame(TComponent* Owner);
    ~TPrxFrame() override;
    const char* ClassName() const override;

    // The components, in the design's order.
    TGroupBox* CompressorGroup;
    TGroupBox* NasosGroup;
    TButton* StopBtn;
    TButton* ZaborPFEnable;
    TRxSwitch* Compressor1;
    TRxSwitch* Compressor2;
    TRxSwitch* Nasos2;
    TRxSwitch* Nasos1;
    TButton* ContinueBtn;
    TButton* ZaborPFDisable;

    // The receiving post as the host last passed it to ReceiptEvent.
    uint8_t PostNo = 0;

    // Kind 0 checks the choice (EPrxError "Не выбран агрегат налива"), 1 starts the chosen
    // aggregates, 2 switches units 1..4 off; any other kind only stores Post.
    void ReceiptEvent(uint8_t Post, int32_t Kind);
    // ReceiptEvent bound to this frame, as slot 36 hands it to the host. It stays safe to
    // call after the frame has gone: the call then throws EPrxError.
    TReceiptEvent ReceiptEventHandler() const;

    // Replaces the search for the panel object (an empty finder: the process-wide one).
    void SetPanelFinder(TPrxPanelFinder Finder) { PanelFinder = std::move(Finder); }

    // The handlers, by component and event.
    void Compressor1On(TObject* Sender);
    void Compressor1Off(TObject* Sender);
    void Compressor2On(TObject* Sender);
    void Compressor2Off(TObject* Sender);
    void Nasos1On(TObject* Sender);
    void Nasos1Off(TObject* Sender);
    void Nasos2On(TObject* Sender);
    void Nasos2Off(TObject* Sender);
    void StopBtnClick(TObject* Sender);
    void ContinueBtnClick(TObject* Sender);
    void ZaborPFEnableClick(TObject* Sender);
    void ZaborPFDisableClick(TObject* Sender);

    bool CompressorChosen() const;
    void CheckAggregateChosen() const;
    void StartAggregates();
    void StopAggregates();

private:
    TPrxPanel* Panel() const;
    // Reads the receipt list from HostQuery 83 and signals Code to the receipt of PostNo.
    void TellHost(uint8_t Code);
    // Switching one on switches its partner off; the caption says what the state means.
    static void ShowChoice(TRxSwitch& Switch);

    TPrxPanelFinder PanelFinder;
    int32_t Handle = 0;  // this frame in the object handles, for the bound ReceiptEvent
};

} // namespace Korvane
