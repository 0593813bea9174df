// The group box, label, button, check box, radio group, edit and memo of the model.
#include "korvane/StdControls.h"

#include <cstddef>
#include <stdexcept>

#include "korvane/Forms.h"
#include "platform/TextCase.h"

namespace Korvane {

namespace {

// Serves both as a getter and, where callers drop the result, as a bounds check that throws. A
// negative index is tested as an int, before the cast makes it unsigned. The reference stays valid
// only until the vector changes.
template <typename T>
const T& EntryAt(const std::vector<T>& Items, int Index, const char* What)
{
    if (Index < 0 || static_cast<std::size_t>(Index) >= Items.size())
        throw std::out_of_range(std::string(What) + ": index " + std::to_string(Index) + " is out of range (count " +
                                std::to_string(Items.size()) + ")");
    return Items[static_cast<std::size_t>(Index)];
}

// Lines of a text split at CR LF, CR or LF; an empty text is no line at all.
std::vector<std::string> SplitLines(std::string_view Text)
{
    std::vector<std::string> Lines;
    std::size_t Start = 0;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] != '\r' && Text[I] != '\n')
            continue;
        Lines.emplace_back(Text.substr(Start, I - Start));
        if (Text[I] == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n')
            ++I;
        Start = I + 1;
    }
    // A break at the very end leaves Start at the size, so "a\n" gives one line and "a\n\n" gives
    // "a" and an empty one.
    if (Start < Text.size())
        Lines.emplace_back(Text.substr(Start));
    return Lines;
}

} // namespace

// --- TGroupBox -----------------------------------------------------------------------------

TGroupBox::TGroupBox(TComponent* Owner) : TWinControl(Owner)
{
    InitSize(185, 105);
    // Announce comes last in the constructors here, after the initial values are set.
    Announce();
}

TGroupBox::~TGroupBox() = default;

const char* TGroupBox::ClassName() const
{
    return "TGroupBox";
}

// --- TLabel --------------------------------------------------------------------------------

TLabel::TLabel(TComponent* Owner) : TControl(Owner)
{
    InitAutoSize(true);
    Announce();
}

TLabel::~TLabel() = default;

const char* TLabel::ClassName() const
{
    return "TLabel";
}

void TLabel::SetAlignment(TAlignment Value)
{
    CheckUiThread();
    // An equal value returns before Changed, so only a real change is reported; the other setters
    // that compare first work the same way.
    if (Alignment_ == Value)
        return;
    Alignment_ = Value;
    Changed(TControlChange::Style);
}

void TLabel::SetWordWrap(bool Value)
{
    CheckUiThread();
    if (WordWrap_ == Value)
        return;
    WordWrap_ = Value;
    Changed(TControlChange::Style);
    // MeasureAutoSize takes another path when wrapping is on, so the size is adjusted only after
    // the new flag is stored.
    AdjustSize();
}

void TLabel::SetLayout(TTextLayout Value)
{
    CheckUiThread();
    if (Layout_ == Value)
        return;
    Layout_ = Value;
    Changed(TControlChange::Style);
}

// Splits the caption at its own breaks first, then, with word wrap on, fills each of those lines
// with as many words as fit in Width(). The result holds at least one line, so MeasureAutoSize
// gives an empty caption the height of one line.
std::vector<std::string> TLabel::WrappedLines() const
{
    std::vector<std::string> Hard = SplitLines(Caption());
    const std::string& Text = Caption();
    // A break at the end opens one more (empty) line, and an empty caption is one line.
    if (Text.empty() || Text.back() == '\r' || Text.back() == '\n')
        Hard.emplace_back();
    if (!WordWrap_)
        return Hard;
    std::vector<std::string> Lines;
    for (const std::string& Line : Hard) {
        std::string Current;
        std::size_t Start = 0;
        // The bound is <= so that an empty line still makes one pass and a blank at the end yields
        // a last, empty word.
        while (Start <= Line.size()) {
            std::size_t End = Line.find(' ', Start);
            if (End == std::string::npos)
                End = Line.size();
            const std::string Word = Line.substr(Start, End - Start);
            const std::string Joined = Current.empty() ? Word : Current + " " + Word;
            // A break needs text in Current, so a word wider than the label gets a line of its
            // own, uncut. If "one two" fits and "one two three" does not, "one two" is stored and
            // "three" starts the next line.
            if (!Current.empty() && TextWidth(Font(), Joined) > Width()) {
                Lines.push_back(Current);
                Current = Word;
            } else {
                Current = Joined;
            }
            Start = End + 1;
        }
        // The rest is stored even when empty, so blank lines of the caption keep their place and
        // height.
        Lines.push_back(Current);
    }
    return Lines;
}

void TLabel::MeasureAutoSize(int& W, int& H) const
{
    if (!WordWrap_) {
        TControl::MeasureAutoSize(W, H);
        return;
    }
    // W is left as it came, since the lines were broken to the present width. Only the height
    // follows the text: three wrapped lines give three line heights.
    H = static_cast<int>(WrappedLines().size()) * TextLineHeight(Font());
}

// --- TButton -------------------------------------------------------------------------------

TButton::TButton(TComponent* Owner) : TWinControl(Owner)
{
    InitSize(75, 25);
    InitTabStop(true);
    Announce();
}

TButton::~TButton() = default;

const char* TButton::ClassName() const
{
    return "TButton";
}

void TButton::SetDefault(bool Value)
{
    CheckUiThread();
    if (Default_ == Value)
        return;
    Default_ = Value;
    Changed(TControlChange::Style);
}

void TButton::SetCancel(bool Value)
{
    CheckUiThread();
    if (Cancel_ == Value)
        return;
    Cancel_ = Value;
    Changed(TControlChange::Style);
}

void TButton::SetModalResult(TModalResult Value)
{
    CheckUiThread();
    if (ModalResult_ == Value)
        return;
    ModalResult_ = Value;
    Changed(TControlChange::Style);
}

void TButton::SetWordWrap(bool Value)
{
    CheckUiThread();
    if (WordWrap_ == Value)
        return;
    WordWrap_ = Value;
    Changed(TControlChange::Style);
}

// With mrNone, or without a parent form, only the base click takes place.
void TButton::DoClick()
{
    // The form hears the result before the handler runs, as on the platform.
    if (ModalResult_ != mrNone)
        if (TCustomForm* Form = GetParentForm(*this))
            Form->SetModalResult(ModalResult_);
    TWinControl::DoClick();
}

// --- TCheckBox -----------------------------------------------------------------------------

TCheckBox::TCheckBox(TComponent* Owner) : TWinControl(Owner)
{
    InitSize(97, 17);
    InitTabStop(true);
    Announce();
}

TCheckBox::~TCheckBox() = default;

const char* TCheckBox::ClassName() const
{
    return "TCheckBox";
}

void TCheckBox::SetChecked(bool Value)
{
    CheckUiThread();
    if (Checked_ == Value)
        return;
    Checked_ = Value;
    Changed(TControlChange::Checked);
    // The handler runs after the state is stored and reported, so it reads the new value, and
    // setting that same value from inside returns early instead of recursing. A change made from
    // code raises it just as a click does.
    if (OnClick)
        OnClick(this);
}

void TCheckBox::SetAlignment(TAlignment Value)
{
    CheckUiThread();
    if (Alignment_ == Value)
        return;
    Alignment_ = Value;
    Changed(TControlChange::Style);
}

void TCheckBox::DoClick()
{
    // The setter runs OnClick.
    SetChecked(!Checked_);
}

bool TCheckBox::ReadProperty(std::string_view Name, std::string& Value) const
{
    if (Name != "Checked")
        return TWinControl::ReadProperty(Name, Value);
    Value = BoolText(Checked_);
    return true;
}

bool TCheckBox::WriteProperty(std::string_view Name, const std::string& Value)
{
    if (Name != "Checked")
        return TWinControl::WriteProperty(Name, Value);
    int Number = 0;
    // Any number but 0 checks the box, so "2" does too. Text that ParseInt refuses returns false
    // and leaves the state alone.
    if (!ParseInt(Value, Number))
        return false;
    SetChecked(Number != 0);
    return true;
}

// --- TRadioGroup ---------------------------------------------------------------------------

TRadioGroup::TRadioGroup(TComponent* Owner) : TWinControl(Owner)
{
    InitSize(185, 105);
    InitTabStop(true);
    Announce();
}

TRadioGroup::~TRadioGroup() = default;

const char* TRadioGroup::ClassName() const
{
    return "TRadioGroup";
}

const std::string& TRadioGroup::Item(int Index) const
{
    return EntryAt(Items_, Index, "TRadioGroup");
}

void TRadioGroup::SetItems(const std::vector<std::string>& Value)
{
    CheckUiThread();
    if (Items_ == Value)
        return;
    Items_ = Value;
    // Enabled_ runs parallel to Items_, one flag per item. The two must keep the same length,
    // since ItemEnabled checks its index against Items_ alone. New items start enabled, while an
    // equal list has returned above and kept its flags.
    Enabled_.assign(Items_.size(), true);
    Changed(TControlChange::Items);
    // Index 2 with a new list of two items falls back to -1, without OnClick. An index still in
    // range stays, though it may now stand for another text.
    if (ItemIndex_ >= ItemCount()) {
        ItemIndex_ = -1;
        Changed(TControlChange::ItemIndex);
    }
}

void TRadioGroup::AddItem(const std::string& Text)
{
    CheckUiThread();
    Items_.push_back(Text);
    Enabled_.push_back(true);
    Changed(TControlChange::Items);
}

void TRadioGroup::SetItemIndex(int Value)
{
    CheckUiThread();
    // The check precedes any change, so a throw leaves the group as it was. Disabled items are
    // accepted here; PickItem is what turns them away.
    if (Value < -1 || Value >= ItemCount())
        throw std::out_of_range("TRadioGroup: item index " + std::to_string(Value) + " is out of range (count " +
                                std::to_string(ItemCount()) + ")");
    if (ItemIndex_ == Value)
        return;
    ItemIndex_ = Value;
    Changed(TControlChange::ItemIndex);
    if (OnClick)
        OnClick(this);
}

bool TRadioGroup::ItemEnabled(int Index) const
{
    // Called for its exception only; afterwards the index is valid for Enabled_ too.
    // SetItemEnabled gets its bounds check through this method.
    EntryAt(Items_, Index, "TRadioGroup");
    return Enabled_[static_cast<std::size_t>(Index)];
}

void TRadioGroup::SetItemEnabled(int Index, bool Value)
{
    CheckUiThread();
    if (ItemEnabled(Index) == Value)
        return;
    Enabled_[static_cast<std::size_t>(Index)] = Value;
    Changed(TControlChange::Items);
}

void TRadioGroup::SetColumns(int Value)
{
    CheckUiThread();
    if (Columns_ == Value)
        return;
    Columns_ = Value;
    Changed(TControlChange::Style);
}

// Unlike SetItemIndex, this quietly ignores an index out of range, as it does a disabled item or a
// group that is not operable. The range tests must stand before Enabled_ is read.
void TRadioGroup::PickItem(int Index)
{
    CheckUiThread();
    if (!Operable() || Index < 0 || Index >= ItemCount() || !Enabled_[static_cast<std::size_t>(Index)])
        return;
    TakeFocusForInput();
    // The group may no longer be operable once the focus has moved, so this is asked again before
    // the choice is made.
    if (Operable())
        SetItemIndex(Index);
}

bool TRadioGroup::ReadProperty(std::string_view Name, std::string& Value) const
{
    if (Name != "ItemIndex")
        return TWinControl::ReadProperty(Name, Value);
    Value = IntText(ItemIndex_);
    return true;
}

bool TRadioGroup::WriteProperty(std::string_view Name, const std::string& Value)
{
    if (Name != "ItemIndex")
        return TWinControl::WriteProperty(Name, Value);
    int Number = 0;
    // The range is tested here so that a bad number returns false instead of meeting the exception
    // in SetItemIndex. With three items "-1" to "2" pass and "3" is refused.
    if (!ParseInt(Value, Number) || Number < -1 || Number >= ItemCount())
        return false;
    SetItemIndex(Number);
    return true;
}

// --- TEdit ---------------------------------------------------------------------------------

TEdit::TEdit(TComponent* Owner) : TWinControl(Owner)
{
    InitSize(121, 21);
    InitTabStop(true);
    InitColor(clWindow);
    Announce();
}

TEdit::~TEdit() = default;

const char* TEdit::ClassName() const
{
    return "TEdit";
}

void TEdit::SetText(const std::string& Value)
{
    CheckUiThread();
    if (Text_ == Value)
        return;
    Text_ = Value;
    Changed(TControlChange::Text);
    if (OnChange)
        OnChange(this);
}

void TEdit::SetReadOnly(bool Value)
{
    CheckUiThread();
    if (ReadOnly_ == Value)
        return;
    ReadOnly_ = Value;
    Changed(TControlChange::Style);
}

// Replaces the whole text rather than adding to it. A read-only edit still takes the focus but
// keeps its text.
void TEdit::TypeText(const std::string& Value)
{
    CheckUiThread();
    if (!Operable())
        return;
    TakeFocusForInput();
    if (Operable() && !ReadOnly_)
        SetText(Value);
}

bool TEdit::ReadProperty(std::string_view Name, std::string& Value) const
{
    if (Name != "Text")
        return TWinControl::ReadProperty(Name, Value);
    Value = Text_;
    return true;
}

bool TEdit::WriteProperty(std::string_view Name, const std::string& Value)
{
    if (Name != "Text")
        return TWinControl::WriteProperty(Name, Value);
    // SetText does not look at ReadOnly_, so this write also changes a read-only edit.
    SetText(Value);
    return true;
}

// --- TMemo ---------------------------------------------------------------------------------

TMemo::TMemo(TComponent* Owner) : TWinControl(Owner)
{
    InitSize(185, 89);
    InitTabStop(true);
    InitColor(clWindow);
    Announce();
}

TMemo::~TMemo() = default;

const char* TMemo::ClassName() const
{
    return "TMemo";
}

const std::string& TMemo::Line(int Index) const
{
    return EntryAt(Lines_, Index, "TMemo");
}

// Case is ignored, as AnsiSameText does; among duplicates the lowest index wins, and no match
// gives -1.
int TMemo::IndexOfLine(std::string_view Text) const
{
    for (std::size_t I = 0; I < Lines_.size(); ++I)
        if (AnsiSameText(Lines_[I], Text))
            return static_cast<int>(I);
    return -1;
}

// The shared ending of the line edits. Callers change Lines_ first, so that OnChange sees the new
// lines.
void TMemo::LinesChanged()
{
    Changed(TControlChange::Items);
    if (OnChange)
        OnChange(this);
}

void TMemo::AddLine(const std::string& Text)
{
    CheckUiThread();
    // The text becomes one entry even when it contains line breaks; TypeText is the method that
    // splits.
    Lines_.push_back(Text);
    LinesChanged();
}

void TMemo::DeleteLine(int Index)
{
    CheckUiThread();
    // Throws on a bad index before erase, whose behaviour would be undefined for it.
    EntryAt(Lines_, Index, "TMemo");
    Lines_.erase(Lines_.begin() + Index);
    LinesChanged();
}

void TMemo::ClearLines()
{
    // Going through SetLines means that clearing an empty memo raises no OnChange.
    SetLines({});
}

void TMemo::SetLines(const std::vector<std::string>& Value)
{
    CheckUiThread();
    if (Lines_ == Value)
        return;
    Lines_ = Value;
    LinesChanged();
}

std::string TMemo::Text() const
{
    // The last line gets a break too: "a" and "b" give "a\r\nb\r\n", and no lines give an empty
    // text.
    std::string Joined;
    for (const std::string& Line : Lines_)
        Joined += Line + "\r\n";
    return Joined;
}

void TMemo::SetReadOnly(bool Value)
{
    CheckUiThread();
    if (ReadOnly_ == Value)
        return;
    ReadOnly_ = Value;
    Changed(TControlChange::Style);
}

void TMemo::SetScrollBars(TScrollStyle Value)
{
    CheckUiThread();
    if (ScrollBars_ == Value)
        return;
    ScrollBars_ = Value;
    Changed(TControlChange::Style);
}

void TMemo::SetWordWrap(bool Value)
{
    CheckUiThread();
    if (WordWrap_ == Value)
        return;
    WordWrap_ = Value;
    Changed(TControlChange::Style);
}

void TMemo::TypeText(const std::string& Value)
{
    CheckUiThread();
    if (!Operable())
        return;
    TakeFocusForInput();
    // A read-only memo takes the focus but keeps its lines. Otherwise the text replaces them all:
    // "x\r\ny" leaves exactly two.
    if (Operable() && !ReadOnly_)
        SetLines(SplitLines(Value));
}

} // namespace Korvane
