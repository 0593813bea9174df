/*
 * Builds the modal operator window and turns its buttons into panel commands. Clicking an item of
 * RegMode only rearranges the window, building or destroying the checkbox pairs of manual mode; a
 * mode goes to the panel when RegimButton is pressed. While the window is shown, SlTimer copies
 * the panel's signal states into the pairs. Building the pairs processes messages, so handlers can
 * run in the middle of a build; Building, ChoiceChanged and FreeWanted_ carry what happened there
 * back to the outer call. The functions at the end hold the single window and delay its deletion
 * while InUse is true.
 */
#include "ui/ShieldForm.h"

#include <string>

#include "korvane/Dialogs.h"
#include "korvane/HostQueryIds.h"
#include "korvane/ManualState.h"
#include "panel/PanelWindow.h"
#include "panel/ShieldGlobals.h"
#include "panel/ShieldState.h"
#include "storage/KorvaneUnit.h"

namespace Korvane {

namespace {

// A signal number of 255 marks a table entry without a signal: its pair is built hidden and
// BuildManualMask skips it.
constexpr uint8_t UndefinedSignal = 255;
constexpr int AccessLevelLimit = 2;  // the configuration opens below this level
const char* const ManualCaption = "Параметры ручного режима";

// Reset to null after each delete, so that EnsureShieldFrm creates a new window instead of
// returning a freed one.
TShieldFrm* Window = nullptr;

// The form is the owner whatever the parent is, so a control placed inside a group box is still
// owned by the form.
template <typename T>
T* Make(TShieldFrm* Form, TWinControl* Parent, const char* Name, int L, int T_, int W, int H)
{
    auto* Control = new T(Form);
    Control->SetName(Name);
    Control->SetParent(Parent);
    Control->SetBounds(L, T_, W, H);
    return Control;
}

// Font heights of the design in pixels, as point sizes at 96 dpi.
constexpr int FormFontSize = 8;      // 11 px
// Pixels times 72/96, rounded: 13 px gives 9.75, so 10; 19 px gives 14.25, so 14.
constexpr int RegModeFontSize = 10;  // 13 px
constexpr int MRLabelFontSize = 14;  // 19 px

} // namespace

EManualModeRefused::EManualModeRefused()
    : std::runtime_error("Переход в ручной режим не возможен. Проводятся операции ПРИЕМА\\ВЫДАЧИ СУГ")
{
}

TShieldFrm::TShieldFrm(TComponent* Owner) : TForm(Owner)
{
    SetName("ShieldFrm");
    SetCaption("Управление щитом СУГ/ЖМТ");
    SetBorderStyle(bsDialog);
    SetClientWidth(744);
    SetClientHeight(365);
    SetHelpContext(22);
    SetFontName("MS Sans Serif");
    SetFontSize(FormFontSize);

    RegimButton = Make<TButton>(this, this, "RegimButton", 8, 8, 113, 25);
    RegimButton->SetCaption("Установить режим");
    RegimButton->SetTabOrder(1);
    SoundOn = Make<TButton>(this, this, "SoundOn", 8, 168, 113, 25);
    SoundOn->SetCaption("Включить звук");
    SoundOn->SetTabOrder(3);
    SoundOff = Make<TButton>(this, this, "SoundOff", 8, 199, 113, 25);
    SoundOff->SetCaption("Выключить звук");
    SoundOff->SetTabOrder(4);

    RegMode = Make<TRadioGroup>(this, this, "RegMode", 129, 1, 145, 155);
    RegMode->SetCaption("Режим");
    RegMode->SetFontSize(RegModeFontSize);
    RegMode->SetTabOrder(0);
    // The order is part of the protocol with the panel: the mode number is the item index plus 1,
    // so "Рабочий" is mode 1 and "Ручной", at ManualItem (6), is mode 7. Inserting or moving an
    // item changes the modes that are posted.
    RegMode->SetItems({"Рабочий", "Ожидание", "Выдача СУГ", "Прием СУГ", "Авар. слив в АЦ", "Авар. слив в ТРК", "Ручной"});

    GroupBox1 = Make<TGroupBox>(this, this, "GroupBox1", 130, 162, 145, 65);
    GroupBox1->SetCaption("Генераторы");
    GroupBox1->SetTabOrder(2);
    InnerSound = Make<TCheckBox>(this, GroupBox1, "InnerSound", 8, 16, 97, 17);
    InnerSound->SetCaption("Внутренний");
    OuterSound = Make<TCheckBox>(this, GroupBox1, "OuterSound", 8, 39, 97, 17);
    OuterSound->SetCaption("Внешний");

    // Invisible by its size: the window's Esc.
    Button1 = Make<TButton>(this, this, "Button1", 305, 280, 0, 0);
    Button1->SetCancel(true);
    Button1->SetModalResult(mrCancel);

    ConfigPanel = Make<TPanel>(this, this, "ConfigPanel", 281, 0, 463, 365);
    ConfigPanel->SetAlign(alRight);
    MRLabel = new TLabel(this);
    MRLabel->SetName("MRLabel");
    MRLabel->SetParent(ConfigPanel);
    MRLabel->SetAutoSize(false);
    MRLabel->SetBounds(18, 1, 279, 24);
    MRLabel->SetAlignment(taCenter);
    MRLabel->SetFont({"MS Sans Serif", MRLabelFontSize, true, RGB(0, 128, 255)});
    MRLabel->SetCaption(ManualCaption);

    SlTimer = new TTimer(this);
    SlTimer->SetName("SlTimer");
    SlTimer->SetEnabled(false);

    FormStorage1 = new TFormStorage(this);
    FormStorage1->SetName("FormStorage1");
    FormStorage1->SetStoredProps({"RegMode.ItemIndex", "OuterSound.Checked", "InnerSound.Checked"});

    OnShow = [this](TObject* Sender) { FormShow(Sender); };
    OnHide = [this](TObject* Sender) { FormHide(Sender); };
    RegMode->OnClick = [this](TObject* Sender) { RegModeClick(Sender); };
    SlTimer->OnTimer = [this](TObject* Sender) { SlTimerTimer(Sender); };
    RegimButton->OnClick = [this](TObject* Sender) { RegimButtonClick(Sender); };
    SoundOn->OnClick = [this](TObject* Sender) { SoundOnClick(Sender); };
    SoundOff->OnClick = [this](TObject* Sender) { SoundOffClick(Sender); };

    // Comes last because it walks the items of RegMode, which must be filled by then. It runs once
    // per window, so the enabled items reflect the panel's answers at creation.
    FormCreate(this);
}

TShieldFrm::~TShieldFrm()
{
    // The pairs are owned by the form and go with it; the handlers must not see them.
    Pairs.clear();
}

const char* TShieldFrm::ClassName() const
{
    return "TShieldFrm";
}

void TShieldFrm::FormCreate(TObject*)
{
    TShieldThread* Panel = ShieldObject();
    if (Panel == nullptr)
        return;
    for (int K = 0; K < RegMode->ItemCount(); ++K) {
        const auto Mode = static_cast<uint8_t>(K + 1);
        RegMode->SetItemEnabled(K, Panel->IsModeAllowed(Mode) && Panel->IsHandModeAllowed(Mode));
    }
}

void TShieldFrm::FormShow(TObject*)
{
    SlTimer->SetEnabled(true);
    if (TShieldThread* Panel = ShieldObject()) {
        // Only the low byte counts: an answer of -1 becomes 255 and disables the configuration,
        // while 0 and 1 enable it.
        const int32_t Level = Panel->AskHost(HostQueryId::AccessLevel, 0).AsInteger() & 0xFF;
        ConfigPanel->SetEnabled(Level < AccessLevelLimit);
    }
}

void TShieldFrm::FormHide(TObject*)
{
    if (TShieldThread* Panel = ShieldObject())
        Panel->SetStateLabels(nullptr, nullptr);
    SlTimer->SetEnabled(false);
}

void TShieldFrm::RegModeClick(TObject*)
{
    // A change while the pairs are being built (the messages processed between two pairs
    // may carry one) is taken up when the build has ended, never inside it.
    if (Building) {
        ChoiceChanged = true;
        return;
    }
    // The flag is cleared before each pass, so a click that arrives during the pass is noticed
    // afterwards. Several clicks collapse into one more pass, which reads the latest ItemIndex.
    // Example: choosing "Рабочий" during a manual build stops the build after the current pair,
    // and the second pass destroys the pairs made so far.
    do {
        ChoiceChanged = false;
        ApplyChoice();
    } while (ChoiceChanged && !FreeWanted_);
}

void TShieldFrm::ApplyChoice()
{
    const bool Manual = RegMode->ItemIndex() == ManualItem;
    // MRLabel is a child of ConfigPanel and is hidden here too, which is why the manual branch has
    // to show it again.
    for (TControl* Control : ConfigPanel->ControlList())
        Control->SetVisible(!Manual);
    TShieldThread* Panel = ShieldObject();
    if (Manual && Panel != nullptr) {
        MRLabel->SetCaption(ManualCaption);
        MRLabel->Show();
        // Choosing manual mode again must start from an empty list: BuildPairs appends, and the
        // position in Pairs has to equal the signal index.
        DestroyPairs();
        BuildPairs(*Panel);
    } else if (!Manual) {
        MRLabel->SetCaption("");
        DestroyPairs();
    }
}

void TShieldFrm::BuildPairs(TShieldThread& Panel)
{
    // A copy taken once: the poll thread keeps decoding, and the panel object may go
    // while the messages between two pairs are processed.
    TManualState Signals;
    Panel.CopySignalTable(Signals);

    // Clears Building on every way out, the early return and exceptions included. Left set, it
    // would make RegModeClick only record choices and InUse hold back the freeing for good.
    struct TBuildScope {
        bool& Flag;
        explicit TBuildScope(bool& F) : Flag(F) { Flag = true; }
        ~TBuildScope() { Flag = false; }
    } Scope(Building);

    Pairs.reserve(PairCount);
    for (int I = 0; I < PairCount; ++I) {
        const TManualConfigItem& Signal = Signals[I];
        const bool Defined = Signal.Number != UndefinedSignal;
        // Pairs fill columns of 16 from top to bottom. Signal 37 lands in row 5 of column 2: Top
        // is 136, Edit starts at 184 and View at 242.
        const int Row = I % PairRows;
        const int Column = I / PairRows;
        const int Top = 36 + 20 * Row;

        TManualPair Pair;
        Pair.Edit = new TCheckBox(this);
        Pair.Edit->SetName("MR_E_" + std::to_string(I));
        Pair.Edit->SetVisible(Defined);
        Pair.Edit->SetParent(ConfigPanel);
        Pair.Edit->SetBounds(4 + 90 * Column, Top, 54, Pair.Edit->Height());
        Pair.Edit->SetAlignment(taLeftJustify);
        Pair.Edit->SetCaption(Signal.Name);
        // A name ending in an underscore marks a signal the operator may not tick. Its box follows
        // the panel in SlTimerTimer, and its tick still counts in BuildManualMask.
        Pair.Edit->SetEnabled(!Signal.Name.ends_with("_"));
        Pair.Edit->SetChecked(Signal.State);

        Pair.View = new TCheckBox(this);
        Pair.View->SetName("MR_V_" + std::to_string(I));
        Pair.View->SetVisible(Defined);
        Pair.View->SetParent(ConfigPanel);
        Pair.View->SetBounds(62 + 90 * Column, Top, 14, Pair.View->Height());
        Pair.View->SetAlignment(taLeftJustify);
        Pair.View->SetEnabled(false);
        Pair.View->SetChecked(Signal.State);
        // Stored before messages are processed, so a timer tick arriving there finds only complete
        // pairs.
        Pairs.push_back(Pair);

        // The panel fills visibly. An error of work run here is shown as the modal loop
        // shows it, and the build goes on.
        try {
            Application().ProcessMessages();
        } catch (const std::exception& Error) {
            ShowException(Error);
        }
        // Leaves a partial list behind; RegModeClick either rebuilds or clears it on its next
        // pass, or stops because the window is to be freed.
        if (ChoiceChanged || FreeWanted_)
            return;
    }
}

void TShieldFrm::DestroyPairs()
{
    // Pairs is emptied before the first delete, so a handler running meanwhile cannot reach a
    // deleted checkbox.
    std::vector<TManualPair> Old;
    Old.swap(Pairs);
    for (const TManualPair& Pair : Old) {
        delete Pair.Edit;
        delete Pair.View;
    }
}

void TShieldFrm::SlTimerTimer(TObject*)
{
    if (RegMode->ItemIndex() != ManualItem || Pairs.empty())
        return;
    TShieldThread* Panel = ShieldObject();
    if (Panel == nullptr)
        return;
    TManualState Signals;
    Panel->CopySignalTable(Signals);
    for (std::size_t I = 0; I < Pairs.size(); ++I) {
        const bool State = Signals[static_cast<int>(I)].State;
        // View always shows the panel's state, but an enabled Edit is left alone, since copying
        // into it would wipe out the operator's ticks before they are sent.
        Pairs[I].View->SetChecked(State);
        // A signal the operator may not set follows the panel.
        if (Pairs[I].Edit->Visible() && !Pairs[I].Edit->Enabled())
            Pairs[I].Edit->SetChecked(State);
    }
}

void TShieldFrm::RegimButtonClick(TObject*)
{
    TShieldThread* Panel = ShieldObject();
    const int Index = RegMode->ItemIndex();
    // No choice would post mode 0, and a remembered choice of a disabled item a mode the
    // operator may not set; half-built pairs would drop the valves not built yet.
    if (Panel == nullptr || Index < 0 || !RegMode->ItemEnabled(Index) || Building)
        return;
    if (Index != ManualItem) {
        Panel->PostModeCommand(0, static_cast<uint8_t>(Index + 1), true, 0, nullptr);
        return;
    }
    auto* Storage = dynamic_cast<TKorvane*>(Panel);
    // Checked before BuildManualMask, which already changes the panel's aggregate mask; a refusal
    // therefore leaves the panel untouched. A panel object that is not a TKorvane skips this
    // check.
    if (Storage != nullptr && Storage->WantedValvesNow() != 0)
        throw EManualModeRefused();
    const uint64_t Valves = BuildManualMask(*Panel);
    Panel->PostModeCommand(0, static_cast<uint8_t>(ManualItem + 1), true, Valves, nullptr);
}

// Bits are placed by the signal's Number, not by the pair's position: number 9 sets valve bit 9
// (0x200), number 66 sets aggregate bit 2 (0x04). A pair whose number lies on the other side of 64
// is ignored. The numbers come from a fresh copy of the table, the ticks from the window.
uint64_t TShieldFrm::BuildManualMask(TShieldThread& Panel)
{
    TManualState Signals;
    Panel.CopySignalTable(Signals);
    uint64_t Valves = 0;
    uint8_t Aggregates = 0;
    for (std::size_t I = 0; I < Pairs.size(); ++I) {
        const uint8_t Number = Signals[static_cast<int>(I)].Number;
        if (Number == UndefinedSignal || !Pairs[I].Edit->Checked())
            continue;
        if (I < ValvePairs && Number < ValvePairs)
            Valves |= uint64_t{1} << Number;
        else if (I >= ValvePairs && Number >= ValvePairs && Number < ValvePairs + 8)
            Aggregates |= static_cast<uint8_t>(1u << (Number - ValvePairs));
    }
    Panel.SetManualAggregates(Aggregates);
    return Valves;
}

// Bit 0 is the inner generator and bit 1 the outer: both ticked give 3, none gives 0, which is
// still passed on.
uint8_t TShieldFrm::SoundChannels() const
{
    return static_cast<uint8_t>((InnerSound->Checked() ? 1 : 0) | (OuterSound->Checked() ? 2 : 0));
}

void TShieldFrm::SoundOnClick(TObject*)
{
    if (TShieldThread* Panel = ShieldObject())
        Panel->SwitchSound(true, SoundChannels());
}

void TShieldFrm::SoundOffClick(TObject*)
{
    if (TShieldThread* Panel = ShieldObject())
        Panel->SwitchSound(false, SoundChannels());
}

void TShieldFrm::RequestFree()
{
    // Set before closing, so that a build in progress further up the stack stops at its next
    // check. Nothing is deleted here, because the caller may be running inside one of this
    // window's own handlers.
    FreeWanted_ = true;
    SlTimer->SetEnabled(false);
    if (Visible())
        Close();
}

// --- The one window ------------------------------------------------------------------------

namespace {

// Frees a window whose freeing waited, once nothing uses it.
void FreeIfWanted()
{
    if (Window != nullptr && Window->FreeWanted() && !Window->InUse()) {
        delete Window;
        Window = nullptr;
    }
}

} // namespace

void InstallShieldForm()
{
    SetPanelWindowHooks({&ShowShieldFrm, &FreeShieldFrm});
}

TShieldFrm* ShieldFrm()
{
    return Window;
}

TShieldFrm& EnsureShieldFrm()
{
    // A window waiting to be freed is replaced rather than reused, unless it is still in use; then
    // it is returned as it stands.
    FreeIfWanted();
    if (Window == nullptr)
        Window = new TShieldFrm(nullptr);
    return *Window;
}

void ShowShieldFrm()
{
    EnsureShieldFrm();
    if (Window->Modal() || Window->Visible())
        return;
    TShieldFrm* Shown = Window;
    // Makes InUse true for the whole modal loop, so FreeShieldFrm called from inside it only
    // requests the freeing and ShowModal does not return into a deleted form.
    ++Shown->ShowDepth;
    try {
        Shown->ShowModal();
    } catch (...) {
        --Shown->ShowDepth;
        FreeIfWanted();
        throw;
    }
    // The count has to drop first; otherwise InUse would still hold and FreeIfWanted would keep
    // the window.
    --Shown->ShowDepth;
    FreeIfWanted();
}

void FreeShieldFrm()
{
    if (Window == nullptr)
        return;
    if (Window->InUse()) {
        Window->RequestFree();
        return;
    }
    delete Window;
    Window = nullptr;
}

} // namespace Korvane
