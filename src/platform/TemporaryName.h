// A name for a temporary file beside a target, shared by the two ports.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace Korvane::FileSystem {

// Target + ".<process>-<count>-<random>.tmp": the count keeps two saves of one process
// apart and the random part makes the name unguessable. The ports still create it
// exclusively and take another name when it is taken, so a collision costs one more try.
inline std::string TemporaryNameBeside(const std::string& Target, unsigned long Process)
{
    static std::atomic<uint32_t> Count {0};
    uint32_t Random = 0;
    try {
        std::random_device Device;
        Random = Device();
    } catch (...) {
        // No random source: the clock still differs from one try to the next.
        Random = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    char Suffix[64];
    std::snprintf(Suffix, sizeof Suffix, ".%lu-%u-%08x.tmp", Process, static_cast<unsigned>(++Count),
                  static_cast<unsigned>(Random));
    return Target + Suffix;
}

} // namespace Korvane::FileSystem
