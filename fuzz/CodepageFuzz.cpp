// The code page conversions: every Windows-1251 byte string survives the way to UTF-8
// and back; any byte string converts to Windows-1251, and that result is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Codepage.h"

namespace {

bool ValidUtf8(std::string_view Text)
{
    for (std::size_t I = 0; I < Text.size();) {
        const auto Lead = static_cast<unsigned char>(Text[I]);
        const std::size_t Length = Lead < 0x80 ? 1 : (Lead >> 5) == 6 ? 2 : (Lead >> 4) == 14 ? 3 : (Lead >> 3) == 30 ? 4 : 0;
        if (Length == 0 || I + Length > Text.size())
            return false;
        for (std::size_t K = 1; K < Length; ++K)
            if ((static_cast<unsigned char>(Text[I + K]) & 0xC0) != 0x80)
                return false;
        I += Length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size)
{
    using namespace Korvane::Codepage;
    const std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);

    const std::string Utf8 = ToUtf8(Bytes);
    if (!ValidUtf8(Utf8) || ToCp1251(Utf8) != Bytes)
        std::abort();

    // The same bytes read as UTF-8: whatever they hold, the single-byte form is one the
    // conversion maps back onto itself.
    const std::string Single = ToCp1251(Bytes);
    if (Single.size() > Bytes.size() || ToCp1251(ToUtf8(Single)) != Single)
        std::abort();
    if (ValidUtf8(Bytes) && Single.find('?') == std::string::npos && ToUtf8(Single) != Bytes)
        std::abort();
    return 0;
}
