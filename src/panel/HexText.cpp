/*
 * Writes a number's low four-bit groups as text.
 */
#include "panel/HexText.h"

namespace Korvane {

std::string UpperHex(uint64_t Value, int Digits)
{
    static constexpr char Alphabet[] = "0123456789ABCDEF";
    std::string Text(static_cast<std::size_t>(Digits), '0');
    // Fills from the right: 0xC5 gives 5, then C.
    for (int I = Digits - 1; I >= 0; --I, Value >>= 4)
        Text[static_cast<std::size_t>(I)] = Alphabet[Value & 0xF];
    return Text;
}

} // namespace Korvane
