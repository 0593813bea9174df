// korvane-check: the commissioning check of an installation's configuration folder.
// Exit status: 0 no findings, 1 warnings only, 2 errors (or an unusable command line).
#include <iostream>
#include <string>
#include <vector>

#include "ConfigCheck.h"
#include "Explain.h"

namespace {

// The options listed here are matched by hand in the loop in main, so a new one has to be added in
// both places.
const char* const Usage =
    "usage: korvane-check [--json] [ROOT]\n"
    "       korvane-check --explain [ROOT]\n"
    "\n"
    "  ROOT    the folder with Ini/ShemaDevice.ini, cnf.INI, device.dll and message.dll\n"
    "          (default: the embedded example)\n"
    "  --json     the findings as one JSON document (see docs/commissioning.md)\n"
    "  --explain  the commissioning sheet: valves, units and the masks the panel receives\n";

} // namespace

int main(int argc, char** argv)
{
    using namespace Korvane::Check;
    // Holds the default set at build time until a folder is given.
    std::string Root = KORVANE_EXAMPLE_ROOT;
    bool Json = false;
    bool Explain = false;
    bool RootGiven = false;
    const std::vector<std::string> Args(argv + 1, argv + argc);
    for (const std::string& Arg : Args) {
        // Acts as soon as it is reached: later arguments are not looked at, but an unexpected one
        // before it has already ended the run with 2.
        if (Arg == "--help" || Arg == "-h") {
            std::cout << Usage;
            return 0;
        }
        if (Arg == "--json")
            Json = true;
        else if (Arg == "--explain")
            Explain = true;
        else if (!Arg.starts_with("-") && !RootGiven) {
            Root = Arg;
            RootGiven = true;
        } else {
            // Reached by an unknown option or a second folder. The text goes to stderr, so
            // standard output carries no usage text in place of a report.
            std::cerr << "korvane-check: unexpected argument '" << Arg << "'\n\n" << Usage;
            return 2;
        }
    }
    // Tested before Json, so with both options the sheet is printed as text. The steps are spelled
    // out here because ExplainSheet needs the configuration itself, while CheckFolder returns only
    // the report.
    if (Explain) {
        TReport Report;
        TConfiguration Config;
        ReadConfiguration(Root, Config, Report);
        CheckConfiguration(Config, Report);
        // Comes after reading and checking have both added their findings, and before these are
        // printed.
        Report.Finish();
        for (const TFinding& Finding : Report.Findings())
            std::cout << FormatFinding(Finding) << '\n';
        std::cout << ExplainSheet(Config);
        return Report.ExitCode();
    }
    const TReport Report = CheckFolder(Root);
    // Returns before the plain listing and summary, so the output stays one JSON document.
    if (Json) {
        std::cout << JsonReport(Root, Report) << '\n';
        return Report.ExitCode();
    }
    for (const TFinding& Finding : Report.Findings())
        std::cout << FormatFinding(Finding) << '\n';
    std::cout << Root << ": " << Summary(Report) << '\n';
    return Report.ExitCode();
}
