/*
 * Plays the operator at the receipt frame by finding its components by name and writing what
 * happens into the transcript. Click and Event act first and then note what Shows reads back, so
 * an action is followed by its effect. The frame is asked from the host anew for every lookup and
 * never kept, and a missing frame or component gives a plain answer instead of a null access.
 */
#include "ReceiptDesk.h"

#include <exception>

#include "korvane/RxSwitch.h"

namespace Korvane::Station {

namespace {

const char* const Switches[] = {"Compressor1", "Compressor2", "Nasos1", "Nasos2"};
const char* const Buttons[] = {"StopBtn", "ContinueBtn", "ZaborPFEnable", "ZaborPFDisable"};

} // namespace

TReceiptDesk::TReceiptDesk(TStationHost& StationHost) : Host(StationHost)
{
    Previous = SetMessageResponder([this](TMessageForm& Box) {
        ++Messages;
        Host.Output().Note("operator", "reads the message \"" + Box.Text() + "\" and presses OK");
        Box.Answer(mrOk);
    });
}

TReceiptDesk::~TReceiptDesk()
{
    // The responder installed by the constructor captures this, so it must not outlive the desk.
    SetMessageResponder(Previous);
}

TWinControl* TReceiptDesk::Frame() const
{
    return Host.ReceiptFrame();
}

std::string TReceiptDesk::Click(const std::string& Name)
{
    TWinControl* Shown = Frame();
    auto* Control = Shown != nullptr ? dynamic_cast<TControl*>(Shown->FindComponent(Name)) : nullptr;
    if (Control == nullptr)
        return "the receipt frame has no " + Name;
    // Noted before the click, so that message boxes raised by the handler come after it in the
    // transcript.
    Host.Output().Note("operator", "clicks " + Name + " \"" + Control->Caption() + "\"" +
                                       (Control->Operable() ? "" : " (it does not respond)"));
    std::string Error;
    try {
        Control->Click();
    } catch (const std::exception& E) {
        // The UI loop shows what a handler threw.
        Error = E.what();
        Host.Output().Note("operator", "sees the error \"" + Error + "\"");
    }
    Host.Output().Note("frame", Shows());
    return Error;
}

std::string TReceiptDesk::Event(uint8_t Post, int32_t Kind)
{
    // An error goes back to the caller only; unlike Click, no note is made of it.
    const std::string Error = Host.ReceiptEvent(Post, Kind);
    Host.Output().Note("frame", Shows());
    return Error;
}

bool TReceiptDesk::SwitchedOn(const std::string& Name) const
{
    TWinControl* Shown = Frame();
    auto* Switch = Shown != nullptr ? dynamic_cast<TRxSwitch*>(Shown->FindComponent(Name)) : nullptr;
    // False also when the frame or a switch of that name is missing.
    return Switch != nullptr && Switch->StateOn();
}

std::string TReceiptDesk::Shows() const
{
    TWinControl* Shown = Frame();
    if (Shown == nullptr)
        return "no receipt frame";
    std::string Chosen, Enabled;
    for (const char* Name : Switches)
        if (SwitchedOn(Name))
            Chosen += (Chosen.empty() ? "" : ", ") + std::string(Name);
    for (const char* Name : Buttons)
        if (auto* Button = dynamic_cast<TControl*>(Shown->FindComponent(Name)); Button != nullptr && Button->Enabled())
            Enabled += (Enabled.empty() ? "" : ", ") + std::string(Name);
    const auto* Group = dynamic_cast<TControl*>(Shown->FindComponent("CompressorGroup"));
    // With Compressor1 and Nasos1 on, the group disabled and only StopBtn enabled: "chosen:
    // Compressor1, Nasos1; choice locked; buttons: StopBtn". A missing group reads as locked.
    return "chosen: " + (Chosen.empty() ? "none" : Chosen) + "; choice " +
           (Group != nullptr && Group->Enabled() ? "open" : "locked") + "; buttons: " +
           (Enabled.empty() ? "none" : Enabled);
}

} // namespace Korvane::Station
