// File operations on UTF-8 paths. The two ports implement this header; failures carry
// the platform's own message text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "korvane/RtlExport.h"

namespace Korvane {

class KORVANE_RTL_API EFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~EFileError() override;
};

// A file opened for appending bytes; closed by the destructor.
class KORVANE_RTL_API TAppendFile {
public:
    // Opens an existing file; a missing file is an error (nothing is created).
    static std::unique_ptr<TAppendFile> OpenExisting(const std::string& Path, std::string& Error);
    // Creates the file when missing; an existing file is opened as it is, never truncated.
    static std::unique_ptr<TAppendFile> OpenOrCreate(const std::string& Path, std::string& Error);
    ~TAppendFile();
    TAppendFile(const TAppendFile&) = delete;
    TAppendFile& operator=(const TAppendFile&) = delete;

    // Writes all bytes at the end of the file; false on failure.
    bool Write(std::string_view Bytes);

private:
    explicit TAppendFile(intptr_t FileHandle) : Handle(FileHandle) {}
    intptr_t Handle;
};

namespace FileSystem {

KORVANE_RTL_API bool Exists(const std::string& Path);
// Size of a regular file; nullopt when it does not exist.
KORVANE_RTL_API std::optional<uint64_t> FileSize(const std::string& Path);
// Whole file as bytes; nullopt when it does not exist; throws EFileError when it exists
// but cannot be read.
KORVANE_RTL_API std::optional<std::string> ReadFile(const std::string& Path);
// Replaces the file's content through a temporary file in the same directory and a
// rename, so a failure leaves the old content; throws EFileError.
KORVANE_RTL_API void WriteFileAtomic(const std::string& Path, std::string_view Bytes);
// Renames, replacing an existing target; false on failure. The Windows port retries
// briefly while another program holds the file.
KORVANE_RTL_API bool Rename(const std::string& From, const std::string& To);
KORVANE_RTL_API bool Remove(const std::string& Path);
// Creates Dir with every missing parent; false on failure.
KORVANE_RTL_API bool CreateDirectories(const std::string& Dir);
KORVANE_RTL_API std::string CurrentDirectory();
// Full path of the running executable.
KORVANE_RTL_API std::string ExecutablePath();
// Full path of the loaded module (library or executable) that contains Address.
KORVANE_RTL_API std::string ModulePathOf(const void* Address);

// Path text helpers; both separators count on Windows, '/' elsewhere.
KORVANE_RTL_API char Separator();
KORVANE_RTL_API std::string DirectoryOf(const std::string& Path);  // "" when none
KORVANE_RTL_API std::string Join(const std::string& Dir, const std::string& Name);

} // namespace FileSystem

} // namespace Korvane
