// The journal: one process-wide text file that every part appends timestamped lines to,
// rotated by size into up to eleven numbered older files. Texts are UTF-8 here and
// Windows-1251 on disk; lines end in CR LF. Nothing here ever raises. A link or any file
// that is not regular in the file's place is refused, never followed (TAppendFile).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Korvane {

// The file is rotated when its size exceeds this.
inline constexpr uint64_t RotateLimit = 10485760;

// A name of at most 10 characters is an extension (dot included) that replaces the host
// executable's; a longer name is the path itself, and its directories are created.
void InitJournal(const std::string& Name);
// Callable from any thread; never raises. Levels 0..6 are marked "-+?!#$^"; a level
// above 6, which callers do not use, is marked '*'.
void WriteJournal(uint8_t Level, const std::string& Text);
// Clears the file name, as unloading the library does; later writes do nothing.
void CloseJournal();

// Inspection and test hooks.
std::string JournalFileName();
std::vector<std::string> JournalPendingLines();
// Lowers the rotation limit for tests; 0 restores RotateLimit.
void SetJournalRotateLimitForTests(uint64_t Limit);
// Makes the next WriteJournal behave as the first of the process again.
void ResetJournalFirstOpenForTests();

} // namespace Korvane
