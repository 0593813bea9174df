#include "korvane/Host.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

#include "platform/Codepage.h"
#include "platform/TextNumbers.h"
#include "platform/TextCase.h"

namespace Korvane {

EVariantError::~EVariantError() = default;

namespace {

const char* KindName(Variant::TKind Kind)
{
    switch (Kind) {
    case Variant::TKind::Null: return "Null";
    case Variant::TKind::Bool: return "Boolean";
    case Variant::TKind::Integer: return "Integer";
    case Variant::TKind::Real: return "Real";
    case Variant::TKind::String: return "String";
    case Variant::TKind::Array: return "Array";
    }
    return "?";
}

// The throws live out of line, so that the conversions and the indexing, which the poll
// pass runs hundreds of times, need no stack frame of their own for the message texts.
[[noreturn, gnu::noinline, gnu::cold]] void ThrowCannotConvert(Variant::TKind From, const char* To)
{
    throw EVariantError(std::string("Variant: cannot convert ") + KindName(From) + " to " + To);
}

[[noreturn, gnu::noinline, gnu::cold]] void ThrowNotAnArray(Variant::TKind Kind, const char* What)
{
    throw EVariantError(std::string("Variant: ") + What + " a non-array (" + KindName(Kind) + ")");
}

[[noreturn, gnu::noinline, gnu::cold]] void ThrowPastTheEnd(std::size_t Index, std::size_t Size)
{
    throw EVariantError("Variant: index " + std::to_string(Index) + " is past the end of an array of " +
                        std::to_string(Size) + " elements");
}

// A string value for a message: the host's Windows-1251 text in UTF-8, cut when long.
std::string Quoted(std::string_view Cp1251)
{
    // The limit counts Windows-1251 bytes, one per character, so cutting before the conversion
    // cannot split a character.
    constexpr std::size_t Limit = 64;
    std::string Text = Codepage::ToUtf8(Cp1251.substr(0, Limit));
    if (Cp1251.size() > Limit)
        Text += "...";
    return "'" + Text + "'";
}

bool IsDigit(char Ch)
{
    return Ch >= '0' && Ch <= '9';
}

std::size_t SkipDigits(std::string_view Text, std::size_t Pos)
{
    while (Pos < Text.size() && IsDigit(Text[Pos]))
        ++Pos;
    // Pos comes back unchanged when no digit stands there; callers compare the two positions to
    // learn whether there were digits.
    return Pos;
}

// Strings are the rare answer; out of line, they keep the number paths frameless too.
[[gnu::noinline]] int32_t IntegerFromString(const std::string& Text)
{
    int32_t Value = 0;
    switch (ParseInt32(Text, Value)) {
    case TDecimalParse::Ok:
        return Value;
    case TDecimalParse::OutOfRange:
        throw EVariantError("Variant: " + Quoted(Text) + " is outside the 32-bit integer range");
    case TDecimalParse::NotANumber:
        break;
    }
    throw EVariantError("Variant: " + Quoted(Text) + " is not an integer");
}

// A decimal number: optional sign, digits with an optional '.' part (at least one digit
// in all), optional exponent.
[[gnu::noinline]] double RealFromString(const std::string& Text)
{
    std::string_view Number = Text;
    std::size_t Pos = (!Number.empty() && (Number[0] == '+' || Number[0] == '-')) ? 1 : 0;
    std::size_t IntEnd = SkipDigits(Number, Pos);
    std::size_t FracEnd = IntEnd;
    if (FracEnd < Number.size() && Number[FracEnd] == '.')
        FracEnd = SkipDigits(Number, FracEnd + 1);
    bool HasDigits = IntEnd > Pos || FracEnd > IntEnd + 1;
    Pos = FracEnd;
    if (HasDigits && Pos < Number.size() && (Number[Pos] == 'e' || Number[Pos] == 'E')) {
        std::size_t ExpStart = Pos + 1;
        if (ExpStart < Number.size() && (Number[ExpStart] == '+' || Number[ExpStart] == '-'))
            ++ExpStart;
        std::size_t ExpEnd = SkipDigits(Number, ExpStart);
        Pos = ExpEnd > ExpStart ? ExpEnd : std::string_view::npos;
    }
    if (!HasDigits || Pos != Number.size())
        throw EVariantError("Variant: " + Quoted(Text) + " is not a real number");
    if (Number[0] == '+')
        Number.remove_prefix(1);  // from_chars takes '-' but not '+'
    double Value = 0;
    auto [End, Ec] = std::from_chars(Number.data(), Number.data() + Number.size(), Value, std::chars_format::general);
    if (Ec == std::errc::result_out_of_range)
        throw EVariantError("Variant: " + Quoted(Text) + " is outside the range of a real number");
    if (Ec != std::errc() || End != Number.data() + Number.size())
        throw EVariantError("Variant: " + Quoted(Text) + " is not a real number");
    return Value;
}

[[noreturn, gnu::noinline, gnu::cold]] void ThrowIntegerOutOfRange(int64_t Value)
{
    throw EVariantError("Variant: integer " + std::to_string(Value) + " is outside the 32-bit range");
}

std::string RealToString(double Value)
{
    // Shortest text that reads back as the same value, without an exponent.
    char Buffer[400];
    // Fixed notation can be long: the largest double has 309 digits before the point, and the
    // smallest need over 320 places after it. Both fit in the buffer.
    auto [End, Ec] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::fixed);
    if (Ec != std::errc())
        throw EVariantError("Variant: cannot convert Real to String");
    // to_chars writes no terminating zero, so End must mark the length.
    return std::string(Buffer, End);
}

[[noreturn, gnu::noinline, gnu::cold]] void ThrowRealOutOfRange(double Value)
{
    throw EVariantError("Variant: real " + RealToString(Value) + " is outside the 32-bit integer range");
}

} // namespace

Variant Variant::Array(TArray Items)
{
    Variant Result;
    // The elements are held through a pointer to const, so they cannot be changed through the
    // Variant once it is built.
    Result.Value_ = std::make_shared<const TArray>(std::move(Items));
    return Result;
}

int32_t Variant::AsInteger() const
{
    switch (Kind()) {
    case TKind::Bool:
        return std::get<bool>(Value_) ? 1 : 0;
    case TKind::Integer: {
        int64_t Value = std::get<int64_t>(Value_);
        if (Value < std::numeric_limits<int32_t>::min() || Value > std::numeric_limits<int32_t>::max())
            ThrowIntegerOutOfRange(Value);
        return static_cast<int32_t>(Value);
    }
    case TKind::Real: {
        double Rounded = std::round(std::get<double>(Value_));  // halves away from zero
        if (!(Rounded >= -2147483648.0 && Rounded <= 2147483647.0))
            ThrowRealOutOfRange(std::get<double>(Value_));
        return static_cast<int32_t>(Rounded);
    }
    case TKind::String:
        return IntegerFromString(std::get<std::string>(Value_));
    case TKind::Null:
    case TKind::Array:
        break;
    }
    ThrowCannotConvert(Kind(), "Integer");
}

double Variant::AsReal() const
{
    switch (Kind()) {
    case TKind::Bool:
        return std::get<bool>(Value_) ? 1.0 : 0.0;
    case TKind::Integer:
        // Beyond 2^53 not every integer has a double of its own: 9007199254740993 becomes
        // 9007199254740992.
        return static_cast<double>(std::get<int64_t>(Value_));
    case TKind::Real:
        return std::get<double>(Value_);
    case TKind::String:
        return RealFromString(std::get<std::string>(Value_));
    case TKind::Null:
    case TKind::Array:
        break;
    }
    ThrowCannotConvert(Kind(), "Real");
}

bool Variant::AsBool() const
{
    switch (Kind()) {
    case TKind::Bool:
        return std::get<bool>(Value_);
    case TKind::Integer:
        return std::get<int64_t>(Value_) != 0;
    case TKind::Real:
        // Negative zero gives false, NaN gives true.
        return std::get<double>(Value_) != 0.0;
    case TKind::String: {
        const std::string& Text = std::get<std::string>(Value_);
        // Only the two words that AsString writes for a Boolean are accepted; the string "1"
        // throws, although the integer 1 converts to true.
        if (AnsiSameText(Text, "True"))
            return true;
        if (AnsiSameText(Text, "False"))
            return false;
        throw EVariantError("Variant: " + Quoted(Text) + " is not a Boolean");
    }
    case TKind::Null:
    case TKind::Array:
        break;
    }
    ThrowCannotConvert(Kind(), "Boolean");
}

std::string Variant::AsString() const
{
    switch (Kind()) {
    case TKind::Bool:
        return std::get<bool>(Value_) ? "True" : "False";
    case TKind::Integer:
        return std::to_string(std::get<int64_t>(Value_));
    case TKind::Real:
        return RealToString(std::get<double>(Value_));
    case TKind::String:
        return std::get<std::string>(Value_);
    case TKind::Null:
    case TKind::Array:
        break;
    }
    ThrowCannotConvert(Kind(), "String");
}

std::size_t Variant::Size() const
{
    if (!IsArray())
        ThrowNotAnArray(Kind(), "Size of");
    return (*std::get_if<std::shared_ptr<const TArray>>(&Value_))->size();
}

const Variant& Variant::operator[](std::size_t Index) const
{
    if (!IsArray())
        ThrowNotAnArray(Kind(), "cannot index");
    const TArray& Items = **std::get_if<std::shared_ptr<const TArray>>(&Value_);
    if (Index >= Items.size())
        ThrowPastTheEnd(Index, Items.size());
    return Items[Index];
}

} // namespace Korvane
