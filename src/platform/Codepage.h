// Windows-1251 <-> UTF-8. Inside the program every string is UTF-8; the boundaries
// (text files, journal, host callbacks, driver) call these and nothing else converts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "korvane/RtlExport.h"

namespace Korvane::Codepage {

// Every byte maps to one character, so all 256 bytes round-trip. Byte 0x98, which
// Windows-1251 leaves undefined, maps to U+0098 and back.
KORVANE_RTL_API std::string ToUtf8(std::string_view Cp1251);

// Characters without a Windows-1251 form, and bytes that are not valid UTF-8 (one '?'
// per offending byte), become '?'.
KORVANE_RTL_API std::string ToCp1251(std::string_view Utf8);
// The same into Out, which has room for Utf8.size() bytes (the result is never longer);
// returns the number of bytes written. For a line built in a buffer of the caller's own.
KORVANE_RTL_API std::size_t ToCp1251(std::string_view Utf8, char* Out);

} // namespace Korvane::Codepage
