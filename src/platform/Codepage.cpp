#include "platform/Codepage.h"

#include <array>
#include <cstdint>

namespace Korvane::Codepage {

namespace {

// Code points of the bytes 0x80..0xFF (the official Windows-1251 table; 0x98, which the
// table leaves undefined, is taken as U+0098 so that every byte round-trips).
constexpr std::array<char32_t, 128> HighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80 Ђ Ѓ ‚ ѓ „ … † ‡
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88 € ‰ Љ ‹ Њ Ќ Ћ Џ
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90 ђ ‘ ’ “ ” • – —
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98 (undef) ™ љ › њ ќ ћ џ
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0 NBSP Ў ў Ј ¤ Ґ ¦ §
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8 Ё © Є « ¬ SHY ® Ї
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0 ° ± І і ґ µ ¶ ·
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8 ё № є » ј Ѕ ѕ ї
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0 А..я follow in order
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// UTF-8 form of every byte, precomputed.
struct TUtf8Form {
    uint8_t Length;
    std::array<char, 3> Bytes;
};

constexpr TUtf8Form EncodeForm(char32_t Cp)
{
    TUtf8Form Form {};
    if (Cp < 0x80) {
        Form.Length = 1;
        Form.Bytes[0] = static_cast<char>(Cp);
    } else if (Cp < 0x800) {
        Form.Length = 2;
        Form.Bytes[0] = static_cast<char>(0xC0 | (Cp >> 6));
        Form.Bytes[1] = static_cast<char>(0x80 | (Cp & 0x3F));
    } else {
        Form.Length = 3;
        Form.Bytes[0] = static_cast<char>(0xE0 | (Cp >> 12));
        Form.Bytes[1] = static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        Form.Bytes[2] = static_cast<char>(0x80 | (Cp & 0x3F));
    }
    return Form;
}

constexpr std::array<TUtf8Form, 256> MakeForwardTable()
{
    std::array<TUtf8Form, 256> Table {};
    for (char32_t Byte = 0; Byte < 256; ++Byte)
        Table[Byte] = EncodeForm(Byte < 0x80 ? Byte : HighHalf[Byte - 0x80]);
    return Table;
}

constexpr std::array<TUtf8Form, 256> Forward = MakeForwardTable();

// Reverse lookup by direct index: every code point of the upper half lies either below
// U+0500 or in U+2000..U+212F. 0 means "no Windows-1251 form" (U+0000 is handled as ASCII).
constexpr char32_t LowLimit = 0x500;
constexpr char32_t PunctBase = 0x2000;
constexpr char32_t PunctLimit = 0x2130;

struct TReverseTable {
    std::array<uint8_t, LowLimit> Low {};
    std::array<uint8_t, PunctLimit - PunctBase> Punct {};
};

constexpr TReverseTable MakeReverseTable()
{
    TReverseTable Table {};
    for (unsigned Byte = 0x80; Byte < 256; ++Byte) {
        char32_t Cp = HighHalf[Byte - 0x80];
        if (Cp < LowLimit)
            Table.Low[Cp] = static_cast<uint8_t>(Byte);
        else
            Table.Punct[Cp - PunctBase] = static_cast<uint8_t>(Byte);
    }
    return Table;
}

constexpr TReverseTable Reverse = MakeReverseTable();

// Every upper-half code point must have landed in one of the two ranges.
constexpr bool ReverseTableComplete()
{
    for (unsigned Byte = 0x80; Byte < 256; ++Byte) {
        char32_t Cp = HighHalf[Byte - 0x80];
        bool InLow = Cp < LowLimit;
        bool InPunct = Cp >= PunctBase && Cp < PunctLimit;
        if (!InLow && !InPunct)
            return false;
    }
    return true;
}
static_assert(ReverseTableComplete(), "a Windows-1251 code point lies outside the reverse tables");

char FromCodePoint(char32_t Cp)
{
    uint8_t Byte = 0;
    if (Cp < LowLimit)
        Byte = Reverse.Low[Cp];
    else if (Cp >= PunctBase && Cp < PunctLimit)
        Byte = Reverse.Punct[Cp - PunctBase];
    return Byte != 0 ? static_cast<char>(Byte) : '?';
}

bool IsContinuation(unsigned char Byte)
{
    return (Byte & 0xC0) == 0x80;
}

// Decodes one well-formed UTF-8 sequence (no overlong forms, no surrogates, at most
// U+10FFFF) at the start of Text; returns its length, or 0 when the first byte does not
// start one.
std::size_t DecodeOne(std::string_view Text, char32_t& Cp)
{
    auto At = [&](std::size_t I) { return static_cast<unsigned char>(Text[I]); };
    unsigned char Lead = At(0);
    std::size_t Length;
    char32_t Min;
    if (Lead >= 0xC2 && Lead <= 0xDF) {
        Length = 2;
        Cp = Lead & 0x1Fu;
        Min = 0x80;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
        Length = 3;
        Cp = Lead & 0x0Fu;
        Min = 0x800;
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
        Length = 4;
        Cp = Lead & 0x07u;
        Min = 0x10000;
    } else {
        return 0;
    }
    if (Text.size() < Length)
        return 0;
    for (std::size_t I = 1; I < Length; ++I) {
        if (!IsContinuation(At(I)))
            return 0;
        Cp = (Cp << 6) | (At(I) & 0x3Fu);
    }
    if (Cp < Min || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF))
        return 0;
    return Length;
}

// Length of the leading run of ASCII bytes, which both directions copy as they are.
std::size_t AsciiPrefix(std::string_view Text)
{
    std::size_t I = 0;
    while (I < Text.size() && static_cast<unsigned char>(Text[I]) < 0x80)
        ++I;
    return I;
}

} // namespace

std::string ToUtf8(std::string_view Cp1251)
{
    std::size_t Ascii = AsciiPrefix(Cp1251);
    if (Ascii == Cp1251.size())
        return std::string(Cp1251);
    std::string Out;
    Out.reserve(Cp1251.size() * 2);
    Out.append(Cp1251.substr(0, Ascii));
    for (char Ch : Cp1251.substr(Ascii)) {
        const TUtf8Form& Form = Forward[static_cast<unsigned char>(Ch)];
        Out.append(Form.Bytes.data(), Form.Length);
    }
    return Out;
}

std::size_t ToCp1251(std::string_view Utf8, char* Out)
{
    char* Next = Out;
    std::size_t I = 0;
    while (I < Utf8.size()) {
        unsigned char Byte = static_cast<unsigned char>(Utf8[I]);
        if (Byte < 0x80) {
            *Next++ = static_cast<char>(Byte);
            ++I;
            continue;
        }
        // Cyrillic is two bytes a letter; such a pair is always well-formed once its second
        // byte continues it, so it skips the general decoder.
        if (Byte >= 0xC2 && Byte <= 0xDF && I + 1 < Utf8.size() &&
            IsContinuation(static_cast<unsigned char>(Utf8[I + 1]))) {
            *Next++ = FromCodePoint((char32_t{Byte} & 0x1Fu) << 6 | (static_cast<unsigned char>(Utf8[I + 1]) & 0x3Fu));
            I += 2;
            continue;
        }
        char32_t Cp = 0;
        std::size_t Length = DecodeOne(Utf8.substr(I), Cp);
        if (Length == 0) {
            *Next++ = '?';  // one '?' per byte that starts no valid sequence
            ++I;
        } else {
            *Next++ = FromCodePoint(Cp);
            I += Length;
        }
    }
    return static_cast<std::size_t>(Next - Out);
}

std::string ToCp1251(std::string_view Utf8)
{
    if (AsciiPrefix(Utf8) == Utf8.size())
        return std::string(Utf8);
    std::string Out(Utf8.size(), '\0');
    Out.resize(ToCp1251(Utf8, Out.data()));
    return Out;
}

} // namespace Korvane::Codepage
