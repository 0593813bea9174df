#include "platform/Environment.h"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "WideText.h"

namespace Korvane::Environment {

std::optional<std::string> Get(const std::string& Name)
{
    const std::wstring WideName = Win32::Widen(Name);
    if (const wchar_t* Value = ::_wgetenv(WideName.c_str()))
        return Win32::Narrow(Value);
    return std::nullopt;
}

// Through the C runtime, so that its copy of the environment and the system's agree.
void Set(const std::string& Name, const std::string& Value)
{
    if (::_wputenv_s(Win32::Widen(Name).c_str(), Win32::Widen(Value).c_str()) != 0)
        throw std::runtime_error("cannot set the environment variable " + Name);
}

void Unset(const std::string& Name)
{
    ::_wputenv_s(Win32::Widen(Name).c_str(), L"");
}

} // namespace Korvane::Environment
