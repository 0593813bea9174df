/*
 * Checks that a path starts with the fixed prefix and returns the rest as a view into the caller's
 * characters.
 */
#include "platform/Paths.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace Korvane::Paths {

std::string_view FixedPathRest(std::string_view WindowsPath)
{
    constexpr std::string_view Prefix = "C:\\Velto\\";
    auto SameAscii = [](char A, char B) {
        return std::tolower(static_cast<unsigned char>(A)) == std::tolower(static_cast<unsigned char>(B));
    };
    // The length is tested first because std::equal reads as many characters from WindowsPath as
    // Prefix has.
    if (WindowsPath.size() < Prefix.size() ||
        !std::equal(Prefix.begin(), Prefix.end(), WindowsPath.begin(), SameAscii))
        throw std::invalid_argument("not a fixed path: " + std::string(WindowsPath));
    return WindowsPath.substr(Prefix.size());
}

} // namespace Korvane::Paths
