/*
 * Reads signed decimal text into 32 bits by checking each character first and then converting the
 * magnitude in 64 bits.
 */
#include "platform/Decimal.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace Korvane {

TDecimalParse ParseInt32(std::string_view Text, int32_t& Value)
{
    bool Negative = false;
    if (!Text.empty() && (Text[0] == '+' || Text[0] == '-')) {
        Negative = Text[0] == '-';
        Text.remove_prefix(1);
    }
    if (Text.empty())
        return TDecimalParse::NotANumber;
    for (char Ch : Text)
        if (Ch < '0' || Ch > '9')
            return TDecimalParse::NotANumber;
    uint64_t Magnitude = 0;
    auto Result = std::from_chars(Text.data(), Text.data() + Text.size(), Magnitude);
    constexpr uint64_t MaxPositive = std::numeric_limits<int32_t>::max();
    // The negative side reaches one further: "-2147483648" has magnitude 2147483647 + 1 and
    // passes, while "2147483648" is out of range. Text too long for 64 bits shows only in
    // Result.ec.
    if (Result.ec == std::errc::result_out_of_range || Magnitude > MaxPositive + (Negative ? 1u : 0u))
        return TDecimalParse::OutOfRange;
    int64_t Signed = static_cast<int64_t>(Magnitude);
    Value = static_cast<int32_t>(Negative ? -Signed : Signed);
    return TDecimalParse::Ok;
}

} // namespace Korvane
