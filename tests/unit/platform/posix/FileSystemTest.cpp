// What stands in a file's place on Linux: links, FIFOs and names planted beforehand. None
// of them may redirect a write, create a file elsewhere or hold up the caller.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace Korvane {
namespace {

namespace fs = std::filesystem;
using Korvane::Test::ReadBytes;
using Korvane::Test::TTempDir;
using Korvane::Test::WriteBytes;

// Runs Call on a thread of its own. A call that waits on the FIFO is let go, again and
// again until it returns, by opening and closing the FIFO's other end, and the test fails
// instead of hanging; the bound only tells "waited for the FIFO" from "returned at once".
void ExpectNoWaitOn(const std::string& Fifo, const std::function<void()>& Call)
{
    auto Done = std::async(std::launch::async, Call);
    if (Done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
        Done.get();
        return;
    }
    ADD_FAILURE() << "the call waited on the FIFO " << Fifo;
    while (Done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        // Read-write lets a waiting reader and a waiting writer through; the close gives a
        // reader its end of file.
        const int Other = ::open(Fifo.c_str(), O_RDWR | O_NONBLOCK);
        Done.wait_for(std::chrono::milliseconds(100));
        if (Other >= 0)
            ::close(Other);
    }
}

TEST(PosixFileSystem, TheJournalsOpensRefuseALinkAndNeverCreateThroughIt)
{
    TTempDir Dir;
    const std::string Target = Dir.File("elsewhere.txt");
    WriteBytes(Target, "kept");
    const std::string Link = Dir.File("Korvane.log");
    fs::create_symlink(Target, Link);
    std::string Error;
    EXPECT_EQ(TAppendFile::OpenExisting(Link, Error), nullptr);
    EXPECT_EQ(Error, "not a regular file");
    EXPECT_EQ(TAppendFile::OpenOrCreate(Link, Error), nullptr);
    EXPECT_EQ(ReadBytes(Target), "kept");

    // A dangling link would have the create make its target, outside the folder.
    const std::string Missing = Dir.File("sub/created-through-the-link");
    const std::string Dangling = Dir.File("dangling.log");
    fs::create_directory(Dir.File("sub"));
    fs::create_symlink(Missing, Dangling);
    EXPECT_EQ(TAppendFile::OpenOrCreate(Dangling, Error), nullptr);
    EXPECT_EQ(Error, "not a regular file");
    EXPECT_FALSE(fs::exists(Missing));
    EXPECT_TRUE(fs::is_symlink(Dangling));
}

TEST(PosixFileSystem, RenameAndRemoveActOnALinkItself)
{
    TTempDir Dir;
    WriteBytes(Dir.File("target"), "t");
    fs::create_symlink(Dir.File("target"), Dir.File("k.log"));
    ASSERT_TRUE(FileSystem::Rename(Dir.File("k.log"), Dir.File("k.log.0")));
    EXPECT_TRUE(fs::is_symlink(Dir.File("k.log.0")));
    ASSERT_TRUE(FileSystem::Remove(Dir.File("k.log.0")));
    EXPECT_EQ(ReadBytes(Dir.File("target")), "t");
}

TEST(PosixFileSystem, AFifoIsRefusedWithoutWaitingForItsOtherEnd)
{
    TTempDir Dir;
    const std::string Fifo = Dir.File("cnf.INI");
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0644), 0);
    ExpectNoWaitOn(Fifo, [&] {
        try {
            FileSystem::ReadFile(Fifo);
            ADD_FAILURE() << "a FIFO was read";
        } catch (const EFileError& Error) {
            EXPECT_EQ(std::string(Error.what()), Fifo + ": not a regular file");
        }
    });
    ExpectNoWaitOn(Fifo, [&] {
        std::string Error;
        EXPECT_EQ(TAppendFile::OpenExisting(Fifo, Error), nullptr);
        EXPECT_EQ(Error, "not a regular file");
        EXPECT_EQ(TAppendFile::OpenOrCreate(Fifo, Error), nullptr);
        EXPECT_EQ(Error, "not a regular file");
    });
}

// A device opens at once and takes every byte: only the look at what was opened refuses it.
TEST(PosixFileSystem, ADeviceIsRefusedLikeAFifo)
{
    const std::string Device = "/dev/null";
    std::string Error;
    EXPECT_EQ(TAppendFile::OpenExisting(Device, Error), nullptr);
    EXPECT_EQ(Error, "not a regular file");
    EXPECT_EQ(TAppendFile::OpenOrCreate(Device, Error), nullptr);
    EXPECT_EQ(Error, "not a regular file");
    EXPECT_THROW(FileSystem::ReadFile(Device), EFileError);
}

TEST(PosixFileSystem, ReadingFollowsALinkToARegularFile)
{
    TTempDir Dir;
    WriteBytes(Dir.File("real.ini"), "[S]\n");
    fs::create_symlink(Dir.File("real.ini"), Dir.File("cnf.INI"));
    EXPECT_EQ(FileSystem::ReadFile(Dir.File("cnf.INI")), "[S]\n");
    // A link to a FIFO is still no regular file.
    ASSERT_EQ(::mkfifo(Dir.File("fifo").c_str(), 0644), 0);
    fs::create_symlink(Dir.File("fifo"), Dir.File("device.dll"));
    ExpectNoWaitOn(Dir.File("fifo"), [&] { EXPECT_THROW(FileSystem::ReadFile(Dir.File("device.dll")), EFileError); });
}

TEST(PosixFileSystem, ASaveNeitherFollowsNorTruncatesWhatStandsAtATemporaryName)
{
    TTempDir Dir;
    const std::string Path = Dir.File("cnf.INI");
    WriteBytes(Path, "old");
    const std::string Victim = Dir.File("victim");
    WriteBytes(Victim, "victim's own");
    // The name the save used to take, planted as a link.
    const std::string Planted = Path + ".tmp" + std::to_string(::getpid());
    fs::create_symlink(Victim, Planted);
    FileSystem::WriteFileAtomic(Path, "new");
    EXPECT_EQ(ReadBytes(Path), "new");
    EXPECT_EQ(ReadBytes(Victim), "victim's own");
    EXPECT_TRUE(fs::is_symlink(Planted));
    // Nothing else is left behind.
    int Entries = 0;
    for ([[maybe_unused]] const auto& Entry : fs::directory_iterator(Dir.Path()))
        ++Entries;
    EXPECT_EQ(Entries, 3);
}

TEST(PosixFileSystem, ASaveReplacesALinkAndKeepsTheModeOfTheFile)
{
    TTempDir Dir;
    const std::string Path = Dir.File("cnf.INI");
    WriteBytes(Path, "old");
    ASSERT_EQ(::chmod(Path.c_str(), 0640), 0);
    FileSystem::WriteFileAtomic(Path, "new");
    struct stat Info {};
    ASSERT_EQ(::stat(Path.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 0777, 0640u);

    // The link itself is replaced by the saved file; its target keeps what it had.
    WriteBytes(Dir.File("target"), "target");
    const std::string Link = Dir.File("linked.INI");
    fs::create_symlink(Dir.File("target"), Link);
    FileSystem::WriteFileAtomic(Link, "saved");
    EXPECT_FALSE(fs::is_symlink(Link));
    EXPECT_EQ(ReadBytes(Link), "saved");
    EXPECT_EQ(ReadBytes(Dir.File("target")), "target");
}

} // namespace
} // namespace Korvane
