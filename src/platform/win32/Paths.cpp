// Windows port of the fixed paths: here they hold exactly as the system spells them.
//
// The Windows directory is what GetWindowsDirectoryA gives with a 255-character buffer.
// When the directory does not fit (255 characters and more), that function returns the
// size it would need and leaves the buffer's content undefined; we take such a
// directory as empty, so the settings file's name is then the bare file name.
#include "platform/Paths.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "WideText.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/FileSystem.h"

namespace Korvane::Paths {

namespace {

using Win32::Narrow;

constexpr UINT WindowsDirectoryBuffer = 255;

} // namespace

std::string FixedPath(std::string_view WindowsPath)
{
    FixedPathRest(WindowsPath);  // only the check: the path holds exactly here
    return std::string(WindowsPath);
}

std::string WindowsDirectory()
{
    wchar_t Buffer[WindowsDirectoryBuffer] {};
    UINT Length = ::GetWindowsDirectoryW(Buffer, WindowsDirectoryBuffer);
    // 0 is a failure; a length of the buffer's size or more is the size it would need.
    if (Length == 0 || Length >= WindowsDirectoryBuffer)
        return {};
    return Narrow(std::wstring_view(Buffer, Length));
}

std::string DriverLibrary(const void*)
{
    // Loaded by name, so the system's search order finds it (the host's folder first).
    return "Shield.dll";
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
