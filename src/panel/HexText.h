// Upper-case hexadecimal with a fixed number of digits, as the journal and the host's
// messages write masks and codes ("0000000000000005", "C0").
#pragma once

#include <cstdint>
#include <string>

namespace Korvane {

// The low Digits hexadecimal digits of Value (1..16), leading zeros included.
std::string UpperHex(uint64_t Value, int Digits);

} // namespace Korvane
