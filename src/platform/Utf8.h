// Small checks on UTF-8 text, the runtime's own encoding: whole characters are counted
// and cut, never bytes of one.
#pragma once

#include <cstddef>
#include <string_view>

#include "korvane/RtlExport.h"

namespace Korvane::Utf8 {

// A byte that continues a character (10xxxxxx).
constexpr bool IsContinuation(char Byte)
{
    return (static_cast<unsigned char>(Byte) & 0xC0) == 0x80;
}

// The characters of Text, counting every byte that starts one.
KORVANE_RTL_API std::size_t Length(std::string_view Text);
// At most Limit characters of Text from its start, never cutting a character in two.
KORVANE_RTL_API std::string_view Prefix(std::string_view Text, std::size_t Limit);
// Well-formed UTF-8: no stray or missing continuation, no overlong form, no surrogate, nothing
// past U+10FFFF.
KORVANE_RTL_API bool IsValid(std::string_view Text);

} // namespace Korvane::Utf8
