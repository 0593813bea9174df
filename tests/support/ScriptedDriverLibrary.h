// The scripted driver library as a test loads it to reach the control object it exports.
// Panels that open their driver from the same file share that control while the test
// holds the library.
#pragma once

#include <string>

#include "drivers/ScriptedDriver.h"
#include "korvane/DynLib.h"

namespace Korvane::Test {

// The scripted driver's file in the binaries folder.
std::string ScriptedDriverPath();

class TScriptedDriverLibrary {
public:
    // Throws std::runtime_error when the library or its control does not load.
    TScriptedDriverLibrary();
    TScriptedDriverLibrary(const TScriptedDriverLibrary&) = delete;
    TScriptedDriverLibrary& operator=(const TScriptedDriverLibrary&) = delete;

    TScriptedDriverControl& Control() const { return *Control_; }

private:
    TDynLib Library;
    TScriptedDriverControl* Control_ = nullptr;
};

// The control of a library held for the whole process, so that it outlives every driver
// opened from it and every load and unload of the plug-in.
TScriptedDriverControl& ScriptedDriver();

} // namespace Korvane::Test
