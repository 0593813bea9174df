#include <gtest/gtest.h>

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
    File.reset();
    EXPECT_EQ(ReadBytes(Path), "one\r\ntwo\r\nthree");
    EXPECT_EQ(FileSystem::FileSize(Path), 15u);
}

TEST(FileSystem, AtomicWriteReplacesTheContentOrFailsLeavingNoTrace)
{
    Korvane::Test::TTempDir Dir;
    std::string Path = Dir.File("cnf.INI");
    WriteBytes(Path, "old");
    FileSystem::WriteFileAtomic(Path, "new content");
    EXPECT_EQ(ReadBytes(Path), "new content");
    EXPECT_THROW(FileSystem::WriteFileAtomic(Dir.File("missing/cnf.INI"), "x"), EFileError);
}

TEST(FileSystem, ReadFileTellsMissingFromUnreadable)
{
    Korvane::Test::TTempDir Dir;
    EXPECT_EQ(FileSystem::ReadFile(Dir.File("none")), std::nullopt);
    WriteBytes(Dir.File("f"), std::string("a\0b", 3));
    EXPECT_EQ(FileSystem::ReadFile(Dir.File("f")), std::string("a\0b", 3));
    // A folder exists but cannot be read as a file.
    EXPECT_THROW(FileSystem::ReadFile(Dir.Path()), EFileError);
}

TEST(FileSystem, DirectoriesAreCreatedWithTheirParents)
{
    Korvane::Test::TTempDir Dir;
    std::string Deep = FileSystem::Join(Dir.Path(), "a/b/c");
    EXPECT_TRUE(FileSystem::CreateDirectories(Deep));
    EXPECT_TRUE(FileSystem::CreateDirectories(Deep));
    WriteBytes(Dir.File("plain"), "x");
    EXPECT_FALSE(FileSystem::CreateDirectories(Dir.File("plain/sub")));
}

TEST(FileSystem, RenameReplacesTheTargetAndRemoveReportsFailure)
{
    Korvane::Test::TTempDir Dir;
    WriteBytes(Dir.File("a"), "A");
    WriteBytes(Dir.File("b"), "B");
    EXPECT_TRUE(FileSystem::Rename(Dir.File("a"), Dir.File("b")));
    EXPECT_EQ(ReadBytes(Dir.File("b")), "A");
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
    EXPECT_EQ(FileSystem::Join("", "b"), "b");
    EXPECT_FALSE(FileSystem::ExecutablePath().empty());
}

} // namespace
} // namespace Korvane
