/*
 * Counts, cuts and checks UTF-8 text in one forward pass. Length and Prefix look only for bytes
 * that start a character, so they accept malformed text without complaint; IsValid alone decodes
 * and can reject. Prefix returns a view into the caller's bytes, which must outlive it.
 */
#include "platform/Utf8.h"

namespace Korvane::Utf8 {

std::size_t Length(std::string_view Text)
{
    std::size_t Count = 0;
    for (char Byte : Text)
        if (!IsContinuation(Byte))
            ++Count;
    return Count;
}

std::string_view Prefix(std::string_view Text, std::size_t Limit)
{
    std::size_t Characters = 0;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (IsContinuation(Text[I]))
            continue;
        // Cutting waits for the start of the next character, so the last one kept has all its
        // bytes: "éa" with Limit 1 is cut at I = 2.
        if (Characters == Limit)
            return Text.substr(0, I);
        ++Characters;
    }
    return Text;
}

bool IsValid(std::string_view Text)
{
    std::size_t I = 0;
    while (I < Text.size()) {
        const auto Byte = static_cast<unsigned char>(Text[I]);
        std::size_t More = 0;
        unsigned Code = 0;
        if (Byte < 0x80) {
            ++I;
            continue;
        }
        // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the rejection.
        if (Byte >= 0xC2 && Byte <= 0xDF) {
            More = 1;
            Code = Byte & 0x1Fu;
        } else if (Byte >= 0xE0 && Byte <= 0xEF) {
            More = 2;
            Code = Byte & 0x0Fu;
        } else if (Byte >= 0xF0 && Byte <= 0xF4) {
            More = 3;
            Code = Byte & 0x07u;
        } else {
            return false;
        }
        if (Text.size() - I <= More)
            return false;
        for (std::size_t K = 1; K <= More; ++K) {
            const auto Next = static_cast<unsigned char>(Text[I + K]);
            if ((Next & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
            Code = (Code << 6) | (Next & 0x3Fu);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((More == 2 && (Code < 0x800 || (Code >= 0xD800 && Code <= 0xDFFF))) ||
            (More == 3 && (Code < 0x10000 || Code > 0x10FFFF)))
            return false;
        I += More + 1;
    }
    return true;
}

} // namespace Korvane::Utf8
