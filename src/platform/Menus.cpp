/*
 * Builds menus as a tree of items and turns key presses into clicks. A shortcut is one integer, a
 * key code in the low byte plus modifier flags, and the helpers at the top convert it to and from
 * text. Items link to each other by plain pointers, Children downwards and Parent_ upwards, and
 * the code that changes one side also changes the other. A key press enters through
 * TMenu::IsShortCut, which searches below the root item and clicks the match. The property setters
 * ignore an unchanged value and store a new one before they call Changed.
 */
#include "korvane/Menus.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "platform/TextCase.h"

namespace Korvane {

namespace {

struct TKeyName {
    uint16_t Key;
    const char* Name;
};

// KeyOf works by searching the results of KeyName, so an entry here is both written and understood
// in shortcut texts.
const TKeyName NamedKeys[] = {
    {vkEscape, "Esc"}, {vkReturn, "Enter"}, {0x20, "Space"}, {0x09, "Tab"}, {0x2D, "Ins"}, {0x2E, "Del"}};

// An empty result means the key has no name; KeyOf and ShortCutToText both rely on that.
std::string KeyName(uint16_t Key)
{
    if (Key >= vkF1 && Key < vkF1 + 12)
        return "F" + std::to_string(Key - vkF1 + 1);
    // These key codes equal their ASCII characters, so 0x41 gives "A".
    if ((Key >= 'A' && Key <= 'Z') || (Key >= '0' && Key <= '9'))
        return std::string(1, static_cast<char>(Key));
    for (const TKeyName& Named : NamedKeys)
        if (Named.Key == Key)
            return Named.Name;
    return {};
}

// Inverts KeyName by trying each one-byte code in turn. 0 means that no key has this name.
uint16_t KeyOf(std::string_view Name)
{
    for (uint16_t Key = 0; Key < 0x100; ++Key) {
        const std::string Known = KeyName(Key);
        if (!Known.empty() && AnsiSameText(Known, Name))
            return Key;
    }
    return 0;
}

} // namespace

TShortCut ShortCut(uint16_t Key, TShiftState Shift)
{
    // The mask keeps stray high bits of Key from posing as modifier flags: 0x141 becomes 0x41.
    TShortCut Value = static_cast<TShortCut>(Key & 0xFF);
    if ((Shift & ssShift) != 0)
        Value |= scShift;
    if ((Shift & ssCtrl) != 0)
        Value |= scCtrl;
    if ((Shift & ssAlt) != 0)
        Value |= scAlt;
    return Value;
}

// Accepts the modifiers in any order. "Ctrl+Shift+A" loses "Ctrl+" in the first pass and "Shift+"
// in the second; the third finds nothing and leaves "A" for KeyOf. An unknown key gives 0,
// whatever modifiers came before it.
TShortCut TextToShortCut(std::string_view Text)
{
    const std::pair<std::string_view, TShortCut> Modifiers[] = {{"Shift+", scShift}, {"Ctrl+", scCtrl}, {"Alt+", scAlt}};
    TShortCut Value = 0;
    for (bool Found = true; Found;) {
        Found = false;
        // The size must exceed the prefix so that something is left to name the key; a bare
        // "Ctrl+" stays whole and ends as an unknown key.
        for (const auto& [Prefix, Flag] : Modifiers)
            if (Text.size() > Prefix.size() && AnsiSameText(Text.substr(0, Prefix.size()), Prefix)) {
                Value |= Flag;
                Text.remove_prefix(Prefix.size());
                Found = true;
            }
    }
    const uint16_t Key = KeyOf(Text);
    return Key == 0 ? 0 : static_cast<TShortCut>(Value | Key);
}

// Writes the modifiers in a fixed order, so "Alt+Ctrl+A" read by TextToShortCut comes back as
// "Ctrl+Alt+A".
std::string ShortCutToText(TShortCut Value)
{
    const std::string Key = KeyName(Value & 0xFF);
    if (Key.empty())
        return {};
    std::string Text;
    if ((Value & scShift) != 0)
        Text += "Shift+";
    if ((Value & scCtrl) != 0)
        Text += "Ctrl+";
    if ((Value & scAlt) != 0)
        Text += "Alt+";
    return Text + Key;
}

// "&Save && Exit" becomes "Save & Exit"; a lone "&" at the very end is dropped.
std::string StripHotkey(std::string_view Caption)
{
    std::string Text;
    for (std::size_t I = 0; I < Caption.size(); ++I) {
        if (Caption[I] != '&') {
            Text += Caption[I];
            continue;
        }
        // "&&" is one plain "&"; a single one only marks the next letter.
        if (I + 1 < Caption.size() && Caption[I + 1] == '&') {
            Text += '&';
            ++I;
        }
    }
    return Text;
}

// --- TMenuItem -----------------------------------------------------------------------------

TMenuItem::TMenuItem(TComponent* Owner) : TComponent(Owner)
{
    Announce();
}

TMenuItem::~TMenuItem()
{
    AnnounceGone();
    // The children are not deleted here. Clearing their link keeps their own destructors from
    // reaching into this item's freed list.
    for (TMenuItem* Child : Children)
        Child->Parent_ = nullptr;
    if (Parent_ != nullptr) {
        Parent_->Children.erase(std::remove(Parent_->Children.begin(), Parent_->Children.end(), this),
                                Parent_->Children.end());
        Parent_->Changed(TControlChange::Items);
    }
}

const char* TMenuItem::ClassName() const
{
    return "TMenuItem";
}

void TMenuItem::SetCaption(const std::string& Value)
{
    CheckUiThread();
    if (Caption_ == Value)
        return;
    Caption_ = Value;
    Changed(TControlChange::Caption);
}

void TMenuItem::SetShortCut(TShortCut Value)
{
    CheckUiThread();
    if (ShortCut_ == Value)
        return;
    ShortCut_ = Value;
    Changed(TControlChange::Shortcut);
}

void TMenuItem::SetEnabled(bool Value)
{
    CheckUiThread();
    if (Enabled_ == Value)
        return;
    Enabled_ = Value;
    Changed(TControlChange::Enabled);
}

void TMenuItem::SetVisible(bool Value)
{
    CheckUiThread();
    if (Visible_ == Value)
        return;
    Visible_ = Value;
    Changed(TControlChange::Visible);
}

void TMenuItem::SetChecked(bool Value)
{
    CheckUiThread();
    if (Checked_ == Value)
        return;
    Checked_ = Value;
    Changed(TControlChange::Checked);
}

TMenuItem* TMenuItem::Items(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw std::out_of_range("TMenuItem: index " + std::to_string(Index) + " is out of range (count " +
                                std::to_string(Count()) + ")");
    return Children[static_cast<std::size_t>(Index)];
}

// An item already in this list is counted out, because Insert removes it first: with three
// children, moving one to the end means position 2.
void TMenuItem::Add(TMenuItem* Item)
{
    Insert(Count() - (Item != nullptr && Item->Parent_ == this ? 1 : 0), Item);
}

void TMenuItem::Insert(int Index, TMenuItem* Item)
{
    CheckUiThread();
    if (Item == nullptr)
        throw std::invalid_argument("TMenuItem: no item to insert");
    // Walking up to the root catches both the item itself and its ancestors; a cycle would make
    // the walk in Reachable endless.
    for (const TMenuItem* Up = this; Up != nullptr; Up = Up->Parent_)
        if (Up == Item)
            throw std::invalid_argument("TMenuItem: an item cannot be placed inside itself");
    // Counted without the item itself when it moves within this list.
    if (Index < 0 || Index > Count() - (Item->Parent_ == this ? 1 : 0))
        throw std::out_of_range("TMenuItem: insert position " + std::to_string(Index) + " is out of range");
    // Remove notifies the old parent, so a move within one list reports two Items changes.
    if (Item->Parent_ != nullptr)
        Item->Parent_->Remove(Item);
    // Index applies to the list after the removal: moving A to 2 in A, B, C gives B, C, A.
    Children.insert(Children.begin() + Index, Item);
    Item->Parent_ = this;
    Changed(TControlChange::Items);
}

void TMenuItem::Remove(TMenuItem* Item)
{
    CheckUiThread();
    const auto Found = std::find(Children.begin(), Children.end(), Item);
    if (Found == Children.end())
        return;
    Children.erase(Found);
    Item->Parent_ = nullptr;
    Changed(TControlChange::Items);
}

// Looks at direct children only and returns the first match.
TMenuItem* TMenuItem::Find(std::string_view Caption) const
{
    const std::string Wanted = StripHotkey(Caption);
    for (TMenuItem* Child : Children)
        if (AnsiSameText(StripHotkey(Child->Caption_), Wanted))
            return Child;
    return nullptr;
}

bool TMenuItem::Reachable() const
{
    for (const TMenuItem* Up = this; Up != nullptr; Up = Up->Parent_)
        if (!Up->Enabled_ || !Up->Visible_)
            return false;
    return true;
}

void TMenuItem::Click()
{
    CheckUiThread();
    if (Reachable() && OnClick)
        OnClick(this);
}

// Searches depth first, an item before its own children. A disabled or hidden item is skipped with
// everything below it.
TMenuItem* TMenuItem::FindShortCut(TShortCut Key)
{
    // Without this test, 0 would match the first item that has no shortcut.
    if (Key == 0)
        return nullptr;
    for (TMenuItem* Child : Children) {
        if (!Child->Enabled_ || !Child->Visible_)
            continue;
        if (Child->ShortCut_ == Key)
            return Child;
        if (TMenuItem* Found = Child->FindShortCut(Key))
            return Found;
    }
    return nullptr;
}

// --- TMenu ---------------------------------------------------------------------------------

TMenu::TMenu(TComponent* Owner) : TComponent(Owner), Items_(new TMenuItem(this))
{
    Items_->SetName("Items");
}

TMenu::~TMenu()
{
    AnnounceGone();
}

const char* TMenu::ClassName() const
{
    return "TMenu";
}

// True means a matching item was found, even if Click then ran no handler, for instance because
// the root item is disabled.
bool TMenu::IsShortCut(TShortCut Key)
{
    CheckUiThread();
    TMenuItem* Found = Items_->FindShortCut(Key);
    if (Found == nullptr)
        return false;
    Found->Click();
    return true;
}

TMainMenu::TMainMenu(TComponent* Owner) : TMenu(Owner)
{
    Announce();
}

TMainMenu::~TMainMenu() = default;

const char* TMainMenu::ClassName() const
{
    return "TMainMenu";
}

} // namespace Korvane
