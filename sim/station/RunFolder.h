// The folder a station run works in. The plug-in finds its files through the
// environment and the current directory (src/platform/Paths.h): the valve scheme and
// the journal under KORVANE_ROOT, cnf.INI in KORVANE_WINDIR, the text libraries in
// the current directory. A run copies the configuration folder into a folder of its
// own and points all of them there, so the configuration itself is never written to.
#pragma once

#include <cstdint>
#include <string>

namespace Korvane::Station {

class TRunFolder {
public:
    // Dir empty: a fresh temporary folder, removed again by the destructor. Otherwise
    // Dir is made when missing and kept. Throws std::runtime_error.
    TRunFolder(const std::string& ConfigRoot, const std::string& Dir);
    ~TRunFolder();
    TRunFolder(const TRunFolder&) = delete;
    TRunFolder& operator=(const TRunFolder&) = delete;

    const std::string& Path() const { return Path_; }
    bool Kept() const { return !Temporary; }
    std::string JournalFile() const;
    // Makes the fresh journal Size bytes long (a sparse run of zeros ended by CR LF), so
    // that a long run reaches the rotation soon; the station reads it from there on.
    void SeedJournal(uint64_t Size);
    uint64_t JournalStart() const { return JournalStart_; }

    // Makes the run folder the current directory and the plug-in's root and Windows
    // directory; the destructor goes back to the previous current directory.
    void Enter();

private:
    std::string Path_;
    bool Temporary = false;
    std::string Previous;
    uint64_t JournalStart_ = 0;
};

// Sets an environment variable for the plug-in, which reads its own on construction.
void SetEnvironment(const std::string& Name, const std::string& Value);

} // namespace Korvane::Station
