/*
 * Pins down a value type that holds null, a Boolean, an integer, a real, a string or an array, and
 * its conversions between them. Conversions are strict: text must match the whole expected form,
 * numbers must fit the target, and anything else throws an EVariantError whose message is checked
 * too. Tables drive the integer and real conversions, and direct tests cover the rest. The last
 * tests cover arrays, whose elements are shared between copies and stay alive as long as one copy
 * does.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "korvane/Host.h"

namespace Korvane {
namespace {

using ::testing::HasSubstr;
using TKind = Variant::TKind;

// The message of the EVariantError that Fn throws ("" when it throws none).
template <typename TFn>
std::string ErrorOf(TFn Fn)
{
    // Only EVariantError is caught; another exception type escapes and fails the test. When
    // nothing is thrown, the empty result cannot contain the expected fragment, so that check
    // fails as well.
    try {
        Fn();
    } catch (const EVariantError& Error) {
        return Error.what();
    }
    return "";
}

TEST(Variant, KindsOfTheConstructors)
{
    EXPECT_EQ(Variant().Kind(), TKind::Null);
    EXPECT_TRUE(Variant().IsNull());
    EXPECT_EQ(Variant(true).Kind(), TKind::Bool);
    EXPECT_EQ(Variant(5).Kind(), TKind::Integer);
    // 32-bit and 64-bit integers share one kind; the width matters only on conversion.
    EXPECT_EQ(Variant(int64_t {5}).Kind(), TKind::Integer);
    EXPECT_EQ(Variant(2.5).Kind(), TKind::Real);
    // A pointer converts to bool more readily than to std::string, so without a constructor of its
    // own a literal could end up as a Boolean.
    EXPECT_EQ(Variant("x").Kind(), TKind::String);
    EXPECT_EQ(Variant(std::string("x")).Kind(), TKind::String);
    // An empty array is still an array, not null.
    EXPECT_EQ(Variant::Array({}).Kind(), TKind::Array);
    EXPECT_TRUE(Variant::Array({}).IsArray());
    EXPECT_FALSE(Variant(1).IsArray());
}

struct TIntegerCase {
    const char* Name;
    Variant Value;
    int32_t Expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TIntegerCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class VariantAsInteger : public ::testing::TestWithParam<TIntegerCase> {};

TEST_P(VariantAsInteger, Converts)
{
    EXPECT_EQ(GetParam().Value.AsInteger(), GetParam().Expected);
}

// Halves round away from zero: 2.5 gives 3, -2.5 gives -3 and 0.5 gives 1, where rounding to even
// would give 2, -2 and 0. The lowest int32_t is written as -2147483647 - 1 because the literal
// 2147483648 does not fit an int and the minus applies only after it. Text may carry a sign and
// leading zeros, and both ends of the range are accepted.
INSTANTIATE_TEST_SUITE_P(
    Variant, VariantAsInteger,
    ::testing::Values(TIntegerCase {"Integer", Variant(17), 17},
                      TIntegerCase {"NegativeInteger", Variant(-17), -17},
                      TIntegerCase {"Int32Max", Variant(int64_t {2147483647}), 2147483647},
                      TIntegerCase {"Int32Min", Variant(int64_t {-2147483647 - 1}), -2147483647 - 1},
                      TIntegerCase {"True", Variant(true), 1},
                      TIntegerCase {"False", Variant(false), 0},
                      TIntegerCase {"RealDown", Variant(2.4), 2},
                      TIntegerCase {"RealUp", Variant(2.6), 3},
                      TIntegerCase {"RealHalfAwayFromZero", Variant(2.5), 3},
                      TIntegerCase {"NegativeRealHalfAwayFromZero", Variant(-2.5), -3},
                      TIntegerCase {"RealHalfToOne", Variant(0.5), 1},
                      TIntegerCase {"String", Variant("17"), 17},
                      TIntegerCase {"StringPlus", Variant("+5"), 5},
                      TIntegerCase {"StringMinus", Variant("-42"), -42},
                      TIntegerCase {"StringMinusZero", Variant("-0"), 0},
                      TIntegerCase {"StringLeadingZeros", Variant("007"), 7},
                      TIntegerCase {"StringInt32Max", Variant("2147483647"), 2147483647},
                      TIntegerCase {"StringInt32Min", Variant("-2147483648"), -2147483647 - 1}),
    [](const ::testing::TestParamInfo<TIntegerCase>& Info) { return std::string(Info.param.Name); });

struct TFailureCase {
    const char* Name;
    Variant Value;
    // A fragment of the message, so its remaining wording may change without breaking the row.
    const char* MessagePart;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TFailureCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class VariantAsIntegerFails : public ::testing::TestWithParam<TFailureCase> {};

TEST_P(VariantAsIntegerFails, Throws)
{
    // The conversion runs twice: here for the exception type, below for its text.
    EXPECT_THROW((void)GetParam().Value.AsInteger(), EVariantError);
    EXPECT_THAT(ErrorOf([] { (void)GetParam().Value.AsInteger(); }), HasSubstr(GetParam().MessagePart));
}

// Malformed text and values out of range give different messages. The 30-digit string overflows
// even 64 bits, yet it must be reported as out of range and not as malformed. 2147483647.5 rounds
// to 2147483648, one above the maximum, so the limit applies to the rounded value. The text "True"
// is refused although the Boolean true converts to 1.
INSTANTIATE_TEST_SUITE_P(
    Variant, VariantAsIntegerFails,
    ::testing::Values(TFailureCase {"Null", Variant(), "cannot convert Null to Integer"},
                      TFailureCase {"Array", Variant::Array({Variant(1)}), "cannot convert Array to Integer"},
                      TFailureCase {"TrailingLetters", Variant("17abc"), "'17abc' is not an integer"},
                      TFailureCase {"Empty", Variant(""), "'' is not an integer"},
                      TFailureCase {"Blank", Variant(" 5"), "' 5' is not an integer"},
                      TFailureCase {"Hex", Variant("0x10"), "'0x10' is not an integer"},
                      TFailureCase {"Decimal", Variant("1.5"), "'1.5' is not an integer"},
                      TFailureCase {"SignOnly", Variant("-"), "'-' is not an integer"},
                      TFailureCase {"Word", Variant("True"), "'True' is not an integer"},
                      TFailureCase {"StringAboveInt32", Variant("2147483648"), "outside the 32-bit integer range"},
                      TFailureCase {"StringBelowInt32", Variant("-2147483649"), "outside the 32-bit integer range"},
                      TFailureCase {"StringHuge", Variant("123456789012345678901234567890"),
                                    "outside the 32-bit integer range"},
                      TFailureCase {"IntegerAboveInt32", Variant(int64_t {2147483648}), "2147483648 is outside"},
                      TFailureCase {"IntegerBelowInt32", Variant(int64_t {-2147483649}), "-2147483649 is outside"},
                      TFailureCase {"RealAboveInt32", Variant(3e9), "outside the 32-bit integer range"},
                      TFailureCase {"RealRoundsAboveInt32", Variant(2147483647.5), "outside the 32-bit integer range"},
                      TFailureCase {"NaN", Variant(std::nan("")), "outside the 32-bit integer range"}),
    [](const ::testing::TestParamInfo<TFailureCase>& Info) { return std::string(Info.param.Name); });

TEST(Variant, MessageShowsAHostStringInUtf8)
{
    // "Абв" in Windows-1251, as the host hands strings over.
    Variant Value(std::string("\xC0\xE1\xE2"));
    // The three host bytes must appear as six bytes of UTF-8; copied raw, they would make the
    // message invalid UTF-8.
    EXPECT_THAT(ErrorOf([&] { (void)Value.AsInteger(); }), HasSubstr("'Абв' is not an integer"));
}

struct TRealCase {
    const char* Name;
    Variant Value;
    double Expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TRealCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class VariantAsReal : public ::testing::TestWithParam<TRealCase> {};

TEST_P(VariantAsReal, Converts)
{
    // This comparison allows a difference of a few units in the last place, though each expected
    // value in the table is exact in binary.
    EXPECT_DOUBLE_EQ(GetParam().Value.AsReal(), GetParam().Expected);
}

// The 32-bit limit of the integer conversion does not apply here: 1 shifted left by 40 is
// 1099511627776. The shift starts from an int64_t because shifting a 32-bit int that far is
// undefined. Digits may be missing on one side of the point, as in ".5" and "5.", and the exponent
// letter may be in either case: 25E-2 is 0.25.
INSTANTIATE_TEST_SUITE_P(
    Variant, VariantAsReal,
    ::testing::Values(TRealCase {"Integer", Variant(3), 3.0}, TRealCase {"Big", Variant(int64_t {1} << 40), 1099511627776.0},
                      TRealCase {"Real", Variant(-2.25), -2.25}, TRealCase {"True", Variant(true), 1.0},
                      TRealCase {"False", Variant(false), 0.0}, TRealCase {"String", Variant("2.5"), 2.5},
                      TRealCase {"StringNegative", Variant("-0.125"), -0.125},
                      TRealCase {"StringPlus", Variant("+7"), 7.0}, TRealCase {"StringNoIntegerPart", Variant(".5"), 0.5},
                      TRealCase {"StringNoFraction", Variant("5."), 5.0},
                      TRealCase {"StringExponent", Variant("1.5e3"), 1500.0},
                      TRealCase {"StringNegativeExponent", Variant("25E-2"), 0.25}),
    [](const ::testing::TestParamInfo<TRealCase>& Info) { return std::string(Info.param.Name); });

TEST(Variant, AsRealThrowsWhenItDoesNotFit)
{
    // Several of these, such as " 1", "0x10", "inf" and "nan", are accepted by strtod, so a parser
    // built on it alone would fail here. A decimal comma, a lone point, an exponent without digits
    // and doubled signs are refused as well.
    for (const char* Text : {"", "2,5", "abc", ".", "-", "1e", "1e+", "e5", " 1", "1 ", "0x10", "inf", "nan", "1.2.3", "+-5", "-+5", "--5"})
        EXPECT_THAT(ErrorOf([&] { (void)Variant(Text).AsReal(); }), HasSubstr("is not a real number")) << Text;
    // Well formed but above the largest double, about 1.8e308, so it gets the range message and
    // not the one for malformed text.
    EXPECT_THAT(ErrorOf([] { (void)Variant("1e999").AsReal(); }), HasSubstr("outside the range"));
    EXPECT_THAT(ErrorOf([] { (void)Variant().AsReal(); }), HasSubstr("cannot convert Null to Real"));
    EXPECT_THAT(ErrorOf([] { (void)Variant::Array({}).AsReal(); }), HasSubstr("cannot convert Array to Real"));
}

TEST(Variant, AsBool)
{
    EXPECT_TRUE(Variant(true).AsBool());
    EXPECT_FALSE(Variant(false).AsBool());
    EXPECT_TRUE(Variant(7).AsBool());
    EXPECT_TRUE(Variant(-1).AsBool());
    EXPECT_FALSE(Variant(0).AsBool());
    // Any nonzero number is true. Going through an integer by truncation would turn 0.5 into 0 and
    // wrongly give false.
    EXPECT_TRUE(Variant(0.5).AsBool());
    EXPECT_FALSE(Variant(0.0).AsBool());
    EXPECT_TRUE(Variant("True").AsBool());
    // Text must be the word True or False in any letter case.
    EXPECT_TRUE(Variant("tRUE").AsBool());
    EXPECT_FALSE(Variant("False").AsBool());
    EXPECT_FALSE(Variant("FALSE").AsBool());
    EXPECT_THAT(ErrorOf([] { (void)Variant("yes").AsBool(); }), HasSubstr("'yes' is not a Boolean"));
    EXPECT_THAT(ErrorOf([] { (void)Variant("").AsBool(); }), HasSubstr("'' is not a Boolean"));
    // The leading blank is not trimmed, so the whole text is refused.
    EXPECT_THAT(ErrorOf([] { (void)Variant(" True").AsBool(); }), HasSubstr("is not a Boolean"));
    EXPECT_THAT(ErrorOf([] { (void)Variant().AsBool(); }), HasSubstr("cannot convert Null to Boolean"));
    EXPECT_THAT(ErrorOf([] { (void)Variant::Array({}).AsBool(); }), HasSubstr("cannot convert Array to Boolean"));
}

TEST(Variant, AsString)
{
    // A string comes back byte for byte. The last byte is not valid UTF-8 and is kept, whereas
    // error messages convert the text.
    EXPECT_EQ(Variant("as it is \xC0").AsString(), "as it is \xC0");
    EXPECT_EQ(Variant("").AsString(), "");
    EXPECT_EQ(Variant(17).AsString(), "17");
    EXPECT_EQ(Variant(-17).AsString(), "-17");
    // Text covers the full 64-bit value, although AsInteger would refuse this one as out of range.
    EXPECT_EQ(Variant(int64_t {-9000000000}).AsString(), "-9000000000");
    EXPECT_EQ(Variant(2.5).AsString(), "2.5");
    EXPECT_EQ(Variant(-0.125).AsString(), "-0.125");
    // A whole real loses its fraction and point, so its text looks like that of an integer.
    EXPECT_EQ(Variant(3.0).AsString(), "3");
    // The short form is expected, not the digits of the nearest double, 0.1000000000000000055.
    EXPECT_EQ(Variant(0.1).AsString(), "0.1");
    // Large whole values are written out in full, without an exponent.
    EXPECT_EQ(Variant(1e20).AsString(), "100000000000000000000");
    EXPECT_EQ(Variant(true).AsString(), "True");
    EXPECT_EQ(Variant(false).AsString(), "False");
    EXPECT_THAT(ErrorOf([] { (void)Variant().AsString(); }), HasSubstr("cannot convert Null to String"));
    EXPECT_THAT(ErrorOf([] { (void)Variant::Array({}).AsString(); }), HasSubstr("cannot convert Array to String"));
}

TEST(Variant, RealTextReadsBackAsTheSameValue)
{
    // The comparison is exact: one third written with six digits, 0.333333, would read back as
    // another double and fail. The text therefore needs enough digits for each value, up to 17.
    for (double Value : {0.1, 1.0 / 3.0, -123456.789, 1e-7, 6.02214076e23})
        EXPECT_EQ(Variant(Variant(Value).AsString()).AsReal(), Value) << Value;
}

TEST(Variant, ArrayAccess)
{
    // Elements may be of different kinds, and an array may hold another one, reached by indexing
    // twice.
    Variant Table = Variant::Array({Variant(1), Variant("two"), Variant::Array({Variant(3.5)})});
    ASSERT_EQ(Table.Size(), 3u);
    EXPECT_EQ(Table[0].AsInteger(), 1);
    EXPECT_EQ(Table[1].AsString(), "two");
    EXPECT_EQ(Table[2].Size(), 1u);
    EXPECT_DOUBLE_EQ(Table[2][0].AsReal(), 3.5);
    EXPECT_EQ(Variant::Array({}).Size(), 0u);
}

TEST(Variant, ArrayAccessThatDoesNotFitThrows)
{
    Variant Table = Variant::Array({Variant(1), Variant(2), Variant(3)});
    // Valid indexes are 0 to 2, so 3 is the first one past the end.
    EXPECT_THROW((void)Table[3], EVariantError);
    EXPECT_THAT(ErrorOf([&] { (void)Table[3]; }), HasSubstr("index 3 is past the end of an array of 3 elements"));
    EXPECT_THAT(ErrorOf([] { (void)Variant::Array({})[0]; }), HasSubstr("index 0 is past the end"));
    // Size counts array elements only; it does not give the length of a string.
    EXPECT_THAT(ErrorOf([] { (void)Variant("abc").Size(); }), HasSubstr("Size of a non-array (String)"));
    EXPECT_THAT(ErrorOf([] { (void)Variant().Size(); }), HasSubstr("Size of a non-array (Null)"));
    // A single value is not treated as an array of one, so even index 0 throws.
    EXPECT_THAT(ErrorOf([] { (void)Variant(5)[0]; }), HasSubstr("cannot index a non-array (Integer)"));
}

TEST(Variant, CopiesShareTheArrayElements)
{
    Variant::TArray Items;
    for (int I = 0; I < 1000; ++I)
        Items.emplace_back(I);
    Variant Table = Variant::Array(std::move(Items));
    // Sharing is observed through addresses: a copy that duplicated the elements would have its
    // first one elsewhere.
    const Variant* First = &Table[0];

    Variant Copy = Table;
    EXPECT_EQ(&Copy[0], First);
    Variant Assigned;
    // Assignment over an existing value must share in the same way as copy construction.
    Assigned = Copy;
    EXPECT_EQ(&Assigned[999], &Table[999]);
    // Fills the vector with three copies of Table, none of which may duplicate the 1000 elements.
    std::vector<Variant> Many(3, Table);
    EXPECT_EQ(&Many[2][0], First);

    // The elements outlive the original.
    Variant Survivor = [] {
        // Local dies when the lambda returns, and the explicit Variant(Local) forces a real copy
        // instead of letting Local itself be moved out. The element survives only because the copy
        // also holds it.
        Variant Local = Variant::Array({Variant("kept")});
        return Variant(Local);
    }();
    EXPECT_EQ(Survivor[0].AsString(), "kept");
}

TEST(Variant, ErrorIsARuntimeError)
{
    try {
        (void)Variant().AsInteger();
        // Reached only when nothing was thrown; without it the test would pass silently.
        FAIL() << "no exception";
    } catch (const std::runtime_error& Error) {
        // The base class is caught by reference, which keeps the real type of the object, so the
        // cast gives null unless an EVariantError was thrown.
        EXPECT_NE(dynamic_cast<const EVariantError*>(&Error), nullptr);
    }
}

} // namespace
} // namespace Korvane
