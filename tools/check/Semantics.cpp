// What a configuration that reads cleanly still gets wrong for the storage control:
// signals it reads that device.dll leaves undefined, valves it wants and never opens,
// map rows for valves nobody has, posts and units that reach nothing.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ConfigCheck.h"
#include "korvane/PanelContract.h"

namespace Korvane::Check {

namespace {

using TStorage = TStorageControl;

// Zero marks an empty slot in the tables and negatives occur in the int32_t ones; both give false
// here, so callers can pass raw table values without testing them first.
bool IsValve(int32_t Valve)
{
    return Valve >= 1 && Valve <= static_cast<int32_t>(TStorage::ValveCount);
}

// Flat is the row-major index of a value within its section, so valve 1 of tank 2 in SiloClapan is
// 2 * 3 + 1 = 7. A section without recorded lines, or with fewer values than Flat, gives 0, which
// the findings use for "no particular line".
std::size_t LineOf(const TConfiguration& Config, const std::string& Section, std::size_t Flat)
{
    const auto S = Config.SchemeLines.find(Section);
    if (S == Config.SchemeLines.end())
        return 0;
    return Flat < S->second.size() ? S->second[Flat] : 0;
}

// The signals the storage control and the poll loop read, with what each is for.
std::map<int, std::string> ReadSignals(const TStorage& S)
{
    // Keyed by signal number, and emplace keeps the first role given. A valve that sits in several
    // tables is therefore reported once, with the role from the earliest block below; reordering
    // the blocks changes the texts.
    std::map<int, std::string> Read;
    // Empty and out-of-range slots are dropped before a position is computed from them;
    // CheckValves reports the bad numbers.
    auto Valve = [&](int32_t V, const std::string& Role) {
        if (IsValve(V))
            Read.emplace(SignalPosition::Valve(V), "the open state of valve " + std::to_string(V) + " (" + Role + ")");
    };
    for (std::size_t T = 0; T < TStorage::SiloCount; ++T)
        for (int32_t V : S.SiloClapan[T])
            Valve(V, "tank " + std::to_string(T));
    for (std::size_t A = 0; A < TStorage::UnitCount; ++A)
        for (int32_t V : S.AggregateClapan[A])
            Valve(V, "unit " + std::to_string(A + 1));
    for (uint8_t V : S.ControlClapan)
        Valve(V, "a control valve");
    // Only the first 16 entries are posts that get consulted. CheckValves warns about any later
    // entry that is filled.
    for (std::size_t P = 0; P < 16; ++P)
        Valve(S.TRK[P], "dispensing post " + std::to_string(P + 1));
    for (uint8_t V : S.SlivPF)
        Valve(V, "the receiving post's vapour line");
    for (int Unit = 1; Unit <= 4; ++Unit) {
        const std::string U = std::to_string(Unit);
        Read.emplace(SignalPosition::Aggregate(Unit), "unit " + U + " running");
        Read.emplace(SignalPosition::UnitStart(Unit), "START of unit " + U);
        Read.emplace(SignalPosition::UnitStop(Unit), "STOP of unit " + U);
        for (int Gauge = 1; Gauge <= 4; ++Gauge)
            Read.emplace(SignalPosition::Gauge(Unit, Gauge), "gauge " + std::to_string(Gauge) + " of unit " + U);
    }
    Read.emplace(SignalPosition::ReceiptStart, "START at the receiving post");
    Read.emplace(SignalPosition::ReceiptStop, "STOP at the receiving post");
    Read.emplace(SignalPosition::DispenseStart, "START at the dispensing post");
    Read.emplace(SignalPosition::DispenseStop, "STOP at the dispensing post");
    Read.emplace(SignalPosition::CompressorFailure(1), "failure of compressor 1");
    Read.emplace(SignalPosition::CompressorFailure(2), "failure of compressor 2");
    Read.emplace(SignalPosition::ReceiptGrounding1, "grounding 1 at the receiving post");
    Read.emplace(SignalPosition::ReceiptGrounding2, "grounding 2 at the receiving post");
    Read.emplace(SignalPosition::DispenseGrounding1, "grounding of dispensing post 1");
    Read.emplace(SignalPosition::DispenseGrounding2, "grounding of dispensing post 2");
    // These entries are signal numbers already, not valve numbers, so they bypass the Valve
    // helper. Being uint8_t they can reach 255, past the end of the signal table, which
    // CheckSignals tests. Coming last, they leave an earlier role for the same signal in place.
    for (uint8_t Signal : S.AlarmClose)
        if (Signal != 0)
            Read.emplace(Signal, "an AlarmClose signal that cancels all requests");
    return Read;
}

// Works in two passes: first the signals that are read but not defined, then the defined signals
// that share an input bit. Config.Rig must be set, as it is dereferenced at once.
void CheckSignals(const TConfiguration& Config, TReport& Report)
{
    const TStorage& S = Config.Rig->Storage;
    for (const auto& [Signal, Role] : ReadSignals(S)) {
        // This test has to precede the lookup, and the continue keeps one bad number from also
        // being reported as undefined. Signal 200 is still inside the table, 201 is not.
        if (Signal > 200) {
            Report.Error(SchemeFile, 0, "no-such-signal",
                         "AlarmClose names signal " + std::to_string(Signal) + ", beyond the table (0..200): never active");
            continue;
        }
        if (Config.Signals.count(Signal) == 0)
            Report.Error(DeviceFile, 0, "undefined-signal",
                         "signal " + std::to_string(Signal) + " (" + Role +
                             ") is not defined: the plug-in reads bit 0 of byte 0 for it");
    }
    // Maps a byte and bit to the first signal met there.
    std::map<std::pair<int, int>, int> Bits;
    for (const auto& [Signal, Def] : Config.Signals) {
        // When the place is taken, emplace inserts nothing and It points to the earlier signal,
        // whose number and line go into the message. With three signals on one bit, the second and
        // the third are each reported against the first.
        const auto [It, New] = Bits.emplace(std::make_pair(Def.Byte, Def.Bit), Signal);
        if (!New)
            Report.Error(DeviceFile, Def.Line, "shared-bit",
                         "signal " + std::to_string(Signal) + " sits on byte " + std::to_string(Def.Byte) + " bit " +
                             std::to_string(Def.Bit) + " like signal " + std::to_string(It->second) + " (line " +
                             std::to_string(Config.Signals.at(It->second).Line) + ")");
    }
}

// Gathers the valves that can be wanted and those that ClapanPriority lists, then reports the
// difference. The map checks at the end look the other way, for columns that are switched on but
// lead to no valve.
void CheckValves(const TConfiguration& Config, TReport& Report)
{
    const TStorage& S = Config.Rig->Storage;
    // Valve numbers that go into a mask; anything else adds nothing.
    auto NotAValve = [&](const std::string& Section, std::size_t Flat, int32_t V, const std::string& What) {
        // Zero is a legitimate empty slot and stays silent; 65 or -1 is reported.
        if (V != 0 && !IsValve(V))
            Report.Error(SchemeFile, LineOf(Config, Section, Flat), "not-a-valve",
                         What + " is " + std::to_string(V) + ", not a valve 1..64: it adds nothing");
    };
    // Remembers the first tank that names each valve.
    std::map<int32_t, std::size_t> TankOf;
    for (std::size_t T = 0; T < TStorage::SiloCount; ++T)
        for (std::size_t K = 0; K < 3; ++K) {
            const int32_t V = S.SiloClapan[T][K];
            NotAValve("SiloClapan", T * 3 + K, V, "valve " + std::to_string(K) + " of tank " + std::to_string(T));
            if (!IsValve(V))
                continue;
            // A valve repeated within one tank passes, since the stored tank equals T. If tanks 0,
            // 2 and 3 all name valve 5, tanks 2 and 3 are each reported against tank 0, on their
            // own lines.
            const auto [It, New] = TankOf.emplace(V, T);
            if (!New && It->second != T)
                Report.Error(SchemeFile, LineOf(Config, "SiloClapan", T * 3 + K), "shared-valve",
                             "valve " + std::to_string(V) + " belongs to tank " + std::to_string(It->second) + " and tank " +
                                 std::to_string(T));
        }
    // Covers all AggregateRows rows, whereas the wanted valves below are gathered for UnitCount
    // units.
    for (std::size_t A = 0; A < TStorage::AggregateRows; ++A)
        for (std::size_t K = 0; K < 2; ++K)
            NotAValve("AggregateClapan", A * 2 + K, S.AggregateClapan[A][K],
                      "valve " + std::to_string(K) + " of unit " + std::to_string(A + 1));

    // Every valve the masks can hold, with the first reason.
    std::map<int32_t, std::string> Wantable;
    // The first reason wins, so the order of the Want calls decides which text a never-opened
    // finding shows.
    auto Want = [&](int32_t V, const std::string& Why) {
        if (IsValve(V))
            Wantable.emplace(V, Why);
    };
    // The maps have no tank index: a column K applies to every tank alike. One set cell in any
    // combination of storage and aggregate state is enough to mark the column as used.
    std::array<bool, 3> TankValveUsed{};
    std::array<bool, TStorage::ControlValveCount> ControlUsed{};
    for (std::size_t St = 0; St < TStorage::SiloStateCount; ++St)
        for (std::size_t G = 0; G < TStorage::AggregateStateCount; ++G) {
            for (std::size_t K = 0; K < 3; ++K)
                TankValveUsed[K] = TankValveUsed[K] || S.MapState[St][G][K];
            for (std::size_t K = 0; K < TStorage::ControlValveCount; ++K)
                ControlUsed[K] = ControlUsed[K] || S.MapStateControlClapan[St][G][K];
        }
    for (std::size_t T = 0; T < TStorage::SiloCount; ++T) {
        for (std::size_t K = 0; K < 3; ++K)
            if (TankValveUsed[K])
                Want(S.SiloClapan[T][K], "valve " + std::to_string(K) + " of tank " + std::to_string(T));
        // Valve 0 counts as wanted even when the map never sets its column. If the loop above has
        // already added it, this call changes nothing.
        Want(S.SiloClapan[T][0], "the vapour valve of tank " + std::to_string(T));
    }
    // Control valves count only when the map can switch them on, while the posts, units and
    // receiving post below are added without such a condition.
    for (std::size_t K = 0; K < TStorage::ControlValveCount; ++K)
        if (ControlUsed[K])
            Want(S.ControlClapan[K], "control valve " + std::to_string(K));
    for (std::size_t P = 0; P < 16; ++P)
        Want(S.TRK[P], "the valve of dispensing post " + std::to_string(P + 1));
    for (std::size_t A = 0; A < TStorage::UnitCount; ++A)
        for (int32_t V : S.AggregateClapan[A])
            Want(V, "a valve of unit " + std::to_string(A + 1));
    Want(S.SlivPF[0], "the receiving post's vapour line");
    Want(S.SlivPF[1], "the receiving post's vapour line");

    // Holds the valid numbers found in ClapanPriority; their order does not matter for the
    // comparison below.
    std::set<int32_t> Ordered;
    for (std::size_t I = 0; I < S.ClapanPriority.size(); ++I) {
        const uint8_t V = S.ClapanPriority[I];
        if (V == 0)
            continue;
        // The range test comes first so that a bad number never enters Ordered. The insert in the
        // next condition both records the valve and detects a repeat, so dropping that branch
        // would leave the set empty and every wantable valve would be reported as never opened.
        if (!IsValve(V))
            Report.Error(SchemeFile, LineOf(Config, "ClapanPriority", I), "not-a-valve",
                         "ClapanPriority entry " + std::to_string(I) + " is " + std::to_string(V) + ", not a valve 1..64");
        else if (!Ordered.insert(V).second)
            Report.Warning(SchemeFile, LineOf(Config, "ClapanPriority", I), "duplicate-priority",
                           "valve " + std::to_string(V) + " is listed twice in ClapanPriority: the first place counts");
    }
    for (const auto& [V, Why] : Wantable)
        if (Ordered.count(V) == 0)
            Report.Error(SchemeFile, 0, "never-opened",
                         "valve " + std::to_string(V) + " (" + Why + ") can be wanted but is not in ClapanPriority: it is never opened");

    // Map rows whose valve no tank or control slot has.
    for (std::size_t K = 0; K < 3; ++K) {
        // Becomes true once one tank has a real valve in column K; a single such tank is enough to
        // suppress the warning.
        bool Any = false;
        for (std::size_t T = 0; T < TStorage::SiloCount; ++T)
            Any = Any || IsValve(S.SiloClapan[T][K]);
        if (!TankValveUsed[K] || Any)
            continue;
        // Zero means no line found yet. The loop keeps the smallest known line among the set
        // cells, so the warning points to the topmost one.
        std::size_t First = 0;
        // Stepping by 3 from K stays in one column. Flat 31 is K = 1, storage state 31 / 24 = 1
        // and aggregate state (31 / 3) % 8 = 2, which matches 1 * 24 + 2 * 3 + 1. The literals 24
        // and 8 rest on 8 aggregate states with 3 valves each and must follow if those sizes
        // change.
        for (std::size_t Flat = K; Flat < TStorage::SiloStateCount * TStorage::AggregateStateCount * 3; Flat += 3)
            if (S.MapState[Flat / 24][(Flat / 3) % 8][K] && LineOf(Config, "MapState", Flat) != 0 &&
                (First == 0 || LineOf(Config, "MapState", Flat) < First))
                First = LineOf(Config, "MapState", Flat);
        Report.Warning(SchemeFile, First, "map-without-valve",
                       "MapState opens valve " + std::to_string(K) + " of a tank, but no tank has a valve " + std::to_string(K));
    }
    for (std::size_t K = 0; K < TStorage::ControlValveCount; ++K) {
        // An out-of-range number in ControlClapan counts as no valve here, just like an empty
        // slot.
        if (!ControlUsed[K] || IsValve(S.ControlClapan[K]))
            continue;
        std::size_t First = 0;
        // The same search with rows of 8 control valves: Flat 83 is K = 3, storage state 83 / 64 =
        // 1 and aggregate state (83 / 8) % 8 = 2.
        for (std::size_t Flat = K; Flat < TStorage::SiloStateCount * TStorage::AggregateStateCount * 8; Flat += 8)
            if (S.MapStateControlClapan[Flat / 64][(Flat / 8) % 8][K] && LineOf(Config, "MapStateControlClapan", Flat) != 0 &&
                (First == 0 || LineOf(Config, "MapStateControlClapan", Flat) < First))
                First = LineOf(Config, "MapStateControlClapan", Flat);
        Report.Warning(SchemeFile, First, "map-without-valve",
                       "MapStateControlClapan opens control valve " + std::to_string(K) + ", which ControlClapan does not give");
    }
    // Eight aggregate states are indexed 0 to 7, which three bits cover; a fourth bit would add 8
    // and pass the last row.
    for (std::size_t U = 0; U < TStorage::UnitCount; ++U)
        if (S.MapNasosStateForSilo[U] > 3)
            Report.Error(SchemeFile, LineOf(Config, "MapNasosStateForSilo", U), "beyond-maps",
                         "unit " + std::to_string(U + 1) + " sets bit " + std::to_string(S.MapNasosStateForSilo[U]) +
                             ", beyond the maps' 8 aggregate states (bits 1..3)");
    for (std::size_t P = 16; P < TStorage::TrkCount; ++P)
        if (S.TRK[P] != 0)
            Report.Warning(SchemeFile, LineOf(Config, "TRK", P), "never-read",
                           "TRK entry " + std::to_string(P) + " is never consulted (posts 1..16 are entries 0..15)");
}

// Follows each post and pump role to its unit number and checks that it is 1 to 4. A finding is
// placed in the file that supplied the number.
void CheckPosts(const TConfiguration& Config, TReport& Report)
{
    const TStorage& S = Config.Rig->Storage;
    // Unit counts from 1 and is not checked here, so callers must pass a number that exists. One
    // valid valve out of the two is enough.
    auto UnitHasValves = [&](int Unit) {
        return IsValve(S.AggregateClapan[static_cast<std::size_t>(Unit - 1)][0]) ||
               IsValve(S.AggregateClapan[static_cast<std::size_t>(Unit - 1)][1]);
    };
    // A scheme that could not be read has its own finding; its empty tables say no more.
    for (int Unit = 1; Unit <= 4 && Config.SchemeRead; ++Unit)
        if (!UnitHasValves(Unit))
            Report.Warning(SchemeFile, 0, "unit-without-valves",
                           "unit " + std::to_string(Unit) + " has no valves in [AggregateClapan]: its START opens nothing");
    auto SettingLine = [&](const std::string& Key) {
        const auto It = Config.SettingLines.find(Key);
        return It == Config.SettingLines.end() ? std::size_t{0} : It->second;
    };
    // The dispensing frames serve posts 1 and 2.
    for (int Post = 0; Post < 2; ++Post) {
        // PostUnits and the SHIELDTN keys count from 0, the posts in the messages from 1: post 1
        // takes its unit from SHIELDTN0.
        const int Unit = Config.Settings.PostUnits[static_cast<std::size_t>(Post)];
        const std::string Name = "dispensing post " + std::to_string(Post + 1);
        if (Unit < 1 || Unit > 4)
            Report.Error(SettingsFile, SettingLine("SHIELDTN" + std::to_string(Post)), "post-without-unit",
                         Name + " is served by unit " + std::to_string(Unit) + ", which does not exist (1..4): it cannot dispense");
        if (Config.SchemeRead && !IsValve(S.TRK[static_cast<std::size_t>(Post)]))
            Report.Warning(SchemeFile, 0, "post-without-valve", Name + " has no valve in [TRK]");
    }
    // The unit number comes from ReceiptUnit(), and NasosPriem only decides which file and line
    // the finding names.
    const int Receipt = Config.ReceiptUnit();
    if (Receipt < 1 || Receipt > 4) {
        if (Config.NasosPriem)
            Report.Error(DeviceFile, Config.NasosPriemLine, "post-without-unit",
                         "NasosPriem makes unit " + std::to_string(Receipt) + " the receipt pump, which does not exist (1..4)");
        else
            Report.Error(SettingsFile, SettingLine("SHIELDSN"), "post-without-unit",
                         "ShieldSN makes unit " + std::to_string(Receipt) + " the receipt pump, which does not exist (1..4)");
    }
    // OtkachkaNasos takes precedence when present, even if its value is 0, and is used as it
    // stands. From ShieldSSlivN only the magnitude counts, so -3 means unit 3.
    const int PumpOut = Config.OtkachkaNasos ? *Config.OtkachkaNasos : std::abs(static_cast<int>(Config.Settings.ShieldSSlivN));
    if (PumpOut < 1 || PumpOut > 4)
        Report.Error(Config.OtkachkaNasos ? DeviceFile : SettingsFile,
                     Config.OtkachkaNasos ? Config.OtkachkaNasosLine : SettingLine("SHIELDSSLIVN"), "post-without-unit",
                     "the pump-out pump is unit " + std::to_string(PumpOut) + ", which does not exist (1..4)");
}

} // namespace

// The three checks only add to Report and do not depend on each other's findings. They also run
// when the scheme could not be read, but Config.Rig must exist by then.
void CheckConfiguration(const TConfiguration& Config, TReport& Report)
{
    CheckSignals(Config, Report);
    CheckValves(Config, Report);
    CheckPosts(Config, Report);
}

} // namespace Korvane::Check
