/*
 * Checks that host log positions stay valid after a limit drops old entries, by reading and
 * counting from a position taken earlier.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "Transcript.h"

namespace Korvane::Station {
namespace {

std::vector<std::string> Texts(const std::vector<THostLogEntry>& Entries)
{
    std::vector<std::string> Result;
    for (const THostLogEntry& Entry : Entries)
        Result.push_back(Entry.Text);
    return Result;
}

// Positions handed out before the record was cut keep meaning the same entries.
TEST(Transcript, ALimitedRecordKeepsItsPositions)
{
    std::ostringstream Out;
    TTranscript Transcript(Out, true);
    Transcript.HostLog(1, "a\rb\r");
    Transcript.HostLog(2, "c");
    const std::size_t Mark = Transcript.HostLogSize();
    // Carriage returns split the first call into a and b; c needs none to count.
    ASSERT_EQ(Mark, 3u);

    Transcript.SetRecordLimit(2);
    Transcript.HostLog(3, "d\re\r");
    // Dropped entries still count: 3 before the limit plus d and e.
    EXPECT_EQ(Transcript.HostLogSize(), 5u);
    EXPECT_EQ(Texts(Transcript.HostLogLines(Mark)), (std::vector<std::string>{"d", "e"}));
    EXPECT_EQ(Texts(Transcript.HostLogLines(Mark + 1)), (std::vector<std::string>{"e"}));
    // Before what is kept: what is kept.
    EXPECT_EQ(Texts(Transcript.HostLogLines(0)), (std::vector<std::string>{"d", "e"}));
    EXPECT_TRUE(Transcript.HostLogLines(5).empty());
    // Counting starts at position 4, so d, also level 3, is left out.
    EXPECT_EQ(Transcript.CountHostLog(Mark + 1, [](const THostLogEntry& E) { return E.Level == 3; }), 1);
    // The limit cuts the record, not what the stream already received.
    EXPECT_NE(Out.str().find("a"), std::string::npos);
}

} // namespace
} // namespace Korvane::Station
