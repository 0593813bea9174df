// TRsxFrame: the dispensing frame that the host shows in its dispensing window while a
// tanker is filled at dispensing post 1 or 2. The operator weighs the truck empty and
// full, chooses the tanks to dispense from and one aggregate (a compressor with its
// vapour-phase tank, or a pump); CommitRsxFrame checks the choices and hands them to the
// panel object. The unit's routines (ShowRsxFrame, CommitRsxFrame) are declared in
// storage/DispenseFrameLink.h, which the panel object calls.
//
// Readings kept on purpose: ShowRsxFrame and GetWeightText take a phase answer (id 86)
// other than 0 as the second phase, CommitRsxFrame only one above 0.
//
// Soundness over the literal steps: every host answer a step needs is read before the
// step changes anything, so a failed check or an answer of the wrong shape leaves the
// frame's controls and the panel object's lists as they were; the full weighing is
// checked before the post's tank list is cleared. A frame that goes is forgotten by the
// callbacks. Without a panel object the frame changes only its own controls.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/HostCallbacks.h"
#include "korvane/Forms.h"
#include "korvane/RxSwitch.h"
#include "korvane/StdControls.h"
#include "storage/DispenseFrameLink.h"

namespace Korvane {

class TKorvane;

// A host answer of the wrong shape, with the id and index it answered.
class EHostAnswer : public std::runtime_error {
public:
    EHostAnswer(int32_t Id, int32_t Index, const std::string& What);
};

class TRsxFrame : public TFrame {
public:
    explicit TRsxFrame(TComponent* Owner);
    ~TRsxFrame() override;
    const char* ClassName() const override;

    // The components, in design order; the frame owns them.
    TGroupBox* CompressorGroup;
    TRxSwitch* Compressor1;
    TRxSwitch* Compressor2;
    TGroupBox* NasosGroup;
    TRxSwitch* Nasos2;
    TRxSwitch* Nasos1;
    TComboBox* PFSilo;
    TLabel* Label1;
    TGroupBox* SiloBox;
    TMemo* SiloListEdit;
    TButton* AddSiloBtn;
    TComboBox* SiloSelect;
    TGroupBox* Vesy;
    TEdit* BeforeMassa;
    TEdit* AfterMassa;
    TLabel* Label2;
    TLabel* Label3;
    TButton* BeforeMassaBtn;
    TButton* AfterMassaBtn;

    // The own fields.
    std::string Product;
    uint8_t PostIndex = 0;
    uint8_t PostParam = 0;
    THostQuery Query;

    // The handlers.
    void Compressor1On(TObject* Sender);
    void Compressor1Off(TObject* Sender);
    void Compressor2On(TObject* Sender);
    void Compressor2Off(TObject* Sender);
    void Nasos1On(TObject* Sender);
    void Nasos1Off(TObject* Sender);
    void Nasos2On(TObject* Sender);
    void Nasos2Off(TObject* Sender);
    void AddSiloBtnClick(TObject* Sender);
    void SiloSelectChange(TObject* Sender);
    void SiloSelectExit(TObject* Sender);
    void SiloListEditDblClick(TObject* Sender);
    void BeforeMassaBtnClick(TObject* Sender);
    void AfterMassaBtnClick(TObject* Sender);

    // Refills the choices of SiloSelect and PFSilo with the tanks of Product that the
    // host offers and that are not chosen already.
    void RefreshSiloChoices();

    // The result code of the host window that holds the frame (0 outside any form).
    int32_t ParentResult() const;

private:
    // The host's answers, read as the frame needs them; a wrong shape throws EHostAnswer.
    int32_t AskInteger(int32_t Id, int32_t Index) const;
    bool AskBool(int32_t Id, int32_t Index) const;
    std::string AskText(int32_t Id, int32_t Index) const;
    // Tank names in host order (ids 79 and 91).
    std::vector<std::string> TankNames() const;

    friend void ShowRsxFrame(TRsxFrame*, uint8_t, uint8_t, const std::string&);
    friend void CommitRsxFrame(TRsxFrame*);
    friend std::string GetWeightText(intptr_t);
};

// The frame prepared last by ShowRsxFrame, which the two callbacks read; null before any
// was shown and once it has gone.
TRsxFrame* CurrentRsxFrame();

// The callbacks handed to the host window with messages 1034 and 1036.
std::string GetWeightText(intptr_t Arg);
long double GetNetMass();

// For tests: forgets CurrentRsxFrame and that id 96 was asked.
void ResetRsxFrameUnit();

} // namespace Korvane
