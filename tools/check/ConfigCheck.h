// The commissioning check of a configuration folder laid out as the plug-in finds its
// files: Ini/ShemaDevice.ini, cnf.INI, device.dll and message.dll. Every file is read
// by the plug-in's own readers, which tell the check what they make of each line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Findings.h"
#include "Rig.h"
#include "panel/ShieldSettings.h"

namespace Korvane::Check {

inline const std::string SchemeFile = "Ini/ShemaDevice.ini";
inline const std::string SettingsFile = "cnf.INI";
inline const std::string DeviceFile = "device.dll";
inline const std::string MessageFile = "message.dll";

struct TSignalDef {
    std::string Name;
    int Byte = 0;
    int Bit = 0;
    std::size_t Line = 0;
};

// The configuration as the plug-in would hold it, with where each part came from.
struct TConfiguration {
    std::unique_ptr<TRig> Rig = std::make_unique<TRig>();  // the scheme in Rig->Storage
    std::map<int, TSignalDef> Signals;                      // defined signals
    std::map<int, std::string> AlarmTexts;
    std::map<int, std::size_t> AlarmLines;
    TShieldSettingsValues Settings = ReadShieldSettings(nullptr);
    std::map<std::string, std::size_t> SettingLines;   // upper-case key -> line
    std::optional<uint8_t> NasosPriem, OtkachkaNasos;  // device.dll's pump units
    std::size_t NasosPriemLine = 0, OtkachkaNasosLine = 0;
    // The line of each scheme element's first key: section -> flat index -> line (0: none).
    std::map<std::string, std::vector<std::size_t>> SchemeLines;
    bool SchemeRead = false;

    // The receipt pump's unit as the plug-in ends up with it (device.dll wins).
    int ReceiptUnit() const;
};

// Reads Root into Config, adding what the readers skip, cut or ignore to Report.
void ReadConfiguration(const std::string& Root, TConfiguration& Config, TReport& Report);
// What the configuration means for the storage control: signals, valves, posts, units.
void CheckConfiguration(const TConfiguration& Config, TReport& Report);
// Both, then Finish.
TReport CheckFolder(const std::string& Root);

// The closest of Candidates to Name (letter case aside), if it is close enough to be a
// likely typo.
std::optional<std::string> Nearest(const std::string& Name, const std::vector<std::string>& Candidates);

} // namespace Korvane::Check
