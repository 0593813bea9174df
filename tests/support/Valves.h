// Valve masks as the storage control keeps them: valve n (1..64) is bit n - 1.
#pragma once

#include <cstdint>
#include <vector>

namespace Korvane::Test {

inline uint64_t Valves(const std::vector<int>& Numbers)
{
    uint64_t Mask = 0;
    for (int V : Numbers)
        Mask |= uint64_t{1} << (V - 1);
    return Mask;
}

} // namespace Korvane::Test
