#include "support/TempDir.h"

#include "platform/Environment.h"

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


TEnvGuard::TEnvGuard(std::string NameIn, const std::string& Value) : Name(std::move(NameIn))
{
    Old = Environment::Get(Name);
    // On Windows an empty value removes the variable, which every reader here takes as unset.
    Environment::Set(Name, Value);
}

TEnvGuard::~TEnvGuard()
{
    try {
        if (Old)
            Environment::Set(Name, *Old);
        else
            Environment::Unset(Name);
    } catch (...) {
        // A guard must not throw from its destructor; the next test sets what it needs.
    }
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
