// Windows library loading: bare names follow the system's search, full paths may hold
// any characters.
#include <gtest/gtest.h>

#include <filesystem>

#include "korvane/Driver.h"
#include "korvane/DynLib.h"
#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace Korvane {
namespace {

namespace fs = std::filesystem;

// Restores the current folder that a test changed.
class TCurrentFolderGuard {
public:
    TCurrentFolderGuard() : Old(fs::current_path()) {}
    ~TCurrentFolderGuard() { fs::current_path(Old); }
    TCurrentFolderGuard(const TCurrentFolderGuard&) = delete;
    TCurrentFolderGuard& operator=(const TCurrentFolderGuard&) = delete;

private:
    fs::path Old;
};

TEST(Win32DynLib, ABareNameIsFoundBesideTheProgramWhateverTheCurrentFolder)
{
    Korvane::Test::TTempDir Dir;
    // Declared after Dir so that it is destroyed first: the process has left the temporary folder
    // before Dir's destructor runs. Windows does not let a folder be removed while it is a
    // process's current one.
    TCurrentFolderGuard Guard;
    fs::current_path(fs::u8path(Dir.Path()));
    TDynLib Library;
    ASSERT_TRUE(Library.Load("TestDriverNull.dll")) << Library.ErrorText();
    EXPECT_NE(Library.FindEntry(DriverEntryName), nullptr);
}

TEST(Win32DynLib, AFullPathWithCyrillicLettersLoads)
{
    Korvane::Test::TTempDir Dir;
    const std::string Folder = FileSystem::Join(Dir.Path(), "Щит СУГ");
    ASSERT_TRUE(FileSystem::CreateDirectories(Folder));
    const std::string Copy = FileSystem::Join(Folder, "Shield.dll");
    // Both names go through u8path because the strings hold UTF-8; a plain fs::path would read the
    // bytes in the ANSI code page and miss the Cyrillic folder.
    fs::copy_file(fs::u8path(FileSystem::Join(Korvane::Test::BinDir(), "TestDriverNull.dll")), fs::u8path(Copy));
    TDynLib Library;
    ASSERT_TRUE(Library.Load(Copy)) << Library.ErrorText();
    EXPECT_NE(Library.FindEntry(DriverEntryName), nullptr);
    // Asks by an address inside the module, so it has to come before Unload, after which that
    // address belongs to nothing.
    EXPECT_EQ(FileSystem::ModulePathOf(Library.FindEntry(DriverEntryName)), Copy);
    Library.Unload();
    // Unloaded, the file is free again.
    EXPECT_TRUE(FileSystem::Remove(Copy));
}

TEST(Win32DynLib, AMissingEntryCarriesTheSystemsText)
{
    TDynLib Library;
    ASSERT_TRUE(Library.Load(FileSystem::Join(Korvane::Test::BinDir(), "TestDriverNoEntry.dll")));
    EXPECT_EQ(Library.FindEntry(DriverEntryName), nullptr);
    // An assertion rather than an expectation, because back() on an empty string is undefined.
    ASSERT_FALSE(Library.ErrorText().empty());
    EXPECT_NE(Library.ErrorText().back(), '\n');
}

} // namespace
} // namespace Korvane
