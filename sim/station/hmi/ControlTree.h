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
    // description. Returns an empty text when done, else why not.
    enum class TOutcome { Done, Gone, NotTaken };
    TOutcome Perform(uint64_t Id, const std::string& Action);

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
