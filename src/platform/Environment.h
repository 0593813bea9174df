// The process's environment variables, for the hosts and tools that set them before they
// load the plug-in (the station, tests). Values are UTF-8.
#pragma once

#include <optional>
#include <string>

#include "korvane/RtlExport.h"

namespace Korvane::Environment {

KORVANE_RTL_API std::optional<std::string> Get(const std::string& Name);
// Throws std::runtime_error when the system refuses.
KORVANE_RTL_API void Set(const std::string& Name, const std::string& Value);
KORVANE_RTL_API void Unset(const std::string& Name);

} // namespace Korvane::Environment
