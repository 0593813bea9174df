// POSIX port of the fixed paths: the Windows tree under $KORVANE_ROOT.
#include "platform/Paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "platform/FileSystem.h"

namespace Korvane::Paths {

namespace {

std::string EnvOr(const char* Name, const std::string& Default)
{
    const char* Value = std::getenv(Name);
    // A variable that is set but empty counts as unset, so the default applies.
    return Value != nullptr && *Value != '\0' ? std::string(Value) : Default;
}

std::string Root()
{
    return EnvOr("KORVANE_ROOT", "/var/lib/korvane");
}

} // namespace

std::string FixedPath(std::string_view WindowsPath)
{
    std::string Rest(FixedPathRest(WindowsPath));
    // With KORVANE_ROOT unset, a rest of Data\Log becomes /var/lib/korvane/Data/Log.
    std::replace(Rest.begin(), Rest.end(), '\\', '/');
    return FileSystem::Join(Root(), Rest);
}

std::string WindowsDirectory()
{
    return EnvOr("KORVANE_WINDIR", Root());
}

std::string DriverLibrary(const void* PluginAddress)
{
    const std::string Name = "Shield.so";
    // The variable wins over both searches, and its path is returned without a check that the file
    // exists.
    if (const char* Driver = std::getenv("KORVANE_DRIVER"); Driver != nullptr && *Driver != '\0')
        return Driver;
    // If the module path is unknown, DirectoryOf and Join leave the bare name, which is then
    // looked up in the current folder.
    std::string Beside = FileSystem::Join(FileSystem::DirectoryOf(FileSystem::ModulePathOf(PluginAddress)), Name);
    if (FileSystem::Exists(Beside))
        return Beside;
    // The last resort is not checked either, so the caller may get the path of a missing file.
    return FileSystem::Join(FileSystem::CurrentDirectory(), Name);
}

std::string CurrentDirectoryFile(std::string_view Name)
{
    return FileSystem::Join(FileSystem::CurrentDirectory(), std::string(Name));
}

std::string HostExecutable()
{
    return FileSystem::ExecutablePath();
}

} // namespace Korvane::Paths
