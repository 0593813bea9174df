#include "journal/Logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "korvane/Clock.h"
#include "platform/Codepage.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "support/TempDir.h"

namespace Korvane {
namespace {

// Inside a test, plain Test:: names the GoogleTest base class.
namespace Support = Korvane::Test;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// "Ошибка открытия файла:" in Windows-1251.
const std::string OpenErrorCp1251 =
    "\xCE\xF8\xE8\xE1\xEA\xE0 \xEE\xF2\xEA\xF0\xFB\xF2\xE8\xFF \xF4\xE0\xE9\xEB\xE0:";

// Started as a stand-in host by HostExtensionTest: report the journal name that
// KORVANE_TEST_JOURNAL_NAME gives in this executable, then leave.
const bool StandInHost = [] {
    const char* Name = std::getenv("KORVANE_TEST_JOURNAL_NAME");
    const char* Out = std::getenv("KORVANE_TEST_JOURNAL_OUT");
    // An ordinary test run lacks these variables and carries on to main.
    if (Name == nullptr || Out == nullptr)
        return false;
    InitJournal(Name);
    Support::WriteBytes(Out, JournalFileName());
    // This runs while namespace-scope objects are being initialised, so the process leaves before
    // main and GoogleTest never starts in the copy.
    std::exit(0);
}();

// A journal in a fresh folder, at 09:05:07 on 1 March 2011, as the first of the process.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::Install(&Manual);
        ResetJournalFirstOpenForTests();
        // Zero puts the built-in RotateLimit back in force, in case another test lowered it.
        SetJournalRotateLimitForTests(0);
        InitJournal(Path);
        ASSERT_EQ(JournalFileName(), Path);
    }
    void TearDown() override
    {
        CloseJournal();
        SetJournalRotateLimitForTests(0);
        // Manual is a member of the fixture, so the clock must let go of it before the fixture is
        // destroyed.
        Clock::Install(nullptr);
    }

    std::string Read(const std::string& File) const { return Support::ReadBytes(File); }
    std::string Read() const { return Read(Path); }

    // The line the journal writes at the fixture's time.
    static std::string Line(char Marker, const std::string& Cp1251Text)
    {
        return std::string(1, Marker) + " 01.03.11 09:05:07 [] " + Cp1251Text + "\r\n";
    }
    // The line an open failure of a missing file leaves.
    std::string OpenFailureLine() const
    {
        // Provokes the same kind of failure on another missing file to get the system's own
        // wording, which differs between platforms and languages. The resulting line has no marker
        // or timestamp, unlike those from Line.
        std::string Error;
        EXPECT_EQ(TAppendFile::OpenExisting(Dir.File("no such file"), Error), nullptr);
        return OpenErrorCp1251 + Codepage::ToCp1251(Error) + "\r\n";
    }

    // Must stay ahead of Path, whose initialiser calls Dir.File; members are initialised in the
    // order they are declared.
    Support::TTempDir Dir;
    const std::string Path = Dir.File("Korvane.log");
    TManualClock Manual{{2011, 3, 1, 9, 5, 7, 0}};
};

TEST_F(LoggerTest, FirstWriteToAnExistingFileStartsWithAnEmptyLine)
{
    Support::WriteBytes(Path, "old\r\n");
    WriteJournal(1, "abc");
    WriteJournal(2, "def");
    EXPECT_EQ(Read(), "old\r\n\r\n" + Line('+', "abc") + Line('?', "def"));
}

TEST_F(LoggerTest, MissingFileGetsTheOpenFailureAheadOfTheLine)
{
    WriteJournal(1, "abc");
    EXPECT_EQ(Read(), "\r\n" + OpenFailureLine() + Line('+', "abc"));
    WriteJournal(1, "next");
    EXPECT_EQ(Read(), "\r\n" + OpenFailureLine() + Line('+', "abc") + Line('+', "next"));
    // Gone again later in the process (as after a rotation): no empty line this time.
    ASSERT_TRUE(FileSystem::Remove(Path));
    // The empty line belongs to the first open of the process, not to each new file, while the
    // open failure is noted every time the file is found missing.
    WriteJournal(2, "again");
    EXPECT_EQ(Read(), OpenFailureLine() + Line('?', "again"));
    EXPECT_TRUE(JournalPendingLines().empty());
}

TEST_F(LoggerTest, TimestampIsDayMonthTwoDigitYearAndTime)
{
    struct TCase {
        TLocalTime Time;
        const char* Expected;
    };
    // The second case shows that 999 milliseconds are cut off, not rounded up into the next year;
    // the third that 2100 is written as "00".
    const TCase Cases[] = {
        {{2011, 3, 1, 9, 5, 7, 0}, "01.03.11 09:05:07"},
        {{2009, 12, 31, 23, 59, 59, 999}, "31.12.09 23:59:59"},
        {{2100, 1, 2, 0, 0, 0, 0}, "02.01.00 00:00:00"},
    };
    // An empty file that already exists keeps the open failure line out of the result, leaving
    // just the empty line of the first write.
    Support::WriteBytes(Path, "");
    std::string Expected = "\r\n";
    for (const TCase& Case : Cases) {
        Manual.SetLocal(Case.Time);
        WriteJournal(1, "t");
        Expected += std::string("+ ") + Case.Expected + " [] t\r\n";
    }
    EXPECT_EQ(Read(), Expected);
}

TEST_F(LoggerTest, EachLevelHasItsMarker)
{
    struct TCase {
        uint8_t Level;
        char Marker;
    };
    // Levels above 6 have no marker of their own and share '*'.
    const TCase Cases[] = {{0, '-'}, {1, '+'}, {2, '?'}, {3, '!'}, {4, '#'},
                           {5, '$'}, {6, '^'}, {7, '*'}, {255, '*'}};
    Support::WriteBytes(Path, "");
    std::string Expected = "\r\n";
    for (const TCase& Case : Cases) {
        WriteJournal(Case.Level, "level " + std::to_string(Case.Level));
        Expected += Line(Case.Marker, "level " + std::to_string(Case.Level));
    }
    EXPECT_EQ(Read(), Expected);
}

TEST_F(LoggerTest, TextsAreWrittenInWindows1251)
{
    Support::WriteBytes(Path, "");
    WriteJournal(1, "Клапан Ё открыт №5");
    // The literal is split before the 5 because a hex escape takes in every hex digit that
    // follows, and "\xB95" would not fit in one char.
    EXPECT_EQ(Read(), "\r\n" + Line('+', "\xCA\xEB\xE0\xEF\xE0\xED \xA8 \xEE\xF2\xEA\xF0\xFB\xF2 \xB9" "5"));
}

// Short lines are built on the stack, long ones on the heap; both reach the file whole.
TEST_F(LoggerTest, TextsOfAnyLengthAreWrittenWhole)
{
    Support::WriteBytes(Path, "");
    std::string Expected = "\r\n";
    for (std::size_t Bytes : {399u, 400u, 401u, 402u, 5000u}) {
        // "Ж" is two bytes in UTF-8 and one in Windows-1251; an odd length ends in 'x'.
        std::string Text, Cp1251;
        for (std::size_t I = 0; I + 1 < Bytes; I += 2) {
            Text += "Ж";
            Cp1251 += "\xC6";
        }
        if (Bytes % 2 != 0) {
            Text += 'x';
            Cp1251 += 'x';
        }
        ASSERT_EQ(Text.size(), Bytes);
        WriteJournal(1, Text);
        Expected += Line('+', Cp1251);
    }
    EXPECT_EQ(Read(), Expected);
}

TEST_F(LoggerTest, RotatesOnlyAFileLargerThanTheLimit)
{
    struct TCase {
        uint64_t Size;
        bool Rotated;
    };
    // The comparison is strict: a file of exactly RotateLimit bytes is still appended to, and one
    // byte more moves it to ".0".
    const TCase Cases[] = {{RotateLimit, false}, {RotateLimit + 1, true}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Size);
        // Makes each case a first open again, so both expect the leading empty line.
        ResetJournalFirstOpenForTests();
        Support::WriteBytes(Path, "x");
        // Grows the file to the size needed without writing the content out.
        fs::resize_file(Path, Case.Size);
        WriteJournal(1, "abc");
        if (Case.Rotated) {
            EXPECT_EQ(FileSystem::FileSize(Path + ".0"), Case.Size);
            // Rotation has renamed the file away, so the write finds it missing and notes the open
            // failure before its own line.
            EXPECT_EQ(Read(), "\r\n" + OpenFailureLine() + Line('+', "abc"));
        } else {
            EXPECT_FALSE(FileSystem::Exists(Path + ".0"));
            // 2 bytes for the empty line and 28 for the "abc" line: 23 of prefix, 3 of text and 2
            // of line end.
            EXPECT_EQ(FileSystem::FileSize(Path), Case.Size + 2 + Line('+', "abc").size());
        }
        fs::remove(Path);
        fs::remove(Path + ".0");
    }
}

TEST_F(LoggerTest, RotationShiftsTheOldFiles)
{
    // Which old files exist before, and what each name holds afterwards ("" = missing).
    struct TCase {
        const char* Name;
        std::vector<int> Present;
        bool TenIsADirectory;
        std::vector<std::string> After;  // .0 .. .10
    };
    // Every file moves up one number and gaps move along with it: with .0 and .3 present, the
    // result is .0, .1 and .4. What was in .10 is dropped. When .10 is stuck, "old 9" has nowhere
    // to go and "old 8" takes its place.
    const TCase Cases[] = {
        {"all eleven",
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         false,
         {"current", "old 0", "old 1", "old 2", "old 3", "old 4", "old 5", "old 6", "old 7", "old 8", "old 9"}},
        {"gaps", {0, 3}, false, {"current", "old 0", "", "", "old 3", "", "", "", "", "", ""}},
        {"none", {}, false, {"current", "", "", "", "", "", "", "", "", "", ""}},
        // Neither the delete of .10 nor the rename onto it can work; the rest still shift.
        {"stuck oldest",
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         true,
         {"current", "old 0", "old 1", "old 2", "old 3", "old 4", "old 5", "old 6", "old 7", "old 8", ""}},
    };
    WriteJournal(1, "no longer the first write of the process");
    // "current" is 7 bytes, one over this limit, so the single write in each case rotates exactly
    // once.
    SetJournalRotateLimitForTests(6);
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Support::TTempDir Folder;
        const std::string File = Folder.File("Korvane.log");
        InitJournal(File);
        Support::WriteBytes(File, "current");
        for (int N : Case.Present)
            Support::WriteBytes(File + "." + std::to_string(N), "old " + std::to_string(N));
        if (Case.TenIsADirectory) {
            fs::create_directory(File + ".10");
            // A folder with something in it can be neither deleted as a file nor replaced by a
            // rename.
            Support::WriteBytes(File + ".10/keep", "");
        }
        WriteJournal(1, "abc");
        for (int N = 0; N <= 10; ++N) {
            const std::string Old = File + "." + std::to_string(N);
            // The folder cannot be read as a file, so this case checks only that it is still
            // there.
            if (Case.TenIsADirectory && N == 10)
                EXPECT_TRUE(fs::is_directory(Old));
            else
                EXPECT_EQ(Read(Old), Case.After[static_cast<std::size_t>(N)]) << Old;
        }
        EXPECT_EQ(Read(File), OpenFailureLine() + Line('+', "abc"));
    }
}

TEST_F(LoggerTest, NameOfUpToTenCharactersIsAnExtension)
{
    struct TCase {
        std::string Name;
        bool Extension;
    };
    // The length is counted in characters, not bytes, so Cyrillic names get the same room as Latin
    // ones.
    const TCase Cases[] = {
        {".log", true},
        {".journal01", true},    // 10 characters
        {".журнал-12", true},    // 10 characters, 17 bytes
        {"abcdefghijk", false},  // 11 characters
    };
    const std::string HostFolder = FileSystem::DirectoryOf(Paths::HostExecutable());
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        InitJournal(Case.Name);
        const std::string Name = JournalFileName();
        if (Case.Extension) {
            // An extension puts the journal beside the host executable, whatever the current
            // directory is.
            EXPECT_EQ(FileSystem::DirectoryOf(Name), HostFolder);
            EXPECT_TRUE(Name.ends_with(Case.Name));
        } else {
            // A longer name is kept exactly as given. Nothing is written in this test, so no file
            // appears under it.
            EXPECT_EQ(Name, Case.Name);
        }
    }
}

TEST_F(LoggerTest, LongNameIsAPathWhoseFoldersAreCreated)
{
    const std::string Deep = Dir.File("a/b/c/Korvane.log");
    InitJournal(Deep);
    // The folders are there as soon as InitJournal returns, before the first write.
    EXPECT_TRUE(fs::is_directory(Dir.File("a/b/c")));
    WriteJournal(1, "abc");
    EXPECT_EQ(Read(Deep), "\r\n" + OpenFailureLine() + Line('+', "abc"));
}

TEST_F(LoggerTest, SilentWithoutANameAndAfterAFailedCreate)
{
    CloseJournal();
    EXPECT_EQ(JournalFileName(), "");
    EXPECT_NO_THROW(WriteJournal(1, "nowhere"));
    EXPECT_FALSE(FileSystem::Exists(Path));

    // The folder cannot be made: a regular file stands where it should be.
    const std::string Blocker = Dir.File("plain");
    Support::WriteBytes(Blocker, "x");
    const std::string Blocked = Blocker + "/Korvane.log";
    EXPECT_NO_THROW(InitJournal(Blocked));
    // InitJournal keeps the name even though the folder could not be made; it is the failed write
    // below that clears it and so silences the journal.
    EXPECT_EQ(JournalFileName(), Blocked);
    EXPECT_NO_THROW(WriteJournal(2, "lost"));
    EXPECT_EQ(JournalFileName(), "");
    EXPECT_TRUE(JournalPendingLines().empty());

    // Even once the folder could be written, nothing is until the next InitJournal.
    fs::remove(Blocker);
    fs::create_directory(Blocker);
    WriteJournal(2, "still lost");
    EXPECT_FALSE(FileSystem::Exists(Blocked));
    InitJournal(Blocked);
    // The lost write did not use up the first open of the process, so the empty line still appears
    // here.
    WriteJournal(1, "back");
    // The failure of the lost call left no line behind; only this call's own.
    EXPECT_EQ(Read(Blocked), "\r\n" + OpenFailureLine() + Line('+', "back"));
}

TEST_F(LoggerTest, ALinkInTheJournalsPlaceIsNeitherFollowedNorCreatedThrough)
{
    struct TCase {
        const char* Name;
        bool TargetExists;
    };
    const TCase Cases[] = {{"link to a file", true}, {"dangling link", false}};
    WriteJournal(1, "no longer the first write of the process");
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Support::TTempDir Folder;
        // The target lies in a folder of its own, so anything written through the link would show
        // up there.
        const std::string Target = Folder.File("outside/target.txt");
        fs::create_directory(Folder.File("outside"));
        if (Case.TargetExists)
            Support::WriteBytes(Target, "kept");
        const std::string File = Folder.File("Korvane.log");
        std::error_code Error;
        fs::create_symlink(Target, File, Error);
        if (Error)
            GTEST_SKIP() << "this system makes no symbolic links here: " << Error.message();
        InitJournal(File);
        WriteJournal(1, "abc");
        EXPECT_EQ(Read(Target), Case.TargetExists ? "kept" : "");
        // A missing file also reads as "", so existence is checked separately to catch an empty
        // file created through the link.
        EXPECT_EQ(fs::exists(Target), Case.TargetExists);
        EXPECT_TRUE(fs::is_symlink(File));
        // As with any journal file that cannot be created: silent until the next InitJournal.
        EXPECT_EQ(JournalFileName(), "");
    }
}

// The extension replaces the host executable's own, found from the last dot of its file
// name; a copy of this test executable stands in for the host.
TEST(HostExtensionTest, ReplacesTheHostExecutablesExtension)
{
    struct TCase {
        const char* HostName;
        const char* Journal;
        const char* Expected;
    };
    const TCase Cases[] = {
        {"app.exe", ".log", "app.log"},
        {"app", ".log", "app.log"},  // the dot of the folder does not count
        {"app.tar.exe", ".txt", "app.tar.txt"},
    };
    Support::TTempDir Dir;
    // The dot in the folder name is deliberate: a search over the whole path would turn
    // "host.d/app" into "host.log".
    const std::string Folder = Dir.File("host.d");
    fs::create_directory(Folder);
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.HostName);
        const std::string Host = FileSystem::Join(Folder, Case.HostName);
        fs::copy_file(Paths::HostExecutable(), Host, fs::copy_options::overwrite_existing);
        // The copy has to be executable before the shell can start it.
        fs::permissions(Host, fs::perms::owner_exec, fs::perm_options::add);
        const std::string Out = Dir.File("name.txt");
        // The child process inherits both variables, and they are what makes the copy act as
        // StandInHost instead of running the tests.
        Support::TEnvGuard NameGuard("KORVANE_TEST_JOURNAL_NAME", Case.Journal);
        Support::TEnvGuard OutGuard("KORVANE_TEST_JOURNAL_OUT", Out);
        // The quotes keep a folder name with spaces in one piece; status 0 is the one StandInHost
        // leaves with.
        ASSERT_EQ(std::system(("\"" + Host + "\"").c_str()), 0);
        EXPECT_EQ(Support::ReadBytes(Out), FileSystem::Join(Folder, Case.Expected));
        fs::remove(Host);
    }
}

} // namespace
} // namespace Korvane
