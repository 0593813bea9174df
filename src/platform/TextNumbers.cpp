#include "platform/TextNumbers.h"

namespace Korvane {

std::optional<int32_t> DecimalInt32(std::string_view Text)
{
    int32_t Value = 0;
    if (ParseInt32(Text, Value) != TDecimalParse::Ok)
        return std::nullopt;
    return Value;
}

bool ParseHex32(std::string_view Text, uint32_t& Value)
{
    if (Text.empty())
        return false;
    uint64_t Result = 0;
    for (char C : Text) {
        int Digit;
        if (C >= '0' && C <= '9')
            Digit = C - '0';
        else if (C >= 'A' && C <= 'F')
            Digit = C - 'A' + 10;
        else if (C >= 'a' && C <= 'f')
            Digit = C - 'a' + 10;
        else
            return false;
        Result = Result * 16 + static_cast<uint64_t>(Digit);
        // Clamping after each digit keeps a long text from overflowing the 64 bits; "100000000"
        // ends as 0xFFFFFFFF.
        if (Result > UINT32_MAX)
            Result = UINT32_MAX;
    }
    Value = static_cast<uint32_t>(Result);
    return true;
}

std::string UpperHex(uint64_t Value, int Digits)
{
    static constexpr char Alphabet[] = "0123456789ABCDEF";
    std::string Text(static_cast<std::size_t>(Digits), '0');
    // Fills from the right, four bits a step: 0x1C0 with two digits gives "C0".
    for (int I = Digits - 1; I >= 0; --I, Value >>= 4)
        Text[static_cast<std::size_t>(I)] = Alphabet[Value & 0xF];
    return Text;
}

} // namespace Korvane
