// Every class has its destructor here, so that its type information lives in this library
// and a kind test in the plug-in agrees with the host's objects.
#include "platform/Controls.h"

#include <algorithm>
#include <cstddef>

#include "platform/Application.h"

namespace Korvane {

namespace {

int Pixels(const TFont& Font)
{
    const int Size = std::max(Font.Size, 1);
    return (Size * 96 + 71) / 72;
}

int CodePoints(std::string_view Text)
{
    // Continuation bytes (10xxxxxx) belong to the code point before them.
    return static_cast<int>(std::count_if(Text.begin(), Text.end(), [](char Ch) {
        return (static_cast<unsigned char>(Ch) & 0xC0) != 0x80;
    }));
}

struct TExtent {
    int Width = 0;
    int Height = 0;
};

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

template <typename T>
T* ItemAt(const std::vector<T*>& Items, int Index, const char* What)
{
    if (Index < 0 || static_cast<std::size_t>(Index) >= Items.size())
        throw std::out_of_range(std::string(What) + ": index " + std::to_string(Index) + " is out of range (count " +
                                std::to_string(Items.size()) + ")");
    return Items[static_cast<std::size_t>(Index)];
}

template <typename T>
void EraseItem(std::vector<T*>& Items, const T* Item)
{
    Items.erase(std::remove(Items.begin(), Items.end(), Item), Items.end());
}

} // namespace

int TextLineHeight(const TFont& Font)
{
    return Pixels(Font) + 2;
}

int TextWidth(const TFont& Font, std::string_view Line)
{
    const int CharWidth = (Pixels(Font) + 1) / 2 + (Font.Bold ? 1 : 0);
    return CharWidth * CodePoints(Line);
}

EControlThread::~EControlThread() = default;

// --- TComponent --------------------------------------------------------------------------

TComponent::TComponent(TComponent* Owner) : Owner_(Owner)
{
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
        EraseItem(Observer->Observed_, this);
        Observer->Notification(this, opRemove);
    }
    for (TComponent* Subject : Observed_)
        EraseItem(Subject->Observers_, this);
    // Last created goes first; each one is detached before it goes, so it leaves no trace
    // in a list that is being emptied.
    while (!Components_.empty()) {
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

void TComponent::SetName(const std::string& Value)
{
    CheckUiThread();
    Name_ = Value;
}

const char* TComponent::ClassName() const
{
    return "TComponent";
}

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

// --- TControl ----------------------------------------------------------------------------

TControl::TControl(TComponent* Owner) : TComponent(Owner) {}

TControl::~TControl()
{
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
    for (const TControl* Up = Value; Up != nullptr; Up = Up->Parent_)
        if (Up == this)
            throw std::invalid_argument(std::string(ClassName()) + ": a control cannot be placed on itself");
    if (Parent_ != nullptr)
        EraseItem(Parent_->Children, this);
    Parent_ = Value;
    if (Parent_ != nullptr)
        Parent_->Children.push_back(this);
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
    Left_ = L;
    Top_ = T;
    Width_ = W;
    Height_ = H;
    AdjustSize();
}

void TControl::SetCaption(const std::string& Value)
{
    CheckUiThread();
    Caption_ = Value;
    AdjustSize();
}

void TControl::SetFont(const TFont& Value)
{
    CheckUiThread();
    Font_ = Value;
    AdjustSize();
}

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

void TControl::SetAutoSize(bool Value)
{
    CheckUiThread();
    AutoSize_ = Value;
    AdjustSize();
}

void TControl::SetVisible(bool Value)
{
    CheckUiThread();
    Visible_ = Value;
}

void TControl::Repaint()
{
    CheckUiThread();
    ++RepaintCount_;
}

void TControl::InitAutoSize(bool Value)
{
    AutoSize_ = Value;
    AdjustSize();
}

void TControl::InitSize(int W, int H)
{
    Width_ = W;
    Height_ = H;
    AdjustSize();
}

int TControl::BorderWidth() const
{
    return 0;
}

void TControl::AdjustSize()
{
    if (!AutoSize_)
        return;
    const TExtent Extent = TextExtent(Font_, Caption_);
    const int Border = 2 * BorderWidth();
    Width_ = Extent.Width + Border;
    Height_ = Extent.Height + Border;
}

// --- TWinControl -------------------------------------------------------------------------

TWinControl::TWinControl(TComponent* Owner) : TControl(Owner) {}

TWinControl::~TWinControl()
{
    for (TControl* Child : Children)
        Child->Parent_ = nullptr;
}

const char* TWinControl::ClassName() const
{
    return "TWinControl";
}

TControl* TWinControl::Controls(int Index) const
{
    return ItemAt(Children, Index, ClassName());
}

// --- the concrete kinds ------------------------------------------------------------------

TPanel::TPanel(TComponent* Owner) : TWinControl(Owner)
{
    InitSize(185, 41);
}

TPanel::~TPanel() = default;

const char* TPanel::ClassName() const
{
    return "TPanel";
}

TStaticText::TStaticText(TComponent* Owner) : TWinControl(Owner)
{
    InitAutoSize(true);
}

TStaticText::~TStaticText() = default;

const char* TStaticText::ClassName() const
{
    return "TStaticText";
}

void TStaticText::SetBorderStyle(TStaticBorderStyle Value)
{
    CheckUiThread();
    BorderStyle_ = Value;
    AdjustSize();
}

int TStaticText::BorderWidth() const
{
    return BorderStyle_ == sbsNone ? 0 : 2;
}

TRxLabel::TRxLabel(TComponent* Owner) : TControl(Owner)
{
    InitAutoSize(true);
}

TRxLabel::~TRxLabel() = default;

const char* TRxLabel::ClassName() const
{
    return "TRxLabel";
}

} // namespace Korvane
