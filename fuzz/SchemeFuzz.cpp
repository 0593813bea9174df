// The valve scheme ("ShemaDevice.ini") and the settings ("cnf.INI") as the panel object
// reads them at construction, then host requests and control cycles that use every
// table of the scheme. Whatever the files say, nothing reads outside its tables, and
// the settings written back read again to the same file.
// Input: scheme, NUL, settings, NUL, operation bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "korvane/HostQueryIds.h"
#include "korvane/Clock.h"
#include "korvane/StringList.h"
#include "storage/KorvaneUnit.h"

namespace {

using namespace Korvane;

// The host's tanks for this input; the query reads them, the poll thread is never started.
struct THostTanks {
    int Count = 3;
    std::array<uint8_t, 40> State{};
    std::array<uint8_t, 40> Level{};
};
THostTanks Tanks;

Variant Query(int32_t Id, int32_t Index)
{
    const auto At = static_cast<std::size_t>(Index) % Tanks.State.size();
    switch (Id) {
    case HostQueryId::TankCount:
        return Variant(Tanks.Count);
    case HostQueryId::TankTable: {
        Variant::TArray Limits, Names;
        for (int I = 0; I < Tanks.Count; ++I) {
            Limits.push_back(Variant::Array({Variant(), Variant(), Variant(10.0), Variant(90.0)}));
            Names.push_back(Variant::Array({Variant("R" + std::to_string(I + 1))}));
        }
        return Variant::Array({Variant(), Variant(), Variant::Array(std::move(Limits)), Variant::Array(std::move(Names))});
    }
    case HostQueryId::TankState:
        return Variant(int{Tanks.State[At]});
    case HostQueryId::TankLevel:
        return Variant(static_cast<double>(Tanks.Level[At]));
    case HostQueryId::TankName:
        return Variant("R" + std::to_string(Index + 1));
    default:
        return Variant();
    }
}

TManualClock Manual;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::MakeSandbox(true);
    Fuzz::Driver().Reset();
    Clock::Install(&Manual);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size)
{
    Fuzz::TInput In(Data, Size);
    Fuzz::WriteFile(Fuzz::SandboxFile("Ini/ShemaDevice.ini"), In.Part());
    const std::string Settings = Fuzz::SandboxFile("cnf.INI");
    Fuzz::WriteFile(Settings, In.Part());
    Tanks.Count = In.Byte() % 34;
    for (std::size_t I = 0; I < Tanks.State.size(); ++I) {
        Tanks.State[I] = static_cast<uint8_t>(I % 3 == 0 ? 2 : 1);
        Tanks.Level[I] = static_cast<uint8_t>(50);
    }

    TKorvane Object;
    Object.SetHostQuery(&Query);
    Object.PostModeCommand(0, 1, false, 0, nullptr);
    for (int Step = 0; Step < 64 && !In.Empty(); ++Step) {
        const uint8_t Op = In.Byte();
        const auto Post = static_cast<int8_t>(In.Byte());
        const auto Receipt = static_cast<int8_t>(In.Byte());
        const uint8_t Unit = In.Byte();
        try {
            switch (Op % 8) {
            case 0:
                (void)Object.SwitchAggregateOn(Post, Receipt, Unit % 6);
                break;
            case 1:
                (void)Object.SwitchAggregateOff(Post, Receipt, Unit % 6);
                break;
            case 2:
                Object.SetPostUnit(static_cast<uint8_t>(Post), Unit);
                break;
            case 3:
                Tanks.State[static_cast<uint8_t>(Post) % Tanks.State.size()] = Unit;
                Tanks.Level[static_cast<uint8_t>(Receipt) % Tanks.Level.size()] = Unit;
                break;
            case 4: {
                TStringList Silos;
                Silos.Add(Unit % 2 ? "SlivPF" : "R" + std::to_string(Unit % 40));
                Object.SetAlignmentSilos(Unit % 5 == 0 ? nullptr : &Silos);
                break;
            }
            case 5:
                Manual.Advance(std::chrono::milliseconds(Unit * 100));
                break;
            default:
                (void)Object.RunControlCycle();
                (void)Object.GetSiloEnableMask();
                (void)Object.GetPostUnitMask();
                break;
            }
        } catch (const std::exception&) {
            // Refused requests and the driver's own errors are answers, not faults.
        }
    }

    Object.SaveSettings();
    const std::string Saved = Fuzz::ReadFile(Settings);
    Object.LoadSettings();
    Object.SaveSettings();
    if (Fuzz::ReadFile(Settings) != Saved)
        std::abort();
    return 0;
}
