// A fresh folder per test, removed afterwards, and a guard that sets an environment
// variable for the duration of a test.
#pragma once

#include <optional>
#include <string>

namespace Korvane::Test {

class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::string& Path() const { return Path_; }
    std::string File(const std::string& Name) const;

private:
    std::string Path_;
};

class TEnvGuard {
public:
    TEnvGuard(std::string Name, const std::string& Value);
    ~TEnvGuard();
    TEnvGuard(const TEnvGuard&) = delete;
    TEnvGuard& operator=(const TEnvGuard&) = delete;

private:
    std::string Name;
    std::optional<std::string> Old;
};

// Whole file as bytes ("" when missing) and writing bytes, for fixtures.
std::string ReadBytes(const std::string& Path);
void WriteBytes(const std::string& Path, const std::string& Bytes);

// Folder of the built binaries (plug-in, fixture drivers).
std::string BinDir();

} // namespace Korvane::Test
