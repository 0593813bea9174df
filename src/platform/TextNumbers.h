// Numbers as text, in the one form that the runtime, the plug-in, the simulator and the
// tools share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "korvane/RtlExport.h"

namespace Korvane {

enum class TDecimalParse { Ok, NotANumber, OutOfRange };

// A decimal integer: an optional sign and decimal digits and nothing else (no blanks, no
// hexadecimal, no suffix), within 32 bits. Value is set only when the result is Ok.
// Inline: readers call it for every value of a file.
inline TDecimalParse ParseInt32(std::string_view Text, int32_t& Value)
{
    const char* At = Text.data();
    const char* const End = At + Text.size();
    bool Negative = false;
    if (At != End && (*At == '+' || *At == '-')) {
        Negative = *At == '-';
        ++At;
    }
    if (At == End)
        return TDecimalParse::NotANumber;
    // One pass: the digits are checked and summed at once, the sum held just past the
    // 32-bit range so that any number of digits only needs checking.
    constexpr uint64_t MaxPositive = std::numeric_limits<int32_t>::max();
    constexpr uint64_t Past = MaxPositive + 2;
    uint64_t Magnitude = 0;
    for (; At != End; ++At) {
        const auto Digit = static_cast<unsigned char>(*At - '0');
        if (Digit > 9)
            return TDecimalParse::NotANumber;
        Magnitude = std::min(Magnitude * 10 + Digit, Past);
    }
    if (Magnitude > MaxPositive + (Negative ? 1u : 0u))
        return TDecimalParse::OutOfRange;
    const auto Signed = static_cast<int64_t>(Magnitude);
    Value = static_cast<int32_t>(Negative ? -Signed : Signed);
    return TDecimalParse::Ok;
}

// The same, as a value or nothing.
KORVANE_RTL_API std::optional<int32_t> DecimalInt32(std::string_view Text);

// Hexadecimal digits of either case only, no prefix, at least one; a value past 32 bits
// saturates at 0xFFFFFFFF.
KORVANE_RTL_API bool ParseHex32(std::string_view Text, uint32_t& Value);

// The low Digits upper-case hexadecimal digits of Value (1..16), leading zeros included,
// as the journal and the host's messages write masks and codes ("0000000000000005", "C0").
KORVANE_RTL_API std::string UpperHex(uint64_t Value, int Digits);

} // namespace Korvane
