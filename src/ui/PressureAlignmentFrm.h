// TPressureAlignmentForm: the modal window in which the operator chooses tanks, has them
// sorted by pressure and starts or stops their alignment, with or without the receiving
// post's vapour phase. Every start, stop or switch click hands the choice to OnDone (the
// panel object's SetAlignmentSilos); closing hands it the null selection.
//
// The window is made by the first ShowPressureAlignment (storage/AlignmentWindow.h) and
// reused for the rest of the process; its state, the start button's caption and the
// lists' enabled state carry over from one opening to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/HostCallbacks.h"
#include "korvane/Forms.h"
#include "korvane/RxSwitch.h"
#include "korvane/StdControls.h"
#include "korvane/StringList.h"
#include "storage/AlignmentWindow.h"

namespace Korvane {

// The host's answer to a pressure query was not an integer.
class EPressureAnswer : public std::runtime_error {
public:
    EPressureAnswer(const std::string& Tank, int32_t Position, const std::string& Reason);
};

class TPressureAlignmentForm : public TForm {
public:
    // AlignmentState values.
    static constexpr uint8_t Unsorted = 0;
    static constexpr uint8_t Sorted = 1;
    static constexpr uint8_t Running = 2;

    explicit TPressureAlignmentForm(TComponent* Owner);
    ~TPressureAlignmentForm() override;
    const char* ClassName() const override;

    // The design's components, in the order of the design; the form owns them.
    TListBox* AllSiloList;
    TListBox* AlignmentList;
    TButton* StartBtn;
    TButton* Button4;
    TLabel* Label1;
    TLabel* Label2;
    TLabel* Label3;
    TRxSwitch* AcceptSliv;

    void AllSiloListDblClick(TObject* Sender);
    void AlignmentListDblClick(TObject* Sender);
    // Sorts (from the unsorted state), then steps to the next state and sends its
    // selection. A failed sort or send leaves the window as it was.
    void StartBtnClick(TObject* Sender);
    // Sends the selection with the switch's new state; a failed send puts the switch back.
    void AcceptSlivClick(TObject* Sender);

    uint8_t AlignmentState = Unsorted;
    TAlignmentDone OnDone;

    // Puts AlignmentList in the order of rising pressure.
    void SortByPressure();
    // -1, 0 or 1 as the pressure of List[I1] is below, equal to or above that of List[I2];
    // asks the host for both on every call.
    int ComparePressure(const std::vector<std::string>& List, std::size_t I1, std::size_t I2) const;
    // Hands OnDone the selection of the current state.
    void SendAlignment();

private:
    // Names in the order of rising pressure. The host's answers may change from one
    // comparison to the next: the sort stays inside the list and ends whatever they say.
    std::vector<std::string> SortedByPressure(std::vector<std::string> Names) const;
    // "SlivPF" when the switch is on, then, while running, the names.
    void Send(uint8_t State, const std::vector<std::string>& Names);
    void MoveSelected(TListBox& From, TListBox& To);
};

// The window once the first ShowPressureAlignment made it, else null.
TPressureAlignmentForm* PressureAlignmentForm();
// Frees the window and forgets the tank names and the query function, so that a test
// starts from a process that never opened it. Not while it is shown.
void FreePressureAlignment();

} // namespace Korvane
