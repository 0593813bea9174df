/*
 * Keeps one locked, process-wide list of host log calls, turning each text into UTF-8 as it
 * arrives.
 */
#include "support/HostLogTexts.h"

#include <mutex>

#include "platform/Codepage.h"

namespace Korvane::Test {

namespace {

std::mutex Lock;
std::vector<THostLogText> Recorded;

} // namespace

void THostLogTexts::Callback(uint8_t Level, const char* Text)
{
    std::lock_guard<std::mutex> Guard(Lock);
    Recorded.emplace_back(Level, Codepage::ToUtf8(Text));
}

std::vector<THostLogText> THostLogTexts::Lines()
{
    std::lock_guard<std::mutex> Guard(Lock);
    return Recorded;
}

std::vector<THostLogText> THostLogTexts::Take()
{
    std::lock_guard<std::mutex> Guard(Lock);
    // Handing out and emptying share one lock, so a line from another thread is neither lost nor
    // returned twice.
    return std::exchange(Recorded, {});
}

void THostLogTexts::Clear()
{
    std::lock_guard<std::mutex> Guard(Lock);
    Recorded.clear();
}

} // namespace Korvane::Test
