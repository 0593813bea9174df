// Inside the control model only: the stack of modal windows that Operable consults.
#pragma once

#include "korvane/Controls.h"

namespace Korvane::Detail {

void PushModalWindow(const TControl* Window);
// Removes Window wherever it is in the stack (a window freed while another is on top).
void PopModalWindow(const TControl* Window);

} // namespace Korvane::Detail
