/*
 * Finds built libraries in the binaries folder, loads the plug-in from there and records the host
 * log calls it makes. The record is static and locked, so lines stay from one test to the next
 * until Clear.
 */
#include "support/PluginHost.h"

#include <stdexcept>

#include "support/TempDir.h"
#include "platform/FileSystem.h"

namespace Korvane::Test {

std::mutex THostLogRecord::Lock;
std::vector<THostLogLine> THostLogRecord::Recorded;

void THostLogRecord::Callback(uint8_t Level, const char* Text)
{
    std::lock_guard<std::mutex> Guard(Lock);
    Recorded.push_back({Level, Text});
}

std::vector<THostLogLine> THostLogRecord::Lines()
{
    std::lock_guard<std::mutex> Guard(Lock);
    return Recorded;
}

void THostLogRecord::Clear()
{
    std::lock_guard<std::mutex> Guard(Lock);
    Recorded.clear();
}

std::string ModulePath(const std::string& BaseName)
{
    return FileSystem::Join(BinDir(), BaseName + KORVANE_MODULE_SUFFIX);
}

std::string PluginPath()
{
    return FileSystem::Join(BinDir(), KORVANE_PLUGIN_FILE);
}

TPluginLibrary& TPluginLibrary::Instance()
{
    // The first call loads the plug-in; if the constructor throws, the next call tries again.
    static TPluginLibrary Plugin;
    return Plugin;
}

TPluginLibrary::TPluginLibrary()
{
    if (!Library.Load(PluginPath()))
        throw std::runtime_error("cannot load the plug-in: " + Library.ErrorText());
    // The entry lies inside the loaded library, so Library is kept beside it.
    EntryFunc = reinterpret_cast<TGetShieldObjectFunc>(Library.FindEntry(PluginEntryName));
    if (EntryFunc == nullptr)
        throw std::runtime_error("the plug-in has no " + std::string(PluginEntryName));
}

} // namespace Korvane::Test
