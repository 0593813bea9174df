// On Windows the system's fixed paths hold exactly; the Linux variables change nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/TextCase.h"
#include "support/TempDir.h"

namespace Korvane {
namespace {

using Korvane::Test::TEnvGuard;

// Each test gets a fixture of its own, so the guards are in place before the body runs and are
// destroyed after it.
class Win32Paths : public ::testing::Test {
protected:
    // Set to prove that nothing on Windows reads them.
    TEnvGuard Root{"KORVANE_ROOT", "Z:\\srv\\korvane"};
    TEnvGuard WinDir{"KORVANE_WINDIR", "Z:\\etc\\host"};
    TEnvGuard Driver{"KORVANE_DRIVER", "Z:\\opt\\panel\\Other.dll"};
};

TEST_F(Win32Paths, FixedPathsAreTheSystemsOwn)
{
    EXPECT_EQ(Paths::FixedPath("C:\\Velto\\LogFiles\\Korvane.log"), "C:\\Velto\\LogFiles\\Korvane.log");
    // The known paths match without regard to letter case and come back in the caller's spelling;
    // a path outside them throws.
    EXPECT_EQ(Paths::FixedPath("c:\\velto\\Ini\\ShemaDevice.ini"), "c:\\velto\\Ini\\ShemaDevice.ini");
    EXPECT_THROW(Paths::FixedPath("D:\\Other\\x.ini"), std::invalid_argument);
}

TEST_F(Win32Paths, TheWindowsDirectoryIsTheSystems)
{
    const std::string Dir = Paths::WindowsDirectory();
    ASSERT_FALSE(Dir.empty());
    EXPECT_LT(Dir.size(), 255u);
    EXPECT_NE(Dir.back(), '\\');
    const char* SystemRoot = std::getenv("SystemRoot");
    ASSERT_NE(SystemRoot, nullptr);
    // Compared without case, since the variable and the system may spell the same folder
    // differently.
    EXPECT_TRUE(AnsiSameText(Dir, SystemRoot)) << Dir << " / " << SystemRoot;
    EXPECT_TRUE(FileSystem::Exists(FileSystem::Join(Dir, "win.ini")));
}

TEST_F(Win32Paths, TheDriverIsLoadedByNameAndTextFilesComeFromTheCurrentFolder)
{
    static const int Anchor = 0;
    EXPECT_EQ(Paths::DriverLibrary(&Anchor), "Shield.dll");
    const std::string Current = FileSystem::CurrentDirectory();
    // The shortest full path, C:\, has three characters; this check also makes reading Current[1]
    // valid.
    ASSERT_GE(Current.size(), 3u);
    EXPECT_EQ(Current[1], ':');
    EXPECT_EQ(Paths::CurrentDirectoryFile("device.dll"), FileSystem::Join(Current, "device.dll"));
    // Exactly one backslash must follow the folder. This presumes a run outside a drive root,
    // where Join adds none.
    EXPECT_EQ(Paths::CurrentDirectoryFile("device.dll").substr(0, Current.size() + 1), Current + "\\");
    EXPECT_EQ(Paths::HostExecutable(), FileSystem::ExecutablePath());
}

} // namespace
} // namespace Korvane
