// Journal lines against the floor this design allows: the journal opens, appends and
// closes the file for every line, so the floor is a plain open-append-write-close of a
// line of the same size ("x_floor"), from one thread, and under one lock from four
// threads. Every iteration writes one journal line and one floor line, timed apart, so
// both see the same load of the machine.
//
// Benchmarks build on the Linux side only (POSIX file calls).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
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

std::mutex FloorLock;

void Journal(benchmark::State& State)
{
    TFiles& F = Files();
    const bool Locked = State.threads() > 1;
    double JournalTotal = 0;
    double FloorTotal = 0;
    for (auto _ : State) {
        auto Start = std::chrono::steady_clock::now();
        Korvane::WriteJournal(1, Text);
        const double One = Seconds(Start);
        State.SetIterationTime(One);
        JournalTotal += One;
        Start = std::chrono::steady_clock::now();
        if (Locked) {
            std::lock_guard<std::mutex> Guard(FloorLock);
            PlainAppend(F.Floor);
        } else {
            PlainAppend(F.Floor);
        }
        FloorTotal += Seconds(Start);
    }
    State.counters["x_floor"] = benchmark::Counter(JournalTotal / FloorTotal, benchmark::Counter::kAvgThreads);
    State.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
    if (State.thread_index() == 0) {
        std::error_code Ignored;
        fs::remove(F.Floor, Ignored);
    }
}
BENCHMARK(Journal)->Threads(1)->Threads(4)->Iterations(20000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
