/*
 * Checks the conversion between Windows-1251 and UTF-8 in both directions. Text typed from the
 * official table fixes the mapping itself, round trips show that no byte is lost, and a table of
 * awkward inputs fixes what ToCp1251 puts in place of what it cannot convert. The replacement is
 * one '?' per valid character without a Windows-1251 form, but one per byte for malformed UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Codepage.h"

namespace Korvane {
namespace {

using Codepage::ToCp1251;
using Codepage::ToUtf8;

// The upper half of Windows-1251, 0x80..0xFF, typed from the official table (0x98, which
// the table leaves undefined, is U+0098).
const std::string UpperHalf =
    "ЂЃ‚ѓ„…†‡€‰Љ‹ЊЌЋЏ"
    "ђ‘’“”•–—\u0098™љ›њќћџ"
    "\u00A0ЎўЈ¤Ґ¦§Ё©Є«¬\u00AD®Ї"
    "°±Ііґµ¶·ё№є»јЅѕї"
    "АБВГДЕЖЗИЙКЛМНОП"
    "РСТУФХЦЧШЩЪЫЬЭЮЯ"
    "абвгдежзийклмноп"
    "рстуфхцчшщъыьэюя";

// The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
// end. Byte 0 is stored like the others, as std::string goes by length.
std::string AllBytes()
{
    std::string Bytes;
    for (int Byte = 0; Byte < 256; ++Byte)
        Bytes.push_back(static_cast<char>(Byte));
    return Bytes;
}

// Compares both directions with typed text. A round trip alone would miss two bytes swapped alike
// in both mappings.
TEST(Codepage, UpperHalfIsTheOfficialTable)
{
    std::string Bytes;
    for (int Byte = 0x80; Byte < 0x100; ++Byte)
        Bytes.push_back(static_cast<char>(Byte));
    EXPECT_EQ(ToUtf8(Bytes), UpperHalf);
    EXPECT_EQ(ToCp1251(UpperHalf), Bytes);
}

TEST(Codepage, EveryByteRoundTrips)
{
    std::string Bytes = AllBytes();
    EXPECT_EQ(ToCp1251(ToUtf8(Bytes)), Bytes);
    // Converting bytes one at a time as well shows that the result does not depend on neighbours,
    // and the message names the byte that failed.
    for (int Byte = 0; Byte < 256; ++Byte) {
        std::string One(1, static_cast<char>(Byte));
        EXPECT_EQ(ToCp1251(ToUtf8(One)), One) << "byte " << Byte;
    }
}

TEST(Codepage, AsciiPassesUnchangedIncludingNul)
{
    std::string Ascii;
    // Starts at 0, so the converters must go by the string's length; stopping at the NUL would
    // lose the 127 bytes after it.
    for (int Byte = 0; Byte < 0x80; ++Byte)
        Ascii.push_back(static_cast<char>(Byte));
    EXPECT_EQ(ToUtf8(Ascii), Ascii);
    EXPECT_EQ(ToCp1251(Ascii), Ascii);
    EXPECT_EQ(ToUtf8(""), "");
    EXPECT_EQ(ToCp1251(""), "");
}

// One Windows-1251 byte with its UTF-8 form. The form is a C string, so byte 0 could not be listed
// here.
struct TByteCase {
    unsigned char Byte;
    const char* Utf8;
};

class CodepageBytes : public ::testing::TestWithParam<TByteCase> {};

TEST_P(CodepageBytes, MapsBothWays)
{
    std::string Byte(1, static_cast<char>(GetParam().Byte));
    EXPECT_EQ(ToUtf8(Byte), GetParam().Utf8);
    EXPECT_EQ(ToCp1251(GetParam().Utf8), Byte);
}

// From 0xC0 up the letters follow one offset: 0xC0 + 0x350 is U+0410 and 0xFF + 0x350 is U+044F.
// Below that there is no such rule, so more single bytes are picked there.
INSTANTIATE_TEST_SUITE_P(Codepage, CodepageBytes,
                         ::testing::Values(TByteCase {0x80, "\u0402"}, TByteCase {0x82, "\u201A"},
                                           TByteCase {0x88, "\u20AC"}, TByteCase {0x96, "\u2013"},
                                           TByteCase {0x97, "\u2014"}, TByteCase {0x98, "\u0098"},
                                           TByteCase {0x99, "\u2122"}, TByteCase {0xA0, "\u00A0"},
                                           TByteCase {0xA1, "\u040E"}, TByteCase {0xA2, "\u045E"},
                                           TByteCase {0xA5, "\u0490"}, TByteCase {0xA8, "\u0401"},
                                           TByteCase {0xAD, "\u00AD"}, TByteCase {0xB2, "\u0406"},
                                           TByteCase {0xB3, "\u0456"}, TByteCase {0xB4, "\u0491"},
                                           TByteCase {0xB8, "\u0451"}, TByteCase {0xB9, "\u2116"},
                                           TByteCase {0xBA, "\u0454"}, TByteCase {0xBF, "\u0457"},
                                           TByteCase {0xC0, "\u0410"}, TByteCase {0xDF, "\u042F"},
                                           TByteCase {0xE0, "\u0430"}, TByteCase {0xFF, "\u044F"}));

TEST(Codepage, CyrillicTextRoundTrips)
{
    const std::string Text = "Открыт клапан №5 — «Ёмкость 12» (ґ ї є і ў), 100%";
    std::string Bytes = ToCp1251(Text);
    EXPECT_EQ(Bytes.size(), 49u);  // one byte per character
    EXPECT_EQ(ToUtf8(Bytes), Text);
}

struct TToCp1251Case {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters and
    // digits.
    const char* Name;
    std::string Utf8;
    std::string Expected;
};

class CodepageToCp1251 : public ::testing::TestWithParam<TToCp1251Case> {};

// Checked one way only, since a '?' does not tell what it replaced.
TEST_P(CodepageToCp1251, Converts)
{
    EXPECT_EQ(ToCp1251(GetParam().Utf8), GetParam().Expected);
}

// After a bad byte, decoding resumes at the very next one. In "\xD0\xD0\x90" the first lead has no
// continuation and becomes '?', and the remaining two bytes still decode to U+0410, which is 0xC0.
INSTANTIATE_TEST_SUITE_P(
    Codepage, CodepageToCp1251,
    ::testing::Values(
        // Characters without a Windows-1251 form: one '?' each, whatever their length.
        TToCp1251Case {"Latin1Letter", "caf\u00E9", "caf?"},
        TToCp1251Case {"ThreeByteCharacter", "a\u65E5b", "a?b"},
        TToCp1251Case {"FourByteCharacter", "a\U0001F600b", "a?b"},
        TToCp1251Case {"OtherCyrillic", "\u0462", "?"},
        TToCp1251Case {"C1ControlOtherThan98", "\u0081", "?"},
        // Bytes that are not valid UTF-8: one '?' per byte.
        TToCp1251Case {"LoneContinuation", "a\x80z", "a?z"},
        TToCp1251Case {"InvalidLead", "\xFF\xFE", "??"},
        TToCp1251Case {"OverlongSlash", "\xC0\xAF", "??"},
        TToCp1251Case {"OverlongThreeByte", "\xE0\x80\xAF", "???"},
        TToCp1251Case {"TruncatedAtEnd", "ab\xE2\x82", "ab??"},
        TToCp1251Case {"TruncatedBeforeAscii", "\xE2\x82z", "??z"},
        TToCp1251Case {"TruncatedTwoByteAtEnd", "\xD0", "?"},
        TToCp1251Case {"TruncatedBeforeValidLetter", "\xD0\xD0\x90", "?\xC0"},
        TToCp1251Case {"Surrogate", "\xED\xA0\x80", "???"},
        TToCp1251Case {"BeyondUnicode", "\xF4\x90\x80\x80", "????"},
        TToCp1251Case {"LeadF5", "\xF5\x80\x80\x80", "????"}),
    [](const ::testing::TestParamInfo<TToCp1251Case>& Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace Korvane
