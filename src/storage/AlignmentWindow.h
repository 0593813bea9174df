// The pressure alignment window as the storage control's menu item opens it. Declared
// here so that src/storage never includes src/ui; src/ui/PressureAlignmentFrm.cpp
// defines it.
#pragma once

#include <functional>

#include "korvane/Host.h"
#include "korvane/StringList.h"

namespace Korvane {

// Receives the operator's choice: a list that lives only for the call, or null when the
// alignment ends.
using TAlignmentDone = std::function<void(TStringList* Selection)>;

// Fills the window from SiloNames (copied), shows it modally and, once it is closed,
// hands OnDone the null selection. An empty OnDone: the window changes only its own
// controls.
void ShowPressureAlignment(const TStringList& SiloNames, THostQueryFunc Query, TAlignmentDone OnDone);

} // namespace Korvane
