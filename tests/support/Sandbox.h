// Where a test points the process: a folder that stands in for the installation, and
// the current folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/TempDir.h"

namespace Korvane::Test {

// A fresh folder that holds a panel object's whole installation: the fixed folders
// (C:\Velto\...) and the Windows folder are in it, and its driver is DriverFile, by
// default a file that is not there, so that nothing of a real installation is read.
class TSandboxDir {
public:
    explicit TSandboxDir(std::optional<std::string> DriverFile = std::nullopt);

    const std::string& Path() const { return Dir.Path(); }
    std::string File(const std::string& Name) const { return Dir.File(Name); }

private:
    TTempDir Dir;
    TEnvGuard Root;
    TEnvGuard WinDir;
    TEnvGuard Driver;
};

// Makes a folder the current one, where the panel looks for its text libraries, and
// goes back when it goes.
class TCurrentDirGuard {
public:
    explicit TCurrentDirGuard(const std::string& Dir);
    ~TCurrentDirGuard();
    TCurrentDirGuard(const TCurrentDirGuard&) = delete;
    TCurrentDirGuard& operator=(const TCurrentDirGuard&) = delete;

private:
    std::filesystem::path Old;
};

} // namespace Korvane::Test
