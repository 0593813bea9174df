// Process-wide values of the plug-in: the port given to GetShieldObject and the panel
// object that the last call created.
#pragma once

#include <cstdint>

namespace Korvane {

class TShieldThread;

int32_t ShieldPort();
void SetShieldPort(int32_t Port);

// The newest panel object, or nullptr once it has been destroyed. Windows and frames
// reach the panel object through it.
TShieldThread* ShieldObject();
void SetShieldObject(TShieldThread* Object);
// Clears the reference when it still names Object.
void ForgetShieldObject(TShieldThread* Object);

} // namespace Korvane
