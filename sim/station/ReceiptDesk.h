// The operator at the host's receipt window: the receipt frame that the plug-in placed
// there, worked by its design names as an operator works it, and the host's calls of its
// ReceiptEvent. Every action, what the frame then shows and every message box it raises
// go into the transcript; an error comes back as the text the operator would see.
#pragma once

#include <cstdint>
#include <string>

#include "StationHost.h"
#include "korvane/Dialogs.h"

namespace Korvane::Station {

class TReceiptDesk {
public:
    // While it lives, message boxes are read into the transcript and answered with OK.
    explicit TReceiptDesk(TStationHost& Host);
    ~TReceiptDesk();
    TReceiptDesk(const TReceiptDesk&) = delete;
    TReceiptDesk& operator=(const TReceiptDesk&) = delete;

    // The frame on the receipt window, or null when the plug-in placed none.
    TWinControl* Frame() const;
    // The operator clicks the frame's component of that name; "" or the error shown.
    std::string Click(const std::string& Name);
    // The host calls the frame's ReceiptEvent; "" or the error that came back.
    std::string Event(uint8_t Post, int32_t Kind);
    // Whether the frame's switch of that name is on.
    bool SwitchedOn(const std::string& Name) const;
    // The choice and the enabled buttons, as one line.
    std::string Shows() const;
    // Message boxes read since the desk was made.
    int MessagesSeen() const { return Messages; }

private:
    TStationHost& Host;
    TMessageResponder Previous;
    int Messages = 0;
};

} // namespace Korvane::Station
