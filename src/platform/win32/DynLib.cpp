// Windows port of library loading. A bare name ("Shield.dll") is searched for the way
// the system loads libraries: the host's folder first, then the system folders, the
// current folder and PATH.
#include "platform/DynLib.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <string_view>

namespace Korvane {

namespace {

std::wstring Widen(std::string_view Utf8)
{
    if (Utf8.empty())
        return {};
    int Size = ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
    std::wstring Wide(static_cast<std::size_t>(Size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), Wide.data(), Size);
    return Wide;
}

std::string Narrow(std::wstring_view Wide)
{
    if (Wide.empty())
        return {};
    int Size = ::WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), nullptr, 0, nullptr, nullptr);
    std::string Utf8(static_cast<std::size_t>(Size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), Utf8.data(), Size, nullptr, nullptr);
    return Utf8;
}

std::string SystemMessage(DWORD Code)
{
    wchar_t* Buffer = nullptr;
    DWORD Length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, Code,
        0, reinterpret_cast<wchar_t*>(&Buffer), 0, nullptr);
    std::wstring Text = Length != 0 && Buffer != nullptr ? std::wstring(Buffer, Length) : std::wstring();
    if (Buffer != nullptr)
        ::LocalFree(Buffer);
    while (!Text.empty() && (Text.back() == L'\n' || Text.back() == L'\r' || Text.back() == L' '))
        Text.pop_back();
    if (Text.empty())
        return "error " + std::to_string(Code);
    return Narrow(Text);
}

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
