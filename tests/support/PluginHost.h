// A host for integration tests: loads the built plug-in by its export, as a real host
// does, and records what arrives through HostLog.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "korvane/ShieldObject.h"
#include "korvane/DynLib.h"

namespace Korvane::Test {

struct THostLogLine {
    uint8_t Level;
    std::string Bytes;  // as the host received them (Windows-1251)
};

// Process-wide record of HostLog calls.
class THostLogRecord {
public:
    static void Callback(uint8_t Level, const char* Text);
    static std::vector<THostLogLine> Lines();
    static void Clear();

private:
    static std::mutex Lock;
    static std::vector<THostLogLine> Recorded;
};

// File name of a library built into the binaries folder, e.g. "TestDriverScripted".
std::string ModulePath(const std::string& BaseName);
// The plug-in's file in the binaries folder.
std::string PluginPath();

// Loads the plug-in once per process and hands out its entry.
class TPluginLibrary {
public:
    static TPluginLibrary& Instance();
    TGetShieldObjectFunc Entry() const { return EntryFunc; }
    TShieldObject* Create(int32_t Port) const { return EntryFunc(Port, &THostLogRecord::Callback); }

private:
    TPluginLibrary();
    TDynLib Library;
    TGetShieldObjectFunc EntryFunc = nullptr;
};

} // namespace Korvane::Test
