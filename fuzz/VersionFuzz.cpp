// The driver's version string of any shape, read as the poll thread reads it: a number
// from its first three characters or a refusal, and the text after "!!!" for the host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

#include "FuzzSupport.h"
#include "panel/ShieldState.h"
#include "platform/Codepage.h"

namespace {

// Opens the version reader, which the poll thread calls at every pass.
class TProbe : public Korvane::TShieldThread {
public:
    int32_t GetVersion() { return Link.GetVersion(); }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Korvane::Fuzz::MakeSandbox(true);
    Korvane::Fuzz::Driver().Reset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size)
{
    using namespace Korvane;
    static TProbe Object;
    const std::string Bytes(reinterpret_cast<const char*>(Data), Size);
    {
        std::lock_guard<std::mutex> Guard(Fuzz::Driver().Lock);
        Fuzz::Driver().Version = Bytes;
    }
    std::string Before;
    Object.GetVersionText(Before);
    try {
        const int32_t Version = Object.GetVersion();
        // Three characters hold at most "999" and at least "-99".
        if (Version < -9900 || Version > 99900)
            std::abort();
        const std::string Utf8 = Codepage::ToUtf8(Bytes);
        const std::size_t Mark = Utf8.find("!!!");
        std::string Text;
        Object.GetVersionText(Text);
        if (Mark != std::string::npos && Text != Utf8.substr(Mark + 3))
            std::abort();
    } catch (const std::exception&) {
        // A refused version leaves the host's text as it was.
        std::string After;
        Object.GetVersionText(After);
        if (After != Before)
            std::abort();
    }
    return 0;
}
