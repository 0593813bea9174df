// The simulated station as a user runs it: the built program, the plug-in and the panel
// simulator, on the embedded configuration or a damaged copy of it. The scenarios run
// on the station's stepped clock, which never outruns the plug-in, so they pass at full
// speed however busy the machine is; one runs on the accelerated clock as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace Korvane::Test {
namespace {

namespace fs = std::filesystem;

struct TStationRun {
    int Status = -1;
    std::string Output;  // stdout and stderr together
};

// The configuration the station embeds, beside this file in the source tree.
std::string ExampleRoot()
{
    return (fs::path(__FILE__).parent_path().parent_path().parent_path() / "examples" / "station").string();
}

// The Windows build has no station: the plug-in's paths are fixed there.
bool StationBuilt()
{
    return std::string(KORVANE_TEST_MODULE_SUFFIX) != ".dll";
}

TStationRun RunStation(const std::string& Arguments, const TTempDir& Dir)
{
    const std::string Out = Dir.File("station.out");
    const std::string Status = Dir.File("station.status");
    const std::string Command = "'" + FileSystem::Join(BinDir(), "station") + "' " + Arguments + " >'" + Out +
                                "' 2>&1 </dev/null; echo $? >'" + Status + "'";
    std::system(Command.c_str());
    TStationRun Run;
    Run.Output = ReadBytes(Out);
    const std::string Code = ReadBytes(Status);
    if (!Code.empty())
        Run.Status = std::atoi(Code.c_str());
    return Run;
}

// A copy of the embedded configuration to damage.
std::string CopyExample(const TTempDir& Dir)
{
    const fs::path Root = fs::path(Dir.Path()) / "config";
    fs::copy(ExampleRoot(), Root, fs::copy_options::recursive);
    return Root.string();
}

// Replaces the first From in a file by To (bytes, so Windows-1251 text stays as it is)
// and gives the number of the line it was on.
int Replace(const std::string& Path, const std::string& From, const std::string& To)
{
    std::string Bytes = ReadBytes(Path);
    const std::size_t At = Bytes.find(From);
    if (At == std::string::npos)
        throw std::runtime_error("'" + From + "' is not in " + Path);
    Bytes.replace(At, From.size(), To);
    WriteBytes(Path, Bytes);
    return 1 + static_cast<int>(std::count(Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(At), '\n'));
}

class StationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!StationBuilt())
            GTEST_SKIP() << "the station is not built for Windows";
    }
    TTempDir Dir;
};

class StationScenario : public StationTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(StationScenario, RunsAtFullSpeedAndHoldsAllItsChecks)
{
    const TStationRun Run = RunStation("--scenario " + GetParam() + " --speed max --work '" + Dir.File("run") + "'", Dir);
    EXPECT_EQ(Run.Status, 0) << Run.Output;
    EXPECT_NE(Run.Output.find("\n" + GetParam() + ": all "), std::string::npos) << Run.Output;
    EXPECT_EQ(Run.Output.find("FAILED"), std::string::npos) << Run.Output;
    // The plug-in's journal lands in the run folder, not in the configuration.
    EXPECT_FALSE(ReadBytes(Dir.File("run/LogFiles/Korvane.log")).empty());
    EXPECT_FALSE(fs::exists(fs::path(ExampleRoot()) / "LogFiles"));
}

INSTANTIATE_TEST_SUITE_P(Station, StationScenario,
                         ::testing::Values("dispense", "receipt", "alarm", "link", "valve-fault", "grounding", "alignment"),
                         [](const ::testing::TestParamInfo<std::string>& Info) {
                             std::string Name = Info.param;
                             std::replace(Name.begin(), Name.end(), '-', '_');
                             return Name;
                         });

// The short form of the soak that make soak runs for a day; its seed is in the output.
TEST_F(StationTest, ShortSoakKeepsMemoryAndEveryJournalLine)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer slows the poll tenfold; a shorter run keeps within the suite's time.
    const std::string Hours = "0.1";
#else
    const std::string Hours = "0.5";
#endif
    const TStationRun Run = RunStation(
        "--scenario soak --hours " + Hours + " --seed 7 --speed max --quiet --work '" + Dir.File("run") + "'", Dir);
    EXPECT_EQ(Run.Status, 0) << Run.Output;
    EXPECT_NE(Run.Output.find("\nsoak: all "), std::string::npos) << Run.Output;
    EXPECT_TRUE(fs::exists(Dir.File("run/LogFiles/Korvane.log.0"))) << Run.Output;
}

// The same stories with the panel as korvane-panel at the end of a pseudo-terminal and the
// plug-in on the Modbus RTU driver ShieldModbus.
class StationOverTheLine : public StationTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(StationOverTheLine, RunsOverTheModbusLineAndHoldsAllItsChecks)
{
    const TStationRun Run =
        RunStation("--scenario " + GetParam() + " --speed max --line rtu --work '" + Dir.File("run") + "'", Dir);
    EXPECT_EQ(Run.Status, 0) << Run.Output;
    EXPECT_NE(Run.Output.find("\n" + GetParam() + ": all "), std::string::npos) << Run.Output;
    EXPECT_EQ(Run.Output.find("FAILED"), std::string::npos) << Run.Output;
    EXPECT_NE(Run.Output.find("panel over the line: korvane-panel"), std::string::npos) << Run.Output;
    // The plug-in loaded the line's driver, which the station pointed at the pseudo-terminal.
    EXPECT_NE(ReadBytes(Dir.File("run/ShieldModbus.ini")).find("Device1=/dev/pts/"), std::string::npos);
    // Whatever the story, the line never failed: the only lost link is the one the link story makes.
    const std::string Lost = "Нарушена связь с щитом СУГ\\ЖМТ: ";
    std::size_t Count = 0;
    for (std::size_t At = Run.Output.find(Lost); At != std::string::npos; At = Run.Output.find(Lost, At + 1))
        ++Count;
    EXPECT_EQ(Count, GetParam() == "link" ? 1u : 0u) << Run.Output;
}

INSTANTIATE_TEST_SUITE_P(Station, StationOverTheLine,
                         ::testing::Values("dispense", "receipt", "alarm", "link", "valve-fault", "grounding", "alignment"),
                         [](const ::testing::TestParamInfo<std::string>& Info) {
                             std::string Name = Info.param;
                             std::replace(Name.begin(), Name.end(), '-', '_');
                             return Name;
                         });

TEST_F(StationTest, DispensingHoldsOnTheAcceleratedClockToo)
{
    const TStationRun Run = RunStation("--scenario dispense --speed 4 --quiet", Dir);
    EXPECT_EQ(Run.Status, 0) << Run.Output;
    EXPECT_NE(Run.Output.find("\ndispense: all "), std::string::npos) << Run.Output;
}

TEST_F(StationTest, TheTranscriptTellsTheDispensingFromTheFirstCallToTheStop)
{
    const TStationRun Run = RunStation("--scenario dispense --speed max", Dir);
    ASSERT_EQ(Run.Status, 0) << Run.Output;
    // In the order they happen.
    const std::vector<std::string> Story = {
        "GetShieldObject(1, HostLog)",
        "SetHostQuery(HostQuery)",
        "Start()",
        "PostModeCommand(0, 1, false, 0, null)",
        "SwitchAggregateOn(1, 0, 0) -> true",
        "<- valve mask 0000000000080000 (open: 20)",
        "valve 20 open",
        "<- valve mask 0000000000080200 (open: 10, 20)",
        "<- valve mask 0000000000080202 (open: 2, 10, 20)",
        "host log 1  Нажат ПУСК на посту ВЫДАЧИ",
        "<- aggregate mask 04 (run: pump 1)",
        "pump 1 running",
        "host log 1  Нажат СТОП на посту ВЫДАЧИ",
        "<- aggregate mask 00 (run: none)",
        "pump 1 stopped",
        "SwitchAggregateOff(1, 0, 0) -> true",
        "<- shutdown 255",
    };
    std::size_t At = 0;
    for (const std::string& Line : Story) {
        const std::size_t Found = Run.Output.find(Line, At);
        ASSERT_NE(Found, std::string::npos) << "missing, or out of order: " << Line << "\n" << Run.Output;
        At = Found + Line.size();
    }
}

TEST_F(StationTest, ListsEveryScenarioWithOneLineEach)
{
    const TStationRun Run = RunStation("--list", Dir);
    EXPECT_EQ(Run.Status, 0);
    for (const std::string Name : {"dispense ", "receipt ", "alarm ", "link ", "valve-fault ", "grounding ", "alignment ", "soak "})
        EXPECT_TRUE(Run.Output.starts_with(Name) || Run.Output.find("\n" + Name) != std::string::npos)
            << Name << "\n" << Run.Output;
    EXPECT_EQ(std::count(Run.Output.begin(), Run.Output.end(), '\n'), 8) << Run.Output;
}

TEST_F(StationTest, RefusesABadCommandLine)
{
    struct TCase {
        std::string Arguments;
        std::string Message;
    };
    const std::vector<TCase> Cases = {
        {"", "which scenario?"},
        {"--bogus", "unknown option '--bogus'"},
        {"--scenario", "option --scenario needs a value"},
        {"--scenario nosuch", "unknown scenario 'nosuch'"},
        {"--scenario dispense --speed fast", "--speed takes a number"},
        {"--scenario dispense --speed 0", "--speed takes a number"},
        {"--scenario dispense --root '" + Dir.File("nowhere") + "'",
         Dir.File("nowhere") + ": the configuration folder does not exist"},
    };
    for (const TCase& Case : Cases) {
        const TStationRun Run = RunStation(Case.Arguments, Dir);
        EXPECT_EQ(Run.Status, 2) << Case.Arguments << "\n" << Run.Output;
        EXPECT_NE(Run.Output.find(Case.Message), std::string::npos) << Case.Arguments << "\n" << Run.Output;
    }
}

TEST_F(StationTest, NamesTheFileAndLineOfABrokenConfiguration)
{
    struct TCase {
        std::string File;
        std::string From, To;
        std::string Message;  // after "file:line: "
    };
    const std::vector<TCase> Cases = {
        {"device.dll", "12;\xCA\xEB" "13;25;4", "12;\xCA\xEB" "13;x;4", "signal 12: byte 'x' is not a number 0..39"},
        {"device.dll", "99;PrihodCounter;5", "99;PrihodCountr;5", "unknown option PrihodCountr"},
        {"message.dll", "13;N;", "130;N;", "alarm number 130 is outside 0..121"},
        {"Ini/ShemaDevice.ini", "0_1=2", "0_1=two", "0_1 in [SiloClapan] is not a whole number: 'two'"},
        {"Ini/ShemaDevice.ini", "0_1=2", "32_1=2", "key 32_1 names no element of [SiloClapan]"},
        {"Ini/ShemaDevice.ini", "[TRK]", "TRK", "neither a section, a key=value line nor a comment: TRK"},
        {"cnf.INI", "ShieldTN0=3", "ShieldTN0=9", "ShieldTN0 in [Shield] is 9, outside 0..4"},
        {"station.ini", "Level=182.5", "Level=high", "Level in [Tank0] is not a number: 'high'"},
    };
    for (const TCase& Case : Cases) {
        TTempDir Copy;
        const std::string Root = CopyExample(Copy);
        const int Line = Replace((fs::path(Root) / Case.File).string(), Case.From, Case.To);
        const TStationRun Run = RunStation("--scenario dispense --root '" + Root + "'", Copy);
        const std::string Expected = (fs::path(Root) / Case.File).string() + ":" + std::to_string(Line) + ": " + Case.Message;
        EXPECT_EQ(Run.Status, 2) << Case.File << "\n" << Run.Output;
        EXPECT_NE(Run.Output.find(Expected), std::string::npos) << Expected << "\n" << Run.Output;
    }

    const std::string Root = CopyExample(Dir);
    fs::remove(fs::path(Root) / "cnf.INI");
    const TStationRun Run = RunStation("--scenario dispense --root '" + Root + "'", Dir);
    EXPECT_EQ(Run.Status, 2);
    EXPECT_NE(Run.Output.find((fs::path(Root) / "cnf.INI").string() + ": missing"), std::string::npos) << Run.Output;
}

TEST_F(StationTest, RefusesAConfigurationWithErrorsNamingEveryFinding)
{
    const std::string Root = CopyExample(Dir);
    const std::string Scheme = (fs::path(Root) / "Ini/ShemaDevice.ini").string();
    const int Cut = Replace(Scheme, "0=21", "0=277");
    const int Leading = Replace(Scheme, "0_1=2", "00_1=2");
    const TStationRun Run = RunStation("--scenario dispense --speed max --quiet --root '" + Root + "'", Dir);
    EXPECT_EQ(Run.Status, 2) << Run.Output;
    for (const std::string& Expected :
         {Scheme + ":" + std::to_string(Cut) + ": error: 0=277 in [ClapanPriority] is kept as 21 (its low 8 bits)",
          Scheme + ":" + std::to_string(Leading) + ": warning: key 00_1 in [SiloClapan] is never looked up",
          std::string("the configuration is refused: ")})
        EXPECT_NE(Run.Output.find(Expected), std::string::npos) << Expected << "\n" << Run.Output;
}

TEST_F(StationTest, FailsWhenTheInstallationDoesNotDoWhatTheStoryExpects)
{
    // Without a valve for post 1 the dispensing never gets its post opened.
    const std::string Root = CopyExample(Dir);
    Replace((fs::path(Root) / "Ini/ShemaDevice.ini").string(), "[TRK]\r\n0=10\r\n", "[TRK]\r\n");
    const TStationRun Run = RunStation("--scenario dispense --speed max --quiet --root '" + Root + "'", Dir);
    EXPECT_EQ(Run.Status, 1) << Run.Output;
    EXPECT_NE(Run.Output.find("dispense: FAILED"), std::string::npos) << Run.Output;
    EXPECT_NE(Run.Output.find("FAILED: the valves of post 1"), std::string::npos) << Run.Output;
}

} // namespace
} // namespace Korvane::Test
