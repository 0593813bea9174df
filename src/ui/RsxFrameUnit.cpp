/*
 * Builds the dispensing frame, keeps its choices consistent and carries them to the panel object.
 * The switch handlers leave at most one aggregate on, and the tank handlers refill the offered
 * tanks from the host after each change of the chosen list. ShowRsxFrame prepares the controls for
 * the first or second phase, and CommitRsxFrame checks them and passes them on. CreateRsxFrame
 * must have set the query function before either runs, since both read the phase from the host.
 * The frame shown last is kept in Current, where the two host callbacks find it.
 */
#include "ui/RsxFrameUnit.h"

#include <stdexcept>

#include "korvane/DispenseWindow.h"
#include "korvane/HostQueryIds.h"
#include "panel/ShieldGlobals.h"
#include "platform/TextNumbers.h"
#include "storage/KorvaneUnit.h"

namespace Korvane {

namespace {

// The first two are switch captions; the other four are the texts CommitRsxFrame throws when it
// refuses. WeighFirst serves both the empty and the full weighing.
const std::string InUse = "Использовать";
const std::string NotInUse = "Не использовать";
const std::string WeighFirst = "Необходимо взвесить газовоз";
const std::string NoSilo = "Не выбран резервуар из которого осуществляется налив";
const std::string NoAggregate = "Невыбран агрегат для налива";
const std::string NoVapourSilo = "Не выбран резервуар отбора паровой фазы";

// Tahoma: 13 px for switches and labels, 16 px for the weights and the weighing buttons,
// as the nearest point sizes.
constexpr int SmallSize = 10;
// At 96 dpi a point is 4/3 px: 13 px is 9.75 points, taken as 10, and 16 px is exactly 12.
constexpr int LargeSize = 12;

// Not owned. The callbacks get no frame from the host, so they depend on ShowRsxFrame setting this
// and on the destructor clearing it.
TRsxFrame* Current = nullptr;
bool AskedOnce = false;

TFont Tahoma(int Size, bool Bold = false)
{
    TFont Font;
    Font.Name = "Tahoma";
    Font.Size = Size;
    Font.Bold = Bold;
    return Font;
}

// Frame owns the control and so decides its lifetime, while Parent only holds it on screen; the
// bounds are therefore relative to Parent, which may be a group box.
template <class T>
T* Make(TRsxFrame* Frame, TWinControl* Parent, const char* Name, int L, int T_, int W, int H)
{
    T* Control = new T(Frame);
    Control->SetName(Name);
    Control->SetParent(Parent);
    Control->SetBounds(L, T_, W, H);
    return Control;
}

TLabel* MakeLabel(TRsxFrame* Frame, TWinControl* Parent, const char* Name, const std::string& Caption, int L, int T_,
                  int W, int H, bool Bold)
{
    TLabel* Label = new TLabel(Frame);
    Label->SetName(Name);
    Label->SetParent(Parent);
    // The design's bounds hold; the caption does not size the label.
    Label->SetAutoSize(false);
    Label->SetBounds(L, T_, W, H);
    Label->SetFont(Tahoma(SmallSize, Bold));
    Label->SetCaption(Caption);
    return Label;
}

// Picture is the common stem of two glyph names: "Nasos" gives "Nasos.Off" and "Nasos.On".
TRxSwitch* MakeSwitch(TRsxFrame* Frame, TWinControl* Parent, const char* Name, int L, int T_, int W, int H,
                      const char* Picture, int PictureW, int PictureH, bool On)
{
    TRxSwitch* Switch = Make<TRxSwitch>(Frame, Parent, Name, L, T_, W, H);
    Switch->SetFont(Tahoma(SmallSize));
    Switch->SetTextPosition(tpBelow);
    Switch->SetGlyphOff({std::string(Picture) + ".Off", PictureW, PictureH});
    Switch->SetGlyphOn({std::string(Picture) + ".On", PictureW, PictureH});
    // The design state: no handler is attached yet.
    Switch->SetStateOn(On);
    Switch->SetCaption(On ? InUse : NotInUse);
    return Switch;
}

TComboBox* MakeChoice(TRsxFrame* Frame, TWinControl* Parent, const char* Name, int L, int T_, int W, int H)
{
    TComboBox* Box = Make<TComboBox>(Frame, Parent, Name, L, T_, W, H);
    Box->SetStyle(csDropDownList);
    Box->SetDropDownCount(14);
    return Box;
}

// Null both when there is no shield object and when it is of another type, so callers treat the
// two cases alike. It is looked up on each use and not stored in the frame.
TKorvane* PanelObject()
{
    return dynamic_cast<TKorvane*>(ShieldObject());
}

// The host window that holds a control: its nearest form, else the control it sits on.
TWinControl* HostWindowOf(const TControl& Control)
{
    // Off any form the result is the control's parent, which may be null; ShowRsxFrame then posts
    // no messages.
    if (TCustomForm* Form = GetParentForm(Control))
        return Form;
    return Control.Parent();
}

} // namespace

// For id 86 and index 1 the text begins "Неверный ответ приложения на запрос 86 (1): ", followed
// by the conversion error.
EHostAnswer::EHostAnswer(int32_t Id, int32_t Index, const std::string& What)
    : std::runtime_error("Неверный ответ приложения на запрос " + std::to_string(Id) + " (" + std::to_string(Index) +
                         "): " + What)
{
}

TRsxFrame::TRsxFrame(TComponent* Owner) : TFrame(Owner)
{
    SetBounds(0, 0, 228, 422);

    CompressorGroup = Make<TGroupBox>(this, this, "CompressorGroup", 0, 178, 226, 136);
    CompressorGroup->SetCaption("Выбор компрессора");
    Compressor1 = MakeSwitch(this, CompressorGroup, "Compressor1", 2, 16, 102, 90, "Compressor", 88, 70, false);
    Compressor2 = MakeSwitch(this, CompressorGroup, "Compressor2", 115, 16, 100, 90, "Compressor", 88, 70, false);
    NasosGroup = Make<TGroupBox>(this, this, "NasosGroup", 0, 313, 226, 106);
    NasosGroup->SetCaption("Выбор насоса");
    Nasos2 = MakeSwitch(this, NasosGroup, "Nasos2", 115, 16, 100, 88, "Nasos", 85, 59, false);
    Nasos1 = MakeSwitch(this, NasosGroup, "Nasos1", 2, 16, 102, 88, "Nasos", 85, 59, true);
    PFSilo = MakeChoice(this, CompressorGroup, "PFSilo", 137, 112, 80, 21);
    // Matches the design state of both compressors, which are off; their on and off handlers
    // change it from here on.
    PFSilo->SetEnabled(false);
    Label1 = MakeLabel(this, CompressorGroup, "Label1", "Резервуар отбора ПФ", 3, 113, 128, 16, false);

    SiloBox = Make<TGroupBox>(this, this, "SiloBox", 0, 83, 227, 96);
    SiloBox->SetCaption("Выдача из резервуаров");
    SiloListEdit = Make<TMemo>(this, SiloBox, "SiloListEdit", 9, 13, 77, 80);
    SiloListEdit->SetReadOnly(true);
    SiloListEdit->SetScrollBars(ssVertical);
    SiloListEdit->SetWordWrap(false);
    AddSiloBtn = Make<TButton>(this, SiloBox, "AddSiloBtn", 92, 28, 81, 59);
    AddSiloBtn->SetCaption(" Добавить резервуар");
    AddSiloBtn->SetWordWrap(true);
    AddSiloBtn->SetEnabled(false);
    SiloSelect = MakeChoice(this, SiloBox, "SiloSelect", 96, 47, 73, 21);
    // Lies within the button's area: it covers 96..169 by 47..68, the button 92..173 by 28..87. It
    // stays hidden until AddSiloBtnClick shows it there.
    SiloSelect->Hide();

    Vesy = Make<TGroupBox>(this, this, "Vesy", 0, -5, 227, 88);
    BeforeMassa = Make<TEdit>(this, Vesy, "BeforeMassa", 9, 24, 97, 27);
    BeforeMassa->SetFont(Tahoma(LargeSize));
    BeforeMassa->SetText("BeforeMassa");
    BeforeMassa->SetReadOnly(true);
    BeforeMassa->SetEnabled(false);
    AfterMassa = Make<TEdit>(this, Vesy, "AfterMassa", 121, 24, 94, 27);
    AfterMassa->SetFont(Tahoma(LargeSize));
    AfterMassa->SetText("-1");
    AfterMassa->SetReadOnly(true);
    AfterMassa->SetEnabled(false);
    Label2 = MakeLabel(this, Vesy, "Label2", "Масса пустого", 9, 9, 97, 16, true);
    Label3 = MakeLabel(this, Vesy, "Label3", "Масса полного", 121, 9, 100, 16, true);
    BeforeMassaBtn = Make<TButton>(this, Vesy, "BeforeMassaBtn", 9, 54, 97, 30);
    BeforeMassaBtn->SetFont(Tahoma(LargeSize, true));
    BeforeMassaBtn->SetCaption("Взвесить");
    AfterMassaBtn = Make<TButton>(this, Vesy, "AfterMassaBtn", 121, 54, 94, 30);
    AfterMassaBtn->SetFont(Tahoma(LargeSize, true));
    AfterMassaBtn->SetCaption("Взвесить");

    // The handlers are attached last because they reach across controls: Nasos1On, for instance,
    // uses all four switches, so every one of them must exist first.
    Compressor1->OnSwitchOn = [this](TObject* S) { Compressor1On(S); };
    Compressor1->OnSwitchOff = [this](TObject* S) { Compressor1Off(S); };
    Compressor2->OnSwitchOn = [this](TObject* S) { Compressor2On(S); };
    Compressor2->OnSwitchOff = [this](TObject* S) { Compressor2Off(S); };
    Nasos1->OnSwitchOn = [this](TObject* S) { Nasos1On(S); };
    Nasos1->OnSwitchOff = [this](TObject* S) { Nasos1Off(S); };
    Nasos2->OnSwitchOn = [this](TObject* S) { Nasos2On(S); };
    Nasos2->OnSwitchOff = [this](TObject* S) { Nasos2Off(S); };
    AddSiloBtn->OnClick = [this](TObject* S) { AddSiloBtnClick(S); };
    SiloSelect->OnChange = [this](TObject* S) { SiloSelectChange(S); };
    SiloSelect->OnExit = [this](TObject* S) { SiloSelectExit(S); };
    SiloListEdit->OnDblClick = [this](TObject* S) { SiloListEditDblClick(S); };
    BeforeMassaBtn->OnClick = [this](TObject* S) { BeforeMassaBtnClick(S); };
    AfterMassaBtn->OnClick = [this](TObject* S) { AfterMassaBtnClick(S); };
}

TRsxFrame::~TRsxFrame()
{
    // The test matters when several frames exist: destroying an older one must not detach the
    // callbacks from the one shown last.
    if (Current == this)
        Current = nullptr;
    // The components go after this part of the frame: none may call back into it.
    SiloSelect->OnExit = nullptr;
    SiloSelect->OnChange = nullptr;
}

const char* TRsxFrame::ClassName() const
{
    return "TRsxFrame";
}

int32_t TRsxFrame::ParentResult() const
{
    const TCustomForm* Form = GetParentForm(*this);
    return Form != nullptr ? Form->ModalResult() : 0;
}

// The query stays outside the try block, so only a failed conversion becomes EHostAnswer; whatever
// the query itself throws passes through unchanged. AskBool and AskText follow the same pattern.
int32_t TRsxFrame::AskInteger(int32_t Id, int32_t Index) const
{
    const Variant Answer = Query.Query(Id, Index);
    try {
        return Answer.AsInteger();
    } catch (const EVariantError& E) {
        throw EHostAnswer(Id, Index, E.what());
    }
}

bool TRsxFrame::AskBool(int32_t Id, int32_t Index) const
{
    const Variant Answer = Query.Query(Id, Index);
    try {
        return Answer.AsBool();
    } catch (const EVariantError& E) {
        throw EHostAnswer(Id, Index, E.what());
    }
}

std::string TRsxFrame::AskText(int32_t Id, int32_t Index) const
{
    const Variant Answer = Query.Query(Id, Index);
    try {
        return THostQuery::Text(Answer);
    } catch (const EVariantError& E) {
        throw EHostAnswer(Id, Index, E.what());
    }
}

// A name's position is the host's 0-based tank index. CommitRsxFrame relies on that when it turns
// a matching name back into a tank number.
std::vector<std::string> TRsxFrame::TankNames() const
{
    std::vector<std::string> Names;
    const int32_t Count = AskInteger(HostQueryId::TankCount, 0);
    for (int32_t I = 0; I < Count; ++I)
        Names.push_back(AskText(HostQueryId::TankName, I));
    return Names;
}

// The four switches exclude each other; switching one off from here runs its own
// off handler at once.
void TRsxFrame::Compressor1On(TObject*)
{
    Compressor2->SetStateOn(false);
    Compressor1->SetCaption(InUse);
    Nasos1->SetStateOn(false);
    Nasos2->SetStateOn(false);
    // Has to follow switching Compressor2 off, because Compressor2Off disables this box. In the
    // other order, changing from one compressor to the other would leave the box disabled with a
    // compressor on.
    PFSilo->SetEnabled(true);
    RefreshSiloChoices();
}

void TRsxFrame::Compressor1Off(TObject*)
{
    Compressor1->SetCaption(NotInUse);
    PFSilo->SetEnabled(false);
}

void TRsxFrame::Compressor2On(TObject*)
{
    Compressor1->SetStateOn(false);
    Compressor2->SetCaption(InUse);
    Nasos1->SetStateOn(false);
    Nasos2->SetStateOn(false);
    // After Compressor1 is switched off, for the same reason as in Compressor1On.
    PFSilo->SetEnabled(true);
    RefreshSiloChoices();
}

void TRsxFrame::Compressor2Off(TObject*)
{
    Compressor2->SetCaption(NotInUse);
    PFSilo->SetEnabled(false);
}

void TRsxFrame::Nasos1On(TObject*)
{
    Nasos2->SetStateOn(false);
    Nasos1->SetCaption(InUse);
    // When a compressor was on, its off handler also disables PFSilo, so choosing a pump needs no
    // line of its own for that box.
    Compressor1->SetStateOn(false);
    Compressor2->SetStateOn(false);
}

// Switching a unit off turns no other one on, so all four can be off at once; CommitRsxFrame
// refuses that state.
void TRsxFrame::Nasos1Off(TObject*)
{
    Nasos1->SetCaption(NotInUse);
}

void TRsxFrame::Nasos2On(TObject*)
{
    Nasos1->SetStateOn(false);
    Nasos2->SetCaption(InUse);
    Compressor1->SetStateOn(false);
    Compressor2->SetStateOn(false);
}

void TRsxFrame::Nasos2Off(TObject*)
{
    Nasos2->SetCaption(NotInUse);
}

void TRsxFrame::RefreshSiloChoices()
{
    // Read first: an answer of the wrong shape leaves both lists as they were.
    std::vector<std::string> Choices;
    const int32_t Count = AskInteger(HostQueryId::TankCount, 0);
    for (int32_t I = 0; I < Count; ++I) {
        // The product is compared first, so the host is asked about blocking only for tanks of the
        // right product. Any blocking answer other than 0 leaves the tank out.
        if (AskText(HostQueryId::TankProduct, I) != Product || AskInteger(HostQueryId::TankBlocked, I) != 0)
            continue;
        std::string Name = AskText(HostQueryId::TankName, I);
        // A tank already in the dispensing list is dropped from both boxes, so a refill does not
        // offer it as the vapour tank either.
        if (SiloListEdit->IndexOfLine(Name) < 0)
            Choices.push_back(std::move(Name));
    }
    SiloSelect->SetItems(Choices);
    PFSilo->SetItems(Choices);
}

void TRsxFrame::AddSiloBtnClick(TObject*)
{
    // Refilled on each click, so the list that drops down reflects the host's present tanks and
    // blocking.
    RefreshSiloChoices();
    SiloSelect->Show();
    SiloSelect->SetDroppedDown(true);
    // With the focus here, leaving the box without a choice raises OnExit, and SiloSelectExit
    // hides it again.
    SiloSelect->SetFocus();
}

void TRsxFrame::SiloSelectChange(TObject*)
{
    // Added before the refill, which leaves out the names in this memo; the other order would
    // offer the tank just chosen a second time.
    SiloListEdit->AddLine(SiloSelect->Text());
    SiloSelect->Hide();
    RefreshSiloChoices();
}

void TRsxFrame::SiloSelectExit(TObject*)
{
    SiloSelect->Hide();
}

void TRsxFrame::SiloListEditDblClick(TObject*)
{
    // Drops the whole list, not just the line clicked. It comes before the refill so that the
    // dropped tanks can be offered again.
    SiloListEdit->ClearLines();
    RefreshSiloChoices();
}

void TRsxFrame::BeforeMassaBtnClick(TObject*)
{
    // Asked once in the life of the plug-in, for either frame; the answer is not used.
    if (!AskedOnce) {
        // The flag is set only after the query returns: if it throws, the next click asks again,
        // and this click leaves the text and the button unchanged.
        Query.Query(HostQueryId::AskedOnce, 0);
        AskedOnce = true;
    }
    BeforeMassa->SetText("123");
    // The disabled button is the record that this weighing is done: CommitRsxFrame refuses for as
    // long as it is enabled.
    BeforeMassaBtn->SetEnabled(false);
}

void TRsxFrame::AfterMassaBtnClick(TObject*)
{
    AfterMassa->SetText("321");
    AfterMassaBtn->SetEnabled(false);
}

TRsxFrame* CreateRsxFrame(TWinControl* Host, uint8_t PostIndex, THostQueryFunc Query)
{
    auto* Frame = new TRsxFrame(Host);
    Frame->SetParent(Host);
    // Its own post until a first phase names one: a frame first shown in the second
    // phase asks and commits for the post it stands for.
    Frame->PostIndex = PostIndex;
    // Needed before ShowRsxFrame, which begins with a host query.
    Frame->Query.Set(Query);
    return Frame;
}

TFrame* RsxFrameControl(TRsxFrame* Frame)
{
    return Frame;
}

void ShowRsxFrame(TRsxFrame* Frame, uint8_t Post, uint8_t Param, const std::string& Text)
{
    if (Frame == nullptr)
        throw std::invalid_argument("ShowRsxFrame: no frame");
    // Every answer before any change.
    const bool FirstPhase = Frame->AskInteger(HostQueryId::DispensePhase, Post) == 0;
    std::vector<std::string> Flagged;
    if (FirstPhase) {
        // Collects the tanks of the product whose state has bit 0 set: state 3 counts, state 2
        // does not. The comparison uses Text because Frame->Product still holds the previous
        // product here.
        const int32_t Count = Frame->AskInteger(HostQueryId::TankCount, 0);
        for (int32_t I = 0; I < Count; ++I)
            if ((Frame->AskInteger(HostQueryId::TankState, I) & 1) != 0 &&
                Frame->AskText(HostQueryId::TankProduct, I) == Text)
                Flagged.push_back(Frame->AskText(HostQueryId::TankName, I));
    }
    const bool Weighing = Frame->AskBool(HostQueryId::Weighing, 0);
    const TKorvane* Panel = PanelObject();
    // Without a panel object this is false, and the compressor group stays enabled.
    const bool PumpOnReceipt = Panel != nullptr && Panel->Storage().PumpOnReceipt();

    Current = Frame;
    if (TWinControl* Window = HostWindowOf(*Frame)) {
        // The callback's address travels as an integer in the last parameter. Current is set
        // beforehand, so the callback finds this frame whenever the host calls it.
        Application().PostMessage(Window, DispenseWindow::WeightTextCallback, 0,
                                  reinterpret_cast<intptr_t>(&GetWeightText));
        Application().PostMessage(Window, DispenseWindow::NetMassCallback, 0, reinterpret_cast<intptr_t>(&GetNetMass));
    }
    Frame->Show();
    Frame->SetEnabled(true);
    // Both compressors and PFSilo sit on this group, so one call covers them; their own states are
    // not changed here.
    Frame->CompressorGroup->SetEnabled(!PumpOnReceipt);
    if (FirstPhase) {
        Frame->PostIndex = Post;
        Frame->PostParam = Param;
        Frame->Product = Text;
        Frame->SiloListEdit->ClearLines();
        Frame->AddSiloBtn->SetEnabled(true);
        // A single matching tank is enough to disable the button: the list then comes from the
        // host, and the operator adds tanks only when it started empty.
        for (const std::string& Name : Flagged) {
            Frame->SiloListEdit->AddLine(Name);
            Frame->AddSiloBtn->SetEnabled(false);
        }
        Frame->BeforeMassa->SetText("");
        Frame->AfterMassa->SetText("");
        // If the host reports no weighing, the button stays disabled and CommitRsxFrame goes on
        // without a first weighing.
        Frame->BeforeMassaBtn->SetEnabled(Weighing);
        Frame->AfterMassaBtn->SetEnabled(false);
    } else {
        // The second phase keeps the product, tank list and weights of the first, and does not
        // take over Post or Param. Disabling this button also means that CommitRsxFrame will not
        // ask for the empty weighing again.
        Frame->BeforeMassaBtn->SetEnabled(false);
        Frame->AfterMassaBtn->SetEnabled(Weighing);
    }
}

void CommitRsxFrame(TRsxFrame* Frame)
{
    if (Frame == nullptr)
        throw std::invalid_argument("CommitRsxFrame: no frame");
    const int32_t Result = Frame->ParentResult();
    // A cancelled window skips all checks and leaves the panel object alone; the choices remain in
    // the hidden controls.
    if (Result == DispenseWindow::ResultCancelled) {
        Frame->Hide();
        Frame->SetEnabled(false);
        return;
    }

    if (Frame->BeforeMassaBtn->Enabled())
        throw std::runtime_error(WeighFirst);
    if (Frame->SiloListEdit->LineCount() == 0)
        throw std::runtime_error(NoSilo);
    const bool C1 = Frame->Compressor1->StateOn(), C2 = Frame->Compressor2->StateOn();
    const bool N1 = Frame->Nasos1->StateOn(), N2 = Frame->Nasos2->StateOn();
    if (!C1 && !C2 && !N1 && !N2)
        throw std::runtime_error(NoAggregate);
    // Only a compressor needs a vapour tank; with a pump PFSilo may stay without a choice.
    if ((C1 || C2) && Frame->PFSilo->ItemIndex() < 0)
        throw std::runtime_error(NoVapourSilo);

    const bool SecondPhase = Frame->AskInteger(HostQueryId::DispensePhase, Frame->PostIndex) > 0;
    // Both conditions are needed: a finish result during the first phase is still handled as a
    // start.
    const bool Finish = SecondPhase && Result == DispenseWindow::ResultFinish;
    // Checked before the post's tank list is cleared, so that a refused finish leaves it.
    if (Finish && Frame->AfterMassaBtn->Enabled())
        throw std::runtime_error(WeighFirst);

    // The names are needed for the start notice and to find the vapour tank, so a second phase
    // with a pump does not ask the host for them.
    std::vector<std::string> Names;
    if (!SecondPhase || C1 || C2)
        Names = Frame->TankNames();
    const uint8_t Post = Frame->PostIndex;
    // Stays -1 when no name matches; with equal names the first one wins. A choice that is third
    // in the host's order gives index 2 and is passed on as tank 3.
    int VapourTank = -1;
    if (C1 || C2)
        for (std::size_t I = 0; I < Names.size() && VapourTank < 0; ++I)
            if (Names[I] == Frame->PFSilo->Text())
                VapourTank = static_cast<int>(I);

    if (!SecondPhase) {
        // Every tank of the first chosen name is reported, not only the first.
        const std::string& First = Frame->SiloListEdit->Line(0);
        for (std::size_t I = 0; I < Names.size(); ++I)
            if (Names[I] == First)
                Frame->Query.Query(HostQueryId::StartNotice,
                                   Post * 65536 + Frame->PostParam * 256 + static_cast<int32_t>(I));
    }

    // The post's tank list has three outcomes: a finish empties it, a start stores the chosen
    // lines, and a second phase that is not finishing leaves it as it was.
    if (TKorvane* Panel = PanelObject()) {
        TStorageControl& Storage = Panel->Storage();
        if (Finish)
            Storage.SetDispenseSilos(Post, {});
        else if (!SecondPhase)
            Storage.SetDispenseSilos(Post, Frame->SiloListEdit->Lines());
        // A 1-based tank past 255 cannot be named: the compressor's tank stays.
        const bool VapourNamed = VapourTank >= 0 && VapourTank < 255;
        // Index 254 is passed as 255, the largest uint8_t; index 255 would become 256 and wrap to
        // 0, so in that case only the post's unit is set.
        if (C1) {
            Panel->SetPostUnit(Post, 1);
            if (VapourNamed)
                Storage.SetVapourSilo(1, static_cast<uint8_t>(VapourTank + 1));
        }
        if (C2) {
            Panel->SetPostUnit(Post, 2);
            if (VapourNamed)
                Storage.SetVapourSilo(2, static_cast<uint8_t>(VapourTank + 1));
        }
        // Pumps continue the numbering after the compressors, as units 3 and 4, and set no vapour
        // tank.
        if (N1)
            Panel->SetPostUnit(Post, 3);
        if (N2)
            Panel->SetPostUnit(Post, 4);
    }
    // Reached only when nothing above threw; after a refusal the frame stays visible and enabled,
    // so the operator can correct the choice.
    Frame->Hide();
    Frame->SetEnabled(false);
}

TRsxFrame* CurrentRsxFrame()
{
    return Current;
}

std::string GetWeightText(intptr_t)
{
    const TRsxFrame* Frame = Current;
    if (Frame == nullptr)
        return "";
    // Posts count from 0 inside and from 1 in the text: PostIndex 0 reads "Пост 1".
    const std::string Post = "Пост " + std::to_string(Frame->PostIndex + 1);
    if (Frame->AskInteger(HostQueryId::DispensePhase, Frame->PostIndex) == 0)
        return Post + " Вес1: " + Frame->BeforeMassa->Text();
    return Post + " Вес2: " + Frame->AfterMassa->Text();
}

long double GetNetMass()
{
    const TRsxFrame* Frame = Current;
    int32_t Before = 0, After = 0;
    // No frame, or either weight not a readable number, gives -1 and not a partial result.
    if (Frame == nullptr || ParseInt32(Frame->BeforeMassa->Text(), Before) != TDecimalParse::Ok ||
        ParseInt32(Frame->AfterMassa->Text(), After) != TDecimalParse::Ok)
        return -1;
    // Widened before subtracting, since the difference of two int32_t values may not fit one:
    // 2147483647 minus -1 is 2147483648. The result is negative when the second weight is the
    // smaller.
    return static_cast<long double>(static_cast<int64_t>(After) - Before);
}

// The frame itself is not destroyed. Until the next ShowRsxFrame the callbacks answer as they do
// without a frame: an empty text and -1.
void ResetRsxFrameUnit()
{
    Current = nullptr;
    AskedOnce = false;
}

} // namespace Korvane
