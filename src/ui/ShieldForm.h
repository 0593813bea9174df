// TShieldFrm: the operator panel window, in which the operator sets the panel's mode,
// switches the sounders and, in manual mode, chooses which valves and aggregates the
// panel drives. It keeps no reference to a panel object: every action asks ShieldObject,
// and without one the window changes only its own controls.
//
// One window per process, created on the first ShowShieldFrm and reused; the panel
// object frees it when it goes (through the hooks of panel/PanelWindow.h, which
// InstallShieldForm sets). A window still in use then (shown, or building its manual
// pairs) is closed and freed as soon as that use ends.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "korvane/Controls.h"
#include "korvane/FormStorage.h"
#include "korvane/Forms.h"
#include "korvane/StdControls.h"
#include "korvane/Timers.h"

namespace Korvane {

class TShieldThread;

// The refusal of manual mode while a receipt or a dispensing holds valves.
class EManualModeRefused : public std::runtime_error {
public:
    EManualModeRefused();
};

class TShieldFrm : public TForm {
public:
    static constexpr int PairCount = 71;      // signals 0..63 valves, 64..70 aggregates 1..7
    static constexpr int ValvePairs = 64;
    static constexpr int PairRows = 16;
    static constexpr int ManualItem = 6;      // "Ручной", mode 7

    struct TManualPair {
        TCheckBox* Edit = nullptr;  // "MR_E_" + i: the operator's choice
        TCheckBox* View = nullptr;  // "MR_V_" + i: the panel's state, always disabled
    };

    explicit TShieldFrm(TComponent* Owner);
    ~TShieldFrm() override;
    const char* ClassName() const override;

    // The design's components.
    TButton* RegimButton;
    TButton* SoundOn;
    TButton* SoundOff;
    TRadioGroup* RegMode;
    TGroupBox* GroupBox1;
    TCheckBox* InnerSound;
    TCheckBox* OuterSound;
    TButton* Button1;
    TPanel* ConfigPanel;
    TLabel* MRLabel;
    TTimer* SlTimer;
    TFormStorage* FormStorage1;

    // The pairs built for manual mode, index = signal; empty otherwise.
    const std::vector<TManualPair>& ManualPairs() const { return Pairs; }

    // The handlers.
    void FormCreate(TObject* Sender);
    void FormShow(TObject* Sender);
    void FormHide(TObject* Sender);
    void RegModeClick(TObject* Sender);
    void SlTimerTimer(TObject* Sender);
    void RegimButtonClick(TObject* Sender);
    void SoundOnClick(TObject* Sender);
    void SoundOffClick(TObject* Sender);
    // The valve mask of the ticked valve pairs; the aggregate pairs' mask goes straight
    // into byte 8 of Panel's manual block.
    uint64_t BuildManualMask(TShieldThread& Panel);

    // Shown modally, or building its manual pairs: freeing it must wait.
    bool InUse() const { return ShowDepth > 0 || Building; }
    bool BuildingPairs() const { return Building; }
    // Closes it and marks it to be freed once it is no longer in use.
    void RequestFree();
    bool FreeWanted() const { return FreeWanted_; }

private:
    void ApplyChoice();
    void BuildPairs(TShieldThread& Panel);
    void DestroyPairs();
    uint8_t SoundChannels() const;

    std::vector<TManualPair> Pairs;
    bool Building = false;       // the pairs are being built
    bool ChoiceChanged = false;  // RegMode changed while they were
    bool FreeWanted_ = false;
    int ShowDepth = 0;

    friend void ShowShieldFrm();
};

// Points the panel object's hooks at this window; the plug-in's entry calls it.
void InstallShieldForm();
// The one window, or null before its first show and after it was freed.
TShieldFrm* ShieldFrm();
// The one window, created now if it does not exist yet (as a form of the host
// application: nothing owns it but this unit).
TShieldFrm& EnsureShieldFrm();
// ShowPanelWindow's work: creates the window on first use and shows it modally. A window
// that is shown already is left as it is.
void ShowShieldFrm();
// Frees the window (or, while it is in use, closes it and frees it afterwards).
void FreeShieldFrm();

} // namespace Korvane
