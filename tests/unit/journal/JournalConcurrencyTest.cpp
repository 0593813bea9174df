// Several threads write to the journal while it rotates over and over; every line must
// arrive exactly once, whole, and in its writer's order.
#include "journal/Logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "korvane/Clock.h"
#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace Korvane {
namespace {

// Inside a test, plain Test:: names the GoogleTest base class.
namespace Support = Korvane::Test;

constexpr int Writers = 6;
constexpr int LinesPerWriter = 2000;
// Every line is 34 bytes, 408000 in all: nine rotations, none of which reaches ".10",
// so no line is deleted and every one can be accounted for.
constexpr uint64_t Limit = 40 * 1024;
constexpr std::string_view Prefix = "+ 01.03.11 09:05:07 [] ";
// "Ошибка открытия файла:" in Windows-1251.
constexpr std::string_view OpenError =
    "\xCE\xF8\xE8\xE1\xEA\xE0 \xEE\xF2\xEA\xF0\xFB\xF2\xE8\xFF \xF4\xE0\xE9\xEB\xE0:";

std::string Text(int Writer, int N)
{
    char Buffer[32];
    std::snprintf(Buffer, sizeof Buffer, "T%d N%05d", Writer, N);
    return Buffer;
}

// Parses "T<w> N<nnnnn>" exactly; false for anything else.
bool ParseText(std::string_view Body, int& Writer, int& N)
{
    if (Body.size() != 9 || Body[0] != 'T' || Body.substr(2, 2) != " N")
        return false;
    if (Body[1] < '0' || Body[1] >= '0' + Writers)
        return false;
    Writer = Body[1] - '0';
    N = 0;
    for (char Digit : Body.substr(4)) {
        if (Digit < '0' || Digit > '9')
            return false;
        N = N * 10 + (Digit - '0');
    }
    return N < LinesPerWriter;
}

TEST(JournalConcurrencyTest, NoLineIsLostTornOrDuplicatedAcrossRotations)
{
    Support::TTempDir Dir;
    const std::string Path = Dir.File("Korvane.log");
    TManualClock Manual({2011, 3, 1, 9, 5, 7, 0});
    Clock::Install(&Manual);
    ResetJournalFirstOpenForTests();
    SetJournalRotateLimitForTests(Limit);
    InitJournal(Path);

    std::vector<std::thread> Threads;
    for (int W = 0; W < Writers; ++W)
        Threads.emplace_back([W] {
            for (int N = 0; N < LinesPerWriter; ++N)
                WriteJournal(1, Text(W, N));
        });
    for (std::thread& Thread : Threads)
        Thread.join();
    CloseJournal();
    SetJournalRotateLimitForTests(0);
    Clock::Install(nullptr);

    ASSERT_FALSE(FileSystem::Exists(Path + ".10")) << "rotation may have deleted lines; raise the limit";
    // Oldest first, so that each writer's lines must come in its own order.
    std::vector<std::string> Files;
    for (int N = 9; N >= 0; --N)
        if (FileSystem::Exists(Path + "." + std::to_string(N)))
            Files.push_back(Path + "." + std::to_string(N));
    const int OldFiles = static_cast<int>(Files.size());
    Files.push_back(Path);
    EXPECT_GE(OldFiles, 5);

    std::vector<int> Next(Writers, 0);
    int EmptyLines = 0;
    int OpenErrorLines = 0;
    int BadLines = 0;
    for (const std::string& File : Files) {
        SCOPED_TRACE(File);
        const std::string Bytes = Support::ReadBytes(File);
        ASSERT_TRUE(std::string_view(Bytes).ends_with("\r\n"));
        std::string_view Rest(Bytes);
        while (!Rest.empty()) {
            const std::size_t End = Rest.find("\r\n");
            const std::string_view Line = Rest.substr(0, End);
            Rest.remove_prefix(End + 2);
            int Writer = 0;
            int N = 0;
            if (Line.empty()) {
                ++EmptyLines;
            } else if (Line.starts_with(OpenError)) {
                ++OpenErrorLines;
            } else if (Line.starts_with(Prefix) && ParseText(Line.substr(Prefix.size()), Writer, N)) {
                if (N != Next[static_cast<std::size_t>(Writer)] && ++BadLines <= 10)
                    ADD_FAILURE() << "writer " << Writer << ": line " << N << " where "
                                  << Next[static_cast<std::size_t>(Writer)] << " was due";
                Next[static_cast<std::size_t>(Writer)] = N + 1;
            } else if (++BadLines <= 10) {
                ADD_FAILURE() << "malformed line: " << Line;
            }
        }
    }
    EXPECT_EQ(BadLines, 0);
    for (int W = 0; W < Writers; ++W)
        EXPECT_EQ(Next[static_cast<std::size_t>(W)], LinesPerWriter) << "writer " << W;
    // The first open of the process, and every file that a rotation left missing.
    EXPECT_EQ(EmptyLines, 1);
    EXPECT_EQ(OpenErrorLines, OldFiles + 1);
}

} // namespace
} // namespace Korvane
