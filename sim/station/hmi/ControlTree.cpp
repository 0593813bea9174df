#include "ControlTree.h"

#include <cstdio>

namespace Korvane::Station::Hmi {

namespace {

using json = nlohmann::json;

constexpr int MaxDepth = 32;

// The model grows: what it does not offer yet reads as the platform's default.
template <typename TControlKind>
bool EnabledOf(const TControlKind& Control)
{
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
    Controls.erase(It->second);
    Ids.erase(It);
}

uint64_t TControlRegistry::IdOf(const TControl* Control)
{
    const auto [It, New] = Ids.try_emplace(Control, 0);
    if (New) {
        It->second = NextId++;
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
    json Actions = json::array();
    if constexpr (TakesClicks<TControl>())
        Actions.push_back("click");
    Node["actions"] = std::move(Actions);
    json Children = json::array();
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

TControlRegistry::TOutcome TControlRegistry::Perform(uint64_t Id, const std::string& Action)
{
    TControl* Control = Find(Id);
    if (Control == nullptr)
        return TOutcome::Gone;
    if (Action == "click" && TakesClicks<TControl>() && Control->Visible() && EnabledOf(*Control) && Click(*Control))
        return TOutcome::Done;
    return TOutcome::NotTaken;
}

} // namespace Korvane::Station::Hmi
