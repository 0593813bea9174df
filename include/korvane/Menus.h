// Menus of the model: items with a caption ("&" marks the accelerator, "&&" is a plain
// "&"), a shortcut, a click handler and child items; a main menu holds its top-level items
// as the children of its root item.
//
// Child lists are like control parents: an item sits in one parent item until it moves or
// either goes; an item that goes leaves its children without a parent (their owner frees
// them). Click is the operator's pick: it runs OnClick only when the item and every parent
// item are enabled and visible. A menu's IsShortCut is the operator's key press.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/Controls.h"

namespace Korvane {

// A key and its modifiers, as the platform packs them.
using TShortCut = uint16_t;
constexpr TShortCut scShift = 0x2000;
constexpr TShortCut scCtrl = 0x4000;
constexpr TShortCut scAlt = 0x8000;

KORVANE_RTL_API TShortCut ShortCut(uint16_t Key, TShiftState Shift);
// "Ctrl+F2", "Shift+Ctrl+A", "Esc": modifiers and key names in any letter case; 0 for a
// text it cannot read. Keys: F1..F12, A..Z, 0..9, Esc, Enter, Space, Tab, Ins, Del.
KORVANE_RTL_API TShortCut TextToShortCut(std::string_view Text);
// The same form back ("Shift+Ctrl+Alt+" order); "" for 0 or an unnamed key.
KORVANE_RTL_API std::string ShortCutToText(TShortCut Value);
// The caption without accelerator marks: "&Да" -> "Да", "A && B" -> "A & B".
KORVANE_RTL_API std::string StripHotkey(std::string_view Caption);

class KORVANE_RTL_API TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* Owner);
    ~TMenuItem() override;
    const char* ClassName() const override;

    const std::string& Caption() const { return Caption_; }
    void SetCaption(const std::string& Value);
    TShortCut ShortCut() const { return ShortCut_; }
    void SetShortCut(TShortCut Value);
    bool Enabled() const { return Enabled_; }
    void SetEnabled(bool Value);
    bool Visible() const { return Visible_; }
    void SetVisible(bool Value);
    bool Checked() const { return Checked_; }
    void SetChecked(bool Value);

    TMenuItem* ParentItem() const { return Parent_; }
    int Count() const { return static_cast<int>(Children.size()); }
    TMenuItem* Items(int Index) const;  // throws std::out_of_range
    // Appends or inserts Item, taking it from the parent it had; an item cannot go into
    // itself or one of its own children (std::invalid_argument).
    void Add(TMenuItem* Item);
    void Insert(int Index, TMenuItem* Item);
    void Remove(TMenuItem* Item);
    // The child whose caption, accelerator marks and letter case ignored, equals Caption
    // (also read without its marks), or null.
    TMenuItem* Find(std::string_view Caption) const;

    // The operator picks the item.
    void Click();
    TNotifyEvent OnClick;

    // The item that the operator reaches with Key below this one, or null.
    TMenuItem* FindShortCut(TShortCut Key);

private:
    bool Reachable() const;

    TMenuItem* Parent_ = nullptr;
    std::vector<TMenuItem*> Children;
    std::string Caption_;
    TShortCut ShortCut_ = 0;
    bool Enabled_ = true;
    bool Visible_ = true;
    bool Checked_ = false;
};

class KORVANE_RTL_API TMenu : public TComponent {
public:
    explicit TMenu(TComponent* Owner);
    ~TMenu() override;
    const char* ClassName() const override;

    // The root item; its children are the menu's top-level items.
    TMenuItem* Items() const { return Items_; }
    // The operator presses Key: the first reachable item with that shortcut is clicked.
    // True when there was one.
    bool IsShortCut(TShortCut Key);

private:
    TMenuItem* Items_;
};

class KORVANE_RTL_API TMainMenu : public TMenu {
public:
    explicit TMainMenu(TComponent* Owner);
    ~TMainMenu() override;
    const char* ClassName() const override;
};

} // namespace Korvane
