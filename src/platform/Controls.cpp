// Every class has its destructor here, so that its type information lives in this library
// and a kind test in the plug-in agrees with the host's objects.
#include "korvane/Controls.h"

#include "platform/Utf8.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>

#include "korvane/Application.h"
#include "platform/ControlsDetail.h"
#include "platform/TextCase.h"
#include "platform/TextNumbers.h"

namespace Korvane {

namespace {

// Adding 71 before the division rounds up: Size 8 gives (768 + 71) / 72 = 11 where the exact value
// is 10.67. Sizes below 1 are raised to 1, so zero or negative font sizes still measure.
int Pixels(const TFont& Font)
{
    const int Size = std::max(Font.Size, 1);
    return (Size * 96 + 71) / 72;
}

int CodePoints(std::string_view Text)
{
    return static_cast<int>(Utf8::Length(Text));
}

struct TExtent {
    int Width = 0;
    int Height = 0;
};

// Cuts the text at each break and keeps the widest piece. For "ab\r\ncde" the CR closes "ab", the
// LF is skipped as part of the same break, and "cde" is measured after the loop, giving two lines.
// A trailing break leaves an empty last piece that still counts as a line.
TExtent TextExtent(const TFont& Font, std::string_view Text)
{
    int Lines = 1;
    int Widest = 0;
    std::size_t Start = 0;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] != '\r' && Text[I] != '\n')
            continue;
        Widest = std::max(Widest, TextWidth(Font, Text.substr(Start, I - Start)));
        if (Text[I] == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n')
            ++I;
        Start = I + 1;
        ++Lines;
    }
    Widest = std::max(Widest, TextWidth(Font, Text.substr(Start)));
    return {Widest, Lines * TextLineHeight(Font)};
}

// The sign is tested before the cast to size_t, since a negative index would otherwise turn into a
// huge unsigned one. What only labels the exception text.
template <typename T>
T* ItemAt(const std::vector<T*>& Items, int Index, const char* What)
{
    if (Index < 0 || static_cast<std::size_t>(Index) >= Items.size())
        throw std::out_of_range(std::string(What) + ": index " + std::to_string(Index) + " is out of range (count " +
                                std::to_string(Items.size()) + ")");
    return Items[static_cast<std::size_t>(Index)];
}

// Keeps the order of the remaining items, which matters because child lists hold the z-order and
// component lists the creation order. An item that is not in the list is simply ignored.
template <typename T>
void EraseItem(std::vector<T*>& Items, const T* Item)
{
    Items.erase(std::remove(Items.begin(), Items.end(), Item), Items.end());
}

// UI-thread state of the model: touched only there, so no lock.
TWinControl* Focus = nullptr;
// The last entry is the window that currently blocks the others. The pointers are not owned, so
// ~TControl takes a dying control out of the stack.
std::vector<const TControl*> ModalStack;

// A control counts as inside itself. The walk follows Parent links, not owners, so it gives a
// useful answer only while those links are still in place.
bool Inside(const TControl* Control, const TControl* Container)
{
    for (const TControl* Up = Control; Up != nullptr; Up = Up->Parent())
        if (Up == Container)
            return true;
    return false;
}

} // namespace

int TextLineHeight(const TFont& Font)
{
    return Pixels(Font) + 2;
}

// Halves the pixel height rounding up, then adds the bold pixel: Size 11 bold is 15 pixels high,
// so (15 + 1) / 2 + 1 = 9 per character. The count is in code points, so a two-byte Cyrillic
// letter is as wide as a Latin one.
int TextWidth(const TFont& Font, std::string_view Line)
{
    const int CharWidth = (Pixels(Font) + 1) / 2 + (Font.Bold ? 1 : 0);
    return CharWidth * CodePoints(Line);
}

EControlThread::~EControlThread() = default;
EInvalidOperation::~EInvalidOperation() = default;

// --- the change notification ---------------------------------------------------------------

const char* ChangeName(TControlChange Change)
{
    // Indexed by the enumerator's value, so the order here has to follow TControlChange. A value
    // past the end yields "?" rather than a read outside the table.
    static const char* const Names[] = {
        "Created", "Destroyed", "Name",     "Parent", "ZOrder",      "Bounds", "Caption",  "Font",
        "Color",   "Enabled",   "Visible",  "AutoSize", "Style",     "Text",   "Items",    "ItemIndex",
        "Checked", "DroppedDown", "Focus", "Shortcut", "Interval",   "Repaint"};
    const auto Index = static_cast<std::size_t>(Change);
    return Index < std::size(Names) ? Names[Index] : "?";
}

// Lock guards Entries and NextToken. Active is atomic because Notify reads it without the lock.
// Entries are shared so that a round can keep one alive after it has been unsubscribed.
struct TControlEvents::TImpl {
    struct TEntry {
        TToken Token = 0;
        TCallback Callback;
        std::atomic<bool> Active{true};
    };
    std::mutex Lock;
    std::vector<std::shared_ptr<TEntry>> Entries;
    TToken NextToken = 1;
};

TControlEvents::TControlEvents() : Impl(std::make_unique<TImpl>()) {}

TControlEvents::~TControlEvents() = default;

TControlEvents::TToken TControlEvents::Subscribe(TCallback Callback)
{
    auto Entry = std::make_shared<TImpl::TEntry>();
    Entry->Callback = std::move(Callback);
    std::lock_guard Guard(Impl->Lock);
    Entry->Token = Impl->NextToken++;
    Impl->Entries.push_back(Entry);
    return Entry->Token;
}

void TControlEvents::Unsubscribe(TToken Token)
{
    // Declared ahead of the guard so that it is destroyed after the lock is released. If this is
    // the last reference, whatever the callback captured is then destroyed outside the lock and
    // may itself call back into this object.
    std::shared_ptr<TImpl::TEntry> Gone;
    std::lock_guard Guard(Impl->Lock);
    auto Found = std::find_if(Impl->Entries.begin(), Impl->Entries.end(),
                              [Token](const auto& Entry) { return Entry->Token == Token; });
    if (Found == Impl->Entries.end())
        return;
    (*Found)->Active = false;
    // The round in progress may hold it still; it is freed with the last reference.
    Gone = std::move(*Found);
    Impl->Entries.erase(Found);
}

// Calls the subscribers in the order they subscribed, from a copy of the list and with the lock
// released, so a callback may subscribe, unsubscribe or cause another change without deadlock. One
// added during the round first hears the next change; one removed before its turn is skipped
// through Active.
void TControlEvents::Notify(const TComponent& Component, TControlChange Change)
{
    std::vector<std::shared_ptr<TImpl::TEntry>> Round;
    {
        std::lock_guard Guard(Impl->Lock);
        Round = Impl->Entries;
    }
    for (const auto& Entry : Round)
        if (Entry->Active)
            Entry->Callback(Component, Change);
}

TControlEvents& ControlEvents()
{
    // Never destroyed: components may still go while the process ends.
    static TControlEvents* Instance = new TControlEvents;
    return *Instance;
}

// --- TComponent --------------------------------------------------------------------------

TComponent::TComponent(TComponent* Owner) : Owner_(Owner)
{
    // The check comes before the list is touched, so a constructor that throws leaves the owner
    // unchanged. The exception names the owner's class, as the check runs on the owner.
    if (Owner_ != nullptr) {
        // The owner's list is what changes here.
        Owner_->CheckUiThread();
        Owner_->Components_.push_back(this);
    }
}

TComponent::~TComponent()
{
    // Observers hear of it first, while every list still holds its entries.
    for (TComponent* Observer : std::vector<TComponent*>(Observers_)) {
        // The back link is cut before the call, so the observer's own destructor will not reach
        // for this component later. The loop runs over a copy because Notification may call
        // RemoveFreeNotification and alter Observers_.
        EraseItem(Observer->Observed_, this);
        Observer->Notification(this, opRemove);
    }
    // Done before the owned components are deleted: one that is observed from here would otherwise
    // call Notification on an object already halfway through its destructor.
    for (TComponent* Subject : Observed_)
        EraseItem(Subject->Observers_, this);
    // Last created goes first; each one is detached before it goes, so it leaves no trace
    // in a list that is being emptied.
    while (!Components_.empty()) {
        // The list is read afresh on each pass, so a component that was freed by a sibling's
        // destructor has already left it and is not deleted twice.
        TComponent* Owned = Components_.back();
        Components_.pop_back();
        Owned->Owner_ = nullptr;
        delete Owned;
    }
    if (Owner_ != nullptr)
        EraseItem(Owner_->Components_, this);
}

TComponent* TComponent::Component(int Index) const
{
    return ItemAt(Components_, Index, "TComponent");
}

// Searches only the components owned directly, ignoring case, and returns the first match in
// creation order. An empty name is refused up front because unnamed components hold an empty Name_
// and would match it.
TComponent* TComponent::FindComponent(std::string_view Name) const
{
    if (Name.empty())
        return nullptr;
    for (TComponent* Owned : Components_)
        if (AnsiSameText(Owned->Name_, Name))
            return Owned;
    return nullptr;
}

// The comparison is exact, unlike the one in FindComponent, so a change of letter case alone is
// stored and announced. Duplicate names within one owner are not rejected.
void TComponent::SetName(const std::string& Value)
{
    CheckUiThread();
    if (Name_ == Value)
        return;
    Name_ = Value;
    Changed(TControlChange::Name);
}

const char* TComponent::ClassName() const
{
    return "TComponent";
}

// Keeps two mirrored lists, the subject's Observers_ and the observer's Observed_, so that
// whichever side goes first can unlink itself from the other. Repeated registration is ignored, so
// Notification runs once per observer.
void TComponent::FreeNotification(TComponent* Observer)
{
    CheckUiThread();
    if (Observer == nullptr || Observer == this ||
        std::find(Observers_.begin(), Observers_.end(), Observer) != Observers_.end())
        return;
    Observers_.push_back(Observer);
    Observer->Observed_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* Observer)
{
    CheckUiThread();
    if (Observer == nullptr)
        return;
    EraseItem(Observers_, Observer);
    EraseItem(Observer->Observed_, this);
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::CheckUiThread() const
{
    if (!Application().InMainThread())
        throw EControlThread(std::string("control changed outside the UI thread: ") + ClassName());
}

// Sends Created once. The concrete constructors call it from their own bodies, after the initial
// size is set, because virtual calls made from a base constructor would still see the base class.
// On another thread it does nothing and Announced_ stays false, so a later call can still
// announce.
void TComponent::Announce()
{
    if (Announced_ || !Application().InMainThread())
        return;
    Announced_ = true;
    ControlEvents().Notify(*this, TControlChange::Created);
}

// Stays silent for a component that was never announced, so Destroyed does not arrive without an
// earlier Created. It is called from ~TControl, where the derived parts are already gone and
// ClassName gives "TControl".
void TComponent::AnnounceGone()
{
    if (!Announced_ || !Application().InMainThread())
        return;
    Announced_ = false;
    ControlEvents().Notify(*this, TControlChange::Destroyed);
}

// Announces the component first when that is still due, so subscribers see Created before any
// other change of it.
void TComponent::Changed(TControlChange Change)
{
    Announce();
    if (Announced_)
        ControlEvents().Notify(*this, Change);
}

// --- TControl ----------------------------------------------------------------------------

const TControl* ModalWindow()
{
    return ModalStack.empty() ? nullptr : ModalStack.back();
}

void Detail::PushModalWindow(const TControl* Window)
{
    ModalStack.push_back(Window);
}

// Takes the window out wherever it stands in the stack, not just from the top, and does nothing if
// it was never pushed. ~TControl relies on the latter, as it calls this for every control.
void Detail::PopModalWindow(const TControl* Window)
{
    ModalStack.erase(std::remove(ModalStack.begin(), ModalStack.end(), Window), ModalStack.end());
}

TControl::TControl(TComponent* Owner) : TComponent(Owner) {}

TControl::~TControl()
{
    // Subscribers are told while the control still sits in its parent's list. Work posted for it
    // is cancelled at the end, which also covers anything a subscriber posted in response.
    AnnounceGone();
    Detail::PopModalWindow(this);
    if (Parent_ != nullptr)
        EraseItem(Parent_->Children, this);
    Application().CancelFor(this);
}

const char* TControl::ClassName() const
{
    return "TControl";
}

void TControl::SetParent(TWinControl* Value)
{
    CheckUiThread();
    if (Value == Parent_)
        return;
    // Walks up from the new parent looking for this control: if A holds B, placing A on B goes B,
    // then A, and throws. It runs before either list is changed, so a refused move leaves the
    // control where it was. A null parent skips the loop.
    for (const TControl* Up = Value; Up != nullptr; Up = Up->Parent_)
        if (Up == this)
            throw std::invalid_argument(std::string(ClassName()) + ": a control cannot be placed on itself");
    if (Parent_ != nullptr)
        EraseItem(Parent_->Children, this);
    Parent_ = Value;
    if (Parent_ != nullptr)
        Parent_->Children.push_back(this);
    Changed(TControlChange::Parent);
    // The new place may be hidden or disabled.
    TWinControl::DropFocusWithin(this);
}

// The end of Children is the front of the z-order, which is also where SetParent puts a newcomer.
// A control with a parent is always in that list, so back() has an element to return.
void TControl::BringToFront()
{
    CheckUiThread();
    if (Parent_ == nullptr || Parent_->Children.back() == this)
        return;
    EraseItem(Parent_->Children, this);
    Parent_->Children.push_back(this);
    Changed(TControlChange::ZOrder);
}

void TControl::SendToBack()
{
    CheckUiThread();
    if (Parent_ == nullptr || Parent_->Children.front() == this)
        return;
    EraseItem(Parent_->Children, this);
    Parent_->Children.insert(Parent_->Children.begin(), this);
    Changed(TControlChange::ZOrder);
}

void TControl::SetLeft(int Value)
{
    SetBounds(Value, Top_, Width_, Height_);
}

void TControl::SetTop(int Value)
{
    SetBounds(Left_, Value, Width_, Height_);
}

void TControl::SetWidth(int Value)
{
    SetBounds(Left_, Top_, Value, Height_);
}

void TControl::SetHeight(int Value)
{
    SetBounds(Left_, Top_, Width_, Value);
}

void TControl::SetBounds(int L, int T, int W, int H)
{
    CheckUiThread();
    const int Old[] = {Left_, Top_, Width_, Height_};
    Left_ = L;
    Top_ = T;
    Width_ = W;
    Height_ = H;
    // Runs after the new values are stored and before they are compared. With AutoSize on, it puts
    // the measured size back, so SetWidth(200) on an already measured label changes nothing and
    // sends no Bounds.
    Measure();
    if (Old[0] != Left_ || Old[1] != Top_ || Old[2] != Width_ || Old[3] != Height_)
        Changed(TControlChange::Bounds);
}

void TControl::SetCaption(const std::string& Value)
{
    CheckUiThread();
    if (Caption_ == Value)
        return;
    Caption_ = Value;
    // Sent before the size is recomputed, so a subscriber still reads the old Width and Height
    // here. Bounds follows from AdjustSize only if the size really changed.
    Changed(TControlChange::Caption);
    AdjustSize();
}

void TControl::SetFont(const TFont& Value)
{
    CheckUiThread();
    if (Font_ == Value)
        return;
    Font_ = Value;
    Changed(TControlChange::Font);
    AdjustSize();
}

// Like the other single-attribute font setters, edits a copy and hands it to SetFont, which does
// the thread check, the comparison, the event and the resizing in one place. The local Changed
// hides the method of that name.
void TControl::SetFontName(const std::string& Value)
{
    TFont Changed = Font_;
    Changed.Name = Value;
    SetFont(Changed);
}

void TControl::SetFontSize(int Value)
{
    TFont Changed = Font_;
    Changed.Size = Value;
    SetFont(Changed);
}

void TControl::SetFontBold(bool Value)
{
    TFont Changed = Font_;
    Changed.Bold = Value;
    SetFont(Changed);
}

void TControl::SetFontColor(TColor Value)
{
    TFont Changed = Font_;
    Changed.Color = Value;
    SetFont(Changed);
}

void TControl::SetColor(TColor Value)
{
    CheckUiThread();
    if (Color_ == Value)
        return;
    Color_ = Value;
    Changed(TControlChange::Color);
}

void TControl::SetAutoSize(bool Value)
{
    CheckUiThread();
    if (AutoSize_ == Value)
        return;
    AutoSize_ = Value;
    Changed(TControlChange::AutoSize);
    // When AutoSize has just been switched off, Measure does nothing and the current size stays;
    // when switched on, the size snaps to the caption at once.
    AdjustSize();
}

void TControl::SetVisible(bool Value)
{
    CheckUiThread();
    if (Visible_ == Value)
        return;
    Visible_ = Value;
    Changed(TControlChange::Visible);
    // The hook runs after the event. TWinControl uses it to drop a focus that now lies in a hidden
    // subtree, so Visible is announced before any Focus change it causes.
    VisibleChanged();
}

void TControl::SetEnabled(bool Value)
{
    CheckUiThread();
    if (Enabled_ == Value)
        return;
    Enabled_ = Value;
    Changed(TControlChange::Enabled);
    EnabledChanged();
}

// Only records and announces the value; no bounds are recomputed here.
void TControl::SetAlign(TAlign Value)
{
    CheckUiThread();
    if (Align_ == Value)
        return;
    Align_ = Value;
    Changed(TControlChange::Style);
}

void TControl::SetAnchors(TAnchors Value)
{
    CheckUiThread();
    if (Anchors_ == Value)
        return;
    Anchors_ = Value;
    Changed(TControlChange::Style);
}

// The control and all its ancestors must be visible and enabled. While a modal window is open, the
// topmost ancestor must also be that window, so a control on another form, or one without a
// parent, does not react.
bool TControl::Operable() const
{
    const TControl* Top = this;
    for (const TControl* Up = this; Up != nullptr; Up = Up->Parent_) {
        if (!Up->Visible_ || !Up->Enabled_)
            return false;
        Top = Up;
    }
    const TControl* Modal = ModalWindow();
    return Modal == nullptr || Top == Modal;
}

const TControl* TControl::TopLevel() const
{
    const TControl* Top = this;
    while (Top->Parent_ != nullptr)
        Top = Top->Parent_;
    return Top;
}

// A click on a control that cannot be operated is dropped silently. Focus moves before the handler
// runs, so OnExit of the previously focused control has finished by the time OnClick is called.
void TControl::Click()
{
    CheckUiThread();
    if (!Operable())
        return;
    TakeFocusForInput();
    // The focus change may have hidden or disabled it (an OnExit elsewhere).
    if (Operable())
        DoClick();
}

void TControl::DblClick()
{
    CheckUiThread();
    if (!Operable())
        return;
    TakeFocusForInput();
    if (Operable())
        DoDblClick();
}

void TControl::DoClick()
{
    if (OnClick)
        OnClick(this);
}

void TControl::DoDblClick()
{
    if (OnDblClick)
        OnDblClick(this);
}

void TControl::VisibleChanged() {}

void TControl::EnabledChanged() {}

void TControl::TakeFocusForInput() {}

void TControl::Repaint()
{
    CheckUiThread();
    ++RepaintCount_;
    Changed(TControlChange::Repaint);
}

std::string TControl::IntText(int Value)
{
    return std::to_string(Value);
}

std::string TControl::BoolText(bool Value)
{
    return std::string(1, Value ? '1' : '0');
}

// Value is written only when the whole parse succeeds, so the caller keeps its old number on
// failure.
bool TControl::ParseInt(const std::string& Text, int& Value)
{
    int32_t Number = 0;
    if (ParseInt32(Text, Number) != TDecimalParse::Ok)
        return false;
    Value = Number;
    return true;
}

// Names are matched exactly, including case. For an unknown name it returns false and leaves Value
// as it was.
bool TControl::ReadProperty(std::string_view Name, std::string& Value) const
{
    const std::pair<std::string_view, int> Numbers[] = {
        {"Left", Left_}, {"Top", Top_}, {"Width", Width_}, {"Height", Height_}};
    for (const auto& [Key, Number] : Numbers)
        if (Name == Key) {
            Value = IntText(Number);
            return true;
        }
    if (Name == "Caption")
        Value = Caption_;
    else if (Name == "Visible")
        Value = BoolText(Visible_);
    else if (Name == "Enabled")
        Value = BoolText(Enabled_);
    else
        return false;
    return true;
}

bool TControl::WriteProperty(std::string_view Name, const std::string& Value)
{
    // Handled before the number is parsed, since a caption may be any text. The other properties
    // need an integer, and both a bad number and an unknown name return false.
    if (Name == "Caption") {
        SetCaption(Value);
        return true;
    }
    int Number = 0;
    if (!ParseInt(Value, Number))
        return false;
    if (Name == "Left")
        SetLeft(Number);
    else if (Name == "Top")
        SetTop(Number);
    else if (Name == "Width")
        SetWidth(Number);
    else if (Name == "Height")
        SetHeight(Number);
    else if (Name == "Visible")
        SetVisible(Number != 0);
    else if (Name == "Enabled")
        SetEnabled(Number != 0);
    else
        return false;
    return true;
}

// Sets the field directly and sends no event, because the control has not been announced yet. With
// the default font and an empty caption the result is 0 x 13.
void TControl::InitAutoSize(bool Value)
{
    AutoSize_ = Value;
    Measure();
}

void TControl::InitSize(int W, int H)
{
    Width_ = W;
    Height_ = H;
    Measure();
}

int TControl::BorderWidth() const
{
    return 0;
}

// For a bold Size 11 font, a border of 2 and the caption "AB\r\nC", the width is 2 * 9 + 4 = 22
// and the height 2 * 17 + 4 = 38.
void TControl::MeasureAutoSize(int& W, int& H) const
{
    const TExtent Extent = TextExtent(Font_, Caption_);
    const int Border = 2 * BorderWidth();
    W = Extent.Width + Border;
    H = Extent.Height + Border;
}

void TControl::Measure()
{
    if (AutoSize_)
        MeasureAutoSize(Width_, Height_);
}

void TControl::AdjustSize()
{
    const int W = Width_;
    const int H = Height_;
    Measure();
    if (W != Width_ || H != Height_)
        Changed(TControlChange::Bounds);
}

// --- TWinControl -------------------------------------------------------------------------

TWinControl::TWinControl(TComponent* Owner) : TControl(Owner) {}

TWinControl::~TWinControl()
{
    // Freed with the focus inside it: nobody is told, the control is going.
    if (Focus != nullptr && Inside(Focus, this))
        Focus = nullptr;
    // The children must lose their parent here, after the focus test that walks those links and
    // before ~TComponent frees the owned ones. An owned child still pointing here would try to
    // leave a Children list that no longer exists.
    for (TControl* Child : Children) {
        Child->Parent_ = nullptr;
        Child->Changed(TControlChange::Parent);
    }
}

const char* TWinControl::ClassName() const
{
    return "TWinControl";
}

TControl* TWinControl::Controls(int Index) const
{
    return ItemAt(Children, Index, ClassName());
}

void TWinControl::SetTabOrder(int Value)
{
    CheckUiThread();
    if (TabOrder_ == Value)
        return;
    TabOrder_ = Value;
    Changed(TControlChange::Style);
}

void TWinControl::SetTabStop(bool Value)
{
    CheckUiThread();
    if (TabStop_ == Value)
        return;
    TabStop_ = Value;
    Changed(TControlChange::Style);
}

// Looks at visibility and enabling up the parent chain but, unlike Operable, not at the modal
// window. TabStop plays no part either, so SetFocus can reach a control that a click would not
// focus.
bool TWinControl::CanFocus() const
{
    for (const TControl* Up = this; Up != nullptr; Up = Up->Parent())
        if (!Up->Visible() || !Up->Enabled())
            return false;
    return true;
}

bool TWinControl::Focused() const
{
    return Focus == this;
}

void TWinControl::SetFocus()
{
    CheckUiThread();
    if (!CanFocus())
        throw EInvalidOperation(std::string(ClassName()) + " " + Name() +
                                ": cannot focus a disabled or invisible window");
    MoveFocus(this);
}

void TWinControl::VisibleChanged()
{
    if (!Visible())
        DropFocusWithin(this);
}

void TWinControl::EnabledChanged()
{
    if (!Enabled())
        DropFocusWithin(this);
}

// The input path skips a control that cannot take the focus, where SetFocus would throw.
void TWinControl::TakeFocusForInput()
{
    if (TabStop_ && CanFocus())
        MoveFocus(this);
}

void TWinControl::WindowMessage(uint32_t Msg, intptr_t WParam, intptr_t LParam)
{
    if (OnWindowMessage)
        OnWindowMessage(this, Msg, WParam, LParam);
}

TWinControl* TWinControl::FocusedControl()
{
    return Focus;
}

void TWinControl::ClearFocus()
{
    if (!Application().InMainThread())
        throw EControlThread("focus changed outside the UI thread");
    MoveFocus(nullptr);
}

// Focus is switched before any handler runs, so OnExit already sees the new holder through
// FocusedControl. A null target just ends the old focus. Moving to the current holder does
// nothing, so OnEnter is not repeated.
void TWinControl::MoveFocus(TWinControl* To)
{
    TWinControl* From = Focus;
    if (From == To)
        return;
    Focus = To;
    if (From != nullptr) {
        From->Changed(TControlChange::Focus);
        if (From->OnExit)
            From->OnExit(From);
    }
    // OnExit may have moved the focus on; then this move is over.
    if (To != nullptr && Focus == To) {
        To->Changed(TControlChange::Focus);
        if (To->OnEnter)
            To->OnEnter(To);
    }
}

// Clears the focus only if it lies within Control and its holder can no longer keep it. No other
// control is chosen in its place. SetParent calls this after every move, and a move to a visible,
// enabled parent keeps the focus.
void TWinControl::DropFocusWithin(const TControl* Control)
{
    if (Focus != nullptr && Inside(Focus, Control) && !Focus->CanFocus())
        MoveFocus(nullptr);
}

// Lists direct components only, in creation order; controls owned by those controls are not
// included. The pointers remain the owner's.
std::vector<TControl*> OwnedControls(const TComponent& Owner)
{
    std::vector<TControl*> Found;
    for (int I = 0; I < Owner.ComponentCount(); ++I)
        if (auto* Control = dynamic_cast<TControl*>(Owner.Component(I)))
            Found.push_back(Control);
    return Found;
}

// --- the display kinds -------------------------------------------------------------------

TPanel::TPanel(TComponent* Owner) : TWinControl(Owner)
{
    // AutoSize is still off at this point, so the given size is kept as it is.
    InitSize(185, 41);
    Announce();
}

TPanel::~TPanel() = default;

const char* TPanel::ClassName() const
{
    return "TPanel";
}

void TPanel::SetBevelOuter(TBevelCut Value)
{
    CheckUiThread();
    if (BevelOuter_ == Value)
        return;
    BevelOuter_ = Value;
    Changed(TControlChange::Style);
}

TStaticText::TStaticText(TComponent* Owner) : TWinControl(Owner)
{
    // The border style already has its default here and the virtual BorderWidth resolves to this
    // class, so the first measurement uses a border of 0.
    InitAutoSize(true);
    Announce();
}

TStaticText::~TStaticText() = default;

const char* TStaticText::ClassName() const
{
    return "TStaticText";
}

void TStaticText::SetBorderStyle(TStaticBorderStyle Value)
{
    CheckUiThread();
    if (BorderStyle_ == Value)
        return;
    BorderStyle_ = Value;
    Changed(TControlChange::Style);
    // A border enters the size only through the measurement: going from sbsNone to sbsSingle adds
    // 4 to both Width and Height with AutoSize on, and nothing with it off.
    AdjustSize();
}

int TStaticText::BorderWidth() const
{
    return BorderStyle_ == sbsNone ? 0 : 2;
}

// Derives from TControl directly, so the empty TakeFocusForInput applies and clicking a label
// leaves the focus where it was.
TRxLabel::TRxLabel(TComponent* Owner) : TControl(Owner)
{
    InitAutoSize(true);
    Announce();
}

TRxLabel::~TRxLabel() = default;

const char* TRxLabel::ClassName() const
{
    return "TRxLabel";
}

} // namespace Korvane
