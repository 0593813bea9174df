// Windows port of library loading. A bare name ("Shield.dll") is searched for the way
// the system loads libraries: the host's folder first, then the system folders, the
// current folder and PATH.
#include "korvane/DynLib.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "WideText.h"

#include <cstring>
#include <string_view>

namespace Korvane {

namespace {

using Win32::Widen;
using Win32::SystemMessage;

} // namespace

TDynLib::~TDynLib()
{
    Unload();
}

bool TDynLib::Load(const std::string& Path)
{
    Unload();
    Error.clear();
    // A library that is missing or lacks a dependency must not stop the host with a
    // system dialog box; the caller reports the failure.
    DWORD OldMode = 0;
    ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &OldMode);
    HMODULE Module = ::LoadLibraryW(Widen(Path).c_str());
    DWORD Code = ::GetLastError();
    ::SetThreadErrorMode(OldMode, nullptr);
    if (Module == nullptr) {
        Error = SystemMessage(Code);
        return false;
    }
    Handle = Module;
    return true;
}

void* TDynLib::FindEntry(const char* Name)
{
    if (Handle == nullptr) {
        Error = "library not loaded";
        return nullptr;
    }
    FARPROC Entry = ::GetProcAddress(static_cast<HMODULE>(Handle), Name);
    if (Entry == nullptr) {
        Error = SystemMessage(::GetLastError());
        return nullptr;
    }
    // Callers cast the entry back to its own function type.
    void* Address = nullptr;
    static_assert(sizeof Address == sizeof Entry);
    std::memcpy(&Address, &Entry, sizeof Address);
    return Address;
}

void TDynLib::Unload()
{
    if (Handle != nullptr) {
        ::FreeLibrary(static_cast<HMODULE>(Handle));
        Handle = nullptr;
    }
}

} // namespace Korvane
