// The one place that maps the system's fixed Windows paths to this platform.
//
// Windows: the paths hold exactly. Elsewhere: "C:\Velto\..." lives under $KORVANE_ROOT
// (default /var/lib/korvane) with '\' turned into '/'; the Windows directory is
// $KORVANE_WINDIR (default $KORVANE_ROOT); the driver "Shield.dll" is $KORVANE_DRIVER when
// set, else Shield.so beside the plug-in, else Shield.so in the current directory.
#pragma once

#include <string>
#include <string_view>

#include "korvane/RtlExport.h"

namespace Korvane::Paths {

// A path under "C:\Velto\", spelt the Windows way, in this platform's form.
KORVANE_RTL_API std::string FixedPath(std::string_view WindowsPath);
// The Windows directory as GetWindowsDirectoryA reports it (255-character buffer).
KORVANE_RTL_API std::string WindowsDirectory();
// The driver library to load; PluginAddress is any address inside the plug-in.
KORVANE_RTL_API std::string DriverLibrary(const void* PluginAddress);
// A file in the process's current directory (the panel text libraries).
KORVANE_RTL_API std::string CurrentDirectoryFile(std::string_view Name);
// The host executable's full path.
KORVANE_RTL_API std::string HostExecutable();

// For the ports: what follows "C:\Velto\" (letter case ignored) in WindowsPath; throws
// std::invalid_argument for any other path.
std::string_view FixedPathRest(std::string_view WindowsPath);

} // namespace Korvane::Paths
