// The plug-in's controls as the page draws them: one generic description per control of
// the headless model (kind, name, bounds, caption, font, colour, visible, enabled, its
// children), whatever the control is, so that windows and frames appear in the page as
// soon as the model has them. Besides the trees under the host's controls, the registry
// lists the top-level windows (forms without a parent) that are shown: it hears of every
// form the model makes through the change notification, so the plug-in's own windows and
// its message boxes are drawn while they are shown, and the host's menu.
//
// Each control or menu item seen gets an id that stays with it until it goes; the
// registry hears of that through the model's free notification, so an id never names a
// component that is gone, nor a newer one made at the same address. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvane/Controls.h"
#include "korvane/Forms.h"
#include "korvane/Menus.h"

namespace Korvane::Station::Hmi {

// "#rrggbb" for a COLORREF (red in the low byte).
std::string CssColour(TColor Colour);

class TControlRegistry final : public TComponent {
public:
    TControlRegistry();
    ~TControlRegistry() override;

    // The trees under Roots (null roots are skipped), registering every control met.
    nlohmann::json Describe(const std::vector<const TControl*>& Roots);
    // The top-level windows shown now that are none of Roots, in the order they were made
    // (a message box after the window it is shown over).
    nlohmann::json DescribeWindows(const std::vector<const TControl*>& Roots);
    // The menu's items (the root item's children), each with its own.
    nlohmann::json DescribeMenu(const TMenu& Menu);
    // The control or the menu item with this id while it exists, else null.
    TControl* Find(uint64_t Id) const;
    TMenuItem* FindItem(uint64_t Id) const;

    // What the page asks of a control or a menu item, checked now and done by Run: the
    // station answers the page first and then runs it, as the window system delivers an
    // input, because a handler may open a modal window whose loop lasts until the operator
    // closes it. Each goes the operator's way: a control that is not Operable (hidden,
    // disabled, behind a modal window) or a kind that has no such input does not take it.
    enum class TOutcome { Done, Gone, NotTaken, BadIndex };
    struct TInput {
        TInput(TOutcome Is, std::function<void()> Then = {}) : Outcome(Is), Run(std::move(Then)) {}
        TOutcome Outcome;
        std::function<void()> Run;  // set when Done
    };
    // "click" or "dblclick".
    TInput Perform(uint64_t Id, const std::string& Action);
    // A list box's, drop-down list's or radio group's item picked by the operator; Double:
    // a list box's item double-clicked.
    TInput Pick(uint64_t Id, int Index, bool Double = false);
    // The operator clicks a switch; with On, only when that is not its state already.
    TInput Switch(uint64_t Id, std::optional<bool> On);
    // The operator types Text over an edit's, a memo's or a drop-down's own text.
    TInput Type(uint64_t Id, const std::string& Text);
    // A key pressed in the window the control sits in (Esc, Enter: what a window takes).
    TInput Key(uint64_t Id, uint16_t Key);
    // The operator picks a menu item: only while no window is modal, as the menu belongs
    // to the host's main window.
    TInput PickMenu(uint64_t Id);

protected:
    void Notification(TComponent* Component, TOperation Operation) override;

private:
    uint64_t IdOf(const TComponent* Component);
    nlohmann::json DescribeOne(const TControl* Control, int Depth);
    nlohmann::json DescribeItem(const TMenuItem* Item, int Depth);

    std::unordered_map<const TComponent*, uint64_t> Ids;
    std::unordered_map<uint64_t, TComponent*> Components;
    uint64_t NextId = 1;
    // Every form made since the registry was, in creation order, until it goes.
    std::vector<std::pair<const TComponent*, TCustomForm*>> Forms;
    TControlEvents::TToken Token = 0;
};

} // namespace Korvane::Station::Hmi
