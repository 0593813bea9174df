// How many polls the plug-in needs to react, against the panel simulator, loaded through
// GetShieldObject as a host loads it: from a START press in the state block to the
// aggregate mask written, from a STOP press to the reduced mask, and from a valve's open
// report to the next valve commanded once the settle pause is over. Each read takes 20 ms
// of a clock that runs 10 times faster than real time, so a poll is a known span.
//
// Benchmarks build on the Linux side only (setenv).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "driver/ShieldSimulator.h"
#include "korvane/HostQueryIds.h"
#include "korvane/ShieldObject.h"
#include "korvane/Application.h"
#include "korvane/Clock.h"
#include "korvane/Controls.h"
#include "korvane/DynLib.h"
#include "platform/FileSystem.h"

namespace {

namespace fs = std::filesystem;
using namespace Korvane;
using namespace std::chrono_literals;

constexpr TDuration ReadSpan = 20ms;
constexpr TDuration ValveTravel = 2s;
constexpr TDuration SettlePause = 1s;

// One tank: liquid valve 2, wanted while pump 1 has a request; post 1's valve 10. Pump 1
// needs no valve of its own, so START can start it at once.
const char* const Scheme = "[SiloClapan]\r\n0_0=1\r\n0_1=2\r\n"
                           "[MapNasosStateForSilo]\r\n2=1\r\n"
                           "[MapState]\r\n1_1_1=1\r\n"
                           "[TRK]\r\n0=10\r\n"
                           "[ClapanPriority]\r\n0=2\r\n1=10\r\n";

Variant TankFarm(int32_t Id, int32_t)
{
    switch (Id) {
    case HostQueryId::TankCount:
        return Variant(1);
    case HostQueryId::TankState:
        return Variant(1);
    case HostQueryId::TankName:
        return Variant("R1");
    case HostQueryId::TankLevel:
        return Variant(150.0);
    case HostQueryId::TankTable:
        return Variant::Array({Variant(), Variant(), Variant::Array({Variant::Array({Variant(), Variant(), Variant(10), Variant(300)})}),
                               Variant::Array({})});
    default:
        return Variant();
    }
}

void NoLog(uint8_t, const char*) {}

struct TRig {
    fs::path Root;
    TDynLib Shield, Plugin;
    Sim::TShieldSimulator* Panel = nullptr;
    TGetShieldObjectFunc Entry = nullptr;

    TRig()
    {
        const fs::path Bin = fs::path(FileSystem::ExecutablePath()).parent_path();
        Root = fs::temp_directory_path() / ("korvane-reaction-bench-" + std::to_string(::getpid()));
        fs::create_directories(Root / "Ini");
        std::ofstream(Root / "Ini" / "ShemaDevice.ini", std::ios::binary) << Scheme;
        setenv("KORVANE_ROOT", Root.c_str(), 1);
        setenv("KORVANE_WINDIR", Root.c_str(), 1);
        setenv("KORVANE_APPSERVER", "", 1);
        const std::string ShieldPath = (Bin / "Shield.so").string();
        setenv("KORVANE_DRIVER", ShieldPath.c_str(), 1);
        fs::current_path(Root);
        if (!Shield.Load(ShieldPath) || !Plugin.Load((Bin / "libKorvane.so").string()))
            throw std::runtime_error("the simulator or the plug-in does not load");
        Panel = reinterpret_cast<Sim::TShieldSimulatorFunc>(Shield.FindEntry(Sim::ShieldSimulatorEntryName))();
        Entry = reinterpret_cast<TGetShieldObjectFunc>(Plugin.FindEntry(PluginEntryName));
        std::ofstream(Root / "device.dll", std::ios::binary) << Panel->DefaultLayoutText();
    }
    ~TRig()
    {
        std::error_code Ignored;
        fs::remove_all(Root, Ignored);
    }
};

TRig& Rig()
{
    static TRig Instance;
    return Instance;
}

bool PumpUntil(const std::function<bool(const Sim::TShieldSnapshot&)>& Done)
{
    const auto Until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < Until) {
        Application().ProcessMessages();
        if (Rig().Panel->WaitUntil(Done, 5ms))
            return true;
    }
    throw std::runtime_error("the panel did not get there");
}

uint64_t Reads(const Sim::TShieldSnapshot& S)
{
    return S.Reads32 + S.Reads40;
}

// The reads from now until Done holds: the polls it took.
double PollsUntil(const std::function<bool(const Sim::TShieldSnapshot&)>& Done)
{
    const uint64_t From = Reads(Rig().Panel->Snapshot());
    uint64_t At = 0;
    PumpUntil([&](const Sim::TShieldSnapshot& S) {
        if (!Done(S))
            return false;
        At = Reads(S);
        return true;
    });
    return static_cast<double>(At - From);
}

void Reaction(benchmark::State& State)
{
    TRig& R = Rig();
    Application().BindMainThread();
    TScaledClock Fast(10.0);
    Clock::Install(&Fast);
    R.Panel->Reset();
    R.Panel->SetReadDelay(ReadSpan);
    double Start = 0, Stop = 0, Follow = 0;
    for (auto _ : State) {
        TPanel Alarms(nullptr);
        Alarms.SetHeight(400);
        std::unique_ptr<TShieldObject> Object(R.Entry(1, &NoLog));
        Object->SetHostQuery(&TankFarm);
        Object->SetAlarmPanel(&Alarms);
        Object->Start();
        R.Panel->WaitForReads(Reads(R.Panel->Snapshot()) + 1, 20s);
        Object->PostModeCommand(0, 1, false, 0, nullptr);
        Object->SetPostUnit(0, 3);
        Object->SwitchAggregateOn(1, 0, 0);

        // Valve 2, then valve 10 once 2 reported open and the pause passed.
        const uint64_t Sent = R.Panel->Snapshot().LastSequence;
        PumpUntil([](const Sim::TShieldSnapshot& S) { return (S.ValveCommand & (1u << 9)) != 0; });
        TMonoTime First{}, Second{};
        for (const Sim::TShieldWrite& W : R.Panel->Writes(Sent + 1)) {
            if (W.Operation != Sim::TWriteOperation::WriteCommand || W.Code != 17 || W.Bytes.empty())
                continue;
            if (First == TMonoTime{} && (W.Bytes[0] & 0x02) != 0)
                First = W.Time;
            if ((W.Bytes[1] & 0x02) != 0)
                Second = W.Time;
        }
        const TDuration Late = Second - First - ValveTravel - SettlePause;
        Follow += std::chrono::duration<double>(Late) / std::chrono::duration<double>(ReadSpan);
        PumpUntil([](const Sim::TShieldSnapshot& S) { return S.ValveOpen == ((1u << 1) | (1u << 9)); });
        // Past the pause after the second valve, so START meets no opening valve.
        const auto Settled = Clock::Now() + SettlePause + ReadSpan * 2;
        PumpUntil([&](const Sim::TShieldSnapshot& S) { return S.Time > Settled; });

        R.Panel->Press(Sim::ShieldSignal::DispenseStart);
        Start += PollsUntil([](const Sim::TShieldSnapshot& S) { return S.AggregateCommand == 0x04; });
        PumpUntil([](const Sim::TShieldSnapshot& S) { return S.AggregateRunning == 0x04; });
        R.Panel->Press(Sim::ShieldSignal::DispenseStop);
        Stop += PollsUntil([](const Sim::TShieldSnapshot& S) { return S.AggregateCommand == 0; });

        Object->SwitchAggregateOff(1, 0, 0);
        PumpUntil([](const Sim::TShieldSnapshot& S) { return S.ValveOpen == 0 && S.ValveCommand == 0; });
        Object.reset();
        Application().ProcessMessages();
        R.Panel->Reset();
        R.Panel->SetReadDelay(ReadSpan);
    }
    R.Panel->SetReadDelay(0ms);
    Clock::Install(nullptr);
    const double N = static_cast<double>(State.iterations());
    State.counters["start_polls"] = Start / N;
    State.counters["stop_polls"] = Stop / N;
    State.counters["next_valve_polls_after_pause"] = Follow / N;
}
BENCHMARK(Reaction)->Iterations(3)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
