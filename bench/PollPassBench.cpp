// One poll pass of the plug-in, loaded through GetShieldObject as a host loads it, with a
// driver and a host that answer at once, for 4, 16 and 32 tanks.
//
// Per pass: wall time, the poll thread's CPU time, the UI thread's time in the work the
// plug-in posted, host calls, and heap allocations on each thread (counted by the global
// allocator this program replaces, which the loaded libraries use too). The reference
// is the least wire time of one poll: an 8-byte request and the 40-byte answer at 115200
// baud, 10 bits a byte, 4.17 ms; "of_wire" is both threads' time as a share of it.
//
// Benchmarks build on the Linux side only (clock_gettime, setenv).
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "korvane/HostQueryIds.h"
#include "korvane/ShieldObject.h"
#include "korvane/Application.h"
#include "korvane/Controls.h"
#include "korvane/DynLib.h"
#include "platform/Codepage.h"
#include "platform/FileSystem.h"

// --- counting allocator --------------------------------------------------------------
// GCC cannot see that the replaced new and delete below pair malloc with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
thread_local bool OnMainThread = false;
std::atomic<long> MainAllocations{0};
std::atomic<long> OtherAllocations{0};

void Count()
{
    (OnMainThread ? MainAllocations : OtherAllocations).fetch_add(1, std::memory_order_relaxed);
}
} // namespace

void* operator new(std::size_t Size)
{
    Count();
    if (void* P = std::malloc(Size == 0 ? 1 : Size))
        return P;
    throw std::bad_alloc();
}
void* operator new[](std::size_t Size)
{
    return operator new(Size);
}
void operator delete(void* P) noexcept
{
    std::free(P);
}
void operator delete[](void* P) noexcept
{
    std::free(P);
}
void operator delete(void* P, std::size_t) noexcept
{
    std::free(P);
}
void operator delete[](void* P, std::size_t) noexcept
{
    std::free(P);
}

namespace {

namespace fs = std::filesystem;
using namespace Korvane;

constexpr double WireSeconds = 48.0 * 10.0 / 115200.0;
// Looks at the read count per look at the dispatcher while the main thread waits.
constexpr unsigned DispatcherEvery = 16384;

// --- the host ------------------------------------------------------------------------

struct THostData {
    int Tanks = 0;
    Variant Table;
    std::atomic<long> Calls{0};
    // One pass's questions, recorded once so that the host's own share can be timed alone.
    std::atomic<bool> Recording{false};
    std::vector<std::pair<int32_t, int32_t>> Asked;
} Host;

// Names as hosts give them, in Windows-1251: in UTF-8 longer than a string keeps in place.
std::string TankName(int32_t Index)
{
    return Codepage::ToCp1251("Резервуар " + std::to_string(Index + 1));
}

Variant AnswerHost(int32_t Id, int32_t Index)
{
    // One thread asks at a time (the main thread before the start and after the end, the
    // poll thread in between), so a plain increment counts right; a locked one was almost
    // half of what the host's answers measured, and no host's answer needs one.
    Host.Calls.store(Host.Calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (Host.Recording.load(std::memory_order_relaxed))
        Host.Asked.emplace_back(Id, Index);
    switch (Id) {
    case HostQueryId::TankCount:
        return Variant(Host.Tanks);
    case HostQueryId::TankTable:
        return Host.Table;
    case HostQueryId::TankState:
        return Variant(0);
    case HostQueryId::TankName:
        return Variant(TankName(Index));
    case HostQueryId::TankLevel:
        return Variant(100.0 + Index);
    default:
        return Variant();
    }
}

void NoLog(uint8_t, const char*) {}

Variant TankTable(int Tanks)
{
    Variant::TArray Limits, Names;
    for (int I = 0; I < Tanks; ++I) {
        Limits.push_back(Variant::Array({Variant(), Variant(), Variant(10), Variant(300)}));
        Names.push_back(Variant::Array({Variant(TankName(I))}));
    }
    return Variant::Array({Variant(), Variant(), Variant::Array(std::move(Limits)), Variant::Array(std::move(Names))});
}

double CpuSeconds(clockid_t Clock)
{
    timespec T{};
    clock_gettime(Clock, &T);
    return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) * 1e-9;
}

// The plug-in and the driver, loaded once, with a sandbox of its own as the installation.
struct TPlugin {
    TDynLib Library;
    TDynLib Driver;
    TGetShieldObjectFunc Entry = nullptr;
    long (*Reads)() = nullptr;
    fs::path Root;

    TPlugin()
    {
        const fs::path Bin = fs::path(FileSystem::ExecutablePath()).parent_path();
        Root = fs::temp_directory_path() / ("korvane-bench-" + std::to_string(::getpid()));
        fs::create_directories(Root);
        setenv("KORVANE_ROOT", Root.c_str(), 1);
        setenv("KORVANE_WINDIR", Root.c_str(), 1);
        const std::string DriverPath = (Bin / "InstantDriver.so").string();
        setenv("KORVANE_DRIVER", DriverPath.c_str(), 1);
        fs::current_path(Root);
        if (!Library.Load((Bin / "libKorvane.so").string()) || !Driver.Load(DriverPath))
            throw std::runtime_error("the plug-in or the driver does not load");
        Entry = reinterpret_cast<TGetShieldObjectFunc>(Library.FindEntry(PluginEntryName));
        Reads = reinterpret_cast<long (*)()>(Driver.FindEntry("InstantDriverReads"));
        if (Entry == nullptr || Reads == nullptr)
            throw std::runtime_error("an entry is missing");
    }
    ~TPlugin()
    {
        std::error_code Ignored;
        fs::remove_all(Root, Ignored);
    }
};

TPlugin& Plugin()
{
    static TPlugin Instance;
    return Instance;
}

void PollPass(benchmark::State& State)
{
    OnMainThread = true;
    TPlugin& P = Plugin();
    Host.Tanks = static_cast<int>(State.range(0));
    Host.Table = TankTable(Host.Tanks);

    TPanel AlarmPanel(nullptr);
    AlarmPanel.SetBounds(0, 0, 800, 400);
    TStaticText Label1(nullptr), Label2(nullptr);
    std::unique_ptr<TShieldObject> Object(P.Entry(1, &NoLog));
    Object->SetHostQuery(&AnswerHost);
    Object->SetAlarmPanel(&AlarmPanel);
    Object->SetStateLabels(&Label1, &Label2);
    Object->Start();
    // The storage control works in mode 1, after the two modes the start queues.
    for (long Until = P.Reads() + 2; P.Reads() < Until;)
        Application().ProcessMessages();
    Object->PostModeCommand(0, 1, false, 0, nullptr);
    // Past the start and the first passes, which lay out and journal what is new.
    for (long Until = P.Reads() + 200; P.Reads() < Until;)
        Application().ProcessMessages();

    double UiSeconds = 0;
    const long Reads0 = P.Reads();
    const long Calls0 = Host.Calls.load();
    const long Main0 = MainAllocations.load(), Other0 = OtherAllocations.load();
    const double Process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), Thread0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : State) {
        // One iteration is one more panel read; the UI thread serves what it posted. It
        // looks at the dispatcher only every so many looks at the read count: taking the
        // dispatcher's lock in a tight loop kept a cache line busy that the heap may share
        // with the host's tank table, whose reference count the poll thread changes twice
        // an answer, and the pass then measured that line's travels between the cores.
        const long Next = P.Reads() + 1;
        for (unsigned Looks = 0; P.Reads() < Next; ++Looks) {
            if (Looks % DispatcherEvery == 0 && Application().HasPending()) {
                const double Start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
                Application().ProcessMessages();
                UiSeconds += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - Start;
            }
        }
    }
    const double Passes = static_cast<double>(P.Reads() - Reads0);
    const double Process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - Process0;
    const double MainThread = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - Thread0;
    const double PollSeconds = (Process - MainThread) / Passes;
    const long MainAllocs = MainAllocations.load() - Main0, OtherAllocs = OtherAllocations.load() - Other0;
    const long Calls = Host.Calls.load() - Calls0;
    // The host's answers alone, for the questions of one pass, replayed on this thread.
    Host.Asked.clear();
    Host.Asked.reserve(1024);
    {
        const long Next = P.Reads() + 1;
        while (P.Reads() < Next) {}
        Host.Recording = true;
        const long After = P.Reads() + 1;
        while (P.Reads() < After) {}
        Host.Recording = false;
    }
    Object.reset();
    Application().ProcessMessages();
    // Timed alone, once the poll thread has ended, so that nothing else asks meanwhile.
    const std::vector<std::pair<int32_t, int32_t>> OnePass = Host.Asked;
    constexpr int Replays = 2000;
    const auto ReplayStart = std::chrono::steady_clock::now();
    for (int R = 0; R < Replays; ++R)
        for (const auto& [Id, Index] : OnePass)
            benchmark::DoNotOptimize(AnswerHost(Id, Index));
    const double HostSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - ReplayStart).count() / Replays;

    State.counters["poll_us"] = PollSeconds * 1e6;
    // What the plug-in itself costs on the poll thread: the pass less the host's answers.
    State.counters["host_us"] = HostSeconds * 1e6;
    State.counters["own_us"] = (PollSeconds - HostSeconds) * 1e6;
    State.counters["ui_us"] = UiSeconds / Passes * 1e6;
    State.counters["of_wire_%"] = (PollSeconds + UiSeconds / Passes) / WireSeconds * 100.0;
    State.counters["host_calls"] = static_cast<double>(Calls) / Passes;
    State.counters["allocs_poll"] = static_cast<double>(OtherAllocs) / Passes;
    State.counters["allocs_ui"] = static_cast<double>(MainAllocs) / Passes;
}
BENCHMARK(PollPass)->Arg(4)->Arg(16)->Arg(32)->Iterations(20000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
