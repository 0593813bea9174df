// A headless model of the visual controls that the host and the plug-in share (the
// platform's TComponent / TControl family). Nothing is drawn; the state is kept so that
// the host, the plug-in and the tests can read it.
//
// Ownership: a component frees the components it owns when it goes; one freed earlier
// leaves its owner. Parenting is separate: a control sits in its parent's child list
// until it moves or either of them goes.
//
// Threads: controls belong to the UI thread (Application().InMainThread()). Every
// mutating member, and creating a component with an owner, throws EControlThread on any
// other thread, so updates from the poll thread must go through the dispatcher. Reading
// is not checked. A control that goes away cancels what is posted for it, keyed by its
// own address as a TControl.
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
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/Object.h"
#include "korvane/RtlExport.h"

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
constexpr TColor clRed = RGB(255, 0, 0);
constexpr TColor clBlue = RGB(0, 0, 255);
constexpr TColor clWindowText = clBlack;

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

enum TOperation { opInsert, opRemove };

class KORVANE_RTL_API TComponent : public TObject {
public:
    // Owner may be null; otherwise it frees this component when it goes.
    explicit TComponent(TComponent* Owner);
    ~TComponent() override;

    TComponent* Owner() const { return Owner_; }
    int ComponentCount() const { return static_cast<int>(Components_.size()); }
    TComponent* Component(int Index) const;  // throws std::out_of_range

    const std::string& Name() const { return Name_; }
    void SetName(const std::string& Value);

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

private:
    TComponent* Owner_;
    std::vector<TComponent*> Components_;
    std::vector<TComponent*> Observers_;  // told when this goes
    std::vector<TComponent*> Observed_;   // this is told when they go
    std::string Name_;
};

class TWinControl;

class KORVANE_RTL_API TControl : public TComponent {
public:
    explicit TControl(TComponent* Owner);
    ~TControl() override;

    const char* ClassName() const override;

    TWinControl* Parent() const { return Parent_; }
    // Moves the control into Parent's child list (null: out of any); a control cannot be
    // placed on itself or on one of its own children (std::invalid_argument).
    void SetParent(TWinControl* Value);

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

    bool AutoSize() const { return AutoSize_; }
    void SetAutoSize(bool Value);

    bool Visible() const { return Visible_; }
    void SetVisible(bool Value);

    // A repaint request; the model only counts them.
    void Repaint();
    int RepaintCount() const { return RepaintCount_; }

protected:
    // For the constructors of kinds whose defaults differ; no thread check, like the
    // construction itself.
    void InitAutoSize(bool Value);
    void InitSize(int W, int H);
    // Pixels that a border takes on each side.
    virtual int BorderWidth() const;
    // Applies the text metric when AutoSize is on.
    void AdjustSize();

private:
    TWinControl* Parent_ = nullptr;
    int Left_ = 0;
    int Top_ = 0;
    int Width_ = 0;
    int Height_ = 0;
    std::string Caption_;
    TFont Font_;
    bool AutoSize_ = false;
    bool Visible_ = true;
    int RepaintCount_ = 0;

    friend class TWinControl;
};

class KORVANE_RTL_API TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* Owner);
    // Its children stay alive (unless it owns them) and are left without a parent.
    ~TWinControl() override;

    const char* ClassName() const override;

    int ControlCount() const { return static_cast<int>(Children.size()); }
    TControl* Controls(int Index) const;  // throws std::out_of_range

private:
    std::vector<TControl*> Children;

    friend class TControl;
};

// The container control; 185 x 41 like the platform's, caption empty.
class KORVANE_RTL_API TPanel : public TWinControl {
public:
    explicit TPanel(TComponent* Owner);
    ~TPanel() override;

    const char* ClassName() const override;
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
