// The explanation runs the plug-in's own storage control; what it says the panel receives
// must be what the station's dispense scenario sends to its panel through the whole
// plug-in.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConfigCheck.h"
#include "Explain.h"

namespace Korvane::Check {
namespace {

const std::string Example = KORVANE_EXAMPLES_DIR "/station";

// Consecutive repeats say nothing about the order.
std::vector<std::string> Squeezed(const std::vector<std::string>& Lines)
{
    std::vector<std::string> Out;
    for (const std::string& Line : Lines)
        if (Out.empty() || Out.back() != Line)
            Out.push_back(Line);
    return Out;
}

std::vector<std::string> StationPanelWrites()
{
    const char* Bin = std::getenv("KORVANE_TEST_BIN");
    const std::string Command = std::string(Bin ? Bin : ".") + "/station --scenario dispense --speed max 2>&1";
    std::FILE* Pipe = popen(Command.c_str(), "r");
    if (Pipe == nullptr)
        return {};
    std::vector<std::string> Writes;
    std::string Line;
    for (int C = std::fgetc(Pipe); C != EOF; C = std::fgetc(Pipe)) {
        if (C != '\n') {
            Line += static_cast<char>(C);
            continue;
        }
        const std::size_t At = Line.find(" panel       <- ");
        // The masks only; the driver's shutdown at the end is the host's, not the control's.
        if (At != std::string::npos && Line.find("mask", At) != std::string::npos)
            Writes.push_back(Line.substr(At + 16));
        Line.clear();
    }
    EXPECT_EQ(pclose(Pipe), 0) << "the dispense scenario failed";
    return Writes;
}

TEST(Explain, DispensingAtPost1IsWhatTheStationsPanelReceives)
{
    TReport Report;
    TConfiguration Config;
    ReadConfiguration(Example, Config, Report);
    std::vector<std::string> Explained;
    for (const TPanelWrite& Write : DispenseWrites(Config, 1, 0))
        Explained.push_back(DescribeWrite(Write));
    const std::vector<std::string> Station = StationPanelWrites();
    ASSERT_FALSE(Station.empty());
    EXPECT_EQ(Squeezed(Explained), Squeezed(Station));
}

TEST(Explain, AValveMissingFromThePriorityListNeverReachesThePanel)
{
    TReport Report;
    TConfiguration Config;
    ReadConfiguration(Example, Config, Report);
    // Valve 10, dispensing post 1's, is third in the opening order; take it out.
    for (uint8_t& V : Config.Rig->Storage.ClapanPriority)
        if (V == 10)
            V = 0;
    for (const TPanelWrite& Write : DispenseWrites(Config, 1, 0)) {
        if (Write.Valves) {
            EXPECT_EQ(Write.Mask >> 9 & 1, 0u) << DescribeWrite(Write);
        }
    }
}

} // namespace
} // namespace Korvane::Check
