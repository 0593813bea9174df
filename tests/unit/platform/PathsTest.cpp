/*
 * Checks how fixed Windows paths, the Windows directory and the driver library are resolved from
 * environment variables and their fallbacks. Each test sets the variables it depends on through
 * guards, so the surrounding environment does not decide the result.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "support/TempDir.h"

namespace Korvane {
namespace {

using Korvane::Test::TEnvGuard;

TEST(Paths, FixedWindowsPathsLiveUnderTheRoot)
{
    TEnvGuard Root("KORVANE_ROOT", "/srv/korvane");
    // The C:\Velto prefix is matched without regard to letter case and replaced by the root.
    // Backslashes become slashes, and the remaining names keep their case.
    EXPECT_EQ(Paths::FixedPath("C:\\Velto\\LogFiles\\Korvane.log"), "/srv/korvane/LogFiles/Korvane.log");
    EXPECT_EQ(Paths::FixedPath("c:\\velto\\Ini\\ShemaDevice.ini"), "/srv/korvane/Ini/ShemaDevice.ini");
    EXPECT_THROW(Paths::FixedPath("D:\\Other\\x.ini"), std::invalid_argument);
}

TEST(Paths, TheRootDefaultsToTheSystemFolder)
{
    // An empty value counts as not set.
    TEnvGuard Root("KORVANE_ROOT", "");
    EXPECT_EQ(Paths::FixedPath("C:\\Velto\\Ini\\ShemaDevice.ini"), "/var/lib/korvane/Ini/ShemaDevice.ini");
}

TEST(Paths, TheWindowsDirectoryFollowsItsVariableOrTheRoot)
{
    TEnvGuard Root("KORVANE_ROOT", "/srv/korvane");
    {
        TEnvGuard WinDir("KORVANE_WINDIR", "");
        EXPECT_EQ(Paths::WindowsDirectory(), "/srv/korvane");
    }
    TEnvGuard WinDir("KORVANE_WINDIR", "/etc/host");
    EXPECT_EQ(Paths::WindowsDirectory(), "/etc/host");
}

TEST(Paths, TheDriverIsTheConfiguredOneElseBesideThePlugInElseInTheCurrentFolder)
{
    Korvane::Test::TTempDir Dir;
    {
        TEnvGuard Driver("KORVANE_DRIVER", "/opt/panel/Shield.so");
        EXPECT_EQ(Paths::DriverLibrary(Dir.Path().c_str()), "/opt/panel/Shield.so");
    }
    TEnvGuard Driver("KORVANE_DRIVER", "");
    // This test program stands in for the plug-in: nothing named Shield.so beside it.
    static const int Anchor = 0;
    // Anchor's address lies inside this program's own image, which lets ModulePathOf find the
    // folder to search.
    std::string Beside = FileSystem::Join(FileSystem::DirectoryOf(FileSystem::ModulePathOf(&Anchor)), "Shield.so");
    // The expected answer follows what is really on disk, so a Shield.so beside the program does
    // not break the test.
    if (FileSystem::Exists(Beside))
        EXPECT_EQ(Paths::DriverLibrary(&Anchor), Beside);
    else
        EXPECT_EQ(Paths::DriverLibrary(&Anchor), FileSystem::Join(FileSystem::CurrentDirectory(), "Shield.so"));
}

} // namespace
} // namespace Korvane
