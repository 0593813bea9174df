// Forms and frames of the model, and the modal loop.
//
// A form is a top-level window: hidden until shown, with a caption, a client size inside a
// border of its style, and a modal result. ShowModal shows it, makes it the modal window
// (only its controls are Operable meanwhile), and runs a nested loop on the UI thread that
// keeps serving the dispatcher (ProcessMessages, hence Synchronize calls, posted work and
// timers) until the modal result is set: by a button with a modal result, Esc on a cancel
// button, Close, or code. Then OnClose may keep it open (caNone); otherwise it hides and
// ShowModal returns the result. An error thrown by work run inside the loop is shown as an
// error message box (Dialogs.h) and the loop goes on, as the platform's loop does.
//
// The non-client metric: a border of 3 px per side (bsSingle, bsDialog, bsToolWindow), 4 px
// (bsSizeable, bsSizeToolWin) or none (bsNone), and a caption bar of 19 px (16 px for tool
// windows, none for bsNone). Width = ClientWidth + 2 * border; Height = ClientHeight +
// 2 * border + caption bar. A new border style keeps the client size.
//
// A frame is a windowed container built like a form but placed on a host control.
#pragma once

#include <functional>

#include "korvane/Controls.h"

namespace Korvane {

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TPosition { poDesigned, poDefault, poScreenCenter, poMainFormCenter, poOwnerFormCenter };
enum TCloseAction { caNone, caHide };

class TButton;

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

class KORVANE_RTL_API TCustomForm : public TWinControl {
public:
    explicit TCustomForm(TComponent* Owner);
    ~TCustomForm() override;
    const char* ClassName() const override;

    TFormBorderStyle BorderStyle() const { return BorderStyle_; }
    void SetBorderStyle(TFormBorderStyle Value);
    int ClientWidth() const;
    int ClientHeight() const;
    void SetClientWidth(int Value);
    void SetClientHeight(int Value);
    TPosition Position() const { return Position_; }
    void SetPosition(TPosition Value);
    int HelpContext() const { return HelpContext_; }
    void SetHelpContext(int Value);
    // The form's OnKeyDown sees keys before the focused control does.
    bool KeyPreview() const { return KeyPreview_; }
    void SetKeyPreview(bool Value);

    // The operator presses a key while the form is active: the form's OnKeyDown (with
    // KeyPreview), the focused control's OnKeyDown, then Esc clicks the cancel button and
    // Enter the default button, each if operable. A handler that zeroes Key ends it.
    void PressKey(uint16_t Key, TShiftState Shift = 0);

    TModalResult ModalResult() const { return ModalResult_; }
    void SetModalResult(TModalResult Value);
    bool Modal() const { return Modal_; }
    // Throws EInvalidOperation for a form that is shown already, EControlThread off the
    // UI thread.
    TModalResult ShowModal();
    // Modal: the cancel result unless one is set; else OnClose, then hidden unless caNone.
    void Close();

    // The first operable button inside the form (frames included) that is its cancel or
    // default button, or null.
    TButton* CancelButton() const;
    TButton* DefaultButton() const;

    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TCloseEvent OnClose;

protected:
    void VisibleChanged() override;

private:
    int BorderSide() const;
    int CaptionBar() const;

    TFormBorderStyle BorderStyle_ = bsSizeable;
    TPosition Position_ = poDesigned;
    int HelpContext_ = 0;
    bool KeyPreview_ = false;
    TModalResult ModalResult_ = mrNone;
    bool Modal_ = false;
};

class KORVANE_RTL_API TForm : public TCustomForm {
public:
    explicit TForm(TComponent* Owner);
    ~TForm() override;
    const char* ClassName() const override;
};

class KORVANE_RTL_API TFrame : public TWinControl {
public:
    explicit TFrame(TComponent* Owner);
    ~TFrame() override;
    const char* ClassName() const override;
};

// The nearest form the control sits in (through frames and panels), or null.
KORVANE_RTL_API TCustomForm* GetParentForm(const TControl& Control);

} // namespace Korvane
