// The Modbus line against the wire: bytes per poll, the wire time they need, the polls per
// second the chain reaches over a pseudo-terminal, and the driver's CPU time per poll
// beside the plug-in's whole pass. docs/performance.md reads the counters; only ratios
// taken in one run are results.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "korvane/Driver.h"
#include "korvane/ShieldObject.h"
#include "panel/PanelProcess.h"
#include "panel/RemotePanel.h"
#include "korvane/Application.h"
#include "korvane/Controls.h"
#include "korvane/DynLib.h"
#include "platform/FileSystem.h"

namespace {

using namespace Korvane;
namespace fs = std::filesystem;

// The least any framing needs: the 4-byte level word and the 40-byte block, each with a
// 2-byte check.
constexpr double MinimumBytes = 48;
// 8N1: ten bits a character; an RTU frame is followed by 3.5 characters of silence.
double WireSeconds(double Bytes, double Baud, double Frames)
{
    return (Bytes + 3.5 * Frames) * 10.0 / Baud;
}

double ThreadCpuSeconds()
{
    timespec Now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
    return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds()
{
    timespec Now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
    return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) * 1e-9;
}

std::string BinDir()
{
    return FileSystem::DirectoryOf(FileSystem::ExecutablePath());
}

// A folder of its own for the plug-in's installation and the driver's settings.
struct TWorkDir {
    TWorkDir()
    {
        Path = fs::temp_directory_path() / ("korvane-bench-" + std::to_string(getpid()));
        fs::create_directories(Path);
        Old = fs::current_path();
        fs::current_path(Path);
        setenv("KORVANE_ROOT", Path.c_str(), 1);
        setenv("KORVANE_WINDIR", Path.c_str(), 1);
    }
    ~TWorkDir()
    {
        fs::current_path(Old);
        std::error_code Ignored;
        fs::remove_all(Path, Ignored);
    }
    fs::path Path, Old;
};

struct TLine {
    TLine()
    {
        std::ofstream(Dir.Path / "ShieldModbus.ini") << "[Line]\nDevice1=" << Pty.SlavePath()
                                                       << "\nResponseTimeout=5000\nByteTimeout=1000\n";
    }
    TWorkDir Dir;
    Panel::TPtyPair Pty;
    Panel::TPanelProcess Process{{"--rtu-fd", "3"}, Pty.Master()};
    Panel::TRemotePanel Remote{Process, false};
};

// The driver alone, polling as fast as the line answers.
void BM_PollOverThePseudoTerminal(benchmark::State& State)
{
    TLine Line;
    TDynLib Library;
    if (!Library.Load(FileSystem::Join(BinDir(), "ShieldModbus.so"))) {
        State.SkipWithError(("cannot load ShieldModbus: " + Library.ErrorText()).c_str());
        return;
    }
    auto Entry = reinterpret_cast<TGeTShieldFunc>(Library.FindEntry(DriverEntryName));
    TPanelDriver* Driver = Entry(1, nullptr);
    const Panel::TLineStats Before = Line.Remote.LineStats();
    const double Cpu = ThreadCpuSeconds();
    const auto Start = std::chrono::steady_clock::now();
    for (auto _ : State)
        benchmark::DoNotOptimize(Driver->ReadState40(0));
    const double Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    const double CpuPerPoll = (ThreadCpuSeconds() - Cpu) / static_cast<double>(State.iterations());
    const Panel::TLineStats After = Line.Remote.LineStats();
    Driver->Shutdown(255);

    const double Polls = static_cast<double>(After.Polls - Before.Polls);
    const double Bytes = static_cast<double>((After.PollBytesIn - Before.PollBytesIn) +
                                             (After.PollBytesOut - Before.PollBytesOut)) / Polls;
    const double PollsPerSecond = Polls / Wall;
    State.counters["bytes_per_poll"] = Bytes;
    State.counters["bytes_vs_minimum"] = Bytes / MinimumBytes;
    State.counters["wire_ms_9600"] = 1000 * WireSeconds(Bytes, 9600, 2);
    State.counters["wire_ms_115200"] = 1000 * WireSeconds(Bytes, 115200, 2);
    State.counters["polls_vs_wire_9600"] = PollsPerSecond * WireSeconds(Bytes, 9600, 2);
    State.counters["polls_vs_wire_115200"] = PollsPerSecond * WireSeconds(Bytes, 115200, 2);
    State.counters["driver_cpu_vs_wall"] = CpuPerPoll * PollsPerSecond;
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_PollOverThePseudoTerminal)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void NoHostLog(uint8_t, const char*) {}
Variant NoTanks(int32_t Id, int32_t)
{
    return Id == 79 ? Variant(0) : Variant::Array({});
}

// The whole chain: the plug-in's poll thread through the driver to the panel process.
// Its CPU time per pass beside the driver's own, both taken in this run.
void BM_PluginPassOverTheLine(benchmark::State& State)
{
    TLine Line;
    setenv("KORVANE_DRIVER", FileSystem::Join(BinDir(), "ShieldModbus.so").c_str(), 1);
    Application().BindMainThread();
    TDynLib Plugin;
    if (!Plugin.Load(FileSystem::Join(BinDir(), "libKorvane.so"))) {
        State.SkipWithError(("cannot load the plug-in: " + Plugin.ErrorText()).c_str());
        return;
    }
    auto Entry = reinterpret_cast<TGetShieldObjectFunc>(Plugin.FindEntry(PluginEntryName));
    TPanel Alarms(nullptr);
    TShieldObject* Object = Entry(1, &NoHostLog);
    Object->SetStateLabels(nullptr, nullptr);
    Object->SetHostQuery(&NoTanks);
    Object->SetAlarmPanel(&Alarms);
    Object->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // The driver's own share: the poll thread's calls into it cannot be told apart from
    // outside, so it is the driver alone on the same line, right after.
    uint64_t Passes = 0;
    double Cpu = 0, Wall = 0;
    for (auto _ : State) {
        const uint64_t Reads = Line.Remote.Snapshot().Reads40;
        const double CpuStart = ProcessCpuSeconds();
        const auto Start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        Cpu += ProcessCpuSeconds() - CpuStart;
        Wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        Passes += Line.Remote.Snapshot().Reads40 - Reads;
        Application().ProcessMessages();
    }
    delete Object;
    Plugin.Unload();
    unsetenv("KORVANE_DRIVER");

    TDynLib Library;
    Library.Load(FileSystem::Join(BinDir(), "ShieldModbus.so"));
    TPanelDriver* Driver = reinterpret_cast<TGeTShieldFunc>(Library.FindEntry(DriverEntryName))(1, nullptr);
    constexpr int DriverPolls = 2000;
    // Counted as the pass is: the whole process's CPU time.
    const double DriverStart = ProcessCpuSeconds();
    for (int I = 0; I < DriverPolls; ++I)
        benchmark::DoNotOptimize(Driver->ReadState40(0));
    const double DriverCpu = (ProcessCpuSeconds() - DriverStart) / DriverPolls;
    Driver->Shutdown(255);

    const Panel::TLineStats Line_ = Line.Remote.LineStats();
    const double Bytes = static_cast<double>(Line_.PollBytesIn + Line_.PollBytesOut) / static_cast<double>(Line_.Polls);
    const double PassCpu = Cpu / static_cast<double>(Passes);
    State.counters["passes_vs_wire_9600"] = static_cast<double>(Passes) / Wall * WireSeconds(Bytes, 9600, 2);
    State.counters["passes_vs_wire_115200"] = static_cast<double>(Passes) / Wall * WireSeconds(Bytes, 115200, 2);
    State.counters["driver_cpu_vs_pass_cpu"] = DriverCpu / PassCpu;
}
BENCHMARK(BM_PluginPassOverTheLine)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
