// COM for the calling thread for as long as the object lives (a no-op off Windows).
#pragma once

#include "korvane/RtlExport.h"

namespace Korvane {

class KORVANE_RTL_API TComScope {
public:
    TComScope();
    ~TComScope();
    TComScope(const TComScope&) = delete;
    TComScope& operator=(const TComScope&) = delete;
    bool Initialised() const { return Initialised_; }

private:
    bool Initialised_ = false;
};

} // namespace Korvane
