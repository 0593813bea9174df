// The valve scheme file "ShemaDevice.ini": parsed once by TIniFile, then every key is
// looked up from memory. Keys are decimal indices joined by '_', outermost first; only
// the indices inside a table are ever asked for, so a key beyond a table, or one written
// with leading zeros, has no effect.
#include <string>

#include "journal/Logger.h"
#include "storage/StorageControl.h"

namespace Korvane {

void TStorageControl::LoadValveScheme(const std::string& Path)
{
    try {
        const TIniFile File(Path);
        ReadValveScheme(File);
    } catch (const EIniFileError& Error) {
        // A scheme that exists but cannot be read counts as an empty one, like a missing
        // file; the journal keeps the reason for whoever looks for the missing valves.
        WriteJournal(2, std::string("Схема клапанов не прочитана: ") + Error.what());
    }
}

void TStorageControl::ReadIniBytes(const TIniFile& File, std::span<uint8_t> Bytes, const std::string& Section)
{
    for (std::size_t I = 0; I < Bytes.size(); ++I)
        Bytes[I] = static_cast<uint8_t>(File.ReadInteger(Section, std::to_string(I), Bytes[I]) & 0xFF);
}

void TStorageControl::ReadValveScheme(const TIniFile& File)
{
    ReadIniTable(File, SiloClapan, "SiloClapan", "");
    ReadIniBytes(File, MapNasosStateForSilo, "MapNasosStateForSilo");
    ReadIniBytes(File, ControlClapan, "ControlClapan");
    ReadIniTable(File, AggregateClapan, "AggregateClapan", "");
    ReadIniBytes(File, ClapanPriority, "ClapanPriority");
    ReadIniTable(File, MapState, "MapState", "");
    ReadIniTable(File, MapStateControlClapan, "MapStateControlClapan", "");
    ReadIniBytes(File, SlivPF, "SlivPF");
    ReadIniBytes(File, AlarmClose, "AlarmClose");
    ReadIniBytes(File, TRK, "TRK");
}

} // namespace Korvane
