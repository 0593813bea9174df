// Files that another handle holds open: the journal keeps taking lines and its rotation
// gets through, whoever else has the file open.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace Korvane {
namespace {

using Korvane::Test::ReadBytes;
using Korvane::Test::TTempDir;
using Korvane::Test::WriteBytes;

TEST(HeldFile, AnOpenJournalIsReadRenamedAndKeepsTakingLines)
{
    TTempDir Dir;
    std::string Error;
    auto Journal = TAppendFile::OpenOrCreate(Dir.File("k.log"), Error);
    ASSERT_NE(Journal, nullptr) << Error;
    ASSERT_TRUE(Journal->Write("one\r\n"));
    EXPECT_EQ(FileSystem::ReadFile(Dir.File("k.log")), "one\r\n");
    ASSERT_TRUE(FileSystem::Rename(Dir.File("k.log"), Dir.File("k.1.log")));
    EXPECT_TRUE(Journal->Write("two\r\n"));
    auto Fresh = TAppendFile::OpenOrCreate(Dir.File("k.log"), Error);
    ASSERT_NE(Fresh, nullptr) << Error;
    EXPECT_TRUE(Fresh->Write("three\r\n"));
    Journal.reset();
    Fresh.reset();
    EXPECT_EQ(ReadBytes(Dir.File("k.1.log")), "one\r\ntwo\r\n");
    EXPECT_EQ(ReadBytes(Dir.File("k.log")), "three\r\n");
}

TEST(HeldFile, TwoAppendersNeverOverwriteEachOther)
{
    TTempDir Dir;
    std::string Error;
    auto First = TAppendFile::OpenOrCreate(Dir.File("k.log"), Error);
    ASSERT_NE(First, nullptr) << Error;
    auto Second = TAppendFile::OpenExisting(Dir.File("k.log"), Error);
    ASSERT_NE(Second, nullptr) << Error;
    EXPECT_TRUE(First->Write("a1 "));
    EXPECT_TRUE(Second->Write("b1 "));
    EXPECT_TRUE(First->Write("a2"));
    First.reset();
    Second.reset();
    EXPECT_EQ(ReadBytes(Dir.File("k.log")), "a1 b1 a2");
}

TEST(HeldFile, ARenameWaitsForAProgramThatHoldsTheFileForAMoment)
{
    TTempDir Dir;
    WriteBytes(Dir.File("k.log"), "old");
    // A scanner that opens the file without sharing its deletion, as the C++ streams do
    // on Windows, and lets go a moment later: the one real sleep stands for that moment.
    auto Holder = std::make_unique<std::ifstream>(Dir.File("k.log"), std::ios::binary);
    ASSERT_TRUE(*Holder);
    std::thread Scanner([&Holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        Holder.reset();
    });
    bool Renamed = FileSystem::Rename(Dir.File("k.log"), Dir.File("k.1.log"));
    Scanner.join();
    EXPECT_TRUE(Renamed);
    EXPECT_EQ(ReadBytes(Dir.File("k.1.log")), "old");
    EXPECT_FALSE(FileSystem::Exists(Dir.File("k.log")));
}

} // namespace
} // namespace Korvane
