// A driver library for the benchmarks: every operation answers at once with a fixed
// block and allocates nothing, so what a benchmark measures is the plug-in alone.
#include <atomic>

#include "korvane/Driver.h"
#include "korvane/Platform.h"

namespace {

std::atomic<long> Reads{0};
std::atomic<long> Writes{0};

class TInstantDriver final : public Korvane::TPanelDriver {
public:
    std::string GetVersionString() override { return "1.5"; }  // fits the small-string buffer
    void SetSound(uint8_t, uint8_t) override {}
    void SwitchPump(uint8_t) override {}
    Korvane::TStateBlock32 Shutdown(uint8_t) override { return {}; }
    void SwitchPumpUnit(uint8_t, uint8_t) override {}
    void WriteCommand(uint8_t, const uint8_t*, uint8_t) override { Writes.fetch_add(1); }
    Korvane::TStateBlock32 ReadState32(uint32_t) override
    {
        Reads.fetch_add(1);
        return {};
    }
    Korvane::TStateBlock40 ReadState40(uint32_t) override
    {
        Reads.fetch_add(1);
        return {};
    }
};

} // namespace

// The number of reads and writes so far, for the benchmark that loaded this library.
extern "C" KORVANE_PLUGIN_EXPORT long InstantDriverReads()
{
    return Reads.load();
}

extern "C" KORVANE_PLUGIN_EXPORT long InstantDriverWrites()
{
    return Writes.load();
}

extern "C" KORVANE_PLUGIN_EXPORT Korvane::TPanelDriver* KORVANE_STDCALL GeTShield(uint8_t, void*)
{
    static TInstantDriver Driver;
    return &Driver;
}
