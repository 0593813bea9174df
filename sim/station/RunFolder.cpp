#include "RunFolder.h"

#include <fstream>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "StationConfig.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"

namespace Korvane::Station {

namespace fs = std::filesystem;

namespace {

std::string MakeTemporaryFolder()
{
    std::random_device Seed;
    std::mt19937_64 Generator(Seed());
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        std::ostringstream Name;
        Name << "korvane-station-" << std::hex << Generator();
        const fs::path Candidate = fs::temp_directory_path() / Name.str();
        std::error_code Error;
        if (fs::create_directory(Candidate, Error))
            return Candidate.string();
    }
    throw std::runtime_error("cannot make a temporary run folder in " + fs::temp_directory_path().string());
}

} // namespace

TRunFolder::TRunFolder(const std::string& ConfigRoot, const std::string& Dir)
{
    if (Dir.empty()) {
        Path_ = MakeTemporaryFolder();
        Temporary = true;
    } else {
        std::error_code Error;
        fs::create_directories(Dir, Error);
        if (Error)
            throw std::runtime_error("cannot make the run folder " + Dir + ": " + Error.message());
        Path_ = fs::absolute(Dir).string();
    }
    for (const std::string& Name : ConfigFiles()) {
        const fs::path Target = fs::path(Path_) / Name;
        std::error_code Error;
        fs::create_directories(Target.parent_path(), Error);
        // What a kept folder has in the file's place goes first: a copy over a link would
        // write through it.
        fs::remove(Target, Error);
        fs::copy_file(fs::path(ConfigRoot) / Name, Target, Error);
        if (Error)
            throw std::runtime_error("cannot copy " + Name + " into the run folder " + Path_ + ": " + Error.message());
    }
    // A kept folder may hold the journal of an earlier run; this run starts its own,
    // already there, so the journal has no reason to note that it could not open it.
    std::error_code Error;
    fs::create_directories(fs::path(JournalFile()).parent_path(), Error);
    // Removed and made anew rather than truncated, so that a link there is not written through.
    fs::remove(JournalFile(), Error);
    std::string Ignored;
    TAppendFile::OpenOrCreate(JournalFile(), Ignored);
}

TRunFolder::~TRunFolder()
{
    std::error_code Ignored;
    if (!Previous.empty())
        fs::current_path(Previous, Ignored);
    if (Temporary)
        fs::remove_all(Path_, Ignored);
}

std::string TRunFolder::JournalFile() const
{
    return (fs::path(Path_) / "LogFiles" / "Korvane.log").string();
}

void TRunFolder::SeedJournal(uint64_t Size)
{
    if (Size < 2)
        return;
    fs::resize_file(JournalFile(), Size - 2);
    std::ofstream(JournalFile(), std::ios::binary | std::ios::app) << "\r\n";
    JournalStart_ = Size;
}

void TRunFolder::Enter()
{
    Previous = fs::current_path().string();
    fs::current_path(Path_);
    SetEnvironment("KORVANE_ROOT", Path_);
    SetEnvironment("KORVANE_WINDIR", Path_);
}

void SetEnvironment(const std::string& Name, const std::string& Value)
{
    Environment::Set(Name, Value);
}

} // namespace Korvane::Station
