// The list box and the drop-down list of the model (declared in StdControls.h).
#include <algorithm>
#include <cstddef>
#include <optional>
#include <stdexcept>

#include "korvane/StdControls.h"
#include "platform/TextCase.h"
#include "platform/TextNumbers.h"

namespace Korvane {

namespace {

// Keeps the item lists, chosen index and, for the drop-down list, the text of the two list
// controls. Calls from code go through setters that check the UI thread and throw on a bad index,
// while user input enters through PickItem, DblClickItem and TypeText, which ignore what cannot
// apply and run the event handlers. Both paths end in SetIndexQuietly for TListBox or Choose for
// TComboBox, which store the new state and report it through Changed only when it differs. An
// index of -1 means that nothing is chosen.
const std::string& EntryAt(const std::vector<std::string>& Items, int Index, const char* What)
{
    if (Index < 0 || static_cast<std::size_t>(Index) >= Items.size())
        throw std::out_of_range(std::string(What) + ": index " + std::to_string(Index) + " is out of range (count " +
                                std::to_string(Items.size()) + ")");
    return Items[static_cast<std::size_t>(Index)];
}

// Unlike EntryAt, this accepts -1, the value for no choice. With a count of 3 the valid values are
// -1 to 2; with an empty list only -1 passes.
void CheckIndex(int Value, int Count, const char* What)
{
    if (Value < -1 || Value >= Count)
        throw std::out_of_range(std::string(What) + ": item index " + std::to_string(Value) +
                                " is out of range (count " + std::to_string(Count) + ")");
}

// A linear search that returns the first match, or -1 if there is none. The match goes through
// AnsiSameText, so the item found may be spelled differently from Text.
int IndexOf(const std::vector<std::string>& Items, std::string_view Text)
{
    for (std::size_t I = 0; I < Items.size(); ++I)
        if (AnsiSameText(Items[I], Text))
            return static_cast<int>(I);
    return -1;
}

// Applies the same range as CheckIndex but answers false instead of throwing, so that
// WriteProperty can refuse bad text before SetItemIndex sees it. Value is left untouched on
// failure.
bool ReadIndex(const std::string& Text, int Count, int& Value)
{
    const std::optional<int32_t> Number = DecimalInt32(Text);
    if (!Number || *Number < -1 || *Number >= Count)
        return false;
    Value = *Number;
    return true;
}

} // namespace

// --- TListBox ------------------------------------------------------------------------------

TListBox::TListBox(TComponent* Owner) : TWinControl(Owner)
{
    InitSize(121, 97);
    InitTabStop(true);
    InitColor(clWindow);
    Announce();
}

TListBox::~TListBox() = default;

const char* TListBox::ClassName() const
{
    return "TListBox";
}

const std::string& TListBox::Item(int Index) const
{
    return EntryAt(Items_, Index, "TListBox");
}

int TListBox::IndexOfItem(std::string_view Text) const
{
    return IndexOf(Items_, Text);
}

// The binary search relies on Items_ already being in AnsiCompareText order, which SetItems,
// SetSorted and AddItem maintain while Sorted_ is set. Adding "b" to "a", "B", "c" gives place 2,
// behind the equal "B".
int TListBox::PlaceOf(const std::string& Text) const
{
    if (!Sorted_)
        return ItemCount();
    // After the equal ones, so that equal items keep the order they came in.
    const auto Place = std::upper_bound(Items_.begin(), Items_.end(), Text, [](const std::string& A, const std::string& B) {
        return AnsiCompareText(A, B) < 0;
    });
    return static_cast<int>(Place - Items_.begin());
}

// Quiet only in that OnClick does not run; Changed still reports a new index. Callers must have
// checked the range, as nothing is checked here.
void TListBox::SetIndexQuietly(int Value)
{
    if (ItemIndex_ == Value)
        return;
    ItemIndex_ = Value;
    Changed(TControlChange::ItemIndex);
}

int TListBox::AddItem(const std::string& Text)
{
    CheckUiThread();
    const int Place = PlaceOf(Text);
    Items_.insert(Items_.begin() + Place, Text);
    Changed(TControlChange::Items);
    // An item inserted at or before the chosen one pushes it down, so the index follows it. With
    // index 1 chosen, an insertion at 0 or 1 makes it 2, and one at 2 leaves it alone. An index of
    // -1 is below every place and stays.
    if (ItemIndex_ >= Place)
        SetIndexQuietly(ItemIndex_ + 1);
    return Place;
}

void TListBox::DeleteItem(int Index)
{
    CheckUiThread();
    // Called only for its range check, which throws before anything is erased.
    EntryAt(Items_, Index, "TListBox");
    Items_.erase(Items_.begin() + Index);
    Changed(TControlChange::Items);
    // Deleting the chosen item leaves nothing chosen; deleting one above it moves the index up
    // with its item. With index 2 chosen, deleting item 0 gives 1.
    if (ItemIndex_ == Index)
        SetIndexQuietly(-1);
    else if (ItemIndex_ > Index)
        SetIndexQuietly(ItemIndex_ - 1);
}

void TListBox::ClearItems()
{
    SetItems({});
}

void TListBox::SetItems(const std::vector<std::string>& Value)
{
    CheckUiThread();
    std::vector<std::string> Items = Value;
    if (Sorted_)
        std::stable_sort(Items.begin(), Items.end(),
                         [](const std::string& A, const std::string& B) { return AnsiCompareText(A, B) < 0; });
    // Compared after sorting, so in a sorted list the same items handed over in another order can
    // count as no change. In that case the choice is kept; otherwise it is dropped below.
    if (Items == Items_)
        return;
    Items_ = std::move(Items);
    Changed(TControlChange::Items);
    SetIndexQuietly(-1);
}

// Switching sorting off only changes where later items go: the present order stays.
void TListBox::SetSorted(bool Value)
{
    CheckUiThread();
    if (Sorted_ == Value)
        return;
    Sorted_ = Value;
    Changed(TControlChange::Style);
    if (Sorted_) {
        // Sorting moves the chosen item: it stays chosen where it lands.
        const std::string Chosen = ItemIndex_ >= 0 ? Items_[static_cast<std::size_t>(ItemIndex_)] : std::string();
        const bool Had = ItemIndex_ >= 0;
        std::vector<std::string> Items = Items_;
        std::stable_sort(Items.begin(), Items.end(),
                         [](const std::string& A, const std::string& B) { return AnsiCompareText(A, B) < 0; });
        if (Items != Items_) {
            Items_ = std::move(Items);
            Changed(TControlChange::Items);
            if (Had)
                SetIndexQuietly(static_cast<int>(std::find(Items_.begin(), Items_.end(), Chosen) - Items_.begin()));
        }
    }
}

void TListBox::SetItemIndex(int Value)
{
    CheckUiThread();
    CheckIndex(Value, ItemCount(), "TListBox");
    SetIndexQuietly(Value);
}

// User input, so a bad index is ignored rather than thrown as in SetItemIndex. OnClick runs even
// when the item was already chosen.
void TListBox::PickItem(int Index)
{
    CheckUiThread();
    if (!Operable() || Index < 0)
        return;
    TakeFocusForInput();
    // State and upper bound are tested after the focus move, so the index is checked against the
    // list as it stands at that point.
    if (!Operable() || Index >= ItemCount())
        return;
    SetIndexQuietly(Index);
    if (OnClick)
        OnClick(this);
}

// OnClick comes first, through PickItem, and OnDblClick follows only if the control is still
// operable after it. An index that picks nothing does not hold OnDblClick back.
void TListBox::DblClickItem(int Index)
{
    CheckUiThread();
    if (!Operable())
        return;
    PickItem(Index);
    if (Operable() && OnDblClick)
        OnDblClick(this);
}

bool TListBox::ReadProperty(std::string_view Name, std::string& Value) const
{
    if (Name != "ItemIndex")
        return TWinControl::ReadProperty(Name, Value);
    Value = IntText(ItemIndex_);
    return true;
}

bool TListBox::WriteProperty(std::string_view Name, const std::string& Value)
{
    if (Name != "ItemIndex")
        return TWinControl::WriteProperty(Name, Value);
    int Number = 0;
    if (!ReadIndex(Value, ItemCount(), Number))
        return false;
    SetItemIndex(Number);
    return true;
}

// --- TComboBox -----------------------------------------------------------------------------

TComboBox::TComboBox(TComponent* Owner) : TWinControl(Owner)
{
    InitSize(145, 21);
    InitTabStop(true);
    InitColor(clWindow);
    Announce();
}

TComboBox::~TComboBox() = default;

const char* TComboBox::ClassName() const
{
    return "TComboBox";
}

void TComboBox::SetStyle(TComboBoxStyle Value)
{
    CheckUiThread();
    if (Style_ == Value)
        return;
    Style_ = Value;
    Changed(TControlChange::Style);
    // A csDropDownList shows only text that belongs to an item, so typed text without a match is
    // cleared on the switch.
    if (Style_ == csDropDownList && ItemIndex_ < 0)
        Choose(-1, std::string());
}

void TComboBox::SetDropDownCount(int Value)
{
    CheckUiThread();
    if (DropDownCount_ == Value)
        return;
    DropDownCount_ = Value;
    Changed(TControlChange::Style);
}

const std::string& TComboBox::Item(int Index) const
{
    return EntryAt(Items_, Index, "TComboBox");
}

int TComboBox::IndexOfItem(std::string_view Text) const
{
    return IndexOf(Items_, Text);
}

// Items go at the end, so the chosen index needs no adjustment here, unlike in TListBox.
void TComboBox::AddItem(const std::string& Text)
{
    CheckUiThread();
    Items_.push_back(Text);
    Changed(TControlChange::Items);
}

void TComboBox::ClearItems()
{
    SetItems({});
}

void TComboBox::SetItems(const std::vector<std::string>& Value)
{
    CheckUiThread();
    if (Items_ != Value) {
        Items_ = Value;
        Changed(TControlChange::Items);
    }
    // Runs even when the items are the same, so index and text are always reset, whereas TListBox
    // keeps its choice in that case.
    Choose(-1, std::string());
}

// The one place where index and text change, which keeps them in step. Each is reported separately
// and only if it differs, the index first; no event handler is called from here.
void TComboBox::Choose(int Index, const std::string& Text)
{
    if (ItemIndex_ != Index) {
        ItemIndex_ = Index;
        Changed(TControlChange::ItemIndex);
    }
    if (Text_ != Text) {
        Text_ = Text;
        Changed(TControlChange::Text);
    }
}

void TComboBox::SetItemIndex(int Value)
{
    CheckUiThread();
    CheckIndex(Value, ItemCount(), "TComboBox");
    Choose(Value, Value < 0 ? std::string() : Items_[static_cast<std::size_t>(Value)]);
}

// With an item "Red", setting "red" chooses it in either case, but csDropDownList takes the item's
// spelling "Red" while the other styles keep "red". Text without a match gives index -1, and in a
// csDropDownList also empty text.
void TComboBox::SetText(const std::string& Value)
{
    CheckUiThread();
    const int Index = IndexOfItem(Value);
    if (Style_ == csDropDownList)
        Choose(Index, Index < 0 ? std::string() : Items_[static_cast<std::size_t>(Index)]);
    else
        Choose(Index, Value);
}

void TComboBox::SetDroppedDown(bool Value)
{
    CheckUiThread();
    if (DroppedDown_ == Value)
        return;
    DroppedDown_ = Value;
    Changed(TControlChange::DroppedDown);
}

void TComboBox::PickItem(int Index)
{
    CheckUiThread();
    if (!Operable() || Index < 0 || Index >= ItemCount())
        return;
    TakeFocusForInput();
    if (!Operable())
        return;
    // The list closes before the choice is made, so the handlers below find it already closed.
    // OnClick runs before OnChange, and both run even if the same item is picked again.
    SetDroppedDown(false);
    Choose(Index, Items_[static_cast<std::size_t>(Index)]);
    if (OnClick)
        OnClick(this);
    if (OnChange)
        OnChange(this);
}

// Typing applies only to csDropDown. Unchanged text ends quietly, and new text runs OnChange but
// not OnClick, even when it matches an item and so chooses it.
void TComboBox::TypeText(const std::string& Value)
{
    CheckUiThread();
    if (!Operable() || Style_ != csDropDown)
        return;
    TakeFocusForInput();
    if (!Operable() || Text_ == Value)
        return;
    Choose(IndexOfItem(Value), Value);
    if (OnChange)
        OnChange(this);
}

void TComboBox::VisibleChanged()
{
    // A hidden control cannot keep its list open; showing it again does not reopen the list.
    // EnabledChanged follows the same rule.
    if (!Visible())
        SetDroppedDown(false);
    TWinControl::VisibleChanged();
}

void TComboBox::EnabledChanged()
{
    if (!Enabled())
        SetDroppedDown(false);
    TWinControl::EnabledChanged();
}

bool TComboBox::ReadProperty(std::string_view Name, std::string& Value) const
{
    if (Name == "ItemIndex")
        Value = IntText(ItemIndex_);
    else if (Name == "Text")
        Value = Text_;
    else
        return TWinControl::ReadProperty(Name, Value);
    return true;
}

bool TComboBox::WriteProperty(std::string_view Name, const std::string& Value)
{
    if (Name == "Text") {
        // Reports success whatever the text is, since SetText turns text without a match into
        // index -1 instead of refusing it.
        SetText(Value);
        return true;
    }
    if (Name != "ItemIndex")
        return TWinControl::WriteProperty(Name, Value);
    int Number = 0;
    if (!ReadIndex(Value, ItemCount(), Number))
        return false;
    SetItemIndex(Number);
    return true;
}

} // namespace Korvane
