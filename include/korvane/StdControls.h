// The standard controls of the model: group box, label, button, check box, radio group,
// one-line edit and memo (StdControls.cpp), list box and drop-down list (ListControls.cpp).
// The rules of Controls.h hold: UI thread only, a notice after every real change, operator
// actions only on an Operable control.
//
// Handlers from code and from the operator, as the platform fires them:
//   check box   Checked changed (by code or click)  -> OnClick
//   radio group ItemIndex changed (by code or pick) -> OnClick
//   edit, memo  text changed (by code or typing)    -> OnChange
//   list box    an item picked by the operator      -> OnClick; ItemIndex from code is silent
//   drop-down   an item picked by the operator      -> OnClick, then OnChange; from code silent
//   button      clicked: its ModalResult goes to its form first, then OnClick
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korvane/Controls.h"

namespace Korvane {

class KORVANE_RTL_API TGroupBox : public TWinControl {
public:
    explicit TGroupBox(TComponent* Owner);
    ~TGroupBox() override;
    const char* ClassName() const override;
};

enum TTextLayout { tlTop, tlCenter, tlBottom };

// A label; AutoSize is on by default. With WordWrap on, automatic sizing keeps the width
// and wraps the caption at blanks to it (a word wider than the label keeps a line of its
// own); the height is the metric's line height times the lines.
class KORVANE_RTL_API TLabel : public TControl {
public:
    explicit TLabel(TComponent* Owner);
    ~TLabel() override;
    const char* ClassName() const override;

    TAlignment Alignment() const { return Alignment_; }
    void SetAlignment(TAlignment Value);
    bool WordWrap() const { return WordWrap_; }
    void SetWordWrap(bool Value);
    TTextLayout Layout() const { return Layout_; }
    void SetLayout(TTextLayout Value);

    // The caption as the label shows it, one entry per line.
    std::vector<std::string> WrappedLines() const;

protected:
    void MeasureAutoSize(int& W, int& H) const override;

private:
    TAlignment Alignment_ = taLeftJustify;
    bool WordWrap_ = false;
    TTextLayout Layout_ = tlTop;
};

class KORVANE_RTL_API TButton : public TWinControl {
public:
    explicit TButton(TComponent* Owner);
    ~TButton() override;
    const char* ClassName() const override;

    // Enter presses the form's default button, Esc its cancel button.
    bool Default() const { return Default_; }
    void SetDefault(bool Value);
    bool Cancel() const { return Cancel_; }
    void SetCancel(bool Value);
    TModalResult ModalResult() const { return ModalResult_; }
    void SetModalResult(TModalResult Value);
    bool WordWrap() const { return WordWrap_; }
    void SetWordWrap(bool Value);

protected:
    void DoClick() override;

private:
    bool Default_ = false;
    bool Cancel_ = false;
    bool WordWrap_ = false;
    TModalResult ModalResult_ = mrNone;
};

class KORVANE_RTL_API TCheckBox : public TWinControl {
public:
    explicit TCheckBox(TComponent* Owner);
    ~TCheckBox() override;
    const char* ClassName() const override;

    bool Checked() const { return Checked_; }
    // OnClick runs after a real change.
    void SetChecked(bool Value);
    // Which side of the box the caption is on: taRightJustify (the default) puts it right.
    TAlignment Alignment() const { return Alignment_; }
    void SetAlignment(TAlignment Value);

    bool ReadProperty(std::string_view Name, std::string& Value) const override;
    bool WriteProperty(std::string_view Name, const std::string& Value) override;

protected:
    void DoClick() override;

private:
    bool Checked_ = false;
    TAlignment Alignment_ = taRightJustify;
};

// A group of radio buttons, one per item; ItemIndex -1 is none chosen. Items can be
// disabled one by one; the operator cannot pick a disabled item.
class KORVANE_RTL_API TRadioGroup : public TWinControl {
public:
    explicit TRadioGroup(TComponent* Owner);
    ~TRadioGroup() override;
    const char* ClassName() const override;

    int ItemCount() const { return static_cast<int>(Items_.size()); }
    const std::string& Item(int Index) const;  // throws std::out_of_range
    const std::vector<std::string>& Items() const { return Items_; }
    // New items are enabled; an ItemIndex past the new end becomes -1.
    void SetItems(const std::vector<std::string>& Value);
    void AddItem(const std::string& Text);

    int ItemIndex() const { return ItemIndex_; }
    // -1 .. ItemCount() - 1, else std::out_of_range; OnClick runs after a real change.
    void SetItemIndex(int Value);
    bool ItemEnabled(int Index) const;  // throws std::out_of_range
    void SetItemEnabled(int Index, bool Value);
    int Columns() const { return Columns_; }
    void SetColumns(int Value);

    // The operator clicks item Index.
    void PickItem(int Index);

    bool ReadProperty(std::string_view Name, std::string& Value) const override;
    bool WriteProperty(std::string_view Name, const std::string& Value) override;

private:
    std::vector<std::string> Items_;
    std::vector<bool> Enabled_;
    int ItemIndex_ = -1;
    int Columns_ = 1;
};

// A one-line edit.
class KORVANE_RTL_API TEdit : public TWinControl {
public:
    explicit TEdit(TComponent* Owner);
    ~TEdit() override;
    const char* ClassName() const override;

    const std::string& Text() const { return Text_; }
    // OnChange runs after a real change.
    void SetText(const std::string& Value);
    bool ReadOnly() const { return ReadOnly_; }
    void SetReadOnly(bool Value);

    // The operator replaces the text by typing; a read-only edit keeps it.
    void TypeText(const std::string& Value);
    TNotifyEvent OnChange;

    bool ReadProperty(std::string_view Name, std::string& Value) const override;
    bool WriteProperty(std::string_view Name, const std::string& Value) override;

private:
    std::string Text_;
    bool ReadOnly_ = false;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// A multi-line edit; its text is a list of lines.
class KORVANE_RTL_API TMemo : public TWinControl {
public:
    explicit TMemo(TComponent* Owner);
    ~TMemo() override;
    const char* ClassName() const override;

    int LineCount() const { return static_cast<int>(Lines_.size()); }
    const std::string& Line(int Index) const;  // throws std::out_of_range
    const std::vector<std::string>& Lines() const { return Lines_; }
    // Letter case ignored, like the platform's string lists; -1 when absent.
    int IndexOfLine(std::string_view Text) const;
    // Each change of the lines runs OnChange.
    void AddLine(const std::string& Text);
    void DeleteLine(int Index);  // throws std::out_of_range
    void ClearLines();
    void SetLines(const std::vector<std::string>& Value);
    // The lines, each followed by CR LF.
    std::string Text() const;

    bool ReadOnly() const { return ReadOnly_; }
    void SetReadOnly(bool Value);
    TScrollStyle ScrollBars() const { return ScrollBars_; }
    void SetScrollBars(TScrollStyle Value);
    bool WordWrap() const { return WordWrap_; }
    void SetWordWrap(bool Value);

    // The operator replaces the text (split at CR LF, CR or LF); a read-only memo keeps it.
    void TypeText(const std::string& Value);
    TNotifyEvent OnChange;

private:
    void LinesChanged();

    std::vector<std::string> Lines_;
    bool ReadOnly_ = false;
    bool WordWrap_ = true;
    TScrollStyle ScrollBars_ = ssNone;
};

// A list box; Sorted keeps the items in the platform's case-insensitive order, otherwise
// they stay in the order of insertion. Deleting an item keeps the chosen one chosen (or
// none when it was the one deleted).
class KORVANE_RTL_API TListBox : public TWinControl {
public:
    explicit TListBox(TComponent* Owner);
    ~TListBox() override;
    const char* ClassName() const override;

    int ItemCount() const { return static_cast<int>(Items_.size()); }
    const std::string& Item(int Index) const;  // throws std::out_of_range
    const std::vector<std::string>& Items() const { return Items_; }
    int IndexOfItem(std::string_view Text) const;  // letter case ignored; -1 when absent
    // Returns the index the item got.
    int AddItem(const std::string& Text);
    void DeleteItem(int Index);  // throws std::out_of_range
    void ClearItems();
    void SetItems(const std::vector<std::string>& Value);
    bool Sorted() const { return Sorted_; }
    void SetSorted(bool Value);

    int ItemIndex() const { return ItemIndex_; }
    void SetItemIndex(int Value);  // -1 .. ItemCount() - 1, else std::out_of_range

    // The operator clicks item Index (an index past the items clicks below them: nothing
    // is chosen and no handler runs), or double-clicks it: the click, then OnDblClick.
    void PickItem(int Index);
    void DblClickItem(int Index);

    bool ReadProperty(std::string_view Name, std::string& Value) const override;
    bool WriteProperty(std::string_view Name, const std::string& Value) override;

private:
    int PlaceOf(const std::string& Text) const;
    void SetIndexQuietly(int Value);

    std::vector<std::string> Items_;
    int ItemIndex_ = -1;
    bool Sorted_ = false;
};

// csDropDownList: the text is always the chosen item's (empty when none); csDropDown: the
// operator may also type a text of his own.
enum TComboBoxStyle { csDropDown, csDropDownList };

class KORVANE_RTL_API TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent* Owner);
    ~TComboBox() override;
    const char* ClassName() const override;

    TComboBoxStyle Style() const { return Style_; }
    void SetStyle(TComboBoxStyle Value);
    int DropDownCount() const { return DropDownCount_; }
    void SetDropDownCount(int Value);

    int ItemCount() const { return static_cast<int>(Items_.size()); }
    const std::string& Item(int Index) const;  // throws std::out_of_range
    const std::vector<std::string>& Items() const { return Items_; }
    int IndexOfItem(std::string_view Text) const;  // letter case ignored; -1 when absent
    void AddItem(const std::string& Text);
    // Both empty the choice and the text as well.
    void ClearItems();
    void SetItems(const std::vector<std::string>& Value);

    int ItemIndex() const { return ItemIndex_; }
    // The text follows the choice. -1 .. ItemCount() - 1, else std::out_of_range.
    void SetItemIndex(int Value);
    const std::string& Text() const { return Text_; }
    // Chooses the item of that text (letter case ignored); in csDropDownList a text that
    // is no item chooses none and empties the text.
    void SetText(const std::string& Value);

    // Opening and closing the list; it closes when the control is hidden or disabled.
    bool DroppedDown() const { return DroppedDown_; }
    void SetDroppedDown(bool Value);

    // The operator picks item Index from the list (an index past the items does nothing);
    // the list closes, then OnClick and OnChange run.
    void PickItem(int Index);
    // The operator types a text (csDropDown only); OnChange runs after a real change.
    void TypeText(const std::string& Value);
    TNotifyEvent OnChange;

    bool ReadProperty(std::string_view Name, std::string& Value) const override;
    bool WriteProperty(std::string_view Name, const std::string& Value) override;

protected:
    void VisibleChanged() override;
    void EnabledChanged() override;

private:
    // Stores both and reports what changed; no handler.
    void Choose(int Index, const std::string& Text);

    std::vector<std::string> Items_;
    int ItemIndex_ = -1;
    std::string Text_;
    TComboBoxStyle Style_ = csDropDown;
    int DropDownCount_ = 8;
    bool DroppedDown_ = false;
};

} // namespace Korvane
