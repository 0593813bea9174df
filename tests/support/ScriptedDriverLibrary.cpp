/*
 * Loads the scripted driver, calls its exported function and keeps the control object that it
 * returns.
 */
#include "support/ScriptedDriverLibrary.h"

#include <stdexcept>

#include "support/PluginHost.h"

namespace Korvane::Test {

std::string ScriptedDriverPath()
{
    return ModulePath("TestDriverScripted");
}

TScriptedDriverLibrary::TScriptedDriverLibrary()
{
    if (!Library.Load(ScriptedDriverPath()))
        throw std::runtime_error("cannot load the scripted driver: " + Library.ErrorText());
    auto Func = reinterpret_cast<TScriptedDriverControlFunc>(Library.FindEntry(ScriptedDriverControlName));
    if (Func == nullptr)
        throw std::runtime_error("the scripted driver has no " + std::string(ScriptedDriverControlName));
    Control_ = Func();
}

TScriptedDriverControl& ScriptedDriver()
{
    // Made on the first call and kept until the process exits, so later callers get the same
    // control with its script intact.
    static TScriptedDriverLibrary Library;
    return Library.Control();
}

} // namespace Korvane::Test
