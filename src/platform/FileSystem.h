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

// A file opened for appending bytes; closed by the destructor. Only a regular file is
// opened, and the name itself must be one: a symbolic link (a reparse point on Windows)
// is refused, never followed, so a link planted in the file's place can neither redirect
// the bytes nor create a file elsewhere; a FIFO or a device is refused without waiting.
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
    // The file's size when it was opened, from the open file itself.
    uint64_t Size() const { return Size_; }

private:
    TAppendFile(intptr_t FileHandle, uint64_t OpenSize) : Handle(FileHandle), Size_(OpenSize) {}
    intptr_t Handle;
    uint64_t Size_;
};

namespace FileSystem {

// The largest file that ReadFile takes in. The files read whole are the settings, the
// valve scheme and the panel's text libraries; a full scheme is about 240 KB, so this
// leaves ample room while keeping a stray huge file out of the 32-bit host's memory.
inline constexpr uint64_t MaxReadFileSize = 16u * 1024u * 1024u;

KORVANE_RTL_API bool Exists(const std::string& Path);
// Size of a regular file; nullopt when it does not exist.
KORVANE_RTL_API std::optional<uint64_t> FileSize(const std::string& Path);
// Whole file as bytes; nullopt when it does not exist; throws EFileError (its text names
// the path) when it exists but cannot be read, is not a regular file (a FIFO, a device,
// a folder: refused without waiting for it) or holds more than Limit bytes. A symbolic
// link is followed. The size comes from the opened file, so what is checked is what is
// read.
KORVANE_RTL_API std::optional<std::string> ReadFile(const std::string& Path, uint64_t Limit = MaxReadFileSize);
// Replaces the file's content through a temporary file in the same directory and a
// rename, so a failure leaves the old content; throws EFileError. The temporary file has
// a name of its own for each save and is created exclusively, never through a link or
// over a file already there; a failure removes it. A link at Path is replaced by the
// file, its target left alone.
KORVANE_RTL_API void WriteFileAtomic(const std::string& Path, std::string_view Bytes);
// Renames, replacing an existing target; false on failure. A link is renamed itself,
// never its target. The Windows port retries briefly while another program holds the file.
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
