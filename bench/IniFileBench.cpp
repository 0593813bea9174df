// TIniFile on a valve-scheme-sized file: 22,762 keys, parsed once, then looked up.
//
// Two layouts of the same number of keys: the scheme file's own (ten sections, two of
// them with thousands of "s_g_k" keys) and one spread over many sections
// ([Silo0]..[Silo31] and [Map0]..[Map63]).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/IniFile.h"

namespace {

namespace fs = std::filesystem;
using Korvane::TIniFile;

constexpr int SchemeKeys = 22762;

struct TKeyRef {
    std::string Section;
    std::string Key;
};

struct TScheme {
    std::string Path;
    std::vector<TKeyRef> Keys;
};

class TSchemeWriter {
public:
    void Section(const std::string& Name)
    {
        Text << "[" << Name << "]\r\n";
        Current = Name;
    }
    void Key(const std::string& Name, int Value)
    {
        Text << Name << "=" << Value << "\r\n";
        Keys.push_back({Current, Name});
    }
    TScheme Save(const fs::path& File)
    {
        std::ofstream Out(File, std::ios::binary | std::ios::trunc);
        Out << Text.str();
        if (!Out)
            throw std::runtime_error("cannot write " + File.string());
        if (static_cast<int>(Keys.size()) != SchemeKeys)
            throw std::logic_error("the scheme does not have 22,762 keys");
        return {File.string(), std::move(Keys)};
    }

private:
    std::ostringstream Text;
    std::string Current;
    std::vector<TKeyRef> Keys;
};

std::string Join(std::initializer_list<int> Indices)
{
    std::string Key;
    for (int Index : Indices) {
        if (!Key.empty())
            Key += '_';
        Key += std::to_string(Index);
    }
    return Key;
}

void Bytes(TSchemeWriter& Writer, const std::string& Section, int Count)
{
    Writer.Section(Section);
    for (int I = 0; I < Count; ++I)
        Writer.Key(std::to_string(I), (I * 7) % 256);
}

// The valve scheme's own sections and key counts.
TScheme MakeSchemeLayout(const fs::path& File)
{
    TSchemeWriter W;
    W.Section("SiloClapan");
    for (int T = 0; T < 32; ++T)
        for (int K = 0; K < 3; ++K)
            W.Key(Join({T, K}), T * 3 + K);
    Bytes(W, "MapNasosStateForSilo", 4);
    Bytes(W, "ControlClapan", 8);
    W.Section("AggregateClapan");
    for (int A = 0; A < 8; ++A)
        for (int K = 0; K < 2; ++K)
            W.Key(Join({A, K}), 40 + A * 2 + K);
    Bytes(W, "ClapanPriority", 64);
    W.Section("MapState");
    for (int S = 0; S < 256; ++S)
        for (int G = 0; G < 8; ++G)
            for (int K = 0; K < 3; ++K)
                W.Key(Join({S, G, K}), (S + G + K) % 2);
    W.Section("MapStateControlClapan");
    for (int S = 0; S < 256; ++S)
        for (int G = 0; G < 8; ++G)
            for (int K = 0; K < 8; ++K)
                W.Key(Join({S, G, K}), (S ^ G ^ K) & 1);
    Bytes(W, "SlivPF", 2);
    Bytes(W, "AlarmClose", 11);
    Bytes(W, "TRK", 33);
    return W.Save(File);
}

// The same number of keys over [Silo0]..[Silo31] and [Map0]..[Map63].
TScheme MakeManySectionsLayout(const fs::path& File)
{
    TSchemeWriter W;
    int Written = 0;
    for (int T = 0; T < 32; ++T) {
        W.Section("Silo" + std::to_string(T));
        for (int K = 0; K < 96; ++K, ++Written)
            W.Key("Clapan" + std::to_string(K), K);
    }
    constexpr int MapSections = 64;
    for (int M = 0; M < MapSections; ++M) {
        W.Section("Map" + std::to_string(M));
        int Count = (SchemeKeys - Written) / (MapSections - M);
        for (int K = 0; K < Count; ++K)
            W.Key(Join({K / 8, K % 8}), K & 1);
        Written += Count;
    }
    return W.Save(File);
}

// The temporary folder and the two files, made once per run and removed at exit.
class TFixture {
public:
    TFixture()
    {
        std::random_device Seed;
        Dir = fs::temp_directory_path() / ("korvane-bench-" + std::to_string(Seed()));
        fs::create_directories(Dir);
        Layouts.push_back(MakeSchemeLayout(Dir / "ShemaDevice.ini"));
        Layouts.push_back(MakeManySectionsLayout(Dir / "ManySections.ini"));
    }
    ~TFixture()
    {
        std::error_code Ec;
        fs::remove_all(Dir, Ec);
    }
    TFixture(const TFixture&) = delete;
    TFixture& operator=(const TFixture&) = delete;

    const TScheme& Layout(int64_t Index) const { return Layouts.at(static_cast<std::size_t>(Index)); }

private:
    fs::path Dir;
    std::vector<TScheme> Layouts;
};

const TFixture& Fixture()
{
    static const TFixture Instance;
    return Instance;
}

void SetLayoutLabel(benchmark::State& State)
{
    State.SetLabel(State.range(0) == 0 ? "scheme layout" : "many sections");
}

// Opening the file: read, split into lines, index every section and key.
void BM_Construct(benchmark::State& State)
{
    const TScheme& Scheme = Fixture().Layout(State.range(0));
    for (auto _ : State) {
        TIniFile Ini(Scheme.Path);
        benchmark::DoNotOptimize(&Ini);
    }
    SetLayoutLabel(State);
    State.counters["keys"] = SchemeKeys;
}
BENCHMARK(BM_Construct)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One lookup of a key that is there, in the largest section.
void BM_ReadInteger(benchmark::State& State)
{
    const TScheme& Scheme = Fixture().Layout(State.range(0));
    TIniFile Ini(Scheme.Path);
    const TKeyRef& Probe = Scheme.Keys[Scheme.Keys.size() - 100];
    for (auto _ : State)
        benchmark::DoNotOptimize(Ini.ReadInteger(Probe.Section, Probe.Key, -1));
    SetLayoutLabel(State);
}
BENCHMARK(BM_ReadInteger)->Arg(0)->Arg(1);

// One lookup of a key that is not there.
void BM_ReadIntegerMissing(benchmark::State& State)
{
    const TScheme& Scheme = Fixture().Layout(State.range(0));
    TIniFile Ini(Scheme.Path);
    const std::string Section = Scheme.Keys.back().Section;
    for (auto _ : State)
        benchmark::DoNotOptimize(Ini.ReadInteger(Section, "999_9_9", -1));
    SetLayoutLabel(State);
}
BENCHMARK(BM_ReadIntegerMissing)->Arg(0)->Arg(1);

// What the panel object's construction does: open the file and look up all 22,762 keys.
void BM_ConstructAndReadAll(benchmark::State& State)
{
    const TScheme& Scheme = Fixture().Layout(State.range(0));
    for (auto _ : State) {
        TIniFile Ini(Scheme.Path);
        int64_t Sum = 0;
        for (const TKeyRef& Ref : Scheme.Keys)
            Sum += Ini.ReadInteger(Ref.Section, Ref.Key, 0);
        benchmark::DoNotOptimize(Sum);
    }
    SetLayoutLabel(State);
}
BENCHMARK(BM_ConstructAndReadAll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
