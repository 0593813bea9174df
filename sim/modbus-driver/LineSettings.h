// The serial line of the driver ShieldModbus, from its own "ShieldModbus.ini" in the
// current directory (beside device.dll). A missing file or key gives the default; a value
// that is there but unusable is an error, so a typo never silently runs the line at 9600.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Korvane::Modbus {

class ELineSettings : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TLineSettings {
    std::string Device;          // the serial device of the port
    int Baud = 9600;
    char Parity = 'N';           // 'N', 'E' or 'O'
    int DataBits = 8;
    int StopBits = 1;
    int Slave = 1;               // 1..247
    int ResponseTimeoutMs = 500; // from the end of the request to the first byte of the answer
    int ByteTimeoutMs = 50;      // between two bytes of one answer
    int Retries = 1;             // repeats after a damaged answer (never after silence)
};

inline constexpr const char* LineSettingsFile = "ShieldModbus.ini";

// Section [Line]: Device<Port> (default /dev/ttyS<Port-1>), Baud, Parity, DataBits,
// StopBits, Slave, ResponseTimeout, ByteTimeout (milliseconds), Retries. Throws
// ELineSettings naming the file, the key and the value.
TLineSettings LoadLineSettings(const std::string& Path, uint8_t Port);

} // namespace Korvane::Modbus
