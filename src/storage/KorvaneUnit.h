// TKorvane: the panel object of the LPG storage installation, the only panel class the
// plug-in creates. It adds the storage control to the panel link of TShieldThread.
#pragma once

#include "panel/ShieldState.h"

namespace Korvane {

class TKorvane : public TShieldThread {
public:
    TKorvane();
    ~TKorvane() override;
};

} // namespace Korvane
