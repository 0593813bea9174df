// Root of objects that a list or queue may own (the platform's TObject).
#pragma once

#include "korvane/RtlExport.h"

namespace Korvane {

class KORVANE_RTL_API TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject();
};

} // namespace Korvane
