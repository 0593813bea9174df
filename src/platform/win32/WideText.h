// The Windows port's edge between UTF-8 and the wide-character APIs, and the system's
// own error texts. Internal to the win32 folder.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace Korvane::Win32 {

std::wstring Widen(std::string_view Utf8);
std::string Narrow(std::wstring_view Wide);
// The system's message for an error code, without its line end; "error N" when it has none.
std::string SystemMessage(DWORD Code);

} // namespace Korvane::Win32
