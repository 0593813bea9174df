// TShieldThread: the section "Shield" of the settings file "cnf.INI", shared with the
// host, whose other sections are never touched.
#include <cstdlib>
#include <memory>
#include <string>

#include "journal/Logger.h"
#include "panel/ShieldState.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

namespace Korvane {

namespace {

const std::string Section = "Shield";

uint8_t LowByte(int32_t Value)
{
    return static_cast<uint8_t>(Value & 0xFF);
}

} // namespace

std::string TShieldThread::SettingsFilePath()
{
    return FileSystem::Join(Paths::WindowsDirectory(), "cnf.INI");
}

void TShieldThread::LoadSettings()
{
    std::string Path = SettingsFilePath();
    std::unique_ptr<TIniFile> Ini;
    try {
        Ini = std::make_unique<TIniFile>(Path);
    } catch (const std::exception& E) {
        // A file that is there but cannot be read counts as missing: the defaults hold.
        WriteJournal(2, "Ошибка чтения файла настроек " + Path + ": " + E.what());
    }
    auto Integer = [&Ini](const std::string& Key, int32_t Default) {
        return Ini ? Ini->ReadInteger(Section, Key, Default) : Default;
    };
    for (std::size_t I = 0; I < PostCount; ++I)
        ShieldSilo[I] = Ini ? Ini->ReadBool(Section, "ShieldSilo" + std::to_string(I), true) : true;
    for (std::size_t I = 0; I < PostCount; ++I)
        SetPostUnit(static_cast<uint8_t>(I), LowByte(Integer("ShieldTN" + std::to_string(I), 1)));
    ShieldSN = static_cast<int8_t>(LowByte(Integer("ShieldSN", 1)));
    ShieldSSlivN = static_cast<int8_t>(LowByte(Integer("ShieldSSlivN", 1)));
    ShieldNC = LowByte(Integer("ShieldNC", 1));
}

void TShieldThread::SaveSettings()
{
    TIniFile Ini(SettingsFilePath());
    for (std::size_t I = 0; I < PostCount; ++I)
        Ini.WriteBool(Section, "ShieldSilo" + std::to_string(I), ShieldSilo[I]);
    for (std::size_t I = 0; I < PostCount; ++I)
        Ini.WriteInteger(Section, "ShieldTN" + std::to_string(I), GetPostUnit(static_cast<uint8_t>(I)));
    // The text library stores the pump units negated; the file holds plain unit numbers.
    Ini.WriteInteger(Section, "ShieldSN", std::abs(static_cast<int32_t>(ShieldSN)));
    Ini.WriteInteger(Section, "ShieldSSlivN", std::abs(static_cast<int32_t>(ShieldSSlivN)));
    Ini.WriteInteger(Section, "ShieldNC", ShieldNC);
    Ini.UpdateFile();
}

} // namespace Korvane
