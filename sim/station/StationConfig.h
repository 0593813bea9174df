// The station's configuration folder: the files an installation gives the plug-in
// (device.dll, message.dll, Ini/ShemaDevice.ini, cnf.INI) and the station's own
// station.ini with its tank farm. All of them are Windows-1251 text, as on the
// installation's computer.
//
// The plug-in forgives a bad line by skipping it; the station does not, so that a
// scenario never runs on a configuration that silently lost a valve or a signal. Every
// problem is reported with the file and, where there is one, the line.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace Korvane::Station {

class EConfigError : public std::runtime_error {
public:
    // Line 0: the problem concerns the whole file.
    EConfigError(const std::string& File, int Line, const std::string& Message);
    const std::string& File() const { return File_; }
    int Line() const { return Line_; }

private:
    std::string File_;
    int Line_;
};

// What the station itself must know of the valve scheme to move liquid and to check
// its stories; the plug-in reads the whole scheme on its own.
struct TSchemeValves {
    std::array<std::array<int, 3>, 32> SiloClapan{};      // [tank][k], 0 = no valve
    std::array<std::array<int, 2>, 4> AggregateClapan{};  // [unit - 1][k]
    std::array<int, 8> ControlClapan{};
    std::array<int, 64> ClapanPriority{};
    std::array<int, 2> SlivPF{};
    std::array<int, 11> AlarmClose{};
    std::array<int, 16> TRK{};                            // valve of dispensing post i + 1
};

struct TTankConfig {
    std::string Name;     // UTF-8
    std::string Product;  // UTF-8
    double Level = 0;
    int32_t Minimum = 0;
    int32_t Maximum = 0;
    int32_t Pressure = 0;
    uint8_t State = 0;
    int32_t Blocked = 0;
};

struct TStationConfig {
    std::string Root;  // the folder as found
    int32_t Port = 1;
    std::vector<TTankConfig> Tanks;
    double DispenseRate = 0;
    double ReceiptRate = 0;
    int32_t AccessLevel = 1;
    bool Weighing = true;

    // cnf.INI, section "Shield": the unit serving dispensing post 1 and 2.
    std::array<uint8_t, 2> PostUnits{1, 1};

    TSchemeValves Scheme;
    std::map<int, std::string> AlarmTexts;  // message.dll

    // The scenarios' figures.
    int DispenseTank = 0;
    int ReceiptTank = 0;
    int GasAlarm = 0;
    double Tanker = 0;
};

// The files of a configuration folder, relative to it, in the order they are checked.
const std::vector<std::string>& ConfigFiles();

// Checks every file of Root and reads what the station needs; throws EConfigError.
TStationConfig LoadStationConfig(const std::string& Root);

// The text libraries' checks, on bytes already read (Windows-1251); File names the file
// in messages. Each throws EConfigError for the first bad line.
void CheckControlLibrary(const std::string& File, const std::string& Bytes);
// The alarm library's texts by alarm number, as the plug-in reads them.
std::map<int, std::string> CheckAlarmLibrary(const std::string& File, const std::string& Bytes);

} // namespace Korvane::Station
