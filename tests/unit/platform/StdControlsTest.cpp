/*
 * Pins down how the standard controls behave when the operator acts on them and when code changes
 * them. Calls such as Click, PickItem and TypeText play the operator and respect the enabled and
 * visible state, while setters play the program and work regardless. Handlers write to a log and a
 * recorder collects change notifications, so tests compare both the results and the exact order of
 * events. Focus changes, nested handlers and text measuring are covered as well.
 */
#include "korvane/StdControls.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvane/Application.h"
#include "korvane/RxSwitch.h"
#include "support/ControlChanges.h"

namespace Korvane {
namespace {

using Test::TControlChanges;
using TStrings = std::vector<std::string>;

// The test thread is the UI thread; every control sits on a shown host panel.
class ControlsStd : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application().BindMainThread();
        Host = std::make_unique<TPanel>(nullptr);
        Host->SetName("Host");
    }
    // The host goes first and takes the controls it owns with it. Messages are processed
    // afterwards, so whatever was still queued is handled here and does not reach the next test.
    void TearDown() override
    {
        Host.reset();
        Application().ProcessMessages();
    }

    // The host owns the control even when another parent is given, so Parent decides only where it
    // sits. The name is set before the parent, so later notifications already carry it.
    template <typename T>
    T* Make(const char* Name, TWinControl* Parent = nullptr)
    {
        auto* Control = new T(Host.get());
        Control->SetName(Name);
        Control->SetParent(Parent != nullptr ? Parent : Host.get());
        return Control;
    }

    std::unique_ptr<TPanel> Host;
    TStrings Log;
};

TEST_F(ControlsStd, EachKindAnnouncesItselfByItsOwnClassName)
{
    struct TKind {
        const char* Name;
        std::function<TControl*(TComponent*)> Make;
    };
    const std::vector<TKind> Kinds = {
        {"TGroupBox", [](TComponent* O) { return new TGroupBox(O); }},
        {"TLabel", [](TComponent* O) { return new TLabel(O); }},
        {"TButton", [](TComponent* O) { return new TButton(O); }},
        {"TCheckBox", [](TComponent* O) { return new TCheckBox(O); }},
        {"TRadioGroup", [](TComponent* O) { return new TRadioGroup(O); }},
        {"TEdit", [](TComponent* O) { return new TEdit(O); }},
        {"TMemo", [](TComponent* O) { return new TMemo(O); }},
        {"TListBox", [](TComponent* O) { return new TListBox(O); }},
        {"TComboBox", [](TComponent* O) { return new TComboBox(O); }},
        {"TRxSwitch", [](TComponent* O) { return new TRxSwitch(O); }},
    };
    for (const TKind& Kind : Kinds) {
        SCOPED_TRACE(Kind.Name);
        TControlChanges Changes;
        TControl* Control = Kind.Make(Host.get());
        // A control without a name is announced by its class name, so the prefix here comes from
        // ClassName.
        EXPECT_EQ(Changes.Take(), TStrings{std::string(Kind.Name) + ".Created"});
        EXPECT_STREQ(Control->ClassName(), Kind.Name);
        delete Control;
        // Destruction is announced from the base class, when the derived part is already gone, so
        // the kind's own name can no longer be reported.
        EXPECT_EQ(Changes.Take(), TStrings{"TControl.Destroyed"});
    }
}

TEST_F(ControlsStd, CheckBoxRunsOnClickOncePerRealChangeByCodeOrByHand)
{
    auto* Box = Make<TCheckBox>("Inner");
    // The handler reads the state back instead of trusting the caller, which shows that the new
    // value is stored before OnClick runs.
    Box->OnClick = [&](TObject*) { Log.push_back(Box->Checked() ? "ticked" : "cleared"); };
    TControlChanges Changes;

    Box->Click();
    EXPECT_EQ(Log, TStrings{"ticked"});
    // A click by hand takes the focus before it changes the state. The change made by code further
    // down reports only Checked.
    EXPECT_EQ(Changes.Take(), (TStrings{"Inner.Focus", "Inner.Checked"}));
    // The box is already ticked, so neither a handler call nor a notification may follow.
    Box->SetChecked(true);
    EXPECT_EQ(Log, TStrings{"ticked"});
    Box->SetChecked(false);
    EXPECT_EQ(Log, (TStrings{"ticked", "cleared"}));
    EXPECT_EQ(Changes.Take(), TStrings{"Inner.Checked"});

    Box->SetEnabled(false);
    Box->Click();
    EXPECT_FALSE(Box->Checked());
    EXPECT_EQ(Log.size(), 2u);
}

TEST_F(ControlsStd, RadioGroupLetsTheOperatorPickOnlyAnEnabledItemOfAnOperableGroup)
{
    auto* Group = Make<TRadioGroup>("RegMode");
    Group->SetItems({"Рабочий", "Ожидание", "Выдача СУГ", "Ручной"});
    Group->SetItemEnabled(3, false);
    Group->OnClick = [&](TObject*) { Log.push_back("click " + std::to_string(Group->ItemIndex())); };
    TControlChanges Changes;

    Group->PickItem(3);  // disabled item
    Group->PickItem(4);  // no such item
    EXPECT_EQ(Group->ItemIndex(), -1);
    Group->PickItem(2);
    Group->PickItem(2);  // no change, no click
    EXPECT_EQ(Log, TStrings{"click 2"});
    // Four picks leave just two notifications: the refused ones and the repeated one report
    // nothing, not even a focus change.
    EXPECT_EQ(Changes.Take(), (TStrings{"RegMode.Focus", "RegMode.ItemIndex"}));

    // From code it runs OnClick as well, and may choose a disabled item.
    Group->SetItemIndex(3);
    EXPECT_EQ(Log, (TStrings{"click 2", "click 3"}));
    // With four items the last valid index is 3. At the other end -1 means no choice, so -2 is the
    // first value below the range.
    EXPECT_THROW(Group->SetItemIndex(4), std::out_of_range);
    EXPECT_THROW(Group->SetItemIndex(-2), std::out_of_range);
    EXPECT_FALSE(Group->ItemEnabled(3));
    EXPECT_THROW(Group->ItemEnabled(4), std::out_of_range);

    // Fewer items drop a choice past their end; the new items are enabled.
    Group->SetItems({"Рабочий", "Ожидание"});
    EXPECT_EQ(Group->ItemIndex(), -1);
    EXPECT_TRUE(Group->ItemEnabled(1));
    // The first entry comes from SetItemIndex(3) above. The other two come from SetItems: the list
    // is replaced, then index 3 no longer fits two items and falls to -1.
    EXPECT_EQ(Changes.Take(), (TStrings{"RegMode.ItemIndex", "RegMode.Items", "RegMode.ItemIndex"}));

    Group->SetEnabled(false);
    Group->PickItem(0);
    EXPECT_EQ(Group->ItemIndex(), -1);
}

TEST_F(ControlsStd, ListBoxKeepsSortedOrInsertionOrderAndItsChosenItem)
{
    struct TCase {
        const char* What;
        bool Sorted;
        TStrings Added;
        TStrings Items;
    };
    const std::vector<TCase> Cases = {
        {"insertion order", false, {"Р3", "р1", "Р2", "A"}, {"Р3", "р1", "Р2", "A"}},
        {"sorted, letter case ignored, Latin before Cyrillic", true, {"Р3", "р1", "Р2", "A"}, {"A", "р1", "Р2", "Р3"}},
        {"sorted keeps equal ones in arrival order", true, {"b", "B", "a"}, {"a", "b", "B"}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        // A list box with neither owner nor parent is enough here, as adding and sorting do not
        // need a host.
        TListBox List(nullptr);
        List.SetSorted(Case.Sorted);
        for (const std::string& Item : Case.Added)
            List.AddItem(Item);
        EXPECT_EQ(List.Items(), Case.Items);
    }

    auto* List = Make<TListBox>("AllSiloList");
    List->SetSorted(true);
    // SetItems sorts as well, not only AddItem, so the indexes below refer to E1, E3, E5.
    List->SetItems({"E3", "E1", "E5"});
    EXPECT_EQ(List->Items(), (TStrings{"E1", "E3", "E5"}));
    List->OnClick = [&](TObject*) { Log.push_back("click " + std::to_string(List->ItemIndex())); };
    List->OnDblClick = [&](TObject*) { Log.push_back("double " + std::to_string(List->ItemIndex())); };

    // The chosen item stays chosen while others come and go before it.
    List->PickItem(1);
    // E3 is chosen at index 1. E0 sorts in front of it, so the choice must move to 2 to stay on
    // E3, and deleting E0 brings it back to 1.
    EXPECT_EQ(List->AddItem("E0"), 0);
    EXPECT_EQ(List->ItemIndex(), 2);
    List->DeleteItem(0);
    EXPECT_EQ(List->ItemIndex(), 1);
    EXPECT_EQ(List->Item(1), "E3");
    List->DeleteItem(1);
    // Deleting the chosen item itself clears the choice instead of passing it to a neighbour. E1
    // and E5 remain, which puts "e5" at index 1.
    EXPECT_EQ(List->ItemIndex(), -1);
    EXPECT_EQ(List->IndexOfItem("e5"), 1);

    // A double-click is a click on the item, then the double-click.
    Log.clear();
    List->DblClickItem(0);
    List->DblClickItem(5);  // below the items: nothing chosen anew
    // The second double-click hits no item, so it has no click of its own. OnDblClick still runs
    // and sees the earlier choice, index 0.
    EXPECT_EQ(Log, (TStrings{"click 0", "double 0", "double 0"}));

    // From code the choice changes without OnClick.
    List->SetItemIndex(1);
    List->SetItemIndex(-1);
    EXPECT_THROW(List->SetItemIndex(2), std::out_of_range);
    // Still the three entries from the double-clicks, so neither setter call ran OnClick.
    EXPECT_EQ(Log.size(), 3u);

    List->SetVisible(false);
    List->PickItem(0);
    EXPECT_EQ(List->ItemIndex(), -1);
}

TEST_F(ControlsStd, DropDownListOpensTakesTheFocusAndHidesOnExit)
{
    // Like a tank choice that hides itself when an item is picked or the focus leaves it.
    auto* Box = Make<TGroupBox>("SiloBox");
    auto* Lines = Make<TMemo>("SiloListEdit", Box);
    auto* Select = Make<TComboBox>("SiloSelect", Box);
    auto* Other = Make<TButton>("Other");
    Select->SetStyle(csDropDownList);
    Select->SetItems({"E1", "E2"});
    // Hiding the control inside its own OnChange makes it lose the focus, so OnExit runs while
    // this handler is still active.
    Select->OnChange = [&](TObject*) {
        Log.push_back("change " + Select->Text() + (Select->DroppedDown() ? " open" : " closed"));
        Lines->AddLine(Select->Text());
        Select->SetVisible(false);
    };
    Select->OnExit = [&](TObject*) {
        Log.push_back("exit");
        Select->SetVisible(false);
    };
    Select->OnClick = [&](TObject*) { Log.push_back("click"); };

    Select->SetVisible(true);
    Select->SetDroppedDown(true);
    Select->SetFocus();
    // Recording starts only now, which keeps the set-up steps out of the expected list.
    TControlChanges Changes;
    Select->PickItem(1);
    // The list closes before any handler runs, hence "closed". OnClick comes before OnChange, and
    // "exit" is last because it follows from the hiding at the end of OnChange.
    EXPECT_EQ(Log, (TStrings{"click", "change E2 closed", "exit"}));
    EXPECT_EQ(Lines->Lines(), TStrings{"E2"});
    EXPECT_EQ(Select->ItemIndex(), 1);
    EXPECT_EQ(TWinControl::FocusedControl(), nullptr);
    // Visible appears once although both handlers hide the control: the second call finds it
    // hidden already and changes nothing. The focus is reported last and goes to no other control.
    EXPECT_EQ(Changes.Take(), (TStrings{"SiloSelect.DroppedDown", "SiloSelect.ItemIndex", "SiloSelect.Text",
                                        "SiloListEdit.Items", "SiloSelect.Visible", "SiloSelect.Focus"}));

    // The operator clicks elsewhere: the list loses the focus and hides.
    Log.clear();
    Select->SetVisible(true);
    Select->SetDroppedDown(true);
    Select->SetFocus();
    // Clicking the button moves the focus to it, which runs the combo box's OnExit. No item was
    // picked, so neither OnClick nor OnChange may appear in the log.
    Other->Click();
    EXPECT_EQ(Log, TStrings{"exit"});
    EXPECT_FALSE(Select->Visible());
    EXPECT_FALSE(Select->DroppedDown());
    EXPECT_TRUE(Other->Focused());

    // Code changes the choice silently; emptying the items empties the choice and text.
    Log.clear();
    Select->SetItemIndex(0);
    EXPECT_EQ(Select->Text(), "E1");
    // In the drop-down list style the text can only be one of the items. "e2" finds E2 without
    // regard to letter case, while "E9" matches nothing and clears both the choice and the text.
    Select->SetText("e2");
    EXPECT_EQ(Select->ItemIndex(), 1);
    Select->SetText("E9");
    EXPECT_EQ(Select->ItemIndex(), -1);
    EXPECT_EQ(Select->Text(), "");
    // Choosing an item first gives ClearItems a choice and a text to drop.
    Select->SetItemIndex(0);
    Select->ClearItems();
    EXPECT_EQ(Select->ItemIndex(), -1);
    EXPECT_EQ(Select->Text(), "");
    EXPECT_EQ(Log, TStrings{});
    Select->PickItem(0);  // hidden and empty
    EXPECT_EQ(Log, TStrings{});
}

TEST_F(ControlsStd, TypingReachesOnlyAWritableOperableEdit)
{
    struct TCase {
        const char* What;
        // Runs on the edit and on the memo after both are built, so a row can also reach the
        // shared parent through the control.
        std::function<void(TControl&)> Arrange;
        bool ReadOnly;
        bool Takes;
    };
    const std::vector<TCase> Cases = {
        {"writable", [](TControl&) {}, false, true},
        {"read-only", [](TControl&) {}, true, false},
        {"disabled", [](TControl& C) { C.SetEnabled(false); }, false, false},
        {"parent hidden", [](TControl& C) { C.Parent()->SetVisible(false); }, false, false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        auto* Box = Make<TGroupBox>("Vesy");
        auto* Edit = Make<TEdit>("BeforeMassa", Box);
        auto* Memo = Make<TMemo>("SiloListEdit", Box);
        Edit->SetReadOnly(Case.ReadOnly);
        Memo->SetReadOnly(Case.ReadOnly);
        Log.clear();
        Edit->OnChange = [&](TObject*) { Log.push_back("edit " + Edit->Text()); };
        Memo->OnChange = [&](TObject*) { Log.push_back("memo " + std::to_string(Memo->LineCount())); };
        Case.Arrange(*Edit);
        Case.Arrange(*Memo);
        // Typed text arrives as a whole and runs OnChange once, not once per character. The memo
        // accepts both CR LF and a lone LF as line ends, which makes three lines.
        Edit->TypeText("123");
        Memo->TypeText("E1\r\nE2\nE3");
        EXPECT_EQ(Log, Case.Takes ? (TStrings{"edit 123", "memo 3"}) : TStrings{});
        // Code changes the text whatever the operator may do, with OnChange.
        Edit->SetText("321");
        Memo->ClearLines();
        Memo->ClearLines();
        // A row that takes typing logs two typed changes, SetText and the first ClearLines, four
        // in all. Otherwise the memo was empty from the start, so only SetText counts. Clearing an
        // empty memo is no change.
        EXPECT_EQ(Log.size(), Case.Takes ? 4u : 1u);
        // Each row builds controls with the same names, so the old ones are removed first,
        // children before their parent.
        delete Edit;
        delete Memo;
        delete Box;
    }

    auto* Memo = Make<TMemo>("SiloListEdit");
    Memo->SetLines({"E1", "Е2"});
    EXPECT_EQ(Memo->IndexOfLine("е2"), 1);  // Cyrillic, letter case ignored
    EXPECT_EQ(Memo->IndexOfLine("E3"), -1);
    // Every line is followed by CR LF, the last one included.
    EXPECT_EQ(Memo->Text(), "E1\r\nЕ2\r\n");
    Memo->SetReadOnly(true);
    Memo->OnDblClick = [&](TObject*) { Memo->ClearLines(); };
    // Read-only stops typing but not the double-click, and its handler may still clear the lines
    // from code.
    Memo->DblClick();
    EXPECT_EQ(Memo->LineCount(), 0);
}

TEST_F(ControlsStd, WrappingLabelsMeasureTheirHeightAtTheirWidth)
{
    struct TCase {
        int Width;
        std::string Caption;
        TStrings Lines;
    };
    // Tahoma at 11 pixels (8 points): 6 px a letter, 13 px a line.
    const std::vector<TCase> Cases = {
        {70, "Список невыбранных резервуаров", {"Список", "невыбранных", "резервуаров"}},
        // A word wider than the label keeps a line of its own.
        {65, "Список выбранных резервуаров", {"Список", "выбранных", "резервуаров"}},
        {142, "Выбор и отмена выбора резервуара производится двойным щелчком мыши по необходимому резервуару",
         {"Выбор и отмена выбора", "резервуара производится", "двойным щелчком мыши по", "необходимому резервуару"}},
        {300, "Две\nстроки", {"Две", "строки"}},
    };
    // Spaces count 6 px like letters. At 70 px 11 characters fit, exactly the length of
    // "невыбранных". At 65 px only 10 fit, so "резервуаров" with its 66 px is too wide yet stays
    // whole. At 142 px the limit is 23, which three of the four lines fill completely.
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Caption);
        TLabel Label(nullptr);
        Label.SetFontName("Tahoma");
        Label.SetWordWrap(true);
        Label.SetWidth(Case.Width);
        Label.SetCaption(Case.Caption);
        EXPECT_EQ(Label.WrappedLines(), Case.Lines);
        EXPECT_EQ(Label.Width(), Case.Width);
        EXPECT_EQ(Label.Height(), 13 * static_cast<int>(Case.Lines.size()));
    }
    TLabel Plain(nullptr);
    Plain.SetCaption("Масса пустого");
    // Without word wrap the label takes its width from the caption. The 13 are characters, space
    // included, not bytes: the Cyrillic letters take two bytes each in UTF-8.
    EXPECT_EQ(Plain.Width(), 13 * 6);
    EXPECT_EQ(Plain.Height(), 13);
}

TEST_F(ControlsStd, SwitchStoresItsStateBeforeItsHandlerRunsOncePerRealChange)
{
    auto* Group = Make<TGroupBox>("CompressorGroup");
    auto* Switch = Make<TRxSwitch>("AcceptSliv", Group);
    Switch->OnSwitchOn = [&](TObject* Sender) {
        Log.push_back(std::string("on, state ") + (Switch->StateOn() ? "on" : "off") + (Sender == Switch ? "" : " ?"));
    };
    Switch->OnSwitchOff = [&](TObject*) { Log.push_back(std::string("off, state ") + (Switch->StateOn() ? "on" : "off")); };
    Switch->OnClick = [&](TObject*) { Log.push_back(std::string("click, state ") + (Switch->StateOn() ? "on" : "off")); };
    TControlChanges Changes;

    Switch->SetStateOn(true);
    Switch->SetStateOn(true);
    Switch->Click();
    Switch->ToggleSwitch();
    // The repeated SetStateOn(true) adds nothing. Click runs the switch-off handler first and
    // OnClick after it, while ToggleSwitch changes the state without OnClick.
    EXPECT_EQ(Log, (TStrings{"on, state on", "off, state off", "click, state off", "on, state on"}));
    // Only the click reports a focus change, and it does so before the state changes.
    EXPECT_EQ(Changes.Take(), (TStrings{"AcceptSliv.Checked", "AcceptSliv.Focus", "AcceptSliv.Checked",
                                        "AcceptSliv.Checked"}));

    // A locked group keeps the operator's hands off; code still switches.
    Log.clear();
    Group->SetEnabled(false);
    // The switch itself is still enabled. Its disabled parent is what makes the click go nowhere.
    Switch->Click();
    EXPECT_TRUE(Switch->StateOn());
    EXPECT_EQ(Log, TStrings{});
    Switch->SetStateOn(false);
    EXPECT_EQ(Log, TStrings{"off, state off"});
}

TEST_F(ControlsStd, NestedSwitchHandlersRunToCompletionWhereTheyAreCalled)
{
    // Two switches that exclude each other, as the compressor choice does.
    auto* First = Make<TRxSwitch>("Compressor1");
    auto* Second = Make<TRxSwitch>("Compressor2");
    // The handlers outlive this call, so they copy the two pointers and the tag. Capturing the
    // parameters by reference would leave them dangling. Only the log is reached through the
    // fixture.
    const auto Wire = [&](TRxSwitch* Self, TRxSwitch* Peer, const std::string& Tag) {
        Self->OnSwitchOn = [=, this](TObject*) {
            Log.push_back(Tag + " on begins");
            // Turning the peer off runs its OnSwitchOff, which does not touch this switch, so the
            // two handlers cannot call each other without end.
            Peer->SetStateOn(false);
            Self->SetCaption("Использовать");
            Log.push_back(Tag + " on ends, peer " + (Peer->StateOn() ? "on" : "off"));
        };
        Self->OnSwitchOff = [=, this](TObject*) {
            Log.push_back(Tag + " off");
            Self->SetCaption("Не использовать");
        };
    };
    Wire(First, Second, "1");
    Wire(Second, First, "2");
    // The second switch is off already, so this sets the starting state without running its
    // handler. The log is cleared to leave only the exchange below.
    First->SetStateOn(true);
    Log.clear();
    TControlChanges Changes;

    Second->Click();
    EXPECT_EQ(Log, (TStrings{"2 on begins", "1 off", "2 on ends, peer off"}));
    EXPECT_FALSE(First->StateOn());
    EXPECT_TRUE(Second->StateOn());
    EXPECT_EQ(First->Caption(), "Не использовать");
    EXPECT_EQ(Second->Caption(), "Использовать");
    // The order shows the nesting: the second switch changes, its handler turns the first one off,
    // that one finishes with its caption, and only then does the outer handler set its own.
    EXPECT_EQ(Changes.Take(), (TStrings{"Compressor2.Focus", "Compressor2.Checked", "Compressor1.Checked",
                                        "Compressor1.Caption", "Compressor2.Caption"}));

    // A handler that switches its own switch back: the inner change completes first and
    // the outer handler sees the state it left.
    Log.clear();
    TRxSwitch Self(nullptr);
    Self.OnSwitchOn = [&](TObject*) {
        Self.SetStateOn(false);
        Log.push_back(std::string("on handler sees ") + (Self.StateOn() ? "on" : "off"));
    };
    Self.OnSwitchOff = [&](TObject*) { Log.push_back("off handler"); };
    Self.SetStateOn(true);
    // SetStateOn(true) stores "on" and calls the first handler. That one sets the state to off,
    // which logs "off handler" before the outer line is written. The outer call must not put "on"
    // back afterwards.
    EXPECT_EQ(Log, (TStrings{"off handler", "on handler sees off"}));
    EXPECT_FALSE(Self.StateOn());
}

} // namespace
} // namespace Korvane
