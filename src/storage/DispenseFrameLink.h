// What the panel object needs of the dispensing frames, which live in src/ui: the frame
// is named only by a forward declaration, and these routines are defined with it
// (src/ui/RsxFrameUnit.cpp), so the storage control never includes the user interface.
#pragma once

#include <cstdint>
#include <string>

#include "korvane/Host.h"

namespace Korvane {

class TFrame;
class TRsxFrame;
class TWinControl;

// A dispensing frame owned by Host and placed on it, for post index PostIndex (0 or 1),
// asking the host through Query.
TRsxFrame* CreateRsxFrame(TWinControl* Host, uint8_t PostIndex, THostQueryFunc Query);
// The frame as the control it is.
TFrame* RsxFrameControl(TRsxFrame* Frame);
// Prepares and shows the frame for a dispensing at Post.
void ShowRsxFrame(TRsxFrame* Frame, uint8_t Post, uint8_t Param, const std::string& Text);
// Checks the frame's choices, hands them to the panel object and hides the frame; a
// failed check throws with the operator's message and changes nothing.
void CommitRsxFrame(TRsxFrame* Frame);

} // namespace Korvane
