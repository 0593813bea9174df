// The Windows port's own file behaviour: its path forms, wide names, modules and the end
// of a rename's patience.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "korvane/Host.h"
#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace Korvane {
namespace {

using Korvane::Test::ReadBytes;
using Korvane::Test::TTempDir;
using Korvane::Test::WriteBytes;

TEST(Win32FileSystem, PathFormsOfDrivesAndShares)
{
    struct TCase {
        const char* Path;
        const char* Directory;
    };
    const TCase Directories[] = {
        {"C:\\Velto\\LogFiles\\Korvane.log", "C:\\Velto\\LogFiles"},
        {"C:\\Korvane.log", "C:\\"},
        {"C:/Velto/Ini/x.ini", "C:/Velto/Ini"},
        {"C:x.ini", "C:"},
        {"\\\\server\\share\\x.ini", "\\\\server\\share"},
        {"x.ini", ""},
    };
    for (const TCase& Case : Directories)
        EXPECT_EQ(FileSystem::DirectoryOf(Case.Path), Case.Directory) << Case.Path;

    struct TJoin {
        const char* Dir;
        const char* Name;
        const char* Joined;
    };
    const TJoin Joins[] = {
        {"C:\\Velto", "Ini", "C:\\Velto\\Ini"},
        {"C:\\", "x.ini", "C:\\x.ini"},
        {"C:/Velto/", "x.ini", "C:/Velto/x.ini"},
        {"C:", "x.ini", "C:x.ini"},
        {"", "x.ini", "x.ini"},
    };
    for (const TJoin& Case : Joins)
        EXPECT_EQ(FileSystem::Join(Case.Dir, Case.Name), Case.Joined) << Case.Dir << " + " << Case.Name;
    EXPECT_EQ(FileSystem::Separator(), '\\');
}

TEST(Win32FileSystem, CyrillicNamesReachTheDiskAsTheyAre)
{
    TTempDir Dir;
    const std::string Folder = FileSystem::Join(Dir.Path(), "Журнал\\щит/СУГ");
    ASSERT_TRUE(FileSystem::CreateDirectories(Folder));
    const std::string File = FileSystem::Join(Folder, "Настройки.ini");
    FileSystem::WriteFileAtomic(File, "[Щит]");
    EXPECT_TRUE(FileSystem::Exists(File));
    EXPECT_EQ(FileSystem::FileSize(File), 8u);  // UTF-8 bytes
    EXPECT_EQ(FileSystem::ReadFile(File), "[Щит]");
    // The system sees the same name in UTF-16, not bytes of some ANSI code page.
    const std::filesystem::path Expected = std::filesystem::path(Dir.Path()) / L"Журнал" / L"щит" / L"СУГ" / L"Настройки.ini";
    EXPECT_TRUE(std::filesystem::exists(Expected));
    EXPECT_TRUE(FileSystem::Rename(File, FileSystem::Join(Folder, "Старые.ini")));
    EXPECT_TRUE(std::filesystem::exists(Expected.parent_path() / L"Старые.ini"));
}

TEST(Win32FileSystem, FailuresCarryTheSystemsMessageWithoutItsLineEnd)
{
    TTempDir Dir;
    std::string Error;
    EXPECT_EQ(TAppendFile::OpenExisting(Dir.File("none.log"), Error), nullptr);
    ASSERT_FALSE(Error.empty());
    EXPECT_NE(Error.back(), '\n');
    EXPECT_NE(Error.back(), '\r');
    EXPECT_NE(Error.back(), ' ');
}

TEST(Win32FileSystem, ARenameGivesUpWhileTheFileStaysHeld)
{
    TTempDir Dir;
    WriteBytes(Dir.File("k.log"), "held");
    WriteBytes(Dir.File("k.1.log"), "older");
    std::ifstream Holder(Dir.File("k.log"), std::ios::binary);
    ASSERT_TRUE(Holder);
    EXPECT_FALSE(FileSystem::Rename(Dir.File("k.log"), Dir.File("k.1.log")));
    EXPECT_EQ(ReadBytes(Dir.File("k.log")), "held");
    EXPECT_EQ(ReadBytes(Dir.File("k.1.log")), "older");
}

TEST(Win32FileSystem, APipeIsRefusedWithoutWaitingForItsServer)
{
    // A pipe's name where a file should be: its server never writes, so a read would wait.
    const std::wstring Name = L"\\\\.\\pipe\\korvane-test-" + std::to_wstring(::GetCurrentProcessId());
    // One instance for each of the two opens below.
    HANDLE Servers[2];
    for (HANDLE& Server : Servers) {
        Server = ::CreateNamedPipeW(Name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 2, 4096, 4096, 0,
                                    nullptr);
        ASSERT_NE(Server, INVALID_HANDLE_VALUE);
    }
    const std::string Path = std::filesystem::path(Name).string();
    auto Done = std::async(std::launch::async, [&] {
        try {
            FileSystem::ReadFile(Path);
            ADD_FAILURE() << "a pipe was read";
        } catch (const EFileError& Error) {
            EXPECT_EQ(std::string(Error.what()), Path + ": not a regular file");
        }
        std::string Error;
        EXPECT_EQ(TAppendFile::OpenOrCreate(Path, Error), nullptr);
        EXPECT_EQ(Error, "not a regular file");
    });
    // The bound only tells "waited for the server" from "returned at once"; closing the
    // server lets a waiting read go, so the test fails instead of hanging.
    if (Done.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        ADD_FAILURE() << "the read waited on the pipe";
    for (HANDLE Server : Servers)
        ::CloseHandle(Server);
    Done.wait();
}

TEST(Win32FileSystem, ModulesAreNamedByTheirFiles)
{
    static const int Anchor = 0;
    const std::string Program = FileSystem::ExecutablePath();
    EXPECT_EQ(FileSystem::ModulePathOf(&Anchor), Program);
    EXPECT_TRUE(Program.ends_with("win32_FileSystemTest.exe")) << Program;
    // An address inside the runtime library names that library.
    const std::string Runtime = FileSystem::ModulePathOf(reinterpret_cast<const void*>(&FileSystem::Exists));
    EXPECT_EQ(Runtime, FileSystem::Join(FileSystem::DirectoryOf(Program), "KorvaneRtl.dll"));
}

} // namespace
} // namespace Korvane
