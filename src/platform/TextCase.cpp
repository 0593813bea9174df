#include "platform/TextCase.h"

#include <array>

namespace Korvane {

namespace {

// Every letter that changes is either ASCII or a two-byte UTF-8 sequence (U+0400..U+04BF)
// whose upper-case form is again two bytes, so upper-casing keeps every byte position:
// a text is a run of units of one byte (ASCII, or a byte that starts no letter) and two
// bytes (a lead 0xD0..0xD2 with a continuation byte). Bytes that are not valid UTF-8 are
// one-byte units and stay as they are.
struct TUnit {
    std::array<char, 2> Bytes;
    std::size_t Length;
};

char32_t UpperCodePoint(char32_t Cp)
{
    if (Cp >= 0x0430 && Cp <= 0x044F)  // а..я
        return Cp - 0x20;
    if (Cp >= 0x0450 && Cp <= 0x045F)  // ѐ..џ, including ё є і ї ў
        return Cp - 0x50;
    if (Cp == 0x0491)  // ґ
        return 0x0490;
    return Cp;
}

TUnit UpperUnitAt(std::string_view Text, std::size_t I)
{
    unsigned char Lead = static_cast<unsigned char>(Text[I]);
    if (Lead >= 'a' && Lead <= 'z')
        return {{static_cast<char>(Lead - ('a' - 'A')), 0}, 1};
    if (Lead >= 0xD0 && Lead <= 0xD2 && I + 1 < Text.size()) {
        unsigned char Next = static_cast<unsigned char>(Text[I + 1]);
        if ((Next & 0xC0) == 0x80) {
            char32_t Cp = UpperCodePoint((char32_t(Lead & 0x1F) << 6) | (Next & 0x3Fu));
            return {{static_cast<char>(0xC0 | (Cp >> 6)), static_cast<char>(0x80 | (Cp & 0x3F))}, 2};
        }
    }
    return {{static_cast<char>(Lead), 0}, 1};
}

// Walks the upper-cased form of a text byte by byte, without building it.
class TUpperCursor {
public:
    explicit TUpperCursor(std::string_view TextIn) : Text(TextIn) {}

    // Next byte of the upper-cased text as 0..255, or -1 at the end.
    int Next()
    {
        if (Pending < Unit.Length)
            return static_cast<unsigned char>(Unit.Bytes[Pending++]);
        if (Pos >= Text.size())
            return -1;
        Unit = UpperUnitAt(Text, Pos);
        Pos += Unit.Length;
        Pending = 1;
        return static_cast<unsigned char>(Unit.Bytes[0]);
    }

private:
    std::string_view Text;
    std::size_t Pos = 0;
    TUnit Unit {{0, 0}, 0};
    std::size_t Pending = 0;
};

} // namespace

std::string AnsiUpperCase(std::string_view Text)
{
    std::string Out(Text);
    for (std::size_t I = 0; I < Out.size();) {
        TUnit Unit = UpperUnitAt(Out, I);
        for (std::size_t K = 0; K < Unit.Length; ++K)
            Out[I + K] = Unit.Bytes[K];
        I += Unit.Length;
    }
    return Out;
}

int AnsiCompareText(std::string_view A, std::string_view B)
{
    TUpperCursor CursorA(A);
    TUpperCursor CursorB(B);
    for (;;) {
        int ByteA = CursorA.Next();
        int ByteB = CursorB.Next();
        if (ByteA != ByteB)
            return ByteA < ByteB ? -1 : 1;
        if (ByteA < 0)
            return 0;
    }
}

bool AnsiSameText(std::string_view A, std::string_view B)
{
    // Upper-casing keeps the length, so texts of different lengths never match.
    return A.size() == B.size() && AnsiCompareText(A, B) == 0;
}

} // namespace Korvane
