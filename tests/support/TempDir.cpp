#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace Korvane::Test {

TTempDir::TTempDir()
{
    std::random_device Seed;
    std::mt19937_64 Gen(Seed());
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        std::ostringstream Name;
        Name << "korvane-test-" << std::hex << Gen();
        fs::path Candidate = fs::temp_directory_path() / Name.str();
        std::error_code Ec;
        if (fs::create_directory(Candidate, Ec)) {
            Path_ = Candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TTempDir::~TTempDir()
{
    std::error_code Ec;
    // Permissions may have been taken away by a test; give them back first.
    for (auto It = fs::recursive_directory_iterator(Path_, Ec); !Ec && It != fs::recursive_directory_iterator(); It.increment(Ec))
        fs::permissions(It->path(), fs::perms::owner_all, fs::perm_options::add, Ec);
    fs::permissions(Path_, fs::perms::owner_all, fs::perm_options::add, Ec);
    fs::remove_all(Path_, Ec);
}

std::string TTempDir::File(const std::string& Name) const
{
    return (fs::path(Path_) / Name).string();
}

namespace {

// The C library has no portable call for this; on Windows an empty value removes the
// variable, which every reader here takes as unset.
void SetVariable(const std::string& Name, const std::optional<std::string>& Value)
{
#ifdef _WIN32
    _putenv_s(Name.c_str(), Value ? Value->c_str() : "");
#else
    if (Value)
        setenv(Name.c_str(), Value->c_str(), 1);
    else
        unsetenv(Name.c_str());
#endif
}

} // namespace

TEnvGuard::TEnvGuard(std::string NameIn, const std::string& Value) : Name(std::move(NameIn))
{
    if (const char* Prev = std::getenv(Name.c_str()))
        Old = Prev;
    SetVariable(Name, Value);
}

TEnvGuard::~TEnvGuard()
{
    SetVariable(Name, Old);
}

std::string ReadBytes(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Out;
    Out << In.rdbuf();
    return Out.str();
}

void WriteBytes(const std::string& Path, const std::string& Bytes)
{
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out << Bytes;
    if (!Out)
        throw std::runtime_error("cannot write " + Path);
}

std::string BinDir()
{
    if (const char* Dir = std::getenv("KORVANE_TEST_BIN"))
        return Dir;
    return fs::current_path().string();
}

} // namespace Korvane::Test
