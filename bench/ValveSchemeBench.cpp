// The storage-control object's construction with a full valve scheme (all 22,762 keys).
//
// Each time is also given as a ratio to one parse of the same file ("x_parse") and to the
// floor of any reader, reading the file and splitting it into lines and key=value pairs
// once ("x_floor"), both timed right after every iteration so that all see the same load
// of the machine. Python's configparser loading the same file and looking up every key,
// timed inside Python, is given against the same floor ("python_x_floor").
//
// Benchmarks build on the Linux side only, hence the POSIX setenv below.
#include <benchmark/benchmark.h>

#include "ConfigCheck.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>
#include <vector>
#include <stdexcept>
#include <string>

#include "platform/IniFile.h"
#include "storage/KorvaneUnit.h"

namespace {

namespace fs = std::filesystem;
using Korvane::TIniFile;
using Korvane::TKorvane;

constexpr int SchemeKeys = 22762;

std::string Key(std::initializer_list<int> Indices)
{
    std::string Text;
    for (int Index : Indices) {
        if (!Text.empty())
            Text += '_';
        Text += std::to_string(Index);
    }
    return Text;
}

std::string FullScheme()
{
    std::string Text;
    int Keys = 0;
    auto Line = [&](const std::string& Name, int Value) {
        Text += Name + "=" + std::to_string(Value) + "\r\n";
        ++Keys;
    };
    auto Bytes = [&](const char* Section, int Count) {
        Text += std::string("[") + Section + "]\r\n";
        for (int I = 0; I < Count; ++I)
            Line(std::to_string(I), (I * 7) % 65);
    };
    Text += "[SiloClapan]\r\n";
    for (int T = 0; T < 32; ++T)
        for (int K = 0; K < 3; ++K)
            Line(Key({T, K}), (T * 3 + K) % 65);
    Bytes("MapNasosStateForSilo", 4);
    Bytes("ControlClapan", 8);
    Text += "[AggregateClapan]\r\n";
    for (int A = 0; A < 8; ++A)
        for (int K = 0; K < 2; ++K)
            Line(Key({A, K}), 40 + A * 2 + K);
    Bytes("ClapanPriority", 64);
    Text += "[MapState]\r\n";
    for (int S = 0; S < 256; ++S)
        for (int G = 0; G < 8; ++G)
            for (int K = 0; K < 3; ++K)
                Line(Key({S, G, K}), (S + G + K) % 2);
    Text += "[MapStateControlClapan]\r\n";
    for (int S = 0; S < 256; ++S)
        for (int G = 0; G < 8; ++G)
            for (int K = 0; K < 8; ++K)
                Line(Key({S, G, K}), (S ^ G ^ K) & 1);
    Bytes("SlivPF", 2);
    Bytes("AlarmClose", 11);
    Bytes("TRK", 33);
    if (Keys != SchemeKeys)
        throw std::logic_error("the scheme does not have 22,762 keys");
    return Text;
}

// A root with Ini/ShemaDevice.ini; settings and driver point nowhere.
class TFixture {
public:
    TFixture()
    {
        std::random_device Seed;
        Root = fs::temp_directory_path() / ("korvane-bench-" + std::to_string(Seed()));
        fs::create_directories(Root / "Ini");
        SchemeFile = (Root / "Ini" / "ShemaDevice.ini").string();
        std::ofstream(SchemeFile, std::ios::binary) << FullScheme();
        ::setenv("KORVANE_ROOT", Root.c_str(), 1);
        ::setenv("KORVANE_WINDIR", Root.c_str(), 1);
        ::setenv("KORVANE_DRIVER", (Root / "no-driver.so").c_str(), 1);
    }
    ~TFixture()
    {
        std::error_code Ec;
        fs::remove_all(Root, Ec);
    }
    TFixture(const TFixture&) = delete;
    TFixture& operator=(const TFixture&) = delete;

    fs::path Root;
    std::string SchemeFile;
};

TFixture& Fixture()
{
    static TFixture Instance;
    return Instance;
}

// Reading the whole file and splitting every line at its '=': what no reader can avoid.
std::size_t ReadAndSplit(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary | std::ios::ate);
    std::string Text(static_cast<std::size_t>(In.tellg()), '\0');
    In.seekg(0);
    In.read(Text.data(), static_cast<std::streamsize>(Text.size()));
    std::size_t Pairs = 0;
    std::string_view Rest = Text;
    while (!Rest.empty()) {
        const std::size_t End = Rest.find('\n');
        const std::string_view Line = Rest.substr(0, End);
        if (Line.find('=') != std::string_view::npos)
            ++Pairs;
        Rest = End == std::string_view::npos ? std::string_view() : Rest.substr(End + 1);
    }
    return Pairs;
}

template <typename TFunc>
double Seconds(TFunc&& Func)
{
    const auto Start = std::chrono::steady_clock::now();
    Func();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// Times Body once per iteration, and one parse of the file right after it, untimed for
// the benchmark, so that both see the same load of the machine; reports the mean of Body
// as a multiple of the mean parse. Returns the total time of the floor, for a caller's
// own ratios.
template <typename TFunc>
double Measure(benchmark::State& State, TFunc&& Body)
{
    const std::string& File = Fixture().SchemeFile;
    double BodyTotal = 0;
    double ParseTotal = 0;
    double FloorTotal = 0;
    for (auto _ : State) {
        const double Elapsed = Seconds(Body);
        State.SetIterationTime(Elapsed);
        BodyTotal += Elapsed;
        ParseTotal += Seconds([&File] { TIniFile Ini(File); benchmark::DoNotOptimize(&Ini); });
        FloorTotal += Seconds([&File] { benchmark::DoNotOptimize(ReadAndSplit(File)); });
    }
    State.counters["x_parse"] = BodyTotal / ParseTotal;
    State.counters["x_floor"] = BodyTotal / FloorTotal;
    State.counters["keys"] = SchemeKeys;
    return FloorTotal;
}

// The best of five runs of configparser reading the file and every key, timed in Python.
double PythonSeconds(const std::string& File)
{
    const std::string Script =
        "import configparser,sys,time\n"
        "best=1e9\n"
        "for _ in range(5):\n"
        "  t=time.perf_counter()\n"
        "  c=configparser.ConfigParser(interpolation=None,strict=False)\n"
        "  c.optionxform=str\n"
        "  c.read(sys.argv[1],encoding='cp1251')\n"
        "  n=0\n"
        "  for s in c.sections():\n"
        "    for k in c[s]:\n"
        "      n+=int(c[s][k])\n"
        "  best=min(best,time.perf_counter()-t)\n"
        "print(best)\n";
    const fs::path ScriptFile = Fixture().Root / "configparser_load.py";
    std::ofstream(ScriptFile) << Script;
    const std::string Command = "python3 '" + ScriptFile.string() + "' '" + File + "' 2>/dev/null";
    std::string Output;
    if (FILE* Pipe = ::popen(Command.c_str(), "r")) {
        char Buffer[128];
        while (std::fgets(Buffer, sizeof Buffer, Pipe) != nullptr)
            Output += Buffer;
        ::pclose(Pipe);
    }
    return Output.empty() ? 0.0 : std::stod(Output);
}

// The floor itself, and Python's configparser against it.
void BM_ReadAndSplitFloor(benchmark::State& State)
{
    const std::string& File = Fixture().SchemeFile;
    double Total = 0;
    for (auto _ : State) {
        const double Elapsed = Seconds([&File] { benchmark::DoNotOptimize(ReadAndSplit(File)); });
        State.SetIterationTime(Elapsed);
        Total += Elapsed;
    }
    const double Floor = Total / static_cast<double>(State.iterations());
    const double Python = PythonSeconds(File);
    if (Python > 0)
        State.counters["python_x_floor"] = Python / Floor;
}
BENCHMARK(BM_ReadAndSplitFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

// One parse against the interleaved one: a ratio far from 1 means a noisy run.
void BM_ParseScheme(benchmark::State& State)
{
    Measure(State, [] { TIniFile Ini(Fixture().SchemeFile); benchmark::DoNotOptimize(&Ini); });
}
BENCHMARK(BM_ParseScheme)->UseManualTime()->Unit(benchmark::kMillisecond);

// The plug-in's load of the scheme: the file parsed and its key lines read into the tables.
void BM_ReadScheme(benchmark::State& State)
{
    Fixture();
    TKorvane Panel;
    Measure(State, [&Panel] { Panel.Storage().LoadValveScheme(Fixture().SchemeFile); });
}
BENCHMARK(BM_ReadScheme)->UseManualTime()->Unit(benchmark::kMillisecond);

// The whole object: the panel link's construction, the scheme, and the destruction.
// "new_x_floor" is the construction alone; the destruction starts the poll thread that
// was never started, so that it runs its closing steps, and joins it.
void BM_ConstructWithScheme(benchmark::State& State)
{
    Fixture();
    double NewTotal = 0;
    const double FloorTotal = Measure(State, [&NewTotal] {
        TKorvane* Panel = nullptr;
        NewTotal += Seconds([&Panel] { Panel = new TKorvane(); });
        benchmark::DoNotOptimize(Panel);
        delete Panel;
    });
    State.counters["new_x_floor"] = NewTotal / FloorTotal;
}
BENCHMARK(BM_ConstructWithScheme)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same without a scheme file: what the panel link's part costs on its own.
void BM_ConstructWithoutScheme(benchmark::State& State)
{
    const TFixture& F = Fixture();
    ::setenv("KORVANE_ROOT", (F.Root / "none").c_str(), 1);
    double NewTotal = 0;
    const double FloorTotal = Measure(State, [&NewTotal] {
        TKorvane* Panel = nullptr;
        NewTotal += Seconds([&Panel] { Panel = new TKorvane(); });
        benchmark::DoNotOptimize(Panel);
        delete Panel;
    });
    State.counters["new_x_floor"] = NewTotal / FloorTotal;
    ::setenv("KORVANE_ROOT", F.Root.c_str(), 1);
}
BENCHMARK(BM_ConstructWithoutScheme)->UseManualTime()->Unit(benchmark::kMillisecond);

// The commissioning check of the folder that holds only the full scheme, as a multiple
// of one plain load of the scheme by the plug-in (the file parsed and read into the
// tables), timed side by side.
void BM_CheckScheme(benchmark::State& State)
{
    Fixture();
    TKorvane Panel;
    double CheckTotal = 0;
    double LoadTotal = 0;
    for (auto _ : State) {
        const double Elapsed = Seconds([] {
            Korvane::Check::TReport Report;
            Korvane::Check::TConfiguration Config;
            Korvane::Check::ReadConfiguration(Fixture().Root.string(), Config, Report);
            Korvane::Check::CheckConfiguration(Config, Report);
            benchmark::DoNotOptimize(Report.Findings().data());
        });
        State.SetIterationTime(Elapsed);
        CheckTotal += Elapsed;
        LoadTotal += Seconds([&Panel] { Panel.Storage().LoadValveScheme(Fixture().SchemeFile); });
    }
    State.counters["x_load"] = CheckTotal / LoadTotal;
    State.counters["keys"] = SchemeKeys;
}
BENCHMARK(BM_CheckScheme)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
