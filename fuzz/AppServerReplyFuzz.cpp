// The application server's reply line: any line is accepted or refused with
// EAppServerError, and an accepted one names the request's id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/AppServerClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size)
{
    if (Size < 1)
        return 0;
    // The first byte picks the id the reply must carry.
    const int64_t Id = Data[0] % 4 == 0 ? int64_t{Data[0]} * 1000003 : Data[0] % 7;
    const std::string_view Line(reinterpret_cast<const char*>(Data + 1), Size - 1);
    try {
        Korvane::TAppServerClient::CheckReply(Line, Id);
        if (Line.find(std::to_string(Id)) == std::string_view::npos || Line.find('{') == std::string_view::npos)
            std::abort();
    } catch (const Korvane::EAppServerError&) {
    }
    return 0;
}
