// TShieldThread: the section "Shield" of the settings file "cnf.INI", shared with the
// host, whose other sections are never touched.
#include <cstdlib>
#include <memory>
#include <string>

#include "journal/Logger.h"
#include "panel/ShieldSettings.h"
#include "panel/ShieldState.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

namespace Korvane {

namespace {

const std::string& Section = ShieldSettingsSection;

uint8_t LowByte(int32_t Value)
{
    return static_cast<uint8_t>(Value & 0xFF);
}

} // namespace

TShieldSettingsValues ReadShieldSettings(const TIniFile* Ini, TSettingsObserver* Observer)
{
    // The default passes through Keep just like a value from the file, and the observer hears the
    // result after narrowing, not the raw number.
    auto Read = [&](const std::string& Key, int32_t Default, auto Keep) {
        const int32_t Kept = Keep(Ini ? Ini->ReadInteger(Section, Key, Default) : Default);
        if (Observer != nullptr)
            Observer->Looked(Section, Key, Default, Kept);
        return Kept;
    };
    auto Bool = [](int32_t Value) { return Value != 0 ? 1 : 0; };
    // Keeps the low byte as 0..255: 300 becomes 44 and -1 becomes 255. Nothing is clamped or
    // rejected.
    auto Unsigned = [](int32_t Value) { return static_cast<int32_t>(LowByte(Value)); };
    // Reads the same low byte as signed, -128..127: 200 becomes -56, while -3 stays -3.
    auto Signed = [](int32_t Value) { return static_cast<int32_t>(static_cast<int8_t>(LowByte(Value))); };
    TShieldSettingsValues Values;
    // Key numbers start at 0, so the keys run from ShieldSilo0 to ShieldSilo31. The order of these
    // reads is the order the observer hears.
    for (std::size_t I = 0; I < Values.Count; ++I)
        Values.ShieldSilo[I] = Read("ShieldSilo" + std::to_string(I), 1, Bool) != 0;
    for (std::size_t I = 0; I < Values.Count; ++I)
        Values.PostUnits[I] = static_cast<uint8_t>(Read("ShieldTN" + std::to_string(I), 1, Unsigned));
    Values.ShieldSN = static_cast<int8_t>(Read("ShieldSN", 1, Signed));
    Values.ShieldSSlivN = static_cast<int8_t>(Read("ShieldSSlivN", 1, Signed));
    Values.ShieldNC = static_cast<uint8_t>(Read("ShieldNC", 1, Unsigned));
    return Values;
}

std::string TShieldThread::SettingsFilePath()
{
    return FileSystem::Join(Paths::WindowsDirectory(), "cnf.INI");
}

// The constructor calls this before OpenDriver. Values are replaced as a whole, so a key absent
// from the file returns to its default instead of keeping the old setting.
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
    // After a failed open Ini is still null, which selects the defaults for every key.
    const TShieldSettingsValues Values = ReadShieldSettings(Ini.get());
    // PostCount must not exceed the 32 entries of Values, as neither loop checks the index.
    for (std::size_t I = 0; I < PostCount; ++I)
        ShieldSilo[I] = Values.ShieldSilo[I];
    for (std::size_t I = 0; I < PostCount; ++I)
        SetPostUnit(static_cast<uint8_t>(I), Values.PostUnits[I]);
    ShieldSN = Values.ShieldSN;
    ShieldSSlivN = Values.ShieldSSlivN;
    ShieldNC = Values.ShieldNC;
}

void TShieldThread::SaveSettings()
{
    // Unlike in LoadSettings, an exception from opening the file is not caught here and reaches
    // the caller before anything is written.
    TIniFile Ini(SettingsFilePath());
    for (std::size_t I = 0; I < PostCount; ++I)
        Ini.WriteBool(Section, "ShieldSilo" + std::to_string(I), ShieldSilo[I]);
    for (std::size_t I = 0; I < PostCount; ++I)
        Ini.WriteInteger(Section, "ShieldTN" + std::to_string(I), GetPostUnit(static_cast<uint8_t>(I)));
    // The text library stores the pump units negated; the file holds plain unit numbers.
    Ini.WriteInteger(Section, "ShieldSN", std::abs(static_cast<int32_t>(ShieldSN)));
    // The sign is not kept: -3 is written as 3 and loads as 3. Only -128 differs: it is written as
    // 128, which the signed narrowing turns back into -128.
    Ini.WriteInteger(Section, "ShieldSSlivN", std::abs(static_cast<int32_t>(ShieldSSlivN)));
    Ini.WriteInteger(Section, "ShieldNC", ShieldNC);
    Ini.UpdateFile();
}

} // namespace Korvane
