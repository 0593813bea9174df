/*
 * Describes the live controls, windows and menus as JSON for a page and turns the page's requests
 * back into input to them. A component gets its id when first described and loses it on its
 * removal notice, so one that was never described cannot be addressed. Perform, Pick, Switch,
 * Type, Key and PickMenu check a request and return an outcome, with an action when it is
 * accepted. They do not run that action. It holds the id and not a pointer, and looks the
 * component up again, because the component may be gone by then.
 */
#include "ControlTree.h"

#include <algorithm>
#include <cstdio>

#include "korvane/RxSwitch.h"
#include "korvane/StdControls.h"

namespace Korvane::Station::Hmi {

namespace {

using json = nlohmann::json;

// Depth counts from 0 at a root control; a node at depth 32 is still described, but with an empty
// child list.
constexpr int MaxDepth = 32;

// The model grows: what it does not offer yet reads as the platform's default.
template <typename TControlKind>
bool EnabledOf(const TControlKind& Control)
{
    // Decided at compile time, so a kind without Enabled() still compiles and reads as enabled.
    if constexpr (requires { Control.Enabled(); })
        return Control.Enabled();
    else
        return true;
}

template <typename TControlKind>
constexpr bool TakesClicks()
{
    // True when the kind has a Click() that can be called without arguments; nothing is called
    // here.
    return requires(TControlKind& Control) { Control.Click(); };
}

template <typename TControlKind>
bool Click(TControlKind& Control)
{
    // The branch not chosen is discarded at compile time, which lets this build for a kind without
    // Click().
    if constexpr (TakesClicks<TControlKind>()) {
        Control.Click();
        return true;
    } else {
        return false;
    }
}

// Null means that the kind has no border to report, and DescribeOne then leaves the key out;
// "none" is a static text set to have no border.
const char* BorderOf(const TControl& Control)
{
    const auto* Text = dynamic_cast<const TStaticText*>(&Control);
    if (Text == nullptr)
        return nullptr;
    switch (Text->BorderStyle()) {
    case sbsSingle:
        return "single";
    case sbsSunken:
        return "sunken";
    default:
        return "none";
    }
}

const char* AlignmentName(TAlignment Alignment)
{
    switch (Alignment) {
    case taRightJustify:
        return "right";
    case taCenter:
        return "center";
    default:
        return "left";
    }
}

bool Contains(const std::vector<const TControl*>& Roots, const TControl* Control)
{
    return std::find(Roots.begin(), Roots.end(), Control) != Roots.end();
}

} // namespace

std::string CssColour(TColor Colour)
{
    char Buffer[8];
    // A TColor holds red in its lowest byte and blue in its third, the reverse of CSS: 0x0000FF
    // becomes "#ff0000". The highest byte is ignored. Eight characters fit the '#', six digits and
    // the terminator.
    std::snprintf(Buffer, sizeof Buffer, "#%02x%02x%02x", static_cast<unsigned>(Colour & 0xFF),
                  static_cast<unsigned>(Colour >> 8 & 0xFF), static_cast<unsigned>(Colour >> 16 & 0xFF));
    return Buffer;
}

TControlRegistry::TControlRegistry() : TComponent(nullptr)
{
    // Only forms created after this subscription are listed, so the registry has to exist before
    // the windows it should show. Each entry pairs the base pointer with the form pointer, because
    // at destruction the object can no longer be cast to a form and only its address can be
    // matched.
    Token = ControlEvents().Subscribe([this](const TComponent& Component, TControlChange Change) {
        if (Change == TControlChange::Created) {
            // Told at the end of the model's kind's constructor: a form of the plug-in's own
            // class is a form by then.
            if (const auto* Form = dynamic_cast<const TCustomForm*>(&Component))
                Forms.emplace_back(&Component, const_cast<TCustomForm*>(Form));
        } else if (Change == TControlChange::Destroyed) {
            // Only the base is left: compared as an identity.
            std::erase_if(Forms, [&](const auto& Entry) { return Entry.first == &Component; });
        }
    });
}

// The base's destructor takes this observer off every component it watches.
TControlRegistry::~TControlRegistry()
{
    // The subscribed function captures this object, so it must be withdrawn before the object
    // goes.
    ControlEvents().Unsubscribe(Token);
}

void TControlRegistry::Notification(TComponent* Component, TOperation Operation)
{
    // The other operations need no work: ids are given on first description, not on insertion.
    if (Operation != opRemove)
        return;
    const auto It = Ids.find(Component);
    if (It == Ids.end())
        return;
    // Components is erased first because its key is read through the iterator that the next line
    // invalidates.
    Components.erase(It->second);
    Ids.erase(It);
}

uint64_t TControlRegistry::IdOf(const TComponent* Component)
{
    // One lookup serves both cases: a new component gets a placeholder 0, replaced below, and a
    // known one keeps its id.
    const auto [It, New] = Ids.try_emplace(Component, 0);
    if (New) {
        // Numbers only go up, so an id the page still holds for a destroyed control cannot come to
        // mean another one, even if the new control has the same address.
        It->second = NextId++;
        auto* Mutable = const_cast<TComponent*>(Component);
        Components.emplace(It->second, Mutable);
        // Asked for once per component, on first sight. Without it the maps would keep a dangling
        // pointer after the component is destroyed.
        Mutable->FreeNotification(this);
    }
    return It->second;
}

json TControlRegistry::DescribeOne(const TControl* Control, int Depth)
{
    const TFont& Font = Control->Font();
    // The keys here are common to all controls; the chain below adds those of one kind. Its first
    // matching cast wins, so a kind derived from another in the chain must be tested before it.
    json Node = {{"id", IdOf(Control)},
                 {"kind", Control->ClassName()},
                 {"name", Control->Name()},
                 {"left", Control->Left()},
                 {"top", Control->Top()},
                 {"width", Control->Width()},
                 {"height", Control->Height()},
                 {"caption", Control->Caption()},
                 {"font", {{"name", Font.Name}, {"size", Font.Size}, {"bold", Font.Bold}, {"color", CssColour(Font.Color)}}},
                 {"visible", Control->Visible()},
                 {"enabled", EnabledOf(*Control)}};
    if (const char* Border = BorderOf(*Control))
        Node["border"] = Border;
    // Lists what the kind and its settings offer. Whether the control can take input at this
    // moment is decided by Operable() when a request arrives.
    json Actions = json::array();
    if constexpr (TakesClicks<TControl>())
        Actions.push_back("click");
    if (Control->OnDblClick)
        Actions.push_back("dblclick");
    // What the operator sees of a kind beyond its caption, and what else he may do there.
    if (const auto* Form = dynamic_cast<const TCustomForm*>(Control)) {
        // A window: the caption is its title, the children sit in its client area.
        Node["form"] = {{"clientWidth", Form->ClientWidth()}, {"clientHeight", Form->ClientHeight()}, {"modal", Form->Modal()}};
        Actions.push_back("key");
    } else if (const auto* Switch = dynamic_cast<const TRxSwitch*>(Control)) {
        Node["on"] = Switch->StateOn();
        Actions.push_back("switch");
    } else if (const auto* List = dynamic_cast<const TListBox*>(Control)) {
        Node["items"] = List->Items();
        Node["itemIndex"] = List->ItemIndex();
        Actions.push_back("pick");
    } else if (const auto* Combo = dynamic_cast<const TComboBox*>(Control)) {
        Node["items"] = Combo->Items();
        Node["itemIndex"] = Combo->ItemIndex();
        Node["text"] = Combo->Text();
        Actions.push_back("pick");
        // Typing is offered only for this style; Type tests the same condition and the two must
        // stay in step.
        if (Combo->Style() == csDropDown)
            Actions.push_back("type");
    } else if (const auto* Radios = dynamic_cast<const TRadioGroup*>(Control)) {
        Node["items"] = Radios->Items();
        Node["itemIndex"] = Radios->ItemIndex();
        // Radio buttons can be disabled one by one, so each has its own flag, in the same order as
        // the items.
        json Enabled = json::array();
        for (int K = 0; K < Radios->ItemCount(); ++K)
            Enabled.push_back(Radios->ItemEnabled(K));
        Node["itemsEnabled"] = std::move(Enabled);
        Node["columns"] = Radios->Columns();
        Actions.push_back("pick");
    } else if (const auto* Check = dynamic_cast<const TCheckBox*>(Control)) {
        Node["checked"] = Check->Checked();
        Node["alignment"] = AlignmentName(Check->Alignment());
    } else if (const auto* Edit = dynamic_cast<const TEdit*>(Control)) {
        Node["text"] = Edit->Text();
        Node["readOnly"] = Edit->ReadOnly();
        if (!Edit->ReadOnly())
            Actions.push_back("type");
    } else if (const auto* Memo = dynamic_cast<const TMemo*>(Control)) {
        Node["lines"] = Memo->Lines();
        Node["readOnly"] = Memo->ReadOnly();
        if (!Memo->ReadOnly())
            Actions.push_back("type");
    } else if (const auto* Label = dynamic_cast<const TLabel*>(Control)) {
        Node["alignment"] = AlignmentName(Label->Alignment());
        Node["wordWrap"] = Label->WordWrap();
    } else if (const auto* Button = dynamic_cast<const TButton*>(Control)) {
        Node["wordWrap"] = Button->WordWrap();
        Node["default"] = Button->Default();
    }
    Node["actions"] = std::move(Actions);
    json Children = json::array();
    // Only a TWinControl can hold other controls; the rest keep an empty list, so the page can
    // read "children" on any node.
    if (const auto* Container = dynamic_cast<const TWinControl*>(Control); Container != nullptr && Depth < MaxDepth)
        for (int I = 0; I < Container->ControlCount(); ++I)
            Children.push_back(DescribeOne(Container->Controls(I), Depth + 1));
    Node["children"] = std::move(Children);
    return Node;
}

json TControlRegistry::Describe(const std::vector<const TControl*>& Roots)
{
    json Out = json::array();
    for (const TControl* Root : Roots)
        if (Root != nullptr)
            Out.push_back(DescribeOne(Root, 0));
    return Out;
}

json TControlRegistry::DescribeWindows(const std::vector<const TControl*>& Roots)
{
    json Out = json::array();
    // Takes only top-level windows that are showing, and leaves out the roots, which Describe
    // already covers and which would otherwise appear twice.
    for (const auto& [Identity, Form] : Forms)
        if (Form->Visible() && Form->Parent() == nullptr && !Contains(Roots, Form))
            Out.push_back(DescribeOne(Form, 0));
    return Out;
}

json TControlRegistry::DescribeItem(const TMenuItem* Item, int Depth)
{
    json Items = json::array();
    if (Depth < MaxDepth)
        for (int I = 0; I < Item->Count(); ++I)
            Items.push_back(DescribeItem(Item->Items(I), Depth + 1));
    // Menu items draw their ids from the same counter and maps as controls, so one number never
    // means both.
    return {{"id", IdOf(Item)},
            {"caption", StripHotkey(Item->Caption())},
            {"shortcut", ShortCutToText(Item->ShortCut())},
            {"enabled", Item->Enabled()},
            {"visible", Item->Visible()},
            {"checked", Item->Checked()},
            {"items", std::move(Items)}};
}

json TControlRegistry::DescribeMenu(const TMenu& Menu)
{
    json Items = json::array();
    // The menu's own root item is not described, only its entries; they start at depth 1 because
    // the root counts as depth 0.
    for (int I = 0; I < Menu.Items()->Count(); ++I)
        Items.push_back(DescribeItem(Menu.Items()->Items(I), 1));
    return Items;
}

TControl* TControlRegistry::Find(uint64_t Id) const
{
    const auto It = Components.find(Id);
    // The id of a menu item gives null here, just as an unknown one does; FindItem is the
    // counterpart for menu items.
    return It == Components.end() ? nullptr : dynamic_cast<TControl*>(It->second);
}

TMenuItem* TControlRegistry::FindItem(uint64_t Id) const
{
    const auto It = Components.find(Id);
    return It == Components.end() ? nullptr : dynamic_cast<TMenuItem*>(It->second);
}

TControlRegistry::TInput TControlRegistry::Perform(uint64_t Id, const std::string& Action)
{
    TControl* Control = Find(Id);
    if (Control == nullptr)
        return {TOutcome::Gone};
    // Gone tells the page that its id is out of date, NotTaken that the control exists but would
    // not react now.
    if (!Control->Operable())
        return {TOutcome::NotTaken};
    if (Action == "click" && TakesClicks<TControl>())
        return {TOutcome::Done, [this, Id] {
                    if (TControl* Target = Find(Id))
                        Click(*Target);
                }};
    if (Action == "dblclick")
        return {TOutcome::Done, [this, Id] {
                    if (TControl* Target = Find(Id))
                        Target->DblClick();
                }};
    return {TOutcome::NotTaken};
}

TControlRegistry::TInput TControlRegistry::Pick(uint64_t Id, int Index, bool Double)
{
    TControl* Control = Find(Id);
    if (Control == nullptr)
        return {TOutcome::Gone};
    auto* List = dynamic_cast<TListBox*>(Control);
    auto* Combo = dynamic_cast<TComboBox*>(Control);
    auto* Radios = dynamic_cast<TRadioGroup*>(Control);
    // A double click is accepted for a list box alone; a combo box or radio group refuses it.
    if ((List == nullptr && Combo == nullptr && Radios == nullptr) || (Double && List == nullptr) || !Control->Operable())
        return {TOutcome::NotTaken};
    // The model treats an index past the items as a click below them; the page names an item.
    const int Count = List != nullptr ? List->ItemCount() : Combo != nullptr ? Combo->ItemCount() : Radios->ItemCount();
    // With 3 items, 0 to 2 pass; an empty list refuses each index.
    if (Index < 0 || Index >= Count)
        return {TOutcome::BadIndex};
    // A disabled radio button does not take the click.
    if (Radios != nullptr && !Radios->ItemEnabled(Index))
        return {TOutcome::NotTaken};
    return {TOutcome::Done, [this, Id, Index, Double] {
                // Find gives null for a control destroyed in the meantime; the casts below pass
                // that null on, so the action then does nothing.
                TControl* Target = Find(Id);
                if (auto* L = dynamic_cast<TListBox*>(Target))
                    Double ? L->DblClickItem(Index) : L->PickItem(Index);
                else if (auto* C = dynamic_cast<TComboBox*>(Target))
                    C->PickItem(Index);
                else if (auto* R = dynamic_cast<TRadioGroup*>(Target))
                    R->PickItem(Index);
            }};
}

// Without a value in On each request toggles the switch. With one, the click is accepted only if
// the state differs, since a click can do no more than toggle.
TControlRegistry::TInput TControlRegistry::Switch(uint64_t Id, std::optional<bool> On)
{
    TControl* Control = Find(Id);
    if (Control == nullptr)
        return {TOutcome::Gone};
    auto* Target = dynamic_cast<TRxSwitch*>(Control);
    // A repeated request for the same state must not switch it back.
    if (Target == nullptr || !Target->Operable() || (On && Target->StateOn() == *On))
        return {TOutcome::NotTaken};
    return {TOutcome::Done, [this, Id] {
                if (auto* Switch = dynamic_cast<TRxSwitch*>(Find(Id)))
                    Switch->Click();
            }};
}

TControlRegistry::TInput TControlRegistry::Type(uint64_t Id, const std::string& Text)
{
    TControl* Control = Find(Id);
    if (Control == nullptr)
        return {TOutcome::Gone};
    const auto* Edit = dynamic_cast<const TEdit*>(Control);
    const auto* Memo = dynamic_cast<const TMemo*>(Control);
    const auto* Combo = dynamic_cast<const TComboBox*>(Control);
    // A read-only edit keeps its text: the keys would do nothing.
    const bool Takes = (Edit != nullptr && !Edit->ReadOnly()) || (Memo != nullptr && !Memo->ReadOnly()) ||
                       (Combo != nullptr && Combo->Style() == csDropDown);
    if (!Takes || !Control->Operable())
        return {TOutcome::NotTaken};
    // Text is copied into the action, which may run after the caller's string is gone.
    return {TOutcome::Done, [this, Id, Text] {
                TControl* Target = Find(Id);
                if (auto* E = dynamic_cast<TEdit*>(Target))
                    E->TypeText(Text);
                else if (auto* M = dynamic_cast<TMemo*>(Target))
                    M->TypeText(Text);
                else if (auto* C = dynamic_cast<TComboBox*>(Target))
                    C->TypeText(Text);
            }};
}

TControlRegistry::TInput TControlRegistry::Key(uint64_t Id, uint16_t Key)
{
    TControl* Control = Find(Id);
    if (Control == nullptr)
        return {TOutcome::Gone};
    // The key goes to the form that holds the control, not to the control itself, so a control
    // outside any form cannot take one.
    if (GetParentForm(*Control) == nullptr || !Control->Operable())
        return {TOutcome::NotTaken};
    return {TOutcome::Done, [this, Id, Key] {
                if (TControl* Target = Find(Id))
                    if (TCustomForm* Form = GetParentForm(*Target))
                        Form->PressKey(Key);
            }};
}

TControlRegistry::TInput TControlRegistry::PickMenu(uint64_t Id)
{
    const TMenuItem* Item = FindItem(Id);
    // An id that belongs to a control and not to a menu item is refused as NotTaken; only an id
    // unknown to both lookups is Gone.
    if (Item == nullptr)
        return {Find(Id) != nullptr ? TOutcome::NotTaken : TOutcome::Gone};
    // Walks from the item up to the root: an enabled entry inside a disabled or hidden submenu is
    // out of the operator's reach and must be refused.
    for (const TMenuItem* Up = Item; Up != nullptr; Up = Up->ParentItem())
        if (!Up->Enabled() || !Up->Visible())
            return {TOutcome::NotTaken};
    // While a modal window is open the menus do not take input, whatever the state of the item.
    if (ModalWindow() != nullptr)
        return {TOutcome::NotTaken};
    return {TOutcome::Done, [this, Id] {
                if (TMenuItem* Target = FindItem(Id))
                    Target->Click();
            }};
}

} // namespace Korvane::Station::Hmi
