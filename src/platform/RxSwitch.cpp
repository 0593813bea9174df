/*
 * Implements a two-state switch control with a picture for each state. Setting the state from code
 * and writing the textual StateOn property both go through SetStateOn, so they raise the same
 * change notice and the same handler.
 */
#include "korvane/RxSwitch.h"

namespace Korvane {

TRxSwitch::TRxSwitch(TComponent* Owner) : TWinControl(Owner)
{
    InitSize(50, 60);
    InitTabStop(true);
    Announce();
}

TRxSwitch::~TRxSwitch() = default;

const char* TRxSwitch::ClassName() const
{
    return "TRxSwitch";
}

void TRxSwitch::SetStateOn(bool Value)
{
    CheckUiThread();
    if (StateOn_ == Value)
        return;
    // Stored before the notice and the handler run, so a handler sees the new state, and setting
    // the same value again from inside it returns at once.
    StateOn_ = Value;
    Changed(TControlChange::Checked);
    const TNotifyEvent& Handler = Value ? OnSwitchOn : OnSwitchOff;
    if (Handler)
        Handler(this);
}

void TRxSwitch::SetTextPosition(TTextPos Value)
{
    CheckUiThread();
    if (TextPosition_ == Value)
        return;
    TextPosition_ = Value;
    Changed(TControlChange::Style);
}

void TRxSwitch::SetGlyphOff(const TPicture& Value)
{
    CheckUiThread();
    if (GlyphOff_ == Value)
        return;
    GlyphOff_ = Value;
    Changed(TControlChange::Style);
}

void TRxSwitch::SetGlyphOn(const TPicture& Value)
{
    CheckUiThread();
    if (GlyphOn_ == Value)
        return;
    GlyphOn_ = Value;
    Changed(TControlChange::Style);
}

void TRxSwitch::DoClick()
{
    ToggleSwitch();
    TWinControl::DoClick();
}

bool TRxSwitch::ReadProperty(std::string_view Name, std::string& Value) const
{
    if (Name != "StateOn")
        return TWinControl::ReadProperty(Name, Value);
    Value = BoolText(StateOn_);
    return true;
}

bool TRxSwitch::WriteProperty(std::string_view Name, const std::string& Value)
{
    if (Name != "StateOn")
        return TWinControl::WriteProperty(Name, Value);
    int Number = 0;
    // Text that is not a number leaves the state alone; any number except 0 switches on.
    if (!ParseInt(Value, Number))
        return false;
    SetStateOn(Number != 0);
    return true;
}

} // namespace Korvane
