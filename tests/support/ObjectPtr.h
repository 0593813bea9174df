// Owns a panel object made through the plug-in's export; deleting it, as a host does,
// stops and joins its poll thread.
#pragma once

#include <memory>

#include "korvane/ShieldObject.h"

namespace Korvane::Test {

struct TObjectDeleter {
    void operator()(TShieldObject* Object) const { delete Object; }
};
using TObjectPtr = std::unique_ptr<TShieldObject, TObjectDeleter>;

} // namespace Korvane::Test
