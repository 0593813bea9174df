// POSIX port of the file operations.
#include "platform/FileSystem.h"
#include "platform/TemporaryName.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace Korvane {

namespace {

// Stands for "not a regular file" where an errno value would go.
constexpr int NotRegular = -1;

std::string ErrorText(int Code)
{
    return Code == NotRegular ? "not a regular file" : std::strerror(Code);
}

void CloseQuietly(int Fd)
{
    ::close(Fd);
}

struct TOpened {
    int Fd = -1;
    int Code = 0;       // errno or NotRegular when Fd < 0
    uint64_t Size = 0;  // of the opened file
};

// Whether an open file is a regular one, and its size; false with errno on failure. Only
// these two are asked for: a status call that also reads the file's times (fstat does)
// makes a kernel with fine-grained timestamps stamp the next write anew, which dirties the
// inode on every journal line and doubles the cost of the write.
bool TypeAndSize(int Fd, bool& Regular, uint64_t& Size)
{
#ifdef STATX_TYPE
    struct statx Info {};
    if (::statx(Fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE, &Info) == 0 &&
        (Info.stx_mask & (STATX_TYPE | STATX_SIZE)) == (STATX_TYPE | STATX_SIZE)) {
        Regular = S_ISREG(Info.stx_mode);
        Size = Info.stx_size;
        return true;
    }
    // A kernel or a sandbox without statx, or a file system that leaves either field out,
    // gets the full status call.
#endif
    struct stat Full {};
    if (::fstat(Fd, &Full) != 0)
        return false;
    Regular = S_ISREG(Full.st_mode);
    Size = static_cast<uint64_t>(Full.st_size);
    return true;
}

// Opens Path and keeps it only when it is a regular file. O_NONBLOCK keeps the open of a
// FIFO or a device from waiting for its other end; it is taken off again, so reads and
// writes of the regular file are plain ones, unless KeepNonBlocking (appends to a regular
// file never wait either way, and the journal opens for every line). Flags may hold
// O_NOFOLLOW.
TOpened OpenRegular(const std::string& Path, int Flags, mode_t Mode = 0, bool KeepNonBlocking = false)
{
    TOpened Result;
    int Fd;
    do {
        Fd = ::open(Path.c_str(), Flags | O_CLOEXEC | O_NONBLOCK, Mode);
    } while (Fd < 0 && errno == EINTR);
    if (Fd < 0) {
        Result.Code = errno;
        // Say what stands there when it is the reason: a link that O_NOFOLLOW refused, a
        // FIFO without a reader, a folder.
        struct stat Info {};
        const bool NoFollow = (Flags & O_NOFOLLOW) != 0;
        if (Result.Code != ENOENT &&
            (NoFollow ? ::lstat(Path.c_str(), &Info) : ::stat(Path.c_str(), &Info)) == 0 && !S_ISREG(Info.st_mode))
            Result.Code = NotRegular;
        return Result;
    }
    bool Regular = false;
    if (!TypeAndSize(Fd, Regular, Result.Size)) {
        Result.Code = errno;
        CloseQuietly(Fd);
        return Result;
    }
    if (!Regular) {
        Result.Code = NotRegular;
        CloseQuietly(Fd);
        return Result;
    }
    const int Status = KeepNonBlocking ? 0 : ::fcntl(Fd, F_GETFL);
    if (!KeepNonBlocking && (Status < 0 || ::fcntl(Fd, F_SETFL, Status & ~O_NONBLOCK) != 0)) {
        Result.Code = errno;
        CloseQuietly(Fd);
        return Result;
    }
    Result.Fd = Fd;
    return Result;
}

bool WriteAll(int Fd, std::string_view Bytes)
{
    while (!Bytes.empty()) {
        ssize_t Done = ::write(Fd, Bytes.data(), Bytes.size());
        if (Done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        Bytes.remove_prefix(static_cast<std::size_t>(Done));
    }
    return true;
}

std::string TooLarge(uint64_t Limit)
{
    return "too large to read (more than " + std::to_string(Limit) + " bytes)";
}

// Tries before a save gives up on finding a free temporary name.
constexpr int TemporaryNameTries = 16;

} // namespace

EFileError::~EFileError() = default;

std::unique_ptr<TAppendFile> TAppendFile::OpenExisting(const std::string& Path, std::string& Error)
{
    TOpened File = OpenRegular(Path, O_WRONLY | O_APPEND | O_NOFOLLOW, 0, true);
    if (File.Fd < 0) {
        Error = ErrorText(File.Code);
        return nullptr;
    }
    return std::unique_ptr<TAppendFile>(new TAppendFile(File.Fd, File.Size));
}

std::unique_ptr<TAppendFile> TAppendFile::OpenOrCreate(const std::string& Path, std::string& Error)
{
    TOpened File = OpenRegular(Path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CREAT, 0644, true);
    if (File.Fd < 0) {
        Error = ErrorText(File.Code);
        return nullptr;
    }
    return std::unique_ptr<TAppendFile>(new TAppendFile(File.Fd, File.Size));
}

TAppendFile::~TAppendFile()
{
    ::close(static_cast<int>(Handle));
}

bool TAppendFile::Write(std::string_view Bytes)
{
    return WriteAll(static_cast<int>(Handle), Bytes);
}

namespace FileSystem {

bool Exists(const std::string& Path)
{
    struct stat Info {};
    return ::stat(Path.c_str(), &Info) == 0;
}

std::optional<uint64_t> FileSize(const std::string& Path)
{
    struct stat Info {};
    if (::stat(Path.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode))
        return std::nullopt;
    return static_cast<uint64_t>(Info.st_size);
}

std::optional<std::string> ReadFile(const std::string& Path, uint64_t Limit)
{
    // Links are followed: the settings or the text files may well be kept elsewhere.
    TOpened File = OpenRegular(Path, O_RDONLY);
    if (File.Fd < 0) {
        if (File.Code == ENOENT)
            return std::nullopt;
        throw EFileError(Path + ": " + ErrorText(File.Code));
    }
    const int Fd = File.Fd;
    if (File.Size > Limit) {
        CloseQuietly(Fd);
        throw EFileError(Path + ": " + TooLarge(Limit));
    }
    std::string Bytes;
    // The whole file in one allocation; a file that grows meanwhile still stops at Limit.
    Bytes.reserve(static_cast<std::size_t>(File.Size));
    char Buffer[65536];
    for (;;) {
        ssize_t Got = ::read(Fd, Buffer, sizeof Buffer);
        if (Got < 0) {
            if (errno == EINTR)
                continue;
            int Code = errno;
            CloseQuietly(Fd);
            throw EFileError(Path + ": " + ErrorText(Code));
        }
        if (Got == 0)
            break;
        if (Bytes.size() + static_cast<uint64_t>(Got) > Limit) {
            CloseQuietly(Fd);
            throw EFileError(Path + ": " + TooLarge(Limit));
        }
        Bytes.append(Buffer, static_cast<std::size_t>(Got));
    }
    CloseQuietly(Fd);
    return Bytes;
}

void WriteFileAtomic(const std::string& Path, std::string_view Bytes)
{
    // A name of its own, created exclusively: nothing already there is truncated, no link
    // is followed, and two saves at once never write into one file.
    std::string Temp;
    int Fd = -1;
    int Code = EEXIST;
    for (int Try = 0; Try < TemporaryNameTries && Fd < 0 && Code == EEXIST; ++Try) {
        Temp = TemporaryNameBeside(Path, static_cast<unsigned long>(::getpid()));
        do {
            Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        } while (Fd < 0 && errno == EINTR);
        if (Fd < 0)
            Code = errno;
    }
    if (Fd < 0)
        throw EFileError(Path + ": " + ErrorText(Code));
    // Keep the permissions of the file being replaced (never its set-id bits).
    struct stat Info {};
    if (::stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode))
        (void)::fchmod(Fd, Info.st_mode & 0777);
    bool Ok = WriteAll(Fd, Bytes) && ::fsync(Fd) == 0;
    Code = errno;
    if (::close(Fd) != 0 && Ok) {
        Ok = false;
        Code = errno;
    }
    // rename() replaces a link at Path by the file; the link's target is not touched.
    if (Ok && ::rename(Temp.c_str(), Path.c_str()) != 0) {
        Ok = false;
        Code = errno;
    }
    if (!Ok) {
        ::unlink(Temp.c_str());
        throw EFileError(Path + ": " + ErrorText(Code));
    }
}

bool Rename(const std::string& From, const std::string& To)
{
    return ::rename(From.c_str(), To.c_str()) == 0;
}

bool Remove(const std::string& Path)
{
    return ::unlink(Path.c_str()) == 0;
}

bool CreateDirectories(const std::string& Dir)
{
    if (Dir.empty())
        return true;
    std::string Partial;
    std::size_t Pos = 0;
    while (Pos != std::string::npos) {
        std::size_t Next = Dir.find('/', Pos + 1);
        Partial = Dir.substr(0, Next);
        Pos = Next;
        if (Partial.empty() || Partial == "/")
            continue;
        if (::mkdir(Partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat Info {};
    return ::stat(Dir.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

std::string CurrentDirectory()
{
    std::vector<char> Buffer(PATH_MAX);
    while (::getcwd(Buffer.data(), Buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return ".";
        Buffer.resize(Buffer.size() * 2);
    }
    return Buffer.data();
}

std::string ExecutablePath()
{
    std::vector<char> Buffer(PATH_MAX);
    ssize_t Got = ::readlink("/proc/self/exe", Buffer.data(), Buffer.size() - 1);
    if (Got <= 0)
        return {};
    return std::string(Buffer.data(), static_cast<std::size_t>(Got));
}

std::string ModulePathOf(const void* Address)
{
    Dl_info Info {};
    if (::dladdr(Address, &Info) == 0 || Info.dli_fname == nullptr)
        return {};
    std::string Path = Info.dli_fname;
    if (!Path.empty() && Path.front() != '/') {
        char Resolved[PATH_MAX];
        if (::realpath(Path.c_str(), Resolved) != nullptr)
            Path = Resolved;
    }
    return Path;
}

char Separator()
{
    return '/';
}

std::string DirectoryOf(const std::string& Path)
{
    std::size_t Slash = Path.rfind('/');
    if (Slash == std::string::npos)
        return {};
    return Slash == 0 ? "/" : Path.substr(0, Slash);
}

std::string Join(const std::string& Dir, const std::string& Name)
{
    if (Dir.empty())
        return Name;
    if (Dir.back() == '/')
        return Dir + Name;
    return Dir + "/" + Name;
}

} // namespace FileSystem

} // namespace Korvane
