// The host's two callbacks and the value type that HostQuery answers with.
//
// Texts crossing these callbacks are the host's single-byte Windows-1251 strings:
// the Text of HostLog and every string inside a Variant from HostQuery.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "korvane/RtlExport.h"

namespace Korvane {

// A conversion that does not fit (a string that is not a number, an index past an array).
class KORVANE_RTL_API EVariantError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~EVariantError() override;
};

// Null, Boolean, integer, real, string or array. Arrays are immutable and shared,
// so copying a Variant that holds the whole tank table copies a reference.
class KORVANE_RTL_API Variant {
public:
    enum class TKind { Null, Bool, Integer, Real, String, Array };
    using TArray = std::vector<Variant>;

    Variant() = default;
    Variant(bool Value) : Value_(Value) {}
    Variant(int Value) : Value_(static_cast<int64_t>(Value)) {}
    Variant(int64_t Value) : Value_(Value) {}
    Variant(double Value) : Value_(Value) {}
    Variant(std::string Value) : Value_(std::move(Value)) {}
    Variant(const char* Value) : Value_(std::string(Value)) {}
    static Variant Array(TArray Items);

    TKind Kind() const { return static_cast<TKind>(Value_.index()); }
    bool IsNull() const { return Kind() == TKind::Null; }
    bool IsArray() const { return Kind() == TKind::Array; }

    // Integer within 32 bits: from an integer, a Boolean (1/0), a real rounded half
    // away from zero, or a string of an optional sign and decimal digits.
    int32_t AsInteger() const;
    // Real: from an integer, a real, a Boolean or a decimal string with '.' as separator.
    double AsReal() const;
    // Boolean: from a Boolean, a number (non-zero is true) or "True"/"False" in any case.
    bool AsBool() const;
    // String: a string as it is; numbers in decimal; Booleans as "True"/"False".
    std::string AsString() const;

    // Array access; throws when this is not an array or Index is past its end.
    std::size_t Size() const;
    const Variant& operator[](std::size_t Index) const;

private:
    std::variant<std::monostate, bool, int64_t, double, std::string, std::shared_ptr<const TArray>> Value_;
};

// HostLog(Level, Text): levels 1..4; Text is Windows-1251, several lines each end in CR.
using THostLogFunc = void (*)(uint8_t Level, const char* Text);
// HostQuery(Id, Index) -> value; may throw.
using THostQueryFunc = Variant (*)(int32_t Id, int32_t Index);

} // namespace Korvane
