/*
 * Gives the operator a frame for choosing a compressor and a pump during a receipt, and for
 * pausing and resuming draining or vapour-phase intake. The host drives it through ReceiptEvent,
 * which checks the choice, starts the chosen aggregates or stops them all, and records the post
 * used by later button clicks. Commands go to the panel object through Panel, while TellHost
 * reports pauses and resumptions to the host's receipt. The enabled state of ContinueBtn also
 * serves as the paused flag that the compressor switches consult.
 */
#include "ui/PrxFrameUnit.h"

#include <cstdint>
#include <stdexcept>

#include "korvane/HostQueryIds.h"
#include "korvane/Dialogs.h"
#include "panel/ShieldGlobals.h"
#include "panel/ShieldState.h"
#include "platform/ObjectHandles.h"
#include "storage/KorvaneUnit.h"
#include "ui/PrxUnit.h"

namespace Korvane {

namespace {

constexpr const char* UsedCaption = "Использовать";
constexpr const char* UnusedCaption = "Не использовать";

// The aggregate units as the panel object numbers them.
constexpr uint8_t Compressor1Unit = 1;
constexpr uint8_t Compressor2Unit = 2;
constexpr uint8_t Nasos1Unit = 3;
// StopAggregates counts from Compressor1Unit up to this value, so the four numbers must stay
// consecutive and this one must stay the highest.
constexpr uint8_t Nasos2Unit = 4;

// The codes the host's receipt is told.
constexpr uint8_t DrainingResumed = 0;
constexpr uint8_t IntakeOn = 2;
constexpr uint8_t DrainingPaused = 3;  // also: vapour-phase intake off

// The process-wide panel object, looked up again on every call, so that nothing here
// outlives it.
class TProcessPanel final : public TPrxPanel {
public:
    bool SwitchAggregateOn(int32_t Post, int32_t ReceiptPost, uint8_t Unit) override
    {
        return Object().SwitchAggregateOn(Post, ReceiptPost, Unit);
    }
    bool SwitchAggregateOff(int32_t Post, int32_t ReceiptPost, uint8_t Unit) override
    {
        return Object().SwitchAggregateOff(Post, ReceiptPost, Unit);
    }
    Variant HostQuery(int32_t Id, int32_t Index) override { return Object().HostQueryFunction().Query(Id, Index); }

private:
    static TShieldThread& Object()
    {
        // Panel checks for the object before handing out ProcessPanel, but the object may go
        // between that check and a later call. The call then throws instead of using a null
        // pointer.
        TShieldThread* Current = ShieldObject();
        if (Current == nullptr)
            throw std::logic_error("the panel object has gone");
        return *Current;
    }
};

TProcessPanel ProcessPanel;  // stateless

TFont DesignFont(int Size)
{
    TFont Font;
    Font.Name = "Tahoma";
    Font.Size = Size;
    return Font;
}

// Buttons: Tahoma at 16 pixels (12 points); switches: Tahoma at 13 pixels, which the
// platform stores as 10 points at 96 dots per inch.
const TFont ButtonFont = DesignFont(12);
const TFont SwitchFont = DesignFont(10);

const TPicture CompressorOff{"CompressorOff", 88, 70};
const TPicture CompressorOn{"CompressorOn", 88, 70};
const TPicture NasosOff{"NasosOff", 85, 59};
const TPicture NasosOn{"NasosOn", 85, 59};

TGroupBox* NewGroup(TPrxFrame& Frame, const char* Name, const char* Caption, int Top)
{
    auto* Group = new TGroupBox(&Frame);
    Group->SetName(Name);
    Group->SetParent(&Frame);
    Group->SetBounds(3, Top, 220, 120);
    Group->SetCaption(Caption);
    return Group;
}

TButton* NewButton(TPrxFrame& Frame, const char* Name, const char* Caption, int Top)
{
    auto* Button = new TButton(&Frame);
    Button->SetName(Name);
    Button->SetParent(&Frame);
    Button->SetBounds(8, Top, 209, 40);
    Button->SetCaption(Caption);
    Button->SetFont(ButtonFont);
    // Buttons start disabled. StopBtn becomes available when aggregates start, and the others
    // follow from the pause and intake clicks.
    Button->SetEnabled(false);
    return Button;
}

TRxSwitch* NewSwitch(TPrxFrame& Frame, TGroupBox& Group, const char* Name, int Left, int Width, bool On,
                     const TPicture& Off, const TPicture& OnPicture)
{
    auto* Switch = new TRxSwitch(&Frame);
    Switch->SetName(Name);
    Switch->SetParent(&Group);
    Switch->SetBounds(Left, 16, Width, 100);
    Switch->SetFont(SwitchFont);
    Switch->SetTextPosition(tpBelow);
    Switch->SetGlyphOff(Off);
    Switch->SetGlyphOn(OnPicture);
    // The design's state; the handlers are not attached yet, as while a design loads.
    Switch->SetStateOn(On);
    Switch->SetCaption(On ? UsedCaption : UnusedCaption);
    return Switch;
}

// ReceiptEvent as the host holds it: the frame's handle, resolved on every call.
void BoundReceiptEvent(void* Data, uint8_t Post, int32_t Kind)
{
    // Data carries an integer handle, not an address, so it must never be dereferenced.
    const auto Handle = static_cast<int32_t>(reinterpret_cast<intptr_t>(Data));
    // The lookup gives null for a frame that has been destroyed, and the cast also rejects a
    // handle that belongs to another kind of object. Both cases end in the exception below.
    auto* Frame = dynamic_cast<TPrxFrame*>(ObjectHandles::Find(Handle));
    if (Frame == nullptr)
        throw EPrxError("Кадр прихода уже удалён");
    Frame->ReceiptEvent(Post, Kind);
}

} // namespace

TPrxFrame::TPrxFrame(TComponent* Owner) : TFrame(Owner)
{
    SetName("PrxFrame");
    SetBounds(0, 0, 232, 447);

    CompressorGroup = NewGroup(*this, "CompressorGroup", "Выбор компрессора", 3);
    NasosGroup = NewGroup(*this, "NasosGroup", "Выбор насоса", 125);
    StopBtn = NewButton(*this, "StopBtn", "Приостановить слив", 249);
    ZaborPFEnable = NewButton(*this, "ZaborPFEnable", "Включить забор ПФ", 351);
    // The first compressor is the only switch that starts on, so a new frame already passes
    // CheckAggregateChosen.
    Compressor1 = NewSwitch(*this, *CompressorGroup, "Compressor1", 2, 102, true, CompressorOff, CompressorOn);
    Compressor2 = NewSwitch(*this, *CompressorGroup, "Compressor2", 115, 100, false, CompressorOff, CompressorOn);
    Nasos2 = NewSwitch(*this, *NasosGroup, "Nasos2", 115, 100, false, NasosOff, NasosOn);
    Nasos1 = NewSwitch(*this, *NasosGroup, "Nasos1", 2, 102, false, NasosOff, NasosOn);
    ContinueBtn = NewButton(*this, "ContinueBtn", "Продолжить слив", 295);
    ZaborPFDisable = NewButton(*this, "ZaborPFDisable", "Отключить забор ПФ", 397);

    Compressor1->OnSwitchOn = [this](TObject* Sender) { Compressor1On(Sender); };
    Compressor1->OnSwitchOff = [this](TObject* Sender) { Compressor1Off(Sender); };
    Compressor2->OnSwitchOn = [this](TObject* Sender) { Compressor2On(Sender); };
    Compressor2->OnSwitchOff = [this](TObject* Sender) { Compressor2Off(Sender); };
    Nasos1->OnSwitchOn = [this](TObject* Sender) { Nasos1On(Sender); };
    Nasos1->OnSwitchOff = [this](TObject* Sender) { Nasos1Off(Sender); };
    Nasos2->OnSwitchOn = [this](TObject* Sender) { Nasos2On(Sender); };
    Nasos2->OnSwitchOff = [this](TObject* Sender) { Nasos2Off(Sender); };
    StopBtn->OnClick = [this](TObject* Sender) { StopBtnClick(Sender); };
    ContinueBtn->OnClick = [this](TObject* Sender) { ContinueBtnClick(Sender); };
    ZaborPFEnable->OnClick = [this](TObject* Sender) { ZaborPFEnableClick(Sender); };
    ZaborPFDisable->OnClick = [this](TObject* Sender) { ZaborPFDisableClick(Sender); };
    // Last: a construction that failed leaves no handle naming the object.
    Handle = ObjectHandles::Register(this);
}

TPrxFrame::~TPrxFrame()
{
    // A host that calls ReceiptEvent from now on finds no frame.
    ObjectHandles::Unregister(Handle);
}

const char* TPrxFrame::ClassName() const
{
    return "TPrxFrame";
}

// Packs the handle into the pointer-sized Data field, and BoundReceiptEvent unpacks it. The host
// can therefore keep this event longer than the frame exists.
TReceiptEvent TPrxFrame::ReceiptEventHandler() const
{
    TReceiptEvent Event;
    Event.Code = &BoundReceiptEvent;
    Event.Data = reinterpret_cast<void*>(static_cast<intptr_t>(Handle));
    return Event;
}

void TPrxFrame::ReceiptEvent(uint8_t Post, int32_t Kind)
{
    // Stored for every kind, even an unknown one, because later button clicks carry no post number
    // and use this one.
    PostNo = Post;
    switch (Kind) {
    case 0:
        CheckAggregateChosen();
        break;
    case 1:
        StartAggregates();
        break;
    case 2:
        StopAggregates();
        break;
    default:
        break;
    }
}

// A PanelFinder, when set, decides alone, even if it returns null. Otherwise the result is null
// while no panel object exists, and callers then skip their commands.
TPrxPanel* TPrxFrame::Panel() const
{
    if (PanelFinder)
        return PanelFinder();
    return ShieldObject() != nullptr ? &ProcessPanel : nullptr;
}

bool TPrxFrame::CompressorChosen() const
{
    return Compressor1->StateOn() || Compressor2->StateOn();
}

// One switch of either group is enough. The exception leaves through ReceiptEvent, so the host's
// check (kind 0) fails with this message.
void TPrxFrame::CheckAggregateChosen() const
{
    if (!CompressorChosen() && !Nasos1->StateOn() && !Nasos2->StateOn())
        throw EPrxError("Не выбран агрегат налива");
}

// Locks both groups first, so the choice cannot be changed by hand while aggregates run. At most
// one compressor and one pump are started: with Compressor1 and Nasos2 on, units 1 and 4 are
// switched on, both for receipt post PostNo.
void TPrxFrame::StartAggregates()
{
    CompressorGroup->SetEnabled(false);
    NasosGroup->SetEnabled(false);
    StopBtn->SetEnabled(true);
    TPrxPanel* Object = Panel();
    if (Object == nullptr)
        return;
    if (Compressor1->StateOn())
        Object->SwitchAggregateOn(0, PostNo, Compressor1Unit);
    else if (Compressor2->StateOn())
        Object->SwitchAggregateOn(0, PostNo, Compressor2Unit);
    if (Nasos1->StateOn())
        Object->SwitchAggregateOn(0, PostNo, Nasos1Unit);
    else if (Nasos2->StateOn())
        Object->SwitchAggregateOn(0, PostNo, Nasos2Unit);
}

// Switches off all four units whatever the switches show, so the result does not depend on the
// current choice.
void TPrxFrame::StopAggregates()
{
    TPrxPanel* Object = Panel();
    if (Object == nullptr)
        return;
    for (uint8_t Unit = Compressor1Unit; Unit <= Nasos2Unit; ++Unit)
        Object->SwitchAggregateOff(0, PostNo, Unit);
}

void TPrxFrame::TellHost(uint8_t Code)
{
    // The query function is the panel object's: without it there is no host to tell.
    TPrxPanel* Object = Panel();
    if (Object == nullptr)
        return;
    // The receipt list is asked for anew on each call, so no list is kept between clicks.
    const Variant Answer = Object->HostQuery(HostQueryId::ReceiptList, 0);
    SignalReceipt(ReceiptListOf(Answer), PostNo, Code, Variant(), 1);
}

void TPrxFrame::ShowChoice(TRxSwitch& Switch)
{
    Switch.SetCaption(Switch.StateOn() ? UsedCaption : UnusedCaption);
}

void TPrxFrame::Compressor1On(TObject*)
{
    // The two compressors exclude each other: turning one on turns the other off. Both may be off,
    // which leaves a pump-only choice.
    Compressor2->SetStateOn(false);
    ShowChoice(*Compressor1);
    // An enabled ContinueBtn means draining is paused, and only then may a compressor choice make
    // intake available.
    if (ContinueBtn->Enabled())
        ZaborPFEnable->SetEnabled(true);
}

void TPrxFrame::Compressor1Off(TObject*)
{
    ShowChoice(*Compressor1);
    // Intake needs a compressor, so its button follows whether either one is still on. The
    // switches of the pumps have no such effect.
    if (ContinueBtn->Enabled())
        ZaborPFEnable->SetEnabled(CompressorChosen());
}

void TPrxFrame::Compressor2On(TObject*)
{
    Compressor1->SetStateOn(false);
    ShowChoice(*Compressor2);
    if (ContinueBtn->Enabled())
        ZaborPFEnable->SetEnabled(true);
}

void TPrxFrame::Compressor2Off(TObject*)
{
    ShowChoice(*Compressor2);
    if (ContinueBtn->Enabled())
        ZaborPFEnable->SetEnabled(CompressorChosen());
}

void TPrxFrame::Nasos1On(TObject*)
{
    // Pumps exclude each other as the compressors do, but intake does not depend on them, so no
    // button changes here.
    Nasos2->SetStateOn(false);
    ShowChoice(*Nasos1);
}

void TPrxFrame::Nasos1Off(TObject*)
{
    ShowChoice(*Nasos1);
}

void TPrxFrame::Nasos2On(TObject*)
{
    Nasos1->SetStateOn(false);
    ShowChoice(*Nasos2);
}

void TPrxFrame::Nasos2Off(TObject*)
{
    ShowChoice(*Nasos2);
}

// The aggregates stop first: neither the reminder, which waits for the operator, nor a
// host without the receipt may keep them running.
void TPrxFrame::StopBtnClick(TObject*)
{
    StopAggregates();
    CompressorGroup->SetEnabled(true);
    NasosGroup->SetEnabled(true);
    ContinueBtn->SetEnabled(true);
    StopBtn->SetEnabled(false);
    MessageDlg("Не забудьте выровнить давление с постом слива", mtInformation, mbOK);
    // Intake is offered once the reminder has been closed, and only with a compressor chosen; a
    // pump alone is not enough.
    ZaborPFEnable->SetEnabled(CompressorChosen());
    TellHost(DrainingPaused);
}

void TPrxFrame::ContinueBtnClick(TObject*)
{
    // Comes before any change: with nothing chosen the exception leaves the buttons and the paused
    // state as they were.
    CheckAggregateChosen();
    ContinueBtn->SetEnabled(false);
    ZaborPFEnable->SetEnabled(false);
    // The host hears of the resumption before the aggregates start, so an exception from this call
    // keeps them from starting.
    TellHost(DrainingResumed);
    StartAggregates();
}

void TPrxFrame::ZaborPFEnableClick(TObject*)
{
    ZaborPFDisable->SetEnabled(true);
    ZaborPFEnable->SetEnabled(false);
    TellHost(IntakeOn);
    StartAggregates();
    // Disabled last, so an exception from TellHost or StartAggregates leaves draining resumable
    // from the paused state.
    ContinueBtn->SetEnabled(false);
}

// The aggregates stop first, as in StopBtnClick.
void TPrxFrame::ZaborPFDisableClick(TObject*)
{
    StopAggregates();
    CompressorGroup->SetEnabled(true);
    NasosGroup->SetEnabled(true);
    ZaborPFEnable->SetEnabled(CompressorChosen());
    ZaborPFDisable->SetEnabled(false);
    // Enabling this button puts the frame back in the paused state, where the operator may resume
    // draining or choose another compressor for intake.
    ContinueBtn->SetEnabled(true);
    TellHost(DrainingPaused);
}

// Slot 36. Defined here because only the frames' unit may know the frame; the storage
// control's unit knows it by name alone.
void TKorvane::CreateReceiptFrame(TWinControl* Parent, TReceiptEvent& Handler)
{
    if (Parent == nullptr)
        throw std::invalid_argument("CreateReceiptFrame: no host control to place the frame on");
    // Owned by the host control, which frees it.
    auto* Frame = new TPrxFrame(Parent);
    Frame->SetParent(Parent);
    Frame->SetTop(0);
    // The old width must be read before the host control is widened. With a parent 800 wide and
    // the frame's 232, the frame sits at 800 and the parent grows to 1032.
    Frame->SetLeft(Parent->Width());
    Parent->SetWidth(Parent->Width() + Frame->Width());
    // Filled in last, so an exception during creation or placement leaves the caller's handler
    // untouched.
    Handler = Frame->ReceiptEventHandler();
}

} // namespace Korvane
