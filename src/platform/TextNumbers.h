// Numbers as text, in the one form that the runtime, the plug-in, the simulator and the
// tools share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvane/RtlExport.h"

namespace Korvane {

enum class TDecimalParse { Ok, NotANumber, OutOfRange };

// A decimal integer: an optional sign and decimal digits and nothing else (no blanks, no
// hexadecimal, no suffix), within 32 bits. Value is set only when the result is Ok.
KORVANE_RTL_API TDecimalParse ParseInt32(std::string_view Text, int32_t& Value);
// The same, as a value or nothing.
KORVANE_RTL_API std::optional<int32_t> DecimalInt32(std::string_view Text);

// Hexadecimal digits of either case only, no prefix, at least one; a value past 32 bits
// saturates at 0xFFFFFFFF.
KORVANE_RTL_API bool ParseHex32(std::string_view Text, uint32_t& Value);

// The low Digits upper-case hexadecimal digits of Value (1..16), leading zeros included,
// as the journal and the host's messages write masks and codes ("0000000000000005", "C0").
KORVANE_RTL_API std::string UpperHex(uint64_t Value, int Digits);

} // namespace Korvane
