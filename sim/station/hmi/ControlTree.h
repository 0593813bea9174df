// The plug-in's controls as the page draws them: one generic description per control of
// the headless model (kind, name, bounds, caption, font, colour, visible, enabled, its
// children), whatever the control is, so that windows and frames appear in the page as
// soon as the model has them.
//
// Each control seen gets an id that stays with it until it goes; the registry hears of
// that through the model's free notification, so an id never names a control that is gone,
// nor a newer one made at the same address. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvane/Controls.h"

namespace Korvane::Station::Hmi {

// "#rrggbb" for a COLORREF (red in the low byte).
std::string CssColour(TColor Colour);

class TControlRegistry final : public TComponent {
public:
    TControlRegistry();
    ~TControlRegistry() override;

    // The trees under Roots (null roots are skipped), registering every control met.
    nlohmann::json Describe(const std::vector<const TControl*>& Roots);
    // The control with this id while it exists, else null.
    TControl* Find(uint64_t Id) const;

    // What the page may ask of a control; the actions a control takes are listed in its
    // description. Each goes the operator's way, so a control that is not Operable (hidden,
    // disabled, behind a modal window) does not take it.
    enum class TOutcome { Done, Gone, NotTaken, BadIndex };
    TOutcome Perform(uint64_t Id, const std::string& Action);
    // A list box's or combo box's item picked by the operator.
    TOutcome Pick(uint64_t Id, int Index);
    // The operator clicks a switch; with On, only when that is not its state already.
    TOutcome Switch(uint64_t Id, std::optional<bool> On);

protected:
    void Notification(TComponent* Component, TOperation Operation) override;

private:
    uint64_t IdOf(const TControl* Control);
    nlohmann::json DescribeOne(const TControl* Control, int Depth);

    std::unordered_map<const TComponent*, uint64_t> Ids;
    std::unordered_map<uint64_t, TControl*> Controls;
    uint64_t NextId = 1;
};

} // namespace Korvane::Station::Hmi
