// The host's open receipts as the receipt frame reaches them.
//
// HostQuery 83 (index 0) answers a 32-bit integer: the handle under which the host
// registered its receipt list in the runtime's object handle table
// (platform/ObjectHandles.h); a pointer does not fit 32 bits on a 64-bit host. A host on
// 32-bit Windows may register its list the same way. The list is a TStringList: an
// entry's text is a receiving post number in decimal without leading zeros ("0", "1",
// ...), its attached object is the TReceiptObject of that post. The frame looks the list
// up anew on every use, never keeps the handle and never changes or frees anything in
// the list. The host changes the list on its UI thread only, where the frame runs too.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "korvane/Host.h"
#include "korvane/Object.h"
#include "korvane/RtlExport.h"
#include "korvane/StringList.h"

namespace Korvane {

using TReceiptList = TStringList;

// Slot rule: the operations this class declares keep their order for good, so that
// ChangeReceiptState stays the third one; a new operation goes after the last slot.
// The destructor is defined in the runtime: it is the class's key function, so its type
// information is the runtime's one copy and a receipt object made by the host is known as
// one in the plug-in (a dynamic_cast across the libraries), on Windows too.
class KORVANE_RTL_API TReceiptObject : public TObject {
public:
    ~TReceiptObject() override;

    virtual void Reserved0() { throw std::logic_error("reserved receipt operation 0"); }  // 0
    virtual void Reserved1() { throw std::logic_error("reserved receipt operation 1"); }  // 1
    // Post: the receiving post; Code: 0 draining resumed, 2 vapour-phase intake on,
    // 3 draining paused or vapour-phase intake off. Param is null and Flag 1 from the
    // frame, which ignores the result; what the host makes of it is its own business.
    virtual int32_t ChangeReceiptState(uint8_t Post, uint8_t Code, const Variant& Param, uint8_t Flag) = 0;  // 2

protected:
    TReceiptObject() = default;
};

} // namespace Korvane
