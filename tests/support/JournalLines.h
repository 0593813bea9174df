// The journal read back: its Windows-1251 lines "<mark> <date> <time> [] <text>" taken
// as level and UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Korvane::Test {

// Level and text. The level is the mark's place in "-+?!#$^"; the mark of a level past
// those reads as UnknownJournalLevel.
using TJournalLine = std::pair<int, std::string>;
inline constexpr int UnknownJournalLevel = -1;

// Every line of the journal file, in order; none when it is missing. A line without the
// empty tag (the blank line of the first open, an open error written ahead) is not one.
std::vector<TJournalLine> ReadJournal(const std::string& Path);

// The mark the journal writes for Level.
char JournalMark(int Level);

// The texts of Lines, of every level or of one.
std::vector<std::string> TextsOf(const std::vector<TJournalLine>& Lines);
std::vector<std::string> TextsOf(const std::vector<TJournalLine>& Lines, int Level);

// Follows one journal file through a test: what was written since the previous look.
class TJournalTail {
public:
    explicit TJournalTail(std::string Path) : Path_(std::move(Path)) {}

    const std::string& Path() const { return Path_; }
    std::vector<TJournalLine> All() const { return ReadJournal(Path_); }
    std::vector<TJournalLine> TakeNew();

private:
    std::string Path_;
    std::size_t Seen = 0;
};

} // namespace Korvane::Test
