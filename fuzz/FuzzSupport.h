// What the fuzz targets share: a private installation folder, the scripted driver and
// a reader that splits one input into the parts a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/ScriptedDriver.h"

namespace Korvane::Fuzz {

using Test::TScriptedDriverControl;
using Test::TScriptedDriverControlFunc;
using Test::ScriptedDriverControlName;

// Makes a fresh folder, points the fixed folders, the Windows folder and the driver at
// it (the driver is the scripted one beside this program when WithDriver) and makes it
// the current folder. Call once, from LLVMFuzzerInitialize.
void MakeSandbox(bool WithDriver);
const std::string& SandboxDir();
// A file of the sandbox ("Ini/ShemaDevice.ini" makes the folder).
std::string SandboxFile(const std::string& Name);
void WriteFile(const std::string& Path, std::string_view Bytes);
std::string ReadFile(const std::string& Path);

// The scripted driver's control, loaded once for the process.
TScriptedDriverControl& Driver();

// Splits the input at NUL bytes: part 0, part 1, ... and then takes bytes from what is
// left after the last part asked for.
class TInput {
public:
    TInput(const uint8_t* Data, std::size_t Size) : Rest(reinterpret_cast<const char*>(Data), Size) {}

    // The text up to the next NUL (or the end), without the NUL.
    std::string_view Part();
    bool Empty() const { return Rest.empty(); }
    // One byte; 0 once the input is used up.
    uint8_t Byte();
    uint32_t Word();

private:
    std::string_view Rest;
};

} // namespace Korvane::Fuzz
