/*
 * Turns live control trees into JSON for the page and carries the page's requests back to the
 * controls by id. Describe walks each root through DescribeOne, which takes ids from IdOf; that
 * fills Ids (pointer to id) and Controls (id to pointer) and asks for a free notification.
 * Notification clears both entries when a control goes, so Perform, Pick and Switch, which all
 * begin with Find, then answer Gone. A control has no id until a description has met it, so
 * Describe must run before a request can reach it.
 */
#include "ControlTree.h"

#include <cstdio>

#include "korvane/RxSwitch.h"
#include "korvane/StdControls.h"

namespace Korvane::Station::Hmi {

namespace {

using json = nlohmann::json;

// Roots are depth 0, so a control at depth 32 is still described, but with an empty children list;
// the walk gives nothing below it an id.
constexpr int MaxDepth = 32;

// The model grows: what it does not offer yet reads as the platform's default.
template <typename TControlKind>
bool EnabledOf(const TControlKind& Control)
{
    // The test is made per type at compile time, so a kind without Enabled() still compiles and
    // reads as enabled.
    if constexpr (requires { Control.Enabled(); })
        return Control.Enabled();
    else
        return true;
}

template <typename TControlKind>
constexpr bool TakesClicks()
{
    return requires(TControlKind& Control) { Control.Click(); };
}

// Goes by the static type: called with a TControl, it sees a Click() that TControl itself offers,
// not one added by a derived kind. False means nothing was clicked.
template <typename TControlKind>
bool Click(TControlKind& Control)
{
    if constexpr (TakesClicks<TControlKind>()) {
        Control.Click();
        return true;
    } else {
        return false;
    }
}

// Null means the control is no static text, and DescribeOne then leaves "border" out; a static
// text with another style still reports "none".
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

} // namespace

std::string CssColour(TColor Colour)
{
    // Seven characters and the closing zero fit exactly, since each mask keeps its part to two
    // digits. 0x00336699 gives "#996633".
    char Buffer[8];
    std::snprintf(Buffer, sizeof Buffer, "#%02x%02x%02x", static_cast<unsigned>(Colour & 0xFF),
                  static_cast<unsigned>(Colour >> 8 & 0xFF), static_cast<unsigned>(Colour >> 16 & 0xFF));
    return Buffer;
}

TControlRegistry::TControlRegistry() : TComponent(nullptr) {}

// The base's destructor takes this observer off every control it watches.
TControlRegistry::~TControlRegistry() = default;

void TControlRegistry::Notification(TComponent* Component, TOperation Operation)
{
    if (Operation != opRemove)
        return;
    const auto It = Ids.find(Component);
    if (It == Ids.end())
        return;
    // Controls goes first because the id is read through It, which the erase from Ids invalidates.
    Controls.erase(It->second);
    Ids.erase(It);
}

uint64_t TControlRegistry::IdOf(const TControl* Control)
{
    // One lookup both finds and inserts. The 0 is a placeholder replaced at once; ids start at 1,
    // so 0 is never given to a control.
    const auto [It, New] = Ids.try_emplace(Control, 0);
    if (New) {
        It->second = NextId++;
        // Describing needs only const access, but the later requests change the control, and so
        // the registry keeps a mutable pointer.
        auto* Mutable = const_cast<TControl*>(Control);
        Controls.emplace(It->second, Mutable);
        Mutable->FreeNotification(this);
    }
    return It->second;
}

json TControlRegistry::DescribeOne(const TControl* Control, int Depth)
{
    const TFont& Font = Control->Font();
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
    // Made an array explicitly, so that a control without actions yields [] and not null; Children
    // below likewise.
    json Actions = json::array();
    if constexpr (TakesClicks<TControl>())
        Actions.push_back("click");
    // What the operator sees of a kind beyond its caption, and what else he may do there.
    if (const auto* Switch = dynamic_cast<const TRxSwitch*>(Control)) {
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
    } else if (const auto* Edit = dynamic_cast<const TEdit*>(Control)) {
        Node["text"] = Edit->Text();
        Node["readOnly"] = Edit->ReadOnly();
    } else if (const auto* Memo = dynamic_cast<const TMemo*>(Control)) {
        Node["lines"] = Memo->Lines();
        Node["readOnly"] = Memo->ReadOnly();
    }
    Node["actions"] = std::move(Actions);
    json Children = json::array();
    // Only a TWinControl has children to walk. The parent already has its id here, so on a first
    // walk ids rise from parent to child.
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

TControl* TControlRegistry::Find(uint64_t Id) const
{
    const auto It = Controls.find(Id);
    return It == Controls.end() ? nullptr : It->second;
}

// "click" is the one action handled here; the "pick" and "switch" that a description may list go
// through Pick and Switch. The click itself stands last in the condition, so it happens only after
// every other test has passed.
TControlRegistry::TOutcome TControlRegistry::Perform(uint64_t Id, const std::string& Action)
{
    TControl* Control = Find(Id);
    if (Control == nullptr)
        return TOutcome::Gone;
    if (Action == "click" && TakesClicks<TControl>() && Control->Operable() && Click(*Control))
        return TOutcome::Done;
    return TOutcome::NotTaken;
}

TControlRegistry::TOutcome TControlRegistry::Pick(uint64_t Id, int Index)
{
    TControl* Control = Find(Id);
    if (Control == nullptr)
        return TOutcome::Gone;
    auto* List = dynamic_cast<TListBox*>(Control);
    auto* Combo = dynamic_cast<TComboBox*>(Control);
    // Kind and operability come before the index, so a bad index on a disabled list gives
    // NotTaken, not BadIndex. With three items 0 to 2 pass and 3 is refused; an empty list refuses
    // every index.
    if ((List == nullptr && Combo == nullptr) || !Control->Operable())
        return TOutcome::NotTaken;
    // The model treats an index past the items as a click below them; the page names an item.
    if (Index < 0 || Index >= (List != nullptr ? List->ItemCount() : Combo->ItemCount()))
        return TOutcome::BadIndex;
    if (List != nullptr)
        List->PickItem(Index);
    else
        Combo->PickItem(Index);
    return TOutcome::Done;
}

// Without On the click goes through whatever the state. With On = true, a switch that is off is
// clicked and one already on gives NotTaken. Done reports the click; the state is not read again
// afterwards.
TControlRegistry::TOutcome TControlRegistry::Switch(uint64_t Id, std::optional<bool> On)
{
    TControl* Control = Find(Id);
    if (Control == nullptr)
        return TOutcome::Gone;
    auto* Target = dynamic_cast<TRxSwitch*>(Control);
    // A repeated request for the same state must not switch it back.
    if (Target == nullptr || !Target->Operable() || (On && Target->StateOn() == *On))
        return TOutcome::NotTaken;
    Target->Click();
    return TOutcome::Done;
}

} // namespace Korvane::Station::Hmi
