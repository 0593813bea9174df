// The section "Shield" of the settings file as the panel object reads it, apart from the
// object, so that a tool can hear which keys are looked up and what each gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/IniFile.h"

namespace Korvane {

struct TShieldSettingsValues {
    static constexpr std::size_t Count = 32;
    std::array<bool, Count> ShieldSilo{};
    std::array<uint8_t, Count> PostUnits{};
    int8_t ShieldSN = 1;
    int8_t ShieldSSlivN = 1;
    uint8_t ShieldNC = 1;
};

class TSettingsObserver {
public:
    virtual ~TSettingsObserver() = default;
    // Every key looked up, in order, with its default and the value kept.
    virtual void Looked(const std::string& Section, const std::string& Key, int32_t Default, int32_t Kept) = 0;
};

inline const std::string ShieldSettingsSection = "Shield";

// Null Ini reads as a missing file: all defaults.
TShieldSettingsValues ReadShieldSettings(const TIniFile* Ini, TSettingsObserver* Observer = nullptr);

} // namespace Korvane
