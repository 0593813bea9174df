// Small integer handles for objects that must cross a 32-bit value, such as the host's
// receipt list that HostQuery 83 hands over: a pointer does not fit 32 bits on a 64-bit
// host. One table serves the whole process; every call may come from any thread.
//
// Handles are positive and count upwards, so a handle that was unregistered stays unknown
// until the counter wraps after 2^31 - 1 registrations. The table never owns an object:
// whoever registers it unregisters it before freeing it.
#pragma once

#include <cstdint>

#include "korvane/Object.h"
#include "korvane/RtlExport.h"

namespace Korvane::ObjectHandles {

// A new handle (never 0) for Obj; registering an object twice gives two handles.
// Throws std::invalid_argument for a null object.
KORVANE_RTL_API int32_t Register(TObject* Obj);
// Forgets Handle; an unknown handle is ignored.
KORVANE_RTL_API void Unregister(int32_t Handle);
// The object under Handle, or nullptr when none is registered under it.
KORVANE_RTL_API TObject* Find(int32_t Handle);

} // namespace Korvane::ObjectHandles
