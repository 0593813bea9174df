// station: the simulated fuel station. It loads the plug-in as its host application
// does, with the panel simulator behind it, and runs one scripted scenario that checks
// its own expectations.
//
// Exit status: 0 every check held, 1 a check failed or the run broke off, 2 the command
// line, the configuration folder or the binaries are not usable.
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "IniScan.h"
#include "RunFolder.h"
#include "Scenarios.h"
#include "StationConfig.h"
#include "StationHost.h"
#include "StationTime.h"
#include "Transcript.h"
#include "ConfigCheck.h"
#include "hmi/HmiRun.h"
#include "korvane/Application.h"
#include "platform/FileSystem.h"

namespace {

using namespace Korvane;
using namespace Korvane::Station;

constexpr int ExitPassed = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUnusable = 2;
// The upper bound for --speed, itself allowed. The error text in ParseOptions spells the same
// 10000 out, so the two have to change together.
constexpr double MaxSpeed = 10000;
// The journal's rotation size, as the plug-in's journal documents it.
constexpr uint64_t JournalRotateSize = 10485760;

const char* const Usage =
    "usage: station --scenario NAME [--speed N|max] [--line rtu] [--root DIR] [--work DIR] [--quiet]\n"
    "               [--hours N] [--seed S]\n"
    "       station --hmi [--port N] [--listen ADDR] [--scenario NAME|free] [--speed N|max] ...\n"
    "       station --list\n"
    "\n"
    "  --scenario NAME  run one scenario (see --list)\n"
    "  --speed N        simulated time runs N times faster than real time (default 1);\n"
    "                   max: as fast as the plug-in polls the panel\n"
    "  --line rtu       the panel is korvane-panel at the end of a pseudo-terminal, and\n"
    "                   the plug-in reaches it through the Modbus RTU driver ShieldModbus\n"
    "  --root DIR       configuration folder (default: the embedded examples/station)\n"
    "  --work DIR       run in DIR and keep it (journal in DIR/LogFiles); default: a\n"
    "                   temporary folder that is removed at the end\n"
    "  --quiet          print the story, checks, host log and summary only\n"
    "  --hmi            serve the browser station (free play unless --scenario names a\n"
    "                   story, which runs first); runs until Ctrl-C\n"
    "  --port N         its port (default 8080; 0: any free one)\n"
    "  --listen ADDR    its address (default 127.0.0.1: this computer only)\n"
    "  --web DIR        the page's files (default: the embedded sim/station/web)\n"
    "  --hours N        soak: simulated hours to run (default 1)\n"
    "  --seed S         soak: seed of its random events (default 1)\n";

// The command line after parsing. An empty Scenario means none was given: an error for a plain
// run, free play with --hmi. Root and Web default to paths fixed at build time.
struct TOptions {
    std::string Scenario;
    // No value stands for "max", the stepped mode; 1.0 is real time.
    std::optional<double> Speed = 1.0;
    std::string Root = KORVANE_STATION_ROOT;
    std::string Work;
    bool List = false;
    bool Help = false;
    bool Quiet = false;
    bool Line = false;
    bool Hmi = false;
    int Port = 8080;
    std::string Listen = "127.0.0.1";
    std::string Web = KORVANE_STATION_WEB;
};

// Raised by ParseOptions for a bad command line. Main catches it apart from other errors because
// it is answered with the usage text as well as the message.
class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the arguments from left to right, so an option given twice keeps its last value. Two
// options bypass the returned structure: --hours and --seed are written straight into the shared
// SoakOptions().
TOptions ParseOptions(const std::vector<std::string>& Args)
{
    TOptions Options;
    for (std::size_t I = 0; I < Args.size(); ++I) {
        const std::string& Arg = Args[I];
        auto Value = [&]() -> const std::string& {
            if (I + 1 >= Args.size())
                throw EUsage("option " + Arg + " needs a value");
            return Args[++I];
        };
        if (Arg == "--scenario") {
            Options.Scenario = Value();
        } else if (Arg == "--speed") {
            const std::string& Text = Value();
            if (Text == "max") {
                Options.Speed.reset();
            } else {
                const std::optional<double> Speed = ParseReal(Text);
                if (!Speed || *Speed <= 0 || *Speed > MaxSpeed)
                    throw EUsage("--speed takes a number above 0 and at most 10000, or max: '" + Text + "'");
                Options.Speed = *Speed;
            }
        } else if (Arg == "--line") {
            if (Value() != "rtu")
                throw EUsage("--line takes rtu");
            Options.Line = true;
        } else if (Arg == "--root") {
            Options.Root = Value();
        } else if (Arg == "--work") {
            Options.Work = Value();
        } else if (Arg == "--hmi") {
            Options.Hmi = true;
        } else if (Arg == "--port") {
            const std::string& Text = Value();
            const std::optional<double> Port = ParseReal(Text);
            // The range tests come first because converting a double outside the range of int is
            // undefined. The last test refuses fractions: 80.5 becomes 80, which differs.
            if (!Port || *Port < 0 || *Port > 65535 || *Port != static_cast<int>(*Port))
                throw EUsage("--port takes a number from 0 to 65535: '" + Text + "'");
            Options.Port = static_cast<int>(*Port);
        } else if (Arg == "--listen") {
            Options.Listen = Value();
        } else if (Arg == "--web") {
            Options.Web = Value();
        } else if (Arg == "--hours") {
            const std::string& Text = Value();
            const std::optional<double> Hours = ParseReal(Text);
            if (!Hours || *Hours <= 0 || *Hours > 1000)
                throw EUsage("--hours takes a number above 0 and at most 1000: '" + Text + "'");
            SoakOptions().Hours = *Hours;
        } else if (Arg == "--seed") {
            const std::string& Text = Value();
            const std::optional<double> Seed = ParseReal(Text);
            // 4294967295 is the largest uint32_t, and the range is tested before the cast for that
            // reason. A double holds every whole number of this size exactly, so no seed is
            // rounded; 1.5 would be cut to 1 and is refused.
            if (!Seed || *Seed < 0 || *Seed > 4294967295.0 || *Seed != static_cast<double>(static_cast<uint32_t>(*Seed)))
                throw EUsage("--seed takes a whole number from 0 to 4294967295: '" + Text + "'");
            SoakOptions().Seed = static_cast<uint32_t>(*Seed);
        } else if (Arg == "--list") {
            Options.List = true;
        } else if (Arg == "--quiet") {
            Options.Quiet = true;
        } else if (Arg == "--help" || Arg == "-h") {
            Options.Help = true;
        } else {
            throw EUsage("unknown option '" + Arg + "'");
        }
    }
    return Options;
}

// The stream prints a speed without padding zeros, so 2.5 gives "2.5 times real time".
std::string SpeedText(const std::optional<double>& Speed)
{
    if (!Speed)
        return "stepped: as fast as the plug-in polls the panel";
    if (*Speed == 1)
        return "real time";
    std::ostringstream Out;
    Out << *Speed << " times real time";
    return Out.str();
}

// Plays one scenario from opening the host to the summary and returns the exit status. A failed
// Open and an exception in the story are handled here; other exceptions pass to Main, which
// reports them as unusable.
int RunScenario(const TOptions& Options, const TScenario& Scenario, const TStationConfig& Config)
{
    Application().BindMainThread();
    TTranscript Transcript(std::cout, Options.Quiet);
    // Declared ahead of Time and Host, so it is destroyed after them.
    TRunFolder Folder(Config.Root, Options.Work);
    Transcript.Plain("Korvane station: " + Scenario.Name + " - " + Scenario.Summary);
    Transcript.Plain("  configuration  " + Config.Root + " (" + std::to_string(Config.Tanks.size()) + " tanks)");
    Transcript.Plain("  run folder     " + Folder.Path() + (Folder.Kept() ? "" : " (removed at the end)"));
    Transcript.Plain("  time           " + SpeedText(Options.Speed));
    if (Options.Line)
        Transcript.Plain("  panel          korvane-panel over a Modbus RTU line (pseudo-terminal)");
    Transcript.Plain("");
    // The soak scenario is recognised by its name. Renaming it would silently drop both the
    // journal seeding and the check after closing.
    const bool Soak = Scenario.Name == "soak";
    // Seeds the journal to JournalHeadroom bytes under the rotation size, so that rotation is near
    // from the start: a headroom of 1000 gives 10484760. This comes before the host is opened. The
    // headroom must not exceed the rotation size, as the unsigned subtraction would wrap.
    if (Soak)
        Folder.SeedJournal(JournalRotateSize - SoakOptions().JournalHeadroom);
    Folder.Enter();

    const std::unique_ptr<TStationTime> Time = TStationTime::Create(Options.Speed);
    Transcript.SetOrigin(Clock::Now());
    TStationHost Host(Config, Folder, Transcript, *Time, FileSystem::DirectoryOf(FileSystem::ExecutablePath()));
    // The line has to be chosen before Open.
    if (Options.Line)
        Host.UseLine();
    try {
        Host.Open();
    } catch (const EHostError& E) {
        std::cerr << "station: " << E.what() << '\n';
        return ExitUnusable;
    }

    TScenarioRun Run(Host);
    bool BrokeOff = false;
    // A story that throws does not end the function: the host is still closed and the summary
    // still printed, with the break counted as a failure.
    try {
        Scenario.Story(Run);
    } catch (const std::exception& E) {
        Transcript.Note("station", std::string("the story broke off: ") + E.what());
        BrokeOff = true;
    }
    // Read before Close, so the summary gives the time of the story without the closing.
    const double Simulated = Run.Seconds();
    Host.Close();
    // Needs the host closed, and comes before the failures are counted so that those it adds to
    // Run are included. A story that broke off skips it.
    if (Soak && !BrokeOff)
        SoakAfterClose(Run, Folder.JournalFile());

    Transcript.Plain("");
    // A broken-off story counts as one failure, so a run whose checks all held up to the exception
    // still ends with ExitFailed.
    const std::size_t Failed = Run.Failures().size() + (BrokeOff ? 1 : 0);
    char Time_[32];
    std::snprintf(Time_, sizeof Time_, "%.1f", Simulated);
    if (Failed == 0) {
        Transcript.Plain(Scenario.Name + ": all " + std::to_string(Run.Checks()) + " checks hold (" + Time_ +
                         " s simulated, " + std::to_string(Transcript.HostLogSize()) + " host log lines)");
        return ExitPassed;
    }
    Transcript.Plain(Scenario.Name + ": FAILED, " + std::to_string(Run.Failures().size()) + " of " +
                     std::to_string(Run.Checks()) + " checks" + (BrokeOff ? ", and the story broke off" : "") + ":");
    for (const std::string& What : Run.Failures())
        Transcript.Plain("  - " + What);
    return ExitFailed;
}

int RunBrowserStation(const TOptions& Options)
{
    Hmi::THmiRunOptions Run;
    // Leaving --scenario out and naming "free" come to the same: Run.Scenario keeps its default.
    if (!Options.Scenario.empty() && Options.Scenario != "free") {
        Run.Scenario = FindScenario(Options.Scenario);
        if (Run.Scenario == nullptr) {
            std::cerr << "station: unknown scenario '" << Options.Scenario << "' (station --list shows them)\n";
            return ExitUnusable;
        }
    }
    Run.Speed = Options.Speed;
    Run.Work = Options.Work;
    Run.Line = Options.Line;
    Run.Quiet = Options.Quiet;
    Run.Listen = Options.Listen;
    Run.Port = Options.Port;
    Run.WebRoot = Options.Web;
    try {
        // The configuration is loaded while the argument is evaluated, inside the try, so its
        // errors are caught below too. What RunHmi returns becomes the exit status.
        return Hmi::RunHmi(Run, LoadStationConfig(Options.Root));
    } catch (const EConfigError& E) {
        std::cerr << "station: " << E.what() << '\n';
        return ExitUnusable;
    } catch (const std::exception& E) {
        std::cerr << "station: " << E.what() << '\n';
        return ExitUnusable;
    }
}

// The whole command line must parse before anything is acted on, so --help beside an unknown
// option is still an error. After that --help wins over --list, and --list over --hmi.
int Main(const std::vector<std::string>& Args)
{
    TOptions Options;
    try {
        Options = ParseOptions(Args);
    } catch (const EUsage& E) {
        std::cerr << "station: " << E.what() << "\n\n" << Usage;
        return ExitUnusable;
    }
    if (Options.Help) {
        std::cout << Usage;
        return ExitPassed;
    }
    if (Options.List) {
        for (const TScenario& Scenario : Scenarios()) {
            std::string Name = Scenario.Name;
            // Pads the name to 13 columns, so "soak" gets nine spaces. The max keeps resize from
            // cutting a longer name.
            Name.resize(std::max<std::size_t>(Name.size(), 13), ' ');
            std::cout << Name << Scenario.Summary << '\n';
        }
        return ExitPassed;
    }
    if (Options.Hmi)
        return RunBrowserStation(Options);
    if (Options.Scenario.empty()) {
        std::cerr << "station: which scenario? (--scenario NAME, --list shows them)\n\n" << Usage;
        return ExitUnusable;
    }
    const TScenario* Scenario = FindScenario(Options.Scenario);
    if (Scenario == nullptr) {
        std::cerr << "station: unknown scenario '" << Options.Scenario << "' (station --list shows them)\n";
        return ExitUnusable;
    }

    // The commissioning check first: every finding, above the transcript; errors refuse
    // the configuration, and the station's own stricter reading adds what it finds.
    const Check::TReport Checked = Check::CheckFolder(Options.Root);
    // Errors alone refuse the configuration; a report with lesser findings lets the run go on.
    const bool Refused = Checked.Errors() > 0;
    // Taken by value because File is rewritten for printing. A finding on the folder itself
    // already carries the root; others are joined to it.
    for (Check::TFinding Finding : Checked.Findings()) {
        if (Finding.File != Options.Root)
            Finding.File = FileSystem::Join(Options.Root, Finding.File);
        (Refused ? std::cerr : std::cout) << "station: " << Check::FormatFinding(Finding) << '\n';
    }
    TStationConfig Config;
    try {
        // Loaded even when the check has refused the folder, so that the loader's own complaint is
        // printed too.
        Config = LoadStationConfig(Options.Root);
    } catch (const EConfigError& E) {
        std::cerr << "station: " << E.what() << '\n';
        if (Refused)
            std::cerr << "station: the configuration is refused: " << Check::Summary(Checked) << '\n';
        return ExitUnusable;
    }
    // Reached when the loader accepted what the check refused; the check's errors still stop the
    // run.
    if (Refused) {
        std::cerr << "station: the configuration is refused: " << Check::Summary(Checked) << '\n';
        return ExitUnusable;
    }
    if (!Checked.Findings().empty())
        std::cout << "station: the configuration check: " << Check::Summary(Checked) << "\n\n";
    // Catches what RunScenario lets through, such as a failure while setting up the run folder or
    // closing the host.
    try {
        return RunScenario(Options, *Scenario, Config);
    } catch (const std::exception& E) {
        std::cerr << "station: " << E.what() << '\n';
        return ExitUnusable;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Drops the program name, leaving the arguments themselves.
    return Main(std::vector<std::string>(argv + 1, argv + argc));
}
