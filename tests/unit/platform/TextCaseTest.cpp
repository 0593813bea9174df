/*
 * Checks case mapping and case-insensitive comparison of UTF-8 text, mostly through two tables
 * whose rows each become a test of their own. Upper-casing is checked by exact bytes, comparison
 * by its sign in both directions and by its agreement with the equality function. Two direct tests
 * then cover what both tables rest on: mapping never changes the byte count, and malformed bytes
 * pass through and still compare equal to their own upper case.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/TextCase.h"

namespace Korvane {
namespace {

struct TUpperCase {
    const char* Name;
    std::string Text;
    std::string Expected;
};

class TextCaseUpper : public ::testing::TestWithParam<TUpperCase> {};

TEST_P(TextCaseUpper, UpperCases)
{
    EXPECT_EQ(AnsiUpperCase(GetParam().Text), GetParam().Expected);
}

// The closing lambda makes each Name the suffix of a test name, so a new row needs a Name that is
// unique in this table and holds only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    TextCase, TextCaseUpper,
    ::testing::Values(
        TUpperCase {"Empty", "", ""},
        TUpperCase {"Ascii", "abc xyz ABC 019_-=[]", "ABC XYZ ABC 019_-=[]"},
        TUpperCase {"Russian", "абвгдежзийклмнопрстуфхцчшщъыьэюя", "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"},
        TUpperCase {"Yo", "ёлка Ёж", "ЁЛКА ЁЖ"},
        TUpperCase {"UkrainianAndBelarusian", "ґ ў і ї є", "Ґ Ў І Ї Є"},
        TUpperCase {"SerbianAndMacedonian", "ђѓљњќћџѕј", "ЂЃЉЊЌЋЏЅЈ"},
        TUpperCase {"WholeU0450Row", "\u0450\u045D", "\u0400\u040D"},
        TUpperCase {"UpperStaysUpper", "ПРИВЕТ Ґ", "ПРИВЕТ Ґ"},
        TUpperCase {"MixedScripts", "Ёмкость tank-7", "ЁМКОСТЬ TANK-7"},
        // Letters outside the Windows-1251 repertoire stay as they are.
        TUpperCase {"OtherLetters", "\u00E9\u00DF\u0463\u04E9\u0101", "\u00E9\u00DF\u0463\u04E9\u0101"},
        TUpperCase {"Punctuation", "№«»—€", "№«»—€"},
        // Bytes that are not valid UTF-8 stay as they are.
        TUpperCase {"LoneLeadAtEnd", "a\xD0", "A\xD0"},
        TUpperCase {"LeadWithoutContinuation", "\xD0z", "\xD0Z"},
        TUpperCase {"LoneContinuation", "\x80\xB0q", "\x80\xB0Q"},
        TUpperCase {"Cp1251Bytes", "\xE0\xE1\xE2", "\xE0\xE1\xE2"}),
    [](const ::testing::TestParamInfo<TUpperCase>& Info) { return std::string(Info.param.Name); });

struct TCompareCase {
    const char* Name;
    std::string A;
    std::string B;
    int Sign;  // -1, 0, 1
};

class TextCaseCompare : public ::testing::TestWithParam<TCompareCase> {};

int SignOf(int Value)
{
    // Each comparison counts as 0 or 1: 42 gives 1 - 0 = 1, -7 gives 0 - 1 = -1, and 0 gives 0.
    return (Value > 0) - (Value < 0);
}

TEST_P(TextCaseCompare, ComparesWithoutCase)
{
    const TCompareCase& Case = GetParam();
    EXPECT_EQ(SignOf(AnsiCompareText(Case.A, Case.B)), Case.Sign);
    // Swapping the arguments must flip the sign, so each row also checks the order from the other
    // side.
    EXPECT_EQ(SignOf(AnsiCompareText(Case.B, Case.A)), -Case.Sign);
    EXPECT_EQ(AnsiSameText(Case.A, Case.B), Case.Sign == 0);
    EXPECT_EQ(AnsiSameText(Case.B, Case.A), Case.Sign == 0);
}

// Order is taken after folding: by raw bytes "apple" would follow "Banana" and "Б" would precede
// "а". The literals "\x80" "ab" are split because a hex escape would otherwise swallow the letters
// a and b as digits.
INSTANTIATE_TEST_SUITE_P(
    TextCase, TextCaseCompare,
    ::testing::Values(
        TCompareCase {"BothEmpty", "", "", 0},
        TCompareCase {"EmptyFirst", "", "a", -1},
        TCompareCase {"AsciiCase", "ShieldSilo7", "SHIELDsilo7", 0},
        TCompareCase {"AsciiOrder", "apple", "Banana", -1},
        TCompareCase {"Prefix", "abc", "ABCD", -1},
        TCompareCase {"RussianCase", "Клапан", "кЛАПАН", 0},
        TCompareCase {"YoCase", "ёмкость", "ЁМКОСТЬ", 0},
        TCompareCase {"GheWithUpturn", "ґ", "Ґ", 0},
        TCompareCase {"ShortU", "ў", "Ў", 0},
        TCompareCase {"Yi", "ї", "Ї", 0},
        TCompareCase {"RussianOrder", "Б", "а", 1},
        TCompareCase {"LatinAIsNotCyrillicA", "A", "А", -1},
        TCompareCase {"DigitsBeforeLetters", "5", "a", -1},
        TCompareCase {"InvalidSameBytes", "\xFF\xD0", "\xFF\xD0", 0},
        TCompareCase {"InvalidDifferentBytes", "\xFE", "\xFF", -1},
        TCompareCase {"InvalidThenLetters", "\x80" "ab", "\x80" "AB", 0},
        TCompareCase {"TruncatedLeadVersusLetter", "\xD0", "\xD0\x90", -1},
        TCompareCase {"Cp1251BytesAreNotFolded", "\xE0", "\xC0", 1}),
    [](const ::testing::TestParamInfo<TCompareCase>& Info) { return std::string(Info.param.Name); });

TEST(TextCase, UpperCaseKeepsTheLength)
{
    // The stray lead byte and the lone continuation byte matter here: replacing either with U+FFFD
    // would take three bytes and change the size.
    std::string Text = "Ёж ґ abc \xD0 \x80";
    EXPECT_EQ(AnsiUpperCase(Text).size(), Text.size());
}

TEST(TextCase, AnyBytesNeverCrash)
{
    // Every two-byte combination, ending on each possible byte.
    for (int First = 0; First < 256; ++First) {
        for (int Second = 0; Second < 256; ++Second) {
            // The braces choose the initializer-list constructor, so the string holds exactly
            // these two bytes, zero bytes included.
            std::string Text {static_cast<char>(First), static_cast<char>(Second)};
            std::string Upper = AnsiUpperCase(Text);
            // ASSERT stops at the first bad pair instead of reporting up to 65536 of them.
            ASSERT_EQ(Upper.size(), 2u);
            ASSERT_TRUE(AnsiSameText(Text, Upper));
            ASSERT_EQ(AnsiCompareText(Upper, Text), 0);
        }
    }
}

} // namespace
} // namespace Korvane
