// Where each signal sits in the state block, read from the same "device.dll" lines that the
// plug-in decodes with, so that a signal set here lands where the plug-in looks for it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "ShieldSimulator.h"

namespace Korvane::Sim {

class TSignalMap {
public:
    // The layout used when there is no "device.dll".
    static TSignalMap Default();
    static const std::string& DefaultText();
    // Lines as in "device.dll", already UTF-8.
    static TSignalMap FromText(std::string_view Text);
    // A Windows-1251 file; a missing one gives the default. Throws when it cannot be read.
    static TSignalMap Load(const std::string& Path);

    std::optional<TSignalPlace> Place(int Signal) const;
    std::optional<uint8_t> CounterByte() const { return Counter; }
    // The first signal named Name, -1 when none is.
    int Find(const std::string& Name) const;

private:
    std::array<std::optional<TSignalPlace>, SignalCount> Places{};
    std::array<std::string, SignalCount> Names{};
    std::optional<uint8_t> Counter;
};

} // namespace Korvane::Sim
