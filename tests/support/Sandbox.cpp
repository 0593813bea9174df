/*
 * Points a panel's folders and driver at a temporary folder, and switches the current folder for a
 * guard's lifetime.
 */
#include "support/Sandbox.h"

namespace Korvane::Test {

TSandboxDir::TSandboxDir(std::optional<std::string> DriverFile)
    : Root("KORVANE_ROOT", Dir.Path()), WinDir("KORVANE_WINDIR", Dir.Path()),
      Driver("KORVANE_DRIVER", DriverFile ? *DriverFile : Dir.File("no-driver.so"))
{
}

TCurrentDirGuard::TCurrentDirGuard(const std::string& Dir) : Old(std::filesystem::current_path())
{
    std::filesystem::current_path(Dir);
}

TCurrentDirGuard::~TCurrentDirGuard()
{
    // With an error code, a failed switch back does not throw from the destructor.
    std::error_code Ignored;
    std::filesystem::current_path(Old, Ignored);
}

} // namespace Korvane::Test
