// Journal lines against the floor this design allows: the journal opens, appends and
// closes the file for every line, so the floor is a plain open-append-write-close of a
// line of the same size ("x_floor"). From one thread every iteration writes one journal
// line and one floor line, timed apart, so both see the same load of the machine. From
// four threads the journal's lines and the floor's lines under one lock are timed as two
// phases of one run, since lines of both kinds at once would wait for each other's locks.
//
// Benchmarks build on the Linux side only (POSIX file calls).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>
#include <string>

#include "journal/Logger.h"

namespace {

namespace fs = std::filesystem;

const std::string Text = "Установка маски клапанов: 0000000000000005";
// What the journal writes for it: level mark, timestamp, the text in Windows-1251, CR LF.
const std::string FloorLine = "+ 18.12.26 23:00:00 " + std::string(Text.size() / 2 + 14, 'x') + "\r\n";

struct TFiles {
    fs::path Dir;
    std::string Floor;
    TFiles()
    {
        Dir = fs::temp_directory_path() / ("korvane-journal-bench-" + std::to_string(::getpid()));
        fs::create_directories(Dir);
        Floor = (Dir / "floor.log").string();
        Korvane::InitJournal((Dir / "Korvane.log").string());
        // Rotation is part of the journal's cost; keep the files small enough to see it rarely.
    }
    ~TFiles()
    {
        Korvane::CloseJournal();
        std::error_code Ignored;
        fs::remove_all(Dir, Ignored);
    }
};

TFiles& Files()
{
    static TFiles Instance;
    return Instance;
}

void PlainAppend(const std::string& Path)
{
    const int Fd = ::open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (Fd < 0)
        return;
    benchmark::DoNotOptimize(::write(Fd, FloorLine.data(), FloorLine.size()));
    ::close(Fd);
}

double Seconds(std::chrono::steady_clock::time_point Start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

void Journal(benchmark::State& State)
{
    TFiles& F = Files();
    double JournalTotal = 0;
    double FloorTotal = 0;
    for (auto _ : State) {
        auto Start = std::chrono::steady_clock::now();
        Korvane::WriteJournal(1, Text);
        const double One = Seconds(Start);
        State.SetIterationTime(One);
        JournalTotal += One;
        Start = std::chrono::steady_clock::now();
        PlainAppend(F.Floor);
        FloorTotal += Seconds(Start);
    }
    State.counters["x_floor"] = JournalTotal / FloorTotal;
    State.counters["lines_per_s"] = static_cast<double>(State.iterations()) / JournalTotal;
    std::error_code Ignored;
    fs::remove(F.Floor, Ignored);
}
BENCHMARK(Journal)->Iterations(20000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Threads writing Lines lines each through Write; the wall time of all of them.
template <typename TWrite>
double Phase(int Threads, int Lines, TWrite&& Write)
{
    const auto Start = std::chrono::steady_clock::now();
    std::vector<std::thread> Writers;
    for (int T = 0; T < Threads; ++T)
        Writers.emplace_back([&] {
            for (int I = 0; I < Lines; ++I)
                Write();
        });
    for (std::thread& W : Writers)
        W.join();
    return Seconds(Start);
}

void JournalFourThreads(benchmark::State& State)
{
    TFiles& F = Files();
    std::mutex FloorLock;
    constexpr int Threads = 4;
    constexpr int Lines = 5000;
    double JournalTotal = 0;
    double FloorTotal = 0;
    for (auto _ : State) {
        const double Journalled = Phase(Threads, Lines, [] { Korvane::WriteJournal(1, Text); });
        State.SetIterationTime(Journalled);
        JournalTotal += Journalled;
        FloorTotal += Phase(Threads, Lines, [&] {
            std::lock_guard<std::mutex> Guard(FloorLock);
            PlainAppend(F.Floor);
        });
    }
    State.counters["x_locked_floor"] = JournalTotal / FloorTotal;
    State.counters["lines_per_s"] = static_cast<double>(State.iterations()) * Threads * Lines / JournalTotal;
    std::error_code Ignored;
    fs::remove(F.Floor, Ignored);
}
BENCHMARK(JournalFourThreads)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
