// The process-wide alarm table: one entry per alarm line of the panel. Entries 0..111
// belong to the alarm bits (entry 8k+b is bit b of state byte 8+k), 112..119 have no bit,
// 120 and 121 are the two link texts. The UI thread and the poll thread both use it, so
// every access goes through the functions below, which copy under a lock.
#pragma once

#include <cstddef>
#include <string>

namespace Korvane {

struct TErrorMessage {
    bool Shown = false;   // the alarm has a line on the host's alarm panel
    bool Logged = false;  // raising and clearing it are reported through HostLog
    std::string Text;
};

namespace AlarmTable {

constexpr std::size_t Count = 122;

// A copy of the entry; an empty entry for an index outside the table.
TErrorMessage Get(std::size_t Index);
// Replaces the whole entry; an index outside the table is ignored.
void Set(std::size_t Index, TErrorMessage Entry);
// Replaces only the text; an index outside the table is ignored.
void SetText(std::size_t Index, std::string Text);
// Puts the built-in content back into every entry.
void RestoreBuiltIn();

} // namespace AlarmTable

} // namespace Korvane
