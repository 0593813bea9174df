#include "LinePanel.h"

#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

namespace Korvane::Station {

TLinePanel::TLinePanel(const std::string& BinDir, int32_t Port)
    : Driver(FileSystem::Join(BinDir, KORVANE_MODBUS_DRIVER_FILE))
{
    TIniFile Settings(Paths::CurrentDirectoryFile("ShieldModbus.ini"));
    Settings.WriteString("Line", "Device" + std::to_string(Port & 0xFF), Line.SlavePath());
    // The station's time stands still while the poll thread waits, so a slow answer is
    // only a loaded machine: generous timeouts keep it from becoming a lost link.
    Settings.WriteInteger("Line", "ResponseTimeout", 5000);
    Settings.WriteInteger("Line", "ByteTimeout", 1000);
    Settings.UpdateFile();
    Process = std::make_unique<Panel::TPanelProcess>(
        std::vector<std::string>{"--rtu-fd", "3", "--station-time"}, Line.Master());
    Remote = std::make_unique<Panel::TRemotePanel>(*Process, true);
}

std::string TLinePanel::Description() const
{
    return "korvane-panel (pid " + std::to_string(Process->Pid()) + ") on " + Line.SlavePath() + ", driver " + Driver;
}

} // namespace Korvane::Station
