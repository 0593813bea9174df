// POSIX port of the file operations.
#include "platform/FileSystem.h"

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

std::string ErrorText(int Code)
{
    return std::strerror(Code);
}

int OpenAppend(const std::string& Path, int ExtraFlags)
{
    int Fd;
    do {
        Fd = ::open(Path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | ExtraFlags, 0644);
    } while (Fd < 0 && errno == EINTR);
    return Fd;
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

} // namespace

EFileError::~EFileError() = default;

std::unique_ptr<TAppendFile> TAppendFile::OpenExisting(const std::string& Path, std::string& Error)
{
    int Fd = OpenAppend(Path, 0);
    if (Fd < 0) {
        Error = ErrorText(errno);
        return nullptr;
    }
    return std::unique_ptr<TAppendFile>(new TAppendFile(Fd));
}

std::unique_ptr<TAppendFile> TAppendFile::OpenOrCreate(const std::string& Path, std::string& Error)
{
    int Fd = OpenAppend(Path, O_CREAT);
    if (Fd < 0) {
        Error = ErrorText(errno);
        return nullptr;
    }
    return std::unique_ptr<TAppendFile>(new TAppendFile(Fd));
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

std::optional<std::string> ReadFile(const std::string& Path)
{
    int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw EFileError(Path + ": " + ErrorText(errno));
    }
    std::string Bytes;
    char Buffer[65536];
    for (;;) {
        ssize_t Got = ::read(Fd, Buffer, sizeof Buffer);
        if (Got < 0) {
            if (errno == EINTR)
                continue;
            int Code = errno;
            ::close(Fd);
            throw EFileError(Path + ": " + ErrorText(Code));
        }
        if (Got == 0)
            break;
        Bytes.append(Buffer, static_cast<std::size_t>(Got));
    }
    ::close(Fd);
    return Bytes;
}

void WriteFileAtomic(const std::string& Path, std::string_view Bytes)
{
    std::string Temp = Path + ".tmp" + std::to_string(::getpid());
    int Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Fd < 0)
        throw EFileError(Path + ": " + ErrorText(errno));
    // Keep the permissions of the file being replaced.
    struct stat Info {};
    if (::stat(Path.c_str(), &Info) == 0)
        (void)::fchmod(Fd, Info.st_mode & 07777);
    bool Ok = WriteAll(Fd, Bytes) && ::fsync(Fd) == 0;
    int Code = errno;
    if (::close(Fd) != 0 && Ok) {
        Ok = false;
        Code = errno;
    }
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
