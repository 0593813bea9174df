// Windows port of the file operations: wide-character APIs, UTF-8 converted at this edge,
// messages from the system's message table.
//
// Files are opened sharing read, write and delete, so that a program reading the journal
// never stops its rotation. Renames retry briefly while another program (a virus
// scanner, an indexer) holds one of the files.
#include "platform/FileSystem.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "WideText.h"
#include "platform/TemporaryName.h"

#include <string>
#include <vector>

namespace Korvane {

namespace {

using Win32::Widen;
using Win32::Narrow;
using Win32::SystemMessage;

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int RenameTries = 10;
constexpr DWORD RenamePauseMs = 50;

HANDLE ToHandle(intptr_t Value)
{
    return reinterpret_cast<HANDLE>(Value);
}

constexpr const char* NotRegularText = "not a regular file";
// Tries before a save gives up on finding a free temporary name.
constexpr int TemporaryNameTries = 16;

// A file on disk that is neither a folder nor a reparse point (a symbolic link, a
// junction); pipes, consoles and devices are not on disk.
bool IsRegular(HANDLE File)
{
    if (::GetFileType(File) != FILE_TYPE_DISK)
        return false;
    BY_HANDLE_FILE_INFORMATION Info {};
    if (!::GetFileInformationByHandle(File, &Info))
        return false;
    return (Info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// The journal's files. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its
// target (and never creates a missing target), so refusing what is not regular refuses it.
HANDLE OpenAppend(const std::string& Path, DWORD Disposition, std::string& Error, uint64_t& Size)
{
    HANDLE File = ::CreateFileW(Widen(Path).c_str(), FILE_APPEND_DATA, ShareAll, nullptr, Disposition,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (File == INVALID_HANDLE_VALUE) {
        Error = SystemMessage(::GetLastError());
        return File;
    }
    LARGE_INTEGER Length {};
    if (!IsRegular(File) || !::GetFileSizeEx(File, &Length)) {
        ::CloseHandle(File);
        Error = NotRegularText;
        return INVALID_HANDLE_VALUE;
    }
    Size = static_cast<uint64_t>(Length.QuadPart);
    return File;
}

bool WriteAll(HANDLE File, std::string_view Bytes)
{
    while (!Bytes.empty()) {
        DWORD Chunk = Bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(Bytes.size());
        DWORD Done = 0;
        if (!::WriteFile(File, Bytes.data(), Chunk, &Done, nullptr) || Done == 0)
            return false;
        Bytes.remove_prefix(Done);
    }
    return true;
}

bool Transient(DWORD Code)
{
    return Code == ERROR_SHARING_VIOLATION || Code == ERROR_ACCESS_DENIED || Code == ERROR_LOCK_VIOLATION;
}

// MoveFileExW replacing the target; on failure returns the last error's code.
DWORD MoveReplacing(const std::string& From, const std::string& To)
{
    const std::wstring WideFrom = Widen(From);
    const std::wstring WideTo = Widen(To);
    DWORD Code = ERROR_SUCCESS;
    for (int Try = 1; Try <= RenameTries; ++Try) {
        if (::MoveFileExW(WideFrom.c_str(), WideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return ERROR_SUCCESS;
        Code = ::GetLastError();
        if (!Transient(Code) || Try == RenameTries)
            break;
        ::Sleep(RenamePauseMs);
    }
    return Code;
}

bool IsSeparator(char C)
{
    return C == '\\' || C == '/';
}

} // namespace

EFileError::~EFileError() = default;

std::unique_ptr<TAppendFile> TAppendFile::OpenExisting(const std::string& Path, std::string& Error)
{
    uint64_t Size = 0;
    HANDLE File = OpenAppend(Path, OPEN_EXISTING, Error, Size);
    if (File == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::unique_ptr<TAppendFile>(new TAppendFile(reinterpret_cast<intptr_t>(File), Size));
}

std::unique_ptr<TAppendFile> TAppendFile::OpenOrCreate(const std::string& Path, std::string& Error)
{
    uint64_t Size = 0;
    HANDLE File = OpenAppend(Path, OPEN_ALWAYS, Error, Size);
    if (File == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::unique_ptr<TAppendFile>(new TAppendFile(reinterpret_cast<intptr_t>(File), Size));
}

TAppendFile::~TAppendFile()
{
    ::CloseHandle(ToHandle(Handle));
}

bool TAppendFile::Write(std::string_view Bytes)
{
    return WriteAll(ToHandle(Handle), Bytes);
}

namespace FileSystem {

bool Exists(const std::string& Path)
{
    return ::GetFileAttributesW(Widen(Path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<uint64_t> FileSize(const std::string& Path)
{
    WIN32_FILE_ATTRIBUTE_DATA Info {};
    if (!::GetFileAttributesExW(Widen(Path).c_str(), GetFileExInfoStandard, &Info) ||
        (Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::nullopt;
    return (static_cast<uint64_t>(Info.nFileSizeHigh) << 32) | Info.nFileSizeLow;
}

std::optional<std::string> ReadFile(const std::string& Path, uint64_t Limit)
{
    // Links are followed: the settings or the text files may well be kept elsewhere.
    HANDLE File = ::CreateFileW(Widen(Path).c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE) {
        DWORD Code = ::GetLastError();
        if (Code == ERROR_FILE_NOT_FOUND || Code == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        throw EFileError(Path + ": " + SystemMessage(Code));
    }
    auto Fail = [&](const std::string& Why) {
        ::CloseHandle(File);
        throw EFileError(Path + ": " + Why);
    };
    const std::string TooLarge = "too large to read (more than " + std::to_string(Limit) + " bytes)";
    if (!IsRegular(File))
        Fail(NotRegularText);
    LARGE_INTEGER Size {};
    if (!::GetFileSizeEx(File, &Size))
        Fail(SystemMessage(::GetLastError()));
    if (static_cast<uint64_t>(Size.QuadPart) > Limit)
        Fail(TooLarge);
    std::string Bytes;
    // The whole file in one allocation; a file that grows meanwhile still stops at Limit.
    Bytes.reserve(static_cast<std::size_t>(Size.QuadPart));
    std::vector<char> Buffer(65536);
    for (;;) {
        DWORD Got = 0;
        if (!::ReadFile(File, Buffer.data(), static_cast<DWORD>(Buffer.size()), &Got, nullptr))
            Fail(SystemMessage(::GetLastError()));
        if (Got == 0)
            break;
        if (Bytes.size() + static_cast<uint64_t>(Got) > Limit)
            Fail(TooLarge);
        Bytes.append(Buffer.data(), Got);
    }
    ::CloseHandle(File);
    return Bytes;
}

void WriteFileAtomic(const std::string& Path, std::string_view Bytes)
{
    // A name of its own, created exclusively (CREATE_NEW also fails on a link of that
    // name): nothing already there is truncated or followed, and two saves at once never
    // write into one file.
    std::string Temp;
    std::wstring WideTemp;
    HANDLE File = INVALID_HANDLE_VALUE;
    DWORD Code = ERROR_FILE_EXISTS;
    for (int Try = 0; Try < TemporaryNameTries && File == INVALID_HANDLE_VALUE &&
                      (Code == ERROR_FILE_EXISTS || Code == ERROR_ALREADY_EXISTS);
         ++Try) {
        Temp = TemporaryNameBeside(Path, ::GetCurrentProcessId());
        WideTemp = Widen(Temp);
        File = ::CreateFileW(WideTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (File == INVALID_HANDLE_VALUE)
            Code = ::GetLastError();
    }
    if (File == INVALID_HANDLE_VALUE)
        throw EFileError(Path + ": " + SystemMessage(Code));
    Code = ERROR_SUCCESS;
    if (!WriteAll(File, Bytes) || !::FlushFileBuffers(File))
        Code = ::GetLastError();
    if (!::CloseHandle(File) && Code == ERROR_SUCCESS)
        Code = ::GetLastError();
    if (Code == ERROR_SUCCESS)
        Code = MoveReplacing(Temp, Path);
    if (Code != ERROR_SUCCESS) {
        ::DeleteFileW(WideTemp.c_str());
        throw EFileError(Path + ": " + SystemMessage(Code));
    }
}

bool Rename(const std::string& From, const std::string& To)
{
    return MoveReplacing(From, To) == ERROR_SUCCESS;
}

bool Remove(const std::string& Path)
{
    return ::DeleteFileW(Widen(Path).c_str()) != 0;
}

bool CreateDirectories(const std::string& Dir)
{
    if (Dir.empty())
        return true;
    // Every prefix that ends before a separator, skipping the drive ("C:") and the
    // server and share of a UNC name, which cannot be created.
    std::size_t Start = 0;
    if (Dir.size() >= 2 && Dir[1] == ':')
        Start = 2;
    else if (Dir.size() >= 2 && IsSeparator(Dir[0]) && IsSeparator(Dir[1])) {
        std::size_t Server = Dir.find_first_of("\\/", 2);
        Start = Server == std::string::npos ? Dir.size() : Dir.find_first_of("\\/", Server + 1);
        if (Start == std::string::npos)
            Start = Dir.size();
    }
    for (std::size_t Pos = Start; Pos <= Dir.size(); ++Pos) {
        if (Pos != Dir.size() && !IsSeparator(Dir[Pos]))
            continue;
        std::string Partial = Dir.substr(0, Pos);
        if (Partial.size() <= Start || IsSeparator(Partial.back()))
            continue;
        if (!::CreateDirectoryW(Widen(Partial).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    DWORD Attributes = ::GetFileAttributesW(Widen(Dir).c_str());
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string CurrentDirectory()
{
    DWORD Size = ::GetCurrentDirectoryW(0, nullptr);
    if (Size == 0)
        return ".";
    std::wstring Buffer(Size, L'\0');
    DWORD Got = ::GetCurrentDirectoryW(Size, Buffer.data());
    if (Got == 0 || Got >= Size)
        return ".";
    Buffer.resize(Got);
    return Narrow(Buffer);
}

namespace {

std::string ModuleFileName(HMODULE Module)
{
    std::wstring Buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD Got = ::GetModuleFileNameW(Module, Buffer.data(), static_cast<DWORD>(Buffer.size()));
        if (Got == 0)
            return {};
        // A name that filled the buffer may have been cut.
        if (Got < Buffer.size()) {
            Buffer.resize(Got);
            return Narrow(Buffer);
        }
        Buffer.resize(Buffer.size() * 2);
    }
}

} // namespace

std::string ExecutablePath()
{
    return ModuleFileName(nullptr);
}

std::string ModulePathOf(const void* Address)
{
    HMODULE Module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(Address), &Module))
        return {};
    return ModuleFileName(Module);
}

char Separator()
{
    return '\\';
}

std::string DirectoryOf(const std::string& Path)
{
    std::size_t Slash = Path.find_last_of("\\/");
    if (Slash == std::string::npos) {
        // "C:name" is relative to the drive's current folder.
        return Path.size() >= 2 && Path[1] == ':' ? Path.substr(0, 2) : std::string();
    }
    // The root keeps its separator: "C:\" and "\".
    if (Slash == 0 || (Slash == 2 && Path[1] == ':'))
        return Path.substr(0, Slash + 1);
    return Path.substr(0, Slash);
}

std::string Join(const std::string& Dir, const std::string& Name)
{
    if (Dir.empty())
        return Name;
    if (IsSeparator(Dir.back()) || (Dir.size() == 2 && Dir[1] == ':'))
        return Dir + Name;
    return Dir + "\\" + Name;
}

} // namespace FileSystem

} // namespace Korvane
