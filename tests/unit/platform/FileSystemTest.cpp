/*
 * Runs the file helpers against real files, each test that touches the disk in a temporary folder
 * of its own. Content is seeded and read back through separate byte helpers, so a fault in the
 * code under test cannot hide itself. Expected failures come in three forms here: a null file with
 * a text, an EFileError, or a plain false.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace Korvane {
namespace {

using Korvane::Test::ReadBytes;
using Korvane::Test::WriteBytes;

TEST(FileSystem, AppendOpenOfAMissingFileFailsWithATextAndCreatesNothing)
{
    Korvane::Test::TTempDir Dir;
    std::string Error;
    EXPECT_EQ(TAppendFile::OpenExisting(Dir.File("none.log"), Error), nullptr);
    EXPECT_FALSE(Error.empty());
    EXPECT_FALSE(FileSystem::Exists(Dir.File("none.log")));
}

TEST(FileSystem, OpenOrCreateAppendsAndNeverTruncates)
{
    Korvane::Test::TTempDir Dir;
    std::string Path = Dir.File("a.log");
    std::string Error;
    {
        // The block lets go of the first file object, so the next open meets a file that already
        // holds content.
        auto File = TAppendFile::OpenOrCreate(Path, Error);
        ASSERT_NE(File, nullptr) << Error;
        EXPECT_TRUE(File->Write("one\r\n"));
    }
    {
        auto File = TAppendFile::OpenOrCreate(Path, Error);
        ASSERT_NE(File, nullptr) << Error;
        EXPECT_TRUE(File->Write("two\r\n"));
    }
    auto File = TAppendFile::OpenExisting(Path, Error);
    ASSERT_NE(File, nullptr) << Error;
    EXPECT_TRUE(File->Write("three"));
    // The file is closed before it is read back and measured.
    File.reset();
    EXPECT_EQ(ReadBytes(Path), "one\r\ntwo\r\nthree");
    // Three writes of 5 bytes each: the CR LF pairs are stored as given, with nothing added or
    // translated.
    EXPECT_EQ(FileSystem::FileSize(Path), 15u);
}

TEST(FileSystem, AtomicWriteReplacesTheContentOrFailsLeavingNoTrace)
{
    Korvane::Test::TTempDir Dir;
    std::string Path = Dir.File("cnf.INI");
    WriteBytes(Path, "old");
    FileSystem::WriteFileAtomic(Path, "new content");
    EXPECT_EQ(ReadBytes(Path), "new content");
    // The parent folder does not exist, and an atomic write reports that by throwing instead of
    // creating it.
    EXPECT_THROW(FileSystem::WriteFileAtomic(Dir.File("missing/cnf.INI"), "x"), EFileError);
}

TEST(FileSystem, ReadFileTellsMissingFromUnreadable)
{
    Korvane::Test::TTempDir Dir;
    EXPECT_EQ(FileSystem::ReadFile(Dir.File("none")), std::nullopt);
    // The length is given because a string built from the bare literal would stop at the zero byte
    // and hold only "a".
    WriteBytes(Dir.File("f"), std::string("a\0b", 3));
    EXPECT_EQ(FileSystem::ReadFile(Dir.File("f")), std::string("a\0b", 3));
    // A folder exists but cannot be read as a file.
    EXPECT_THROW(FileSystem::ReadFile(Dir.Path()), EFileError);
}

TEST(FileSystem, ReadFileRefusesAFileAboveTheLimitNamingIt)
{
    Korvane::Test::TTempDir Dir;
    const std::string Path = Dir.File("ShemaDevice.ini");
    WriteBytes(Path, "abcd");
    // The limit is inclusive: 4 bytes pass a limit of 4, and the same file fails a limit of 3.
    EXPECT_EQ(FileSystem::ReadFile(Path, 4), "abcd");
    try {
        FileSystem::ReadFile(Path, 3);
        ADD_FAILURE() << "a file above the limit was read";
    } catch (const EFileError& Error) {
        EXPECT_EQ(std::string(Error.what()), Path + ": too large to read (more than 3 bytes)");
    }
    // The default limit, on a sparse file: refused before a byte of it is read.
    std::filesystem::resize_file(Path, FileSystem::MaxReadFileSize + 1);
    EXPECT_THROW(FileSystem::ReadFile(Path), EFileError);
}

TEST(FileSystem, SavesAtTheSameTimeEachReplaceTheWholeFile)
{
    Korvane::Test::TTempDir Dir;
    const std::string Path = Dir.File("cnf.INI");
    constexpr int Savers = 4;
    constexpr int Rounds = 50;
    std::atomic<int> Failures {0};
    std::vector<std::thread> Threads;
    for (int T = 0; T < Savers; ++T) {
        Threads.emplace_back([&, T] {
            // Length and letter both come from T, so the size alone tells whose save won: 1002
            // bytes must be all 'c'. A mix of two saves would break that match.
            const std::string Content(1000 + T, static_cast<char>('a' + T));
            for (int Round = 0; Round < Rounds; ++Round) {
                try {
                    FileSystem::WriteFileAtomic(Path, Content);
                } catch (const EFileError&) {
                    // An exception that left the thread's function would end the whole process, so
                    // failures are counted and checked after the join.
                    ++Failures;
                }
            }
        });
    }
    for (std::thread& Thread : Threads)
        Thread.join();
    EXPECT_EQ(Failures.load(), 0);
    const std::string Saved = ReadBytes(Path);
    // This must stop the test first, because the subtraction below is unsigned and would wrap for
    // a size under 1000.
    ASSERT_GE(Saved.size(), 1000u);
    EXPECT_EQ(Saved, std::string(Saved.size(), static_cast<char>('a' + (Saved.size() - 1000))));
    // No save left its temporary file.
    int Entries = 0;
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator(Dir.Path()))
        ++Entries;
    EXPECT_EQ(Entries, 1);
}

TEST(FileSystem, DirectoriesAreCreatedWithTheirParents)
{
    Korvane::Test::TTempDir Dir;
    std::string Deep = FileSystem::Join(Dir.Path(), "a/b/c");
    EXPECT_TRUE(FileSystem::CreateDirectories(Deep));
    // A folder that already exists counts as success.
    EXPECT_TRUE(FileSystem::CreateDirectories(Deep));
    WriteBytes(Dir.File("plain"), "x");
    // A plain file stands where a parent folder is needed, so nothing can be created below it.
    EXPECT_FALSE(FileSystem::CreateDirectories(Dir.File("plain/sub")));
}

TEST(FileSystem, RenameReplacesTheTargetAndRemoveReportsFailure)
{
    Korvane::Test::TTempDir Dir;
    WriteBytes(Dir.File("a"), "A");
    WriteBytes(Dir.File("b"), "B");
    EXPECT_TRUE(FileSystem::Rename(Dir.File("a"), Dir.File("b")));
    EXPECT_EQ(ReadBytes(Dir.File("b")), "A");
    // The first rename moved "a" away, so this one has no source left.
    EXPECT_FALSE(FileSystem::Rename(Dir.File("a"), Dir.File("c")));
    EXPECT_TRUE(FileSystem::Remove(Dir.File("b")));
    EXPECT_FALSE(FileSystem::Remove(Dir.File("b")));
}

TEST(FileSystem, PathHelpers)
{
    EXPECT_EQ(FileSystem::DirectoryOf("/a/b/c.log"), "/a/b");
    EXPECT_EQ(FileSystem::DirectoryOf("c.log"), "");
    EXPECT_EQ(FileSystem::Join("/a", "b"), "/a/b");
    EXPECT_EQ(FileSystem::Join("/a/", "b"), "/a/b");
    // An empty folder adds no separator, so joining the empty result of DirectoryOf("c.log") with
    // a name gives the bare name back.
    EXPECT_EQ(FileSystem::Join("", "b"), "b");
    EXPECT_FALSE(FileSystem::ExecutablePath().empty());
}

} // namespace
} // namespace Korvane
