// The RX library's two-state picture switch: a picture for off, one for on, and a caption
// beside or below it.
//
// Switching, by code (SetStateOn) or by the operator (Click), stores the new state first
// and then runs OnSwitchOn or OnSwitchOff at once, only on a real change. A handler that
// switches another switch (or this one back) runs that switch's handler to completion right
// there, inside its own. The operator's click then runs OnClick, which sees the new state.
#pragma once

#include <string>
#include <string_view>

#include "korvane/Controls.h"

namespace Korvane {

// Where the caption sits against the picture.
enum TTextPos { tpNone, tpLeft, tpRight, tpAbove, tpBelow };

// A picture as the design names it; nothing is loaded.
struct TPicture {
    std::string Name;
    int Width = 0;
    int Height = 0;

    bool operator==(const TPicture&) const = default;
};

class KORVANE_RTL_API TRxSwitch : public TWinControl {
public:
    explicit TRxSwitch(TComponent* Owner);
    ~TRxSwitch() override;
    const char* ClassName() const override;

    bool StateOn() const { return StateOn_; }
    void SetStateOn(bool Value);
    void ToggleSwitch() { SetStateOn(!StateOn_); }

    TTextPos TextPosition() const { return TextPosition_; }
    void SetTextPosition(TTextPos Value);
    const TPicture& GlyphOff() const { return GlyphOff_; }
    const TPicture& GlyphOn() const { return GlyphOn_; }
    void SetGlyphOff(const TPicture& Value);
    void SetGlyphOn(const TPicture& Value);

    TNotifyEvent OnSwitchOn;
    TNotifyEvent OnSwitchOff;

    bool ReadProperty(std::string_view Name, std::string& Value) const override;
    bool WriteProperty(std::string_view Name, const std::string& Value) override;

protected:
    void DoClick() override;

private:
    bool StateOn_ = false;
    TTextPos TextPosition_ = tpBelow;
    TPicture GlyphOff_;
    TPicture GlyphOn_;
};

} // namespace Korvane
