// Variant conversions on values built from the input: each either gives a value or
// throws EVariantError, and the conversions that must agree do.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "korvane/Host.h"

namespace {

using Korvane::EVariantError;
using Korvane::Variant;

Variant Make(Korvane::Fuzz::TInput& In, int Depth)
{
    switch (In.Byte() % 6) {
    case 0:
        return Variant();
    case 1:
        return Variant((In.Byte() & 1) != 0);
    case 2:
        return Variant(static_cast<int64_t>(uint64_t{In.Word()} << 32 | In.Word()));
    case 3: {
        const uint64_t Bits = uint64_t{In.Word()} << 32 | In.Word();
        double Value;
        std::memcpy(&Value, &Bits, sizeof Value);
        return Variant(Value);
    }
    case 4:
        return Variant(std::string(In.Part()));
    default: {
        Variant::TArray Items;
        if (Depth < 4)
            for (int N = In.Byte() % 5; N > 0; --N)
                Items.push_back(Make(In, Depth + 1));
        return Variant::Array(std::move(Items));
    }
    }
}

template <typename F>
void Try(F&& Conversion)
{
    try {
        Conversion();
    } catch (const EVariantError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size)
{
    Korvane::Fuzz::TInput In(Data, Size);
    const Variant Value = Make(In, 0);
    Try([&] {
        const int32_t Integer = Value.AsInteger();
        // A value that reads as an integer reads as the same real, unless it was rounded.
        if (Value.Kind() != Variant::TKind::Real && Value.Kind() != Variant::TKind::String) {
            if (Value.AsReal() != static_cast<double>(Integer))
                std::abort();
        }
    });
    Try([&] { (void)Value.AsReal(); });
    Try([&] { (void)Value.AsBool(); });
    Try([&] {
        const std::string Text = Value.AsString();
        // An integer's text reads back as the integer.
        if (Value.Kind() == Variant::TKind::Integer) {
            int32_t Back = 0;
            bool Fits = true;
            try {
                Back = Value.AsInteger();
            } catch (const EVariantError&) {
                Fits = false;
            }
            if (Fits && Variant(Text).AsInteger() != Back)
                std::abort();
        }
    });
    Try([&] {
        const std::size_t Count = Value.Size();
        for (std::size_t I = 0; I <= Count; ++I)
            (void)Value[I].Kind();  // the one past the end throws
        std::abort();
    });
    Try([&] { (void)Value[In.Word()]; });
    return 0;
}
