/*
 * Lets the operator move tanks between two lists, puts the chosen ones in order of the pressures
 * the host reports, and passes the choice to a callback. ShowPressureAlignment fills the lists,
 * stores the callback and the query function, then runs the window modally. The start button steps
 * from unsorted to sorted, then back and forth between running and sorted; moving a tank returns
 * the window to unsorted. Both the button and the switch build their selection in Send. The tank
 * names and the query function are shared at file level and must be set before two tanks can be
 * compared.
 */
#include "ui/PressureAlignmentFrm.h"

#include <memory>
#include <utility>

#include "korvane/HostQueryIds.h"

namespace Korvane {

namespace {

const char* const SortCaption = "Сортировать по давлению";
const char* const StartCaption = "ПУСК";
const char* const StopCaption = "СТОП";
const char* const SlivPF = "SlivPF";
constexpr int32_t DrainPostFlag = 8;  // HostQuery 90, bit 3: the drain post may be connected

// The unit's variables: the window, the panel object's tank names in host order (a
// tank's position is its index in the pressure query) and the host's query function.
std::unique_ptr<TPressureAlignmentForm> Window;
TStringList SiloNames;
THostQuery Query;

TFont DesignFont(TColor Color = clWindowText)
{
    TFont Font;
    Font.Name = "Tahoma";
    Font.Size = 8;  // 11 pixels
    Font.Color = Color;
    return Font;
}

template <class TKind>
TKind* Place(TPressureAlignmentForm& Form, const char* Name, int L, int T, int W, int H, TColor Color = clWindowText)
{
    auto* Control = new TKind(&Form);
    Control->SetName(Name);
    Control->SetParent(&Form);
    Control->SetFont(DesignFont(Color));
    Control->SetAutoSize(false);
    Control->SetBounds(L, T, W, H);
    return Control;
}

TLabel* WrappedLabel(TPressureAlignmentForm& Form, const char* Name, const char* Caption, int L, int T, int W, int H,
                     TColor Color = clWindowText)
{
    // The design's sizes hold: the label does not size itself to the text metric.
    TLabel* Label = Place<TLabel>(Form, Name, L, T, W, H, Color);
    Label->SetWordWrap(true);
    Label->SetCaption(Caption);
    return Label;
}

} // namespace

EPressureAnswer::EPressureAnswer(const std::string& Tank, int32_t Position, const std::string& Reason)
    : std::runtime_error("HostQuery 92 for tank '" + Tank + "' (position " + std::to_string(Position) +
                         ") gave no integer pressure: " + Reason)
{
}

TPressureAlignmentForm::TPressureAlignmentForm(TComponent* Owner) : TForm(Owner)
{
    SetName("PressureAlignmentForm");
    SetCaption("Выравнивание давления");
    SetBorderStyle(bsDialog);
    SetClientWidth(354);
    SetClientHeight(274);
    SetPosition(poDesigned);
    SetLeft(600);
    SetTop(328);
    SetFont(DesignFont());

    // This list shows the names alphabetically, so a row here is not the tank's host position.
    // ComparePressure finds that position by looking the name up in SiloNames.
    AllSiloList = Place<TListBox>(*this, "AllSiloList", 8, 45, 80, 220);
    AllSiloList->SetSorted(true);
    // Left unsorted on purpose of its contents: its row order is the pressure order, and Send
    // passes the names on in that order.
    AlignmentList = Place<TListBox>(*this, "AlignmentList", 94, 45, 80, 220);
    StartBtn = Place<TButton>(*this, "StartBtn", 185, 137, 161, 33);
    StartBtn->SetCaption(SortCaption);
    StartBtn->SetAnchors(akTop | akRight);
    Button4 = Place<TButton>(*this, "Button4", 185, 233, 161, 33);
    Button4->SetCaption("Отмена");
    Button4->SetAnchors(akTop | akRight);
    Button4->SetCancel(true);
    Button4->SetModalResult(mrCancel);
    Label1 = WrappedLabel(*this, "Label1", "Список невыбранных резервуаров", 8, 0, 70, 39);
    Label1->SetAlignment(taCenter);
    Label2 = WrappedLabel(*this, "Label2", "Список выбранных резервуаров", 94, 0, 65, 39);
    Label2->SetAlignment(taCenter);
    Label3 = WrappedLabel(*this, "Label3",
                          "Выбор и отмена выбора резервуара производится двойным щелчком мыши по необходимому "
                          "резервуару",
                          185, 8, 142, 52, clBlue);
    AcceptSliv = Place<TRxSwitch>(*this, "AcceptSliv", 185, 79, 161, 36);
    AcceptSliv->SetCaption("Подключить пост слива");
    AcceptSliv->SetTextPosition(tpRight);
    AcceptSliv->SetGlyphOff({"AcceptSlivOff", 32, 32});
    AcceptSliv->SetGlyphOn({"AcceptSlivOn", 32, 32});

    AllSiloList->OnDblClick = [this](TObject* Sender) { AllSiloListDblClick(Sender); };
    AlignmentList->OnDblClick = [this](TObject* Sender) { AlignmentListDblClick(Sender); };
    StartBtn->OnClick = [this](TObject* Sender) { StartBtnClick(Sender); };
    AcceptSliv->OnClick = [this](TObject* Sender) { AcceptSlivClick(Sender); };
}

TPressureAlignmentForm::~TPressureAlignmentForm() = default;

const char* TPressureAlignmentForm::ClassName() const
{
    return "TPressureAlignmentForm";
}

void TPressureAlignmentForm::MoveSelected(TListBox& From, TListBox& To)
{
    const int Index = From.ItemIndex();
    if (Index < 0)
        return;
    // The name is copied out first, because deleting the row removes it from the source list.
    const std::string Name = From.Item(Index);
    To.AddItem(Name);
    From.DeleteItem(Index);
    StartBtn->SetCaption(SortCaption);
    // A changed choice is no longer in pressure order, so the next click on the start button has
    // to sort again before alignment can start.
    AlignmentState = Unsorted;
}

void TPressureAlignmentForm::AllSiloListDblClick(TObject*)
{
    MoveSelected(*AllSiloList, *AlignmentList);
}

void TPressureAlignmentForm::AlignmentListDblClick(TObject*)
{
    MoveSelected(*AlignmentList, *AllSiloList);
}

// Turns each list entry into its host position through SiloNames and queries the two pressures one
// after the other. An index past the end of List throws from at().
int TPressureAlignmentForm::ComparePressure(const std::vector<std::string>& List, std::size_t I1, std::size_t I2) const
{
    const auto Pressure = [&](std::size_t K) {
        const std::string& Name = List.at(K);
        const int32_t Position = SiloNames.IndexOf(Name);
        const Variant Answer = Query.Query(HostQueryId::TankPressure, Position);
        try {
            // Only the conversion is guarded: a non-integer answer becomes an error naming the
            // tank and its position, while an exception from the query itself passes through
            // unchanged.
            return Answer.AsInteger();
        } catch (const EVariantError& Error) {
            throw EPressureAnswer(Name, Position, Error.what());
        }
    };
    const int32_t P1 = Pressure(I1);
    const int32_t P2 = Pressure(I2);
    return P1 < P2 ? -1 : (P1 > P2 ? 1 : 0);
}

// Works on its own copy, so a query that throws midway leaves the visible list alone. Pressures 5,
// 3, 4 become 3, 5, 4 in the first pass and 3, 4, 5 in the second. Equal pressures are not swapped
// and keep their order.
std::vector<std::string> TPressureAlignmentForm::SortedByPressure(std::vector<std::string> Names) const
{
    // Insertion sort: every index it reads is inside the list and every pass ends, even
    // when the answers contradict each other.
    for (std::size_t I = 1; I < Names.size(); ++I)
        for (std::size_t J = I; J > 0 && ComparePressure(Names, J - 1, J) > 0; --J)
            std::swap(Names[J - 1], Names[J]);
    return Names;
}

void TPressureAlignmentForm::SortByPressure()
{
    AlignmentList->SetItems(SortedByPressure(AlignmentList->Items()));
}

// State is a parameter because StartBtnClick announces the next state before storing it. Outside
// Running the tank names are left out, so a stop arrives as an empty list or as "SlivPF" alone.
// That is different from the null selection, which means the window has closed.
void TPressureAlignmentForm::Send(uint8_t State, const std::vector<std::string>& Names)
{
    if (!OnDone)
        return;
    TStringList Selection;
    if (AcceptSliv->StateOn())
        Selection.Add(SlivPF);
    if (State == Running)
        for (const std::string& Name : Names)
            Selection.Add(Name);
    // The selection is a local object, so the pointer is valid only during this call.
    OnDone(&Selection);
}

void TPressureAlignmentForm::SendAlignment()
{
    Send(AlignmentState, AlignmentList->Items());
}

void TPressureAlignmentForm::StartBtnClick(TObject*)
{
    std::vector<std::string> Names = AlignmentList->Items();
    // Only the unsorted state asks the host for pressures; starting and stopping keep the order
    // already on screen.
    if (AlignmentState == Unsorted)
        Names = SortedByPressure(std::move(Names));
    uint8_t Next = 0;
    const char* Caption = nullptr;
    switch (AlignmentState) {
    case Unsorted:
    case Running:
        Next = Sorted;
        Caption = StartCaption;
        break;
    case Sorted:
        Next = Running;
        Caption = StopCaption;
        break;
    default:
        return;
    }
    // The panel object hears of the new state first: if it refuses, nothing here changes.
    Send(Next, Names);
    AlignmentList->SetItems(Names);
    StartBtn->SetCaption(Caption);
    // While running, both lists are locked, so double clicks cannot make the window differ from
    // the selection that was sent.
    AllSiloList->SetEnabled(Next != Running);
    AlignmentList->SetEnabled(Next != Running);
    AlignmentState = Next;
}

void TPressureAlignmentForm::AcceptSlivClick(TObject*)
{
    try {
        SendAlignment();
    } catch (...) {
        // The panel object kept its choice: the switch shows it again.
        AcceptSliv->ToggleSwitch();
        throw;
    }
}

TPressureAlignmentForm* PressureAlignmentForm()
{
    return Window.get();
}

void FreePressureAlignment()
{
    if (Window && Window->Modal())
        throw EInvalidOperation("the pressure alignment window is shown");
    Window.reset();
    SiloNames.Clear();
    Query.Set(nullptr);
}

void ShowPressureAlignment(const TStringList& Names, THostQueryFunc QueryFunc, TAlignmentDone OnDone)
{
    if (!Window)
        Window = std::make_unique<TPressureAlignmentForm>(nullptr);
    TPressureAlignmentForm& Form = *Window;
    // A second opening would refill the lists and replace the receiver under the open one.
    if (Form.Modal() || Form.Visible())
        throw EInvalidOperation("the pressure alignment window is open already");

    Form.AcceptSliv->SetStateOn(false);
    SiloNames.Clear();
    std::vector<std::string> All;
    for (std::size_t I = 0; I < Names.Count(); ++I) {
        // Keeps the host's order, which the sorted list on screen loses. With names B, A the
        // window shows A first, but B is still queried as position 0.
        SiloNames.Add(Names[I]);
        All.push_back(Names[I]);
    }
    Form.AllSiloList->SetItems(All);
    Form.AlignmentList->ClearItems();
    Form.OnDone = std::move(OnDone);
    Query.Set(QueryFunc);

    // The switch is usable only if at least one tank has the drain post bit: state 10 (binary
    // 1010) has it, state 7 does not. The search ends at the first such tank, and with no tanks
    // the switch stays disabled.
    Form.AcceptSliv->SetEnabled(false);
    const int32_t Tanks = Query.Integer(HostQueryId::TankCount, 0);
    for (int32_t Tank = 0; Tank < Tanks; ++Tank) {
        if ((Query.Integer(HostQueryId::TankState, Tank) & DrainPostFlag) != 0) {
            Form.AcceptSliv->SetEnabled(true);
            break;
        }
    }

    try {
        Form.ShowModal();
    } catch (...) {
        // The receiver gets the closing null selection even when the modal loop fails, and the
        // caller still sees the original exception.
        if (Form.OnDone)
            Form.OnDone(nullptr);
        throw;
    }
    // Copied: the receiver may free the window.
    const TAlignmentDone Done = Form.OnDone;
    if (Done)
        Done(nullptr);
}

} // namespace Korvane
