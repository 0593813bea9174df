// A record of HostLog calls as level and UTF-8 text, for tests that hand the callback to
// the code under test themselves.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Korvane::Test {

using THostLogText = std::pair<int, std::string>;

// The callback is a plain function, so the record is one for the process; it is locked,
// since a poll thread may report as well.
class THostLogTexts {
public:
    static void Callback(uint8_t Level, const char* Text);
    // What came since the last Take or Clear.
    static std::vector<THostLogText> Lines();
    // The same, and forgets it.
    static std::vector<THostLogText> Take();
    static void Clear();
};

} // namespace Korvane::Test
