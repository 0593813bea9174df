/*
 * Reads a journal file whole, converts it to UTF-8 and cuts it into pairs of level and text, which
 * the other helpers filter. The tail reads the whole file again on each look and remembers only
 * how many lines it had then.
 */
#include "support/JournalLines.h"

#include <string_view>

#include "platform/Codepage.h"
#include "support/TempDir.h"

namespace Korvane::Test {

namespace {

constexpr std::string_view Marks = "-+?!#$^";
constexpr char UnknownMark = '*';
constexpr std::string_view LineEnd = "\r\n";
// Between the timestamp and the text; the tag itself is always empty.
constexpr std::string_view Tag = " [] ";

int LevelOf(char Mark)
{
    // The position is the level: '-' gives 0 and '!' gives 3.
    const std::size_t At = Marks.find(Mark);
    return At == std::string_view::npos ? UnknownJournalLevel : static_cast<int>(At);
}

} // namespace

std::vector<TJournalLine> ReadJournal(const std::string& Path)
{
    std::vector<TJournalLine> Lines;
    const std::string Text = Codepage::ToUtf8(ReadBytes(Path));
    std::size_t Start = 0;
    // Only text closed by CR LF counts, so an unfinished last line waits for a later read.
    for (std::size_t End; (End = Text.find(LineEnd, Start)) != std::string::npos; Start = End + LineEnd.size()) {
        const std::string_view Line = std::string_view(Text).substr(Start, End - Start);
        // The first tag ends the timestamp, so a text that holds the tag again stays whole.
        const std::size_t At = Line.find(Tag);
        if (!Line.empty() && At != std::string_view::npos)
            Lines.emplace_back(LevelOf(Line[0]), std::string(Line.substr(At + Tag.size())));
    }
    return Lines;
}

char JournalMark(int Level)
{
    // Levels 0 to 6 have a mark; a negative one, or 7 and up, gives '*'.
    return Level >= 0 && static_cast<std::size_t>(Level) < Marks.size() ? Marks[static_cast<std::size_t>(Level)]
                                                                        : UnknownMark;
}

std::vector<std::string> TextsOf(const std::vector<TJournalLine>& Lines)
{
    std::vector<std::string> Texts;
    for (const auto& [Level, Text] : Lines)
        Texts.push_back(Text);
    return Texts;
}

std::vector<std::string> TextsOf(const std::vector<TJournalLine>& Lines, int Level)
{
    std::vector<std::string> Texts;
    for (const auto& [LineLevel, Text] : Lines)
        if (LineLevel == Level)
            Texts.push_back(Text);
    return Texts;
}

// With Seen at 5 and 8 lines now, the last three are returned; with 2 lines now, both are.
std::vector<TJournalLine> TJournalTail::TakeNew()
{
    std::vector<TJournalLine> Lines = All();
    // A file that shrank was started again: all of it is new.
    const std::size_t From = Seen <= Lines.size() ? Seen : 0;
    Seen = Lines.size();
    return {Lines.begin() + static_cast<std::ptrdiff_t>(From), Lines.end()};
}

} // namespace Korvane::Test
