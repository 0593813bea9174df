// The text that korvane-panel's control channel speaks: one request line on its standard
// input, one answer line on its standard output ("ok ..." or "error TEXT"); "writes"
// answers "ok N" and N more lines. Times are nanoseconds of the monotonic clock, which on
// this system is one for all processes; a panel that follows the station's clock takes
// the station's time from an "@NANOSECONDS " prefix of each request.
//
// Used by the panel process and by whoever drives it (the station, the tests).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/ShieldSimulator.h"

namespace Korvane::Panel {

std::string EncodeSnapshot(const Sim::TShieldSnapshot& Snapshot);
// Throws std::runtime_error for a line that is not a snapshot.
Sim::TShieldSnapshot DecodeSnapshot(const std::string& Text);

std::string EncodeWrite(const Sim::TShieldWrite& Write);
Sim::TShieldWrite DecodeWrite(const std::string& Text);

int64_t TimeToNanos(TMonoTime Time);
TMonoTime NanosToTime(int64_t Nanos);

std::string HexBytes(const uint8_t* Bytes, std::size_t Count);
std::vector<uint8_t> BytesFromHex(const std::string& Hex);

// Splits at blanks.
std::vector<std::string> Words(const std::string& Line);

} // namespace Korvane::Panel
