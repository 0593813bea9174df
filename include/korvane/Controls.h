// A headless model of the visual controls that the host and the plug-in share (the
// platform's TComponent / TControl family). Nothing is drawn; the state is kept so that
// the host, the plug-in, the tests and a renderer can read it. This header holds the base
// classes, the change notification, focus, and the three display kinds of the panel link
// (TPanel, TStaticText, TRxLabel); the other kinds live in StdControls, Forms, Dialogs,
// Menus, Timers and FormStorage.
//
// Ownership: a component frees the components it owns when it goes; one freed earlier
// leaves its owner. Parenting is separate: a control sits in its parent's child list
// until it moves or either of them goes. A parent's list is in z-order, bottom first.
//
// Threads: controls belong to the UI thread (Application().InMainThread()). Every
// mutating member, every operator action and creating a component with an owner throws
// EControlThread on any other thread, so updates from the poll thread must go through the
// dispatcher. Reading is not checked. A control that goes away cancels what is posted for
// it, keyed by its own address as a TControl.
//
// Operator actions (Click, DblClick and the kinds' own: pick an item, type, switch, press a
// key) take the path an operator's input takes: they do nothing unless the control is
// Operable (it and every parent visible and enabled, and no modal window up other than
// the one it sits in). Setting a property from code is not an operator action, but it
// fires the handlers the platform fires for it (a check box's OnClick, an edit's OnChange).
//
// Change notification: ControlEvents() calls every subscriber on the UI thread after each
// real change of a property (a setter that stores the same value is silent), after a
// component is created and before it goes. Created comes at the end of the constructor of
// the model's kind, so the kind can be told; a class of its own that derives from
// TControl or TWinControl directly is announced before its first change instead.
// Destroyed comes from ~TControl (or the menu item's or timer's destructor): by then only
// that base is left, so use the object as an identity. Components made or freed off the
// UI thread (possible only without an owner) are not announced.
//
// Automatic sizing (AutoSize on) recomputes Width and Height after every change of
// caption, font or border, and when AutoSize is switched on. The text metric:
//   pixels(Size)  = ceil(Size * 96 / 72), Size below 1 counts as 1
//   line height   = pixels(Size) + 2                        (Size 8: 13, Size 11: 17)
//   char width    = ceil(pixels(Size) / 2), plus 1 when bold (Size 11 bold: 9)
//   lines         = the caption split at CR LF, CR or LF; the text after the last break
//                   is a line even when empty, so an empty caption is one empty line
//   Width         = char width * code points of the widest line (UTF-8 code points)
//   Height        = line height * lines
//   border        = a TStaticText with a single or sunken border adds 2 px on each side
// While AutoSize is on, Width and Height follow the caption and explicit sizes are
// ignored (Left and Top still apply). Switching AutoSize off keeps the current size.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/Object.h"
#include "korvane/RtlExport.h"
#include "korvane/Application.h"

namespace Korvane {

// A colour as the platform's COLORREF: red in the low byte.
using TColor = uint32_t;

// The name is in parentheses so that a function-like RGB macro of a system header
// cannot rewrite the declaration; that macro gives the same value.
constexpr TColor(RGB)(uint8_t R, uint8_t G, uint8_t B)
{
    return static_cast<TColor>(R) | (static_cast<TColor>(G) << 8) | (static_cast<TColor>(B) << 16);
}

constexpr TColor clBlack = RGB(0, 0, 0);
constexpr TColor clWhite = RGB(255, 255, 255);
constexpr TColor clRed = RGB(255, 0, 0);
constexpr TColor clGreen = RGB(0, 128, 0);
constexpr TColor clBlue = RGB(0, 0, 255);
constexpr TColor clWindowText = clBlack;
// The system colours as a classic Windows scheme shows them.
constexpr TColor clWindow = clWhite;
constexpr TColor clBtnFace = RGB(212, 208, 200);

struct TFont {
    std::string Name = "MS Sans Serif";
    int Size = 8;  // points
    bool Bold = false;
    TColor Color = clWindowText;

    bool operator==(const TFont&) const = default;
};

// The text metric above, for one line (no line breaks in Line).
KORVANE_RTL_API int TextLineHeight(const TFont& Font);
KORVANE_RTL_API int TextWidth(const TFont& Font, std::string_view Line);

// A control was changed on a thread other than the UI thread.
class KORVANE_RTL_API EControlThread : public std::logic_error {
public:
    using std::logic_error::logic_error;
    ~EControlThread() override;
};

// A request the control's state does not allow (focus a hidden control, show a visible
// form modally).
class KORVANE_RTL_API EInvalidOperation : public std::logic_error {
public:
    using std::logic_error::logic_error;
    ~EInvalidOperation() override;
};

enum TOperation { opInsert, opRemove };

// What a change notification is about.
enum class TControlChange {
    Created,
    Destroyed,
    Name,
    Parent,
    ZOrder,
    Bounds,
    Caption,
    Font,
    Color,
    Enabled,
    Visible,
    AutoSize,
    Style,        // a design setting: border, alignment, wrapping, anchors, tab order, ...
    Text,         // an edit's or a drop-down list's text
    Items,        // a list's, a radio group's or a memo's entries
    ItemIndex,    // the chosen entry
    Checked,      // a check box's tick, a switch's state, a menu item's check
    DroppedDown,  // a drop-down list opened or closed
    Focus,        // the control got or lost the focus
    Shortcut,     // a menu item's shortcut or handler
    Interval,     // a timer's interval
    Repaint,      // a repaint request
};

// The enumerator's name ("Caption"), for logs and test output.
KORVANE_RTL_API const char* ChangeName(TControlChange Change);

class TComponent;
class TControl;
class TWinControl;

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Shift states of a key event.
using TShiftState = uint8_t;
constexpr TShiftState ssShift = 1;
constexpr TShiftState ssAlt = 2;
constexpr TShiftState ssCtrl = 4;
// Key is a virtual-key code; a handler sets it to 0 to keep the key from going further.
using TKeyEvent = std::function<void(TObject* Sender, uint16_t& Key, TShiftState Shift)>;

// The result a modal window closes with; a button with a modal result gives it to its form.
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

// Virtual-key codes that the model acts on or that menus name.
constexpr uint16_t vkReturn = 0x0D;
constexpr uint16_t vkEscape = 0x1B;
constexpr uint16_t vkF1 = 0x70;  // vkF1 + n - 1 is Fn, up to F12

// The process-wide change notification (see above). Subscribing and unsubscribing work on
// any thread; a callback runs on the UI thread and must not throw. A callback that was
// unsubscribed is not called again, even in a round that has begun.
class KORVANE_RTL_API TControlEvents {
public:
    using TCallback = std::function<void(const TComponent& Component, TControlChange Change)>;
    using TToken = uint64_t;

    TControlEvents();
    ~TControlEvents();
    TControlEvents(const TControlEvents&) = delete;
    TControlEvents& operator=(const TControlEvents&) = delete;

    TToken Subscribe(TCallback Callback);
    void Unsubscribe(TToken Token);
    // Calls the subscribers; the model calls it, a test may too.
    void Notify(const TComponent& Component, TControlChange Change);

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl;
};

KORVANE_RTL_API TControlEvents& ControlEvents();

class KORVANE_RTL_API TComponent : public TObject {
public:
    // Owner may be null; otherwise it frees this component when it goes.
    explicit TComponent(TComponent* Owner);
    ~TComponent() override;

    TComponent* Owner() const { return Owner_; }
    // The owned components in creation order.
    int ComponentCount() const { return static_cast<int>(Components_.size()); }
    TComponent* Component(int Index) const;  // throws std::out_of_range
    // The owned component of that name (letter case ignored), or null.
    TComponent* FindComponent(std::string_view Name) const;

    const std::string& Name() const { return Name_; }
    void SetName(const std::string& Value);

    // Any value the code that builds a window wants to keep with the component.
    intptr_t Tag() const { return Tag_; }
    void SetTag(intptr_t Value) { Tag_ = Value; }

    virtual const char* ClassName() const;

    // Observer's Notification(this, opRemove) runs when this component goes, so that it
    // can forget a reference it keeps; either side going ends the arrangement.
    void FreeNotification(TComponent* Observer);
    void RemoveFreeNotification(TComponent* Observer);

protected:
    // Throws EControlThread off the UI thread.
    void CheckUiThread() const;
    // Told about components this one observes. Component may already be partly destroyed:
    // compare the pointer, do not use it.
    virtual void Notification(TComponent* Component, TOperation Operation);

    // The model's kinds call Announce at the end of their constructor and AnnounceGone
    // at the start of their base's destructor; Changed announces first when needed.
    void Announce();
    void AnnounceGone();
    void Changed(TControlChange Change);

private:
    TComponent* Owner_;
    std::vector<TComponent*> Components_;
    std::vector<TComponent*> Observers_;  // told when this goes
    std::vector<TComponent*> Observed_;   // this is told when they go
    std::string Name_;
    intptr_t Tag_ = 0;
    bool Announced_ = false;
};

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// Anchors as a set of sides.
using TAnchors = uint8_t;
constexpr TAnchors akLeft = 1;
constexpr TAnchors akTop = 2;
constexpr TAnchors akRight = 4;
constexpr TAnchors akBottom = 8;

class KORVANE_RTL_API TControl : public TComponent {
public:
    explicit TControl(TComponent* Owner);
    ~TControl() override;

    const char* ClassName() const override;

    TWinControl* Parent() const { return Parent_; }
    // Moves the control on top of Parent's child list (null: out of any); a control cannot
    // be placed on itself or on one of its own children (std::invalid_argument).
    void SetParent(TWinControl* Value);
    // Moves it to the top or the bottom of its parent's z-order.
    void BringToFront();
    void SendToBack();

    int Left() const { return Left_; }
    int Top() const { return Top_; }
    int Width() const { return Width_; }
    int Height() const { return Height_; }
    void SetLeft(int Value);
    void SetTop(int Value);
    void SetWidth(int Value);
    void SetHeight(int Value);
    void SetBounds(int L, int T, int W, int H);

    const std::string& Caption() const { return Caption_; }
    void SetCaption(const std::string& Value);

    const TFont& Font() const { return Font_; }
    void SetFont(const TFont& Value);
    void SetFontName(const std::string& Value);
    void SetFontSize(int Value);
    void SetFontBold(bool Value);
    void SetFontColor(TColor Value);

    TColor Color() const { return Color_; }
    void SetColor(TColor Value);

    bool AutoSize() const { return AutoSize_; }
    void SetAutoSize(bool Value);

    bool Visible() const { return Visible_; }
    void SetVisible(bool Value);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }

    bool Enabled() const { return Enabled_; }
    void SetEnabled(bool Value);

    // Stored for a renderer; the model lays nothing out by them.
    TAlign Align() const { return Align_; }
    void SetAlign(TAlign Value);
    TAnchors Anchors() const { return Anchors_; }
    void SetAnchors(TAnchors Value);

    // True when an operator's input reaches the control (see above).
    bool Operable() const;
    // The form or top-level control it sits in (itself when it has no parent).
    const TControl* TopLevel() const;

    // The operator clicks or double-clicks the control.
    void Click();
    void DblClick();
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;

    // A repaint request; the model counts them.
    void Repaint();
    int RepaintCount() const { return RepaintCount_; }

    // Design properties by name, as text, for the form-state storage; false for a name
    // the kind does not keep. The base knows Left, Top, Width, Height, Caption, Visible,
    // Enabled.
    virtual bool ReadProperty(std::string_view Name, std::string& Value) const;
    virtual bool WriteProperty(std::string_view Name, const std::string& Value);

protected:
    // For the constructors of kinds whose defaults differ; no thread check and no
    // notification, like the construction itself.
    void InitAutoSize(bool Value);
    void InitSize(int W, int H);
    void InitVisible(bool Value) { Visible_ = Value; }
    void InitColor(TColor Value) { Color_ = Value; }
    // Pixels that a border takes on each side.
    virtual int BorderWidth() const;
    // The size automatic sizing gives; the base measures the caption plus the border.
    virtual void MeasureAutoSize(int& W, int& H) const;
    // Applies the metric when AutoSize is on and reports a change of size.
    void AdjustSize();

    // What an operator's click or double-click does once it got through; the base runs
    // the handler. Kinds that toggle or choose do that first.
    virtual void DoClick();
    virtual void DoDblClick();
    // Called after Visible or Enabled really changed.
    virtual void VisibleChanged();
    virtual void EnabledChanged();
    // An operator's action on a windowed control that takes the focus gives it the focus
    // first; the base does nothing.
    virtual void TakeFocusForInput();

    // Reads and writes of a property as text, for ReadProperty and WriteProperty.
    static std::string IntText(int Value);
    static std::string BoolText(bool Value);  // "1" or "0"
    static bool ParseInt(const std::string& Text, int& Value);

private:
    void Measure();

    TWinControl* Parent_ = nullptr;
    int Left_ = 0;
    int Top_ = 0;
    int Width_ = 0;
    int Height_ = 0;
    std::string Caption_;
    TFont Font_;
    TColor Color_ = clBtnFace;
    bool AutoSize_ = false;
    bool Visible_ = true;
    bool Enabled_ = true;
    TAlign Align_ = alNone;
    TAnchors Anchors_ = akLeft | akTop;
    int RepaintCount_ = 0;

    friend class TWinControl;
};

// A window message posted to a windowed control (Application().PostMessage).
using TWindowMessageEvent = std::function<void(TObject* Sender, uint32_t Msg, intptr_t WParam, intptr_t LParam)>;

// A windowed control is also a window that messages can be posted to; what is still
// posted for it when it goes never runs.
class KORVANE_RTL_API TWinControl : public TControl, public TMessageReceiver {
public:
    explicit TWinControl(TComponent* Owner);
    // Its children stay alive (unless it owns them) and are left without a parent.
    ~TWinControl() override;

    const char* ClassName() const override;

    // The children in z-order, bottom first.
    int ControlCount() const { return static_cast<int>(Children.size()); }
    TControl* Controls(int Index) const;  // throws std::out_of_range
    const std::vector<TControl*>& ControlList() const { return Children; }

    int TabOrder() const { return TabOrder_; }
    void SetTabOrder(int Value);
    // Whether the operator's actions give it the focus.
    bool TabStop() const { return TabStop_; }
    void SetTabStop(bool Value);

    // Focus: one control of the process has it. SetFocus throws EInvalidOperation when the
    // control or a parent is hidden or disabled. Moving the focus runs the old control's
    // OnExit, then the new one's OnEnter; hiding or disabling the focused control (or a
    // parent of it) takes the focus away with its OnExit; freeing it takes it silently.
    bool CanFocus() const;
    bool Focused() const;
    void SetFocus();
    // The control that has the focus, or null.
    static TWinControl* FocusedControl();
    // Takes the focus from whichever control has it (the operator clicks outside the model).
    static void ClearFocus();
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyEvent OnKeyDown;

    // Runs OnWindowMessage on the UI thread when the dispatcher delivers a message.
    void WindowMessage(uint32_t Msg, intptr_t WParam, intptr_t LParam) override;
    TWindowMessageEvent OnWindowMessage;

protected:
    void InitTabStop(bool Value) { TabStop_ = Value; }
    void VisibleChanged() override;
    void EnabledChanged() override;
    void TakeFocusForInput() override;

private:
    static void MoveFocus(TWinControl* To);
    // Takes the focus when hiding or disabling Control leaves the focused control unable
    // to keep it.
    static void DropFocusWithin(const TControl* Control);

    std::vector<TControl*> Children;
    int TabOrder_ = -1;
    bool TabStop_ = false;

    friend class TControl;
};

// The innermost window shown modally (a form or a message box), or null.
KORVANE_RTL_API const TControl* ModalWindow();

// The controls that Owner owns, in creation order (other components are left out).
KORVANE_RTL_API std::vector<TControl*> OwnedControls(const TComponent& Owner);

enum TBevelCut { bvNone, bvLowered, bvRaised };

// The container control; 185 x 41 like the platform's, caption empty.
class KORVANE_RTL_API TPanel : public TWinControl {
public:
    explicit TPanel(TComponent* Owner);
    ~TPanel() override;

    const char* ClassName() const override;

    TBevelCut BevelOuter() const { return BevelOuter_; }
    void SetBevelOuter(TBevelCut Value);

private:
    TBevelCut BevelOuter_ = bvRaised;
};

enum TStaticBorderStyle { sbsNone, sbsSingle, sbsSunken };

// A static text; AutoSize is on by default.
class KORVANE_RTL_API TStaticText : public TWinControl {
public:
    explicit TStaticText(TComponent* Owner);
    ~TStaticText() override;

    const char* ClassName() const override;

    TStaticBorderStyle BorderStyle() const { return BorderStyle_; }
    void SetBorderStyle(TStaticBorderStyle Value);

protected:
    int BorderWidth() const override;

private:
    TStaticBorderStyle BorderStyle_ = sbsNone;
};

// A label of the RX library kind; AutoSize is on by default.
class KORVANE_RTL_API TRxLabel : public TControl {
public:
    explicit TRxLabel(TComponent* Owner);
    ~TRxLabel() override;

    const char* ClassName() const override;
};

} // namespace Korvane
