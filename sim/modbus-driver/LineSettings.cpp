/*
 * Turns one port's serial settings from an ini file into a checked TLineSettings. LoadLineSettings
 * opens the file through TReader, then takes the fields one by one, and the first unusable value
 * ends the load with ELineSettings, so a caller gets a complete structure or none. The structure's
 * own initial values serve as the numeric defaults.
 */
#include "LineSettings.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/IniFile.h"

namespace Korvane::Modbus {

namespace {

constexpr const char* Section = "Line";
// The rates a POSIX serial port can be set to; libmodbus quietly falls back to 9600 for others.
constexpr std::array<int, 13> BaudRates = {1200, 2400, 4800, 9600, 19200, 38400, 57600,
                                           115200, 230400, 460800, 500000, 921600, 1000000};

class TReader {
public:
    explicit TReader(const std::string& Path) : File(Path) {}

    int Number(const std::string& Key, int Default, int First, int Last) const
    {
        // Only an absent key gives the default; a key that is present must parse.
        if (!File.ValueExists(Section, Key))
            return Default;
        const std::string Text = File.ReadString(Section, Key, "");
        int Value = 0;
        const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
        // from_chars stops at the first character that doesn't fit, so "96x" parses as 96 but
        // leaves End short of the text's end and is refused.
        if (Error != std::errc() || End != Text.data() + Text.size() || Value < First || Value > Last)
            Refuse(Key, Text, "a whole number " + std::to_string(First) + ".." + std::to_string(Last));
        return Value;
    }

    std::string Text(const std::string& Key, const std::string& Default) const
    {
        return File.ReadString(Section, Key, Default);
    }

    [[noreturn]] void Refuse(const std::string& Key, const std::string& Value, const std::string& Wanted) const
    {
        throw ELineSettings(File.FileName() + ": " + Key + "=" + Value + " in [" + Section + "] is not " + Wanted);
    }

private:
    TIniFile File;
};

} // namespace

TLineSettings LoadLineSettings(const std::string& Path, uint8_t Port)
{
    TLineSettings S;
    // Held by pointer so that construction alone sits inside the try: later refusals already name
    // file and key and don't get this prefix.
    std::unique_ptr<TReader> Reader;
    try {
        Reader = std::make_unique<TReader>(Path);
    } catch (const std::exception& E) {
        throw ELineSettings(std::string("cannot read the line settings: ") + E.what());
    }
    const TReader& R = *Reader;
    const std::string DeviceKey = "Device" + std::to_string(Port);
    // Port 1 defaults to /dev/ttyS0. Port 0 has no such device, so without a Device0 key it is
    // refused below.
    S.Device = R.Text(DeviceKey, Port == 0 ? "" : "/dev/ttyS" + std::to_string(Port - 1));
    if (S.Device.empty())
        R.Refuse(DeviceKey, S.Device, "a serial device");

    S.Baud = R.Number("Baud", S.Baud, 1, 4000000);
    // The range alone would let 14400 through; it isn't in the table, so it is refused here.
    if (std::find(BaudRates.begin(), BaudRates.end(), S.Baud) == BaudRates.end())
        R.Refuse("Baud", std::to_string(S.Baud), "a baud rate the serial port can be set to");

    // Spellings match exactly: "even" passes, "Even" is refused.
    const std::string Parity = R.Text("Parity", "N");
    if (Parity == "N" || Parity == "n" || Parity == "none")
        S.Parity = 'N';
    else if (Parity == "E" || Parity == "e" || Parity == "even")
        S.Parity = 'E';
    else if (Parity == "O" || Parity == "o" || Parity == "odd")
        S.Parity = 'O';
    else
        R.Refuse("Parity", Parity, "N, E or O");

    S.DataBits = R.Number("DataBits", S.DataBits, 7, 8);
    S.StopBits = R.Number("StopBits", S.StopBits, 1, 2);
    S.Slave = R.Number("Slave", S.Slave, 1, 247);
    S.ResponseTimeoutMs = R.Number("ResponseTimeout", S.ResponseTimeoutMs, 1, 60000);
    S.ByteTimeoutMs = R.Number("ByteTimeout", S.ByteTimeoutMs, 1, 10000);
    S.Retries = R.Number("Retries", S.Retries, 0, 5);
    return S;
}

} // namespace Korvane::Modbus
