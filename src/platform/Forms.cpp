#include "korvane/Forms.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "korvane/Application.h"
#include "platform/ControlsDetail.h"
#include "korvane/Dialogs.h"
#include "korvane/FormStorage.h"
#include "korvane/StdControls.h"
#include "korvane/Timers.h"

namespace Korvane {

namespace {

using namespace std::chrono_literals;

// Longest idle wait of a modal loop: new work wakes it at once, but a manual clock moved by
// another thread does not, so a due timer is looked for this often.
constexpr auto IdleWait = 20ms;

// Gives zero when a timer is already due, otherwise the real time left, capped at IdleWait.
// Rounding up matters: 0.4 ms left becomes 1 ms, where rounding down would give 0 and make the
// modal loop spin.
std::chrono::milliseconds WaitForNextTimer()
{
    const std::optional<TMonoTime> Due = Timers::NextDue();
    if (!Due)
        return IdleWait;
    const TDuration Left = *Due - Clock::Now();
    if (Left <= TDuration::zero())
        return 0ms;
    const std::optional<TDuration> Real = Clock::Current().RealWaitFor(Left);
    if (!Real)
        return IdleWait;
    return std::min<std::chrono::milliseconds>(IdleWait, std::chrono::ceil<std::chrono::milliseconds>(*Real));
}

// Searches depth first in child order. Flag is the getter to test, so one walk serves both the
// default and the cancel button. A button that is not operable is passed over, and a later one
// with the same flag can take its place.
TButton* FindButton(const TWinControl& Container, bool (TButton::*Flag)() const)
{
    for (TControl* Child : Container.ControlList()) {
        if (auto* Button = dynamic_cast<TButton*>(Child); Button != nullptr && (Button->*Flag)() && Button->Operable())
            return Button;
        if (auto* Inner = dynamic_cast<TWinControl*>(Child))
            if (TButton* Found = FindButton(*Inner, Flag))
                return Found;
    }
    return nullptr;
}

// The form-state storages the form owns, in creation order.
std::vector<TFormStorage*> StoragesOf(const TComponent& Form)
{
    std::vector<TFormStorage*> Found;
    for (int I = 0; I < Form.ComponentCount(); ++I)
        if (auto* Storage = dynamic_cast<TFormStorage*>(Form.Component(I)))
            Found.push_back(Storage);
    return Found;
}

} // namespace

TCustomForm::TCustomForm(TComponent* Owner) : TWinControl(Owner)
{
    InitVisible(false);
    InitSize(320 + 2 * BorderSide(), 240 + 2 * BorderSide() + CaptionBar());
}

TCustomForm::~TCustomForm()
{
    // Needed when the form is destroyed while modal: the stack holds plain pointers and must not
    // keep one to a dead window.
    Detail::PopModalWindow(this);
    // A form that goes while shown keeps its state like one that is closed; a failing file
    // must not stop the destruction.
    if (Visible())
        for (TFormStorage* Storage : StoragesOf(*this))
            try {
                Storage->FormHidden();
            } catch (const std::exception&) {
            }
}

const char* TCustomForm::ClassName() const
{
    return "TCustomForm";
}

int TCustomForm::BorderSide() const
{
    switch (BorderStyle_) {
    case bsNone:
        return 0;
    case bsSizeable:
    case bsSizeToolWin:
        return 4;
    default:
        return 3;
    }
}

int TCustomForm::CaptionBar() const
{
    switch (BorderStyle_) {
    case bsNone:
        return 0;
    case bsToolWindow:
    case bsSizeToolWin:
        return 16;
    default:
        return 19;
    }
}

void TCustomForm::SetBorderStyle(TFormBorderStyle Value)
{
    CheckUiThread();
    if (BorderStyle_ == Value)
        return;
    // The client size has to be read before the style changes, because it is computed from the
    // current border. Going from bsSizeable to bsDialog, a client area of 320 x 240 is kept while
    // the outer size goes from 328 x 267 to 326 x 265.
    const int W = ClientWidth();
    const int H = ClientHeight();
    BorderStyle_ = Value;
    Changed(TControlChange::Style);
    SetBounds(Left(), Top(), W + 2 * BorderSide(), H + 2 * BorderSide() + CaptionBar());
}

int TCustomForm::ClientWidth() const
{
    return Width() - 2 * BorderSide();
}

int TCustomForm::ClientHeight() const
{
    return Height() - 2 * BorderSide() - CaptionBar();
}

void TCustomForm::SetClientWidth(int Value)
{
    SetWidth(Value + 2 * BorderSide());
}

void TCustomForm::SetClientHeight(int Value)
{
    SetHeight(Value + 2 * BorderSide() + CaptionBar());
}

void TCustomForm::SetPosition(TPosition Value)
{
    CheckUiThread();
    if (Position_ == Value)
        return;
    Position_ = Value;
    Changed(TControlChange::Style);
}

void TCustomForm::SetHelpContext(int Value)
{
    CheckUiThread();
    if (HelpContext_ == Value)
        return;
    HelpContext_ = Value;
    Changed(TControlChange::Style);
}

void TCustomForm::SetKeyPreview(bool Value)
{
    CheckUiThread();
    if (KeyPreview_ == Value)
        return;
    KeyPreview_ = Value;
    Changed(TControlChange::Style);
}

// Offers the key to the form when KeyPreview_ is on, then to the focused control, and last to the
// cancel or default button. A handler consumes the key by setting it to 0, which ends the
// dispatch.
void TCustomForm::PressKey(uint16_t Key, TShiftState Shift)
{
    CheckUiThread();
    if (!Operable())
        return;
    if (KeyPreview_ && OnKeyDown) {
        OnKeyDown(this, Key, Shift);
        if (Key == 0)
            return;
    }
    TWinControl* Focused = FocusedControl();
    // The focus may lie in another form, whose control must not get this form's keys. The form
    // itself is excluded too, since its handler is reached only through the preview step.
    if (Focused != nullptr && Focused != this && GetParentForm(*Focused) == this && Focused->OnKeyDown) {
        Focused->OnKeyDown(Focused, Key, Shift);
        if (Key == 0)
            return;
    }
    if (Shift != 0)
        return;
    TButton* Button = Key == vkEscape ? CancelButton() : Key == vkReturn ? DefaultButton() : nullptr;
    if (Button != nullptr)
        Button->Click();
}

TButton* TCustomForm::CancelButton() const
{
    return FindButton(*this, &TButton::Cancel);
}

TButton* TCustomForm::DefaultButton() const
{
    return FindButton(*this, &TButton::Default);
}

void TCustomForm::SetModalResult(TModalResult Value)
{
    CheckUiThread();
    ModalResult_ = Value;
}

TModalResult TCustomForm::ShowModal()
{
    CheckUiThread();
    if (Visible() || Modal_)
        throw EInvalidOperation(std::string(ClassName()) + " " + Name() + ": cannot make a visible window modal");
    ModalResult_ = mrNone;
    Modal_ = true;
    Detail::PushModalWindow(this);
    try {
        SetVisible(true);
        for (;;) {
            if (ModalResult_ != mrNone) {
                TCloseAction Action = caHide;
                if (OnClose)
                    OnClose(this, Action);
                if (Action != caNone)
                    break;
                ModalResult_ = mrNone;
            }
            bool Served = false;
            try {
                Application().ProcessMessages();
                // The host's idle work takes the place of the wait: it waits as its loop does.
                Served = ModalResult_ == mrNone && Application().Idle();
            } catch (const std::exception& Error) {
                ShowException(Error);
            }
            if (ModalResult_ == mrNone && !Served)
                Application().WaitForWork(WaitForNextTimer());
        }
        SetVisible(false);
    } catch (...) {
        Modal_ = false;
        Detail::PopModalWindow(this);
        // The first error is the one that counts; hiding is only the tidying up after it.
        try {
            SetVisible(false);
        } catch (...) {
        }
        throw;
    }
    Modal_ = false;
    Detail::PopModalWindow(this);
    return ModalResult_;
}

// During a modal run this only requests the end, and a result already chosen is kept over
// mrCancel. Otherwise OnClose is asked here, and any action except caNone hides the form.
void TCustomForm::Close()
{
    CheckUiThread();
    if (Modal_) {
        // The modal loop asks OnClose.
        if (ModalResult_ == mrNone)
            ModalResult_ = mrCancel;
        return;
    }
    TCloseAction Action = caHide;
    if (OnClose)
        OnClose(this, Action);
    if (Action != caNone)
        SetVisible(false);
}

void TCustomForm::VisibleChanged()
{
    TWinControl::VisibleChanged();
    // Restored before OnShow, so that the form's handlers see the kept state.
    if (Visible())
        for (TFormStorage* Storage : StoragesOf(*this))
            Storage->FormShown();
    const TNotifyEvent& Handler = Visible() ? OnShow : OnHide;
    if (Handler)
        Handler(this);
    // Saved after OnHide, so values the handler changes are still stored.
    if (!Visible())
        for (TFormStorage* Storage : StoragesOf(*this))
            Storage->FormHidden();
}

TForm::TForm(TComponent* Owner) : TCustomForm(Owner)
{
    Announce();
}

TForm::~TForm() = default;

const char* TForm::ClassName() const
{
    return "TForm";
}

TFrame::TFrame(TComponent* Owner) : TWinControl(Owner)
{
    InitSize(320, 240);
    Announce();
}

TFrame::~TFrame() = default;

const char* TFrame::ClassName() const
{
    return "TFrame";
}

// The walk starts at Control itself, so a form is its own parent form. The nearest form wins, and
// a control outside any form gives null.
TCustomForm* GetParentForm(const TControl& Control)
{
    for (const TControl* Up = &Control; Up != nullptr; Up = Up->Parent())
        if (auto* Form = dynamic_cast<const TCustomForm*>(Up))
            return const_cast<TCustomForm*>(Form);
    return nullptr;
}

} // namespace Korvane
