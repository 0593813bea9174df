/*
 * Checks the number and UTF-8 helpers at the edges of what they accept, using small tables of text
 * with the expected result. Number parsing must consume the whole text, and the UTF-8 functions
 * count in characters, not bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/TextNumbers.h"
#include "platform/Utf8.h"

namespace Korvane {
namespace {

TEST(TextNumbers, DecimalAndHexadecimalReadOnlyTheirOwnForm)
{
    struct TCase {
        std::string Text;
        std::optional<int32_t> Decimal;
        std::optional<uint32_t> Hex;
    };
    // The same text may be valid in one form only: "2147483648" is too large as a decimal, while
    // its ten hexadecimal digits saturate to FFFFFFFF.
    const TCase Cases[] = {
        {"17", 17, 0x17},
        {"+5", 5, std::nullopt},
        {"-2147483648", INT32_MIN, std::nullopt},
        {"2147483648", std::nullopt, 0xFFFFFFFF},
        {"0x10", std::nullopt, std::nullopt},
        {"cA", std::nullopt, 0xCA},
        {"123456789ABC", std::nullopt, 0xFFFFFFFF},  // saturates
        {"", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        EXPECT_EQ(DecimalInt32(Case.Text), Case.Decimal);
        uint32_t Hex = 0;
        EXPECT_EQ(ParseHex32(Case.Text, Hex), Case.Hex.has_value());
        // The output is compared only after a successful parse.
        if (Case.Hex) {
            EXPECT_EQ(Hex, *Case.Hex);
        }
    }
    // The second argument is the exact number of digits: 5 is padded to sixteen, and 0x1C0 cut to
    // two keeps the low digits C0.
    EXPECT_EQ(UpperHex(5, 16), "0000000000000005");
    EXPECT_EQ(UpperHex(0x1C0, 2), "C0");
    EXPECT_EQ(UpperHex(~uint64_t{0}, 16), "FFFFFFFFFFFFFFFF");
}

// A number too large for 32 bits is told from text that is no number at all, however
// many digits it has.
TEST(TextNumbers, ADecimalPastTheRangeIsOutOfRangeAndAnyOtherCharacterNotANumber)
{
    struct TCase {
        std::string Text;
        TDecimalParse Result;
        int32_t Value;
    };
    // The scan must go on after the range is exceeded, since a trailing x turns OutOfRange into
    // NotANumber.
    const TCase Cases[] = {
        {"2147483647", TDecimalParse::Ok, INT32_MAX},
        {"-2147483648", TDecimalParse::Ok, INT32_MIN},
        {"007", TDecimalParse::Ok, 7},
        {"-0", TDecimalParse::Ok, 0},
        {"2147483648", TDecimalParse::OutOfRange, 0},
        {"-2147483649", TDecimalParse::OutOfRange, 0},
        {"99999999999999999999999", TDecimalParse::OutOfRange, 0},
        {"99999999999999999999999x", TDecimalParse::NotANumber, 0},
        {"+-1", TDecimalParse::NotANumber, 0},
        {"1 ", TDecimalParse::NotANumber, 0},
    };
    for (const TCase& Case : Cases) {
        int32_t Value = 0;
        EXPECT_EQ(ParseInt32(Case.Text, Value), Case.Result) << Case.Text;
        EXPECT_EQ(Value, Case.Value) << Case.Text;
    }
}

TEST(Utf8, CountsAndCutsWholeCharactersAndRefusesMalformedText)
{
    // Six characters in eleven bytes.
    EXPECT_EQ(Utf8::Length("Щит №2"), 6u);
    EXPECT_EQ(Utf8::Prefix("Щит №2", 2), "Щи");
    EXPECT_EQ(Utf8::Prefix("ab", 5), "ab");
    EXPECT_TRUE(Utf8::IsValid("Пост 1 \xF0\x9F\x98\x80"));
    // Overlong forms, a surrogate, a value above U+10FFFF, a lead byte alone and a continuation
    // byte alone.
    for (const char* Bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xD0", "\x80"})
        EXPECT_FALSE(Utf8::IsValid(Bad)) << Bad;
}

} // namespace
} // namespace Korvane
