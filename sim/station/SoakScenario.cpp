// A long run at full speed with random host calls and panel events: the station's memory
// stays put, the journal rotates within its eleven old files and loses no line.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <unistd.h>

#include "Scenarios.h"

namespace Korvane::Station {

namespace {

using namespace std::chrono_literals;
using namespace Steps;
namespace fs = std::filesystem;

// Resident size of this process in bytes (Linux: the second field of /proc/self/statm).
uint64_t ResidentBytes()
{
    std::ifstream In("/proc/self/statm");
    uint64_t Total = 0, Resident = 0;
    In >> Total >> Resident;
    // The file counts in pages, hence the factor; if it cannot be read, the result is 0.
    return Resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

std::string MiB(uint64_t Bytes)
{
    char Text[32];
    // 2621440 bytes print as "2.5 MiB".
    std::snprintf(Text, sizeof Text, "%.1f MiB", static_cast<double>(Bytes) / (1 << 20));
    return Text;
}

// Lines with the journal's empty tag, in one file.
uint64_t JournalLines(const fs::path& File)
{
    std::ifstream In(File, std::ios::binary);
    uint64_t Count = 0;
    // The zeros that SeedJournal puts at the front read as one long line without the tag and so do
    // not count.
    for (std::string Line; std::getline(In, Line);)
        Count += Line.find(" [] ") != std::string::npos ? 1 : 0;
    return Count;
}

} // namespace

TSoakOptions& SoakOptions()
{
    // One shared object: what the command line sets here is what SoakStory reads later.
    static TSoakOptions Options;
    return Options;
}

void SoakStory(TScenarioRun& Run)
{
    const TSoakOptions& Options = SoakOptions();
    const TStationConfig& Config = Run.Config;
    std::printf("soak seed %u, %g simulated hours\n", Options.Seed, Options.Hours);
    // All random choices come from this one generator, so a run's sequence of events can be
    // repeated from the printed seed.
    std::mt19937 Random(Options.Seed);
    if (!StartWorking(Run))
        return;
    // The station reads the panel's write record and its HostLog record as it goes; kept
    // whole, they would fill for most of a day and read as growth.
    Run.Host.Panel().SetRecordLimit(1000);
    Run.Out.SetRecordLimit(1000);
    const int Tank = Config.DispenseTank;
    const auto Span = std::chrono::duration_cast<TDuration>(std::chrono::duration<double, std::ratio<3600>>(Options.Hours));
    // A quarter of the run, at most ten minutes: 1 hour gives 10 min, 0.4 hours give 6 min.
    const TDuration Warmup = std::min<TDuration>(10min, Span / 4);
    const TMonoTime Start = Clock::Now();
    const TMonoTime End = Start + Span;
    TMonoTime NextSample = Start + Warmup;
    uint64_t Baseline = 0;
    uint64_t Peak = 0;
    bool AlarmOn = false;
    int Events = 0;
    Run.Step("random host calls and panel events every 20 s of simulated time");
    while (Clock::Now() < End) {
        // Eight equal draws: switching on gets two of them, the other events one each.
        switch (std::uniform_int_distribution<int>(0, 7)(Random)) {
        case 0:
        case 1: {
            const int Post = std::uniform_int_distribution<int>(1, 2)(Random);
            // Only bit 0, the dispensing offer, is added; the tank's other bits stay, so a state
            // of 8 becomes 9.
            Run.Host.Farm().SetState(Tank, static_cast<uint8_t>(Run.Host.Farm().State(Tank) | 1));
            Run.Host.SwitchAggregateOn(Post, 0, 0);
            break;
        }
        case 2: {
            const int Post = std::uniform_int_distribution<int>(1, 2)(Random);
            Run.Host.SwitchAggregateOff(Post, 0, 0);
            break;
        }
        case 3:
            Run.Host.Panel().Press(Sim::ShieldSignal::DispenseStart);
            break;
        case 4:
            Run.Host.Panel().Press(Sim::ShieldSignal::DispenseStop);
            break;
        case 5:
            // Without a configured gas alarm this draw changes nothing but still counts as an
            // event.
            if (Config.GasAlarm != 0) {
                AlarmOn = !AlarmOn;
                Run.Host.Panel().SetAlarm(Config.GasAlarm, AlarmOn);
            }
            break;
        case 6:
            Run.Host.Panel().DropLinkFor(2s);
            break;
        default:
            (void)Run.Host.ReceiptCounter();
            break;
        }
        ++Events;
        Run.Pass(20s);
        // The second condition takes a last sample when the time is up, so even a run too short
        // for an hourly one is measured at its end.
        if (Clock::Now() >= NextSample || Clock::Now() >= End) {
            const uint64_t Now = ResidentBytes();
            // The first sample falls after the warm-up and becomes the baseline, so memory taken
            // while starting up is not counted as growth.
            if (Baseline == 0)
                Baseline = Now;
            Peak = std::max(Peak, Now);
            Run.Out.Note("soak", "after " + std::to_string(static_cast<int>(Run.Seconds() / 60)) + " min: resident " +
                                     MiB(Now) + ", " + std::to_string(Events) + " events");
            // Counted from the planned time, not from now, so the 20 s steps add no drift: with a
            // warm-up of 10 min the samples are due at 10, 70 and 130 min.
            NextSample = std::max(NextSample, Start + Warmup) + 1h;
        }
    }
    // Both posts' requests are withdrawn whatever the last draws were, and before the sanitizer's
    // early return, so both builds leave the host alike.
    Run.Host.SwitchAggregateOff(1, 0, 0);
    Run.Host.SwitchAggregateOff(2, 0, 0);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's quarantine keeps freed memory resident for a while.
    Run.Out.Note("soak", "resident size not judged under AddressSanitizer");
    return;
#endif
    // Peak includes the baseline sample. With the default bound of 2 MiB, a baseline of 40 MiB
    // allows a peak of up to 42 MiB.
    Run.Expect(Peak <= Baseline + Options.MemoryBound,
               "resident size after the warm-up " + MiB(Baseline) + ", at most " + MiB(Peak) + " later (bound " +
                   MiB(Options.MemoryBound) + ")");
}

void SoakAfterClose(TScenarioRun& Run, const std::string& JournalFile)
{
    const fs::path Journal(JournalFile);
    std::set<std::string> Allowed{Journal.filename().string()};
    // Eleven old names, .0 to .10, which with the journal itself make the limit of 12 files
    // checked below.
    for (int N = 0; N <= 10; ++N)
        Allowed.insert(Journal.filename().string() + "." + std::to_string(N));
    uint64_t InFiles = 0;
    int Files = 0;
    bool Foreign = false;
    for (const fs::directory_entry& Entry : fs::directory_iterator(Journal.parent_path())) {
        ++Files;
        if (Allowed.count(Entry.path().filename().string()) == 0) {
            Foreign = true;
            Run.Out.Note("soak", "unexpected file in the journal folder: " + Entry.path().filename().string());
        }
        // Unexpected files are counted too, so tagged lines in one of them also upset the
        // comparison of totals below.
        InFiles += JournalLines(Entry.path());
    }
    Run.Expect(!Foreign && Files <= 12, "the journal folder holds Korvane.log and at most .0 .. .10 (" +
                                            std::to_string(Files) + " files)");
    Run.Expect(fs::exists(JournalFile + ".0"), "the journal rotated");
    // Equality catches both directions: a line lost in a rotation makes the files' total too
    // small, a line written twice makes it too large.
    Run.Expect(InFiles == Run.Host.JournalLinesSeen(),
               "every journal line the station saw written is in the files (" + std::to_string(Run.Host.JournalLinesSeen()) +
                   " seen, " + std::to_string(InFiles) + " in the files)");
}

} // namespace Korvane::Station
