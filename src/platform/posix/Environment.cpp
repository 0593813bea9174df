/*
 * Reads, sets and removes variables of the process environment; Get tells an unset variable
 * (nullopt) from one that is set but empty.
 */
#include "platform/Environment.h"

#include <cstdlib>
#include <stdexcept>

namespace Korvane::Environment {

std::optional<std::string> Get(const std::string& Name)
{
    if (const char* Value = std::getenv(Name.c_str()))
        return std::string(Value);
    return std::nullopt;
}

void Set(const std::string& Name, const std::string& Value)
{
    // The last argument makes setenv replace an existing value.
    if (::setenv(Name.c_str(), Value.c_str(), 1) != 0)
        throw std::runtime_error("cannot set the environment variable " + Name);
}

void Unset(const std::string& Name)
{
    ::unsetenv(Name.c_str());
}

} // namespace Korvane::Environment
