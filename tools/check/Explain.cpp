/*
 * Replays a configuration's scheme through the storage control and turns the masks it sends into
 * readable text. Each story or state row builds its own TSimulation, which copies the scheme
 * tables into a new rig, so nothing carries over from one to the next. Its cycle records the masks
 * the control sent and feeds them back as panel signals for the following cycle. ExplainSheet runs
 * such simulations itself for the state rows and calls DispenseWrites and ReceiptWrites for the
 * stories.
 */
#include "Explain.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "korvane/Clock.h"
#include "korvane/PanelContract.h"
#include "platform/TextNumbers.h"

namespace Korvane::Check {

namespace {

using namespace std::chrono_literals;
using TStorage = TStorageControl;

constexpr auto CycleStep = 100ms;
constexpr auto SettledAfter = 20s;  // longer than every limit of the control
constexpr auto StoryLimit = 600s;

// Valve V is bit V - 1, so mask 0x5 gives "1, 3"; an empty mask gives "none".
std::string ValveList(uint64_t Mask)
{
    std::string Text;
    for (int V = 1; V <= 64; ++V)
        if ((Mask >> (V - 1) & 1) != 0)
            Text += (Text.empty() ? "" : ", ") + std::to_string(V);
    return Text.empty() ? "none" : Text;
}

std::string UnitName(int Unit)
{
    static const char* const Names[] = {"compressor 1", "compressor 2", "pump 1", "pump 2"};
    return Unit >= 1 && Unit <= 4 ? Names[Unit - 1] : "unit " + std::to_string(Unit);
}

std::string UnitList(uint8_t Mask)
{
    std::string Text;
    for (int U = 1; U <= 8; ++U)
        if ((Mask >> (U - 1) & 1) != 0)
            Text += (Text.empty() ? "" : ", ") + UnitName(U);
    return Text.empty() ? "none" : Text;
}

// The highest silo row with a nonzero valve, plus one. Unused rows in between count too: with
// valves only in rows 0 and 3 the result is 4, so tank numbers stay equal to row indexes. A scheme
// with no silo valves gives 0.
int TankCount(const TStorage& S)
{
    int Count = 0;
    for (std::size_t T = 0; T < TStorage::SiloCount; ++T)
        for (int32_t V : S.SiloClapan[T])
            if (V != 0)
                Count = static_cast<int>(T) + 1;
    return Count;
}

// A storage control with the configuration's scheme, on a simulated panel and a manual
// clock of its own; valves and units follow the last masks sent at the next cycle.
class TSimulation {
public:
    explicit TSimulation(const TConfiguration& Config) : Rig(std::make_unique<TRig>())
    {
        const TStorage& From = Config.Rig->Storage;
        TStorage& S = Rig->Storage;
        // Only scheme tables are copied, so the run takes over no requests or progress from
        // Config's own rig, and Config stays unchanged.
        S.SiloClapan = From.SiloClapan;
        S.AggregateClapan = From.AggregateClapan;
        S.MapNasosStateForSilo = From.MapNasosStateForSilo;
        S.ControlClapan = From.ControlClapan;
        S.ClapanPriority = From.ClapanPriority;
        S.MapState = From.MapState;
        S.MapStateControlClapan = From.MapStateControlClapan;
        S.SlivPF = From.SlivPF;
        S.AlarmClose = From.AlarmClose;
        S.TRK = From.TRK;
        // At least one tank is made even when the scheme has none, so tank 0 can still be looked
        // up; a number past the last tank makes Tanks.at throw.
        for (int T = 0; T < std::max(TankCount(From), 1); ++T)
            Rig->Host.Tanks.push_back({"Tank " + std::to_string(T), 0});
        // Install gets the address of the Time member, so the object must not be copied, and the
        // destructor takes the clock out before Time is destroyed. It puts back no earlier clock,
        // so keep one simulation alive at a time.
        Clock::Install(&Time);
    }
    ~TSimulation() { Clock::Install(nullptr); }
    TSimulation(const TSimulation&) = delete;
    TSimulation& operator=(const TSimulation&) = delete;

    TRig& R() { return *Rig; }

    // Cycles until nothing was sent for a while.
    void Settle(const std::string& Step)
    {
        auto Quiet = TDuration::zero();
        for (auto Spent = TDuration::zero(); Quiet < SettledAfter && Spent < StoryLimit; Spent += CycleStep) {
            const std::size_t Before = Rig->Writer.Writes.size();
            Cycle(Step);
            Quiet = Rig->Writer.Writes.size() == Before ? Quiet + CycleStep : TDuration::zero();
        }
    }
    // One cycle with Signal active, as a button press is.
    void Press(int Signal, const std::string& Step)
    {
        Rig->Signals.Set(Signal, true);
        Cycle(Step);
        Rig->Signals.Set(Signal, false);
        Settle(Step);
    }

    std::vector<TPanelWrite> Writes;

private:
    void Cycle(const std::string& Step)
    {
        // The control runs before its masks are fed back below, so RunCycle meets their effect in
        // the next cycle.
        Rig->Storage.RunCycle();
        for (const TRigWriter::TWrite& W : Rig->Writer.Writes)
            Writes.push_back({Step, W.Valves, W.Mask});
        // Each mask replaces the whole earlier picture: aggregate mask 04 sets unit 3's signal and
        // clears the other seven. Writes are applied in order, so the last of each kind stands.
        for (const TRigWriter::TWrite& W : Rig->Writer.Writes) {
            if (W.Valves)
                Rig->Signals.PanelValveMask.store(W.Mask);
            else
                for (int U = 1; U <= 8; ++U)
                    Rig->Signals.Set(SignalPosition::Aggregate(U), (W.Mask >> (U - 1) & 1) != 0);
        }
        Rig->Writer.Writes.clear();
        Rig->Storage.DecodeAggregates();
        Time.Advance(CycleStep);
    }

    std::unique_ptr<TRig> Rig;
    TManualClock Time;
};

} // namespace

std::vector<TPanelWrite> DispenseWrites(const TConfiguration& Config, int Post, int Tank)
{
    TSimulation Sim(Config);
    // Post counts from 1 and the array from 0, so Post must not be 0, the receiving post's number.
    const uint8_t Unit = Config.Settings.PostUnits[static_cast<std::size_t>(Post - 1)];
    Sim.R().Host.Tanks.at(static_cast<std::size_t>(Tank)).State = 1;
    Sim.R().Storage.SwitchAggregateOn(Post, 0, Unit);
    Sim.Settle("request");
    Sim.Press(SignalPosition::DispenseStart, "START");
    Sim.Press(SignalPosition::DispenseStop, "STOP");
    // The request and the tank state are both withdrawn before settling, so what the control sends
    // in response falls under "end".
    Sim.R().Storage.SwitchAggregateOff(Post, 0, Unit);
    Sim.R().Host.Tanks.at(static_cast<std::size_t>(Tank)).State = 0;
    Sim.Settle("end");
    return Sim.Writes;
}

std::vector<TPanelWrite> ReceiptWrites(const TConfiguration& Config, int Tank)
{
    TSimulation Sim(Config);
    const uint8_t Pump = static_cast<uint8_t>(Config.ReceiptUnit());
    Sim.R().Host.Tanks.at(static_cast<std::size_t>(Tank)).State = 8;
    Sim.R().Storage.SwitchAggregateOn(0, 0, 1);
    Sim.R().Storage.SwitchAggregateOn(0, 0, Pump);
    Sim.Settle("request");
    Sim.Press(SignalPosition::ReceiptStart, "START");
    Sim.Press(SignalPosition::ReceiptStop, "STOP");
    Sim.R().Storage.SwitchAggregateOff(0, 0, 1);
    Sim.R().Storage.SwitchAggregateOff(0, 0, Pump);
    Sim.R().Host.Tanks.at(static_cast<std::size_t>(Tank)).State = 0;
    Sim.Settle("end");
    return Sim.Writes;
}

std::string DescribeWrite(const TPanelWrite& Write)
{
    // Valve masks take 16 hex digits for 64 valves, aggregate masks 2 for 8 units: aggregate mask
    // 5 reads "aggregate mask 05 (run: compressor 1, pump 1)".
    if (Write.Valves)
        return "valve mask " + UpperHex(Write.Mask, 16) + " (open: " + ValveList(Write.Mask) + ")";
    return "aggregate mask " + UpperHex(Write.Mask, 2) + " (run: " + UnitList(static_cast<uint8_t>(Write.Mask)) + ")";
}

std::string ExplainSheet(const TConfiguration& Config)
{
    const TStorage& S = Config.Rig->Storage;
    const int Tanks = TankCount(S);
    std::string Out;
    auto Line = [&Out](const std::string& Text) { Out += Text + "\n"; };

    Line("Tanks and map states: the valves opened, in opening order, for one tank alone in a state");
    for (int T = 0; T < Tanks; ++T) {
        Line("  tank " + std::to_string(T) + " (valves " + std::to_string(S.SiloClapan[static_cast<std::size_t>(T)][0]) + ", " +
             std::to_string(S.SiloClapan[static_cast<std::size_t>(T)][1]) + ", " +
             std::to_string(S.SiloClapan[static_cast<std::size_t>(T)][2]) + ")");
        for (std::size_t St = 0; St < TStorage::SiloStateCount; ++St)
            for (std::size_t G = 0; G < TStorage::AggregateStateCount; ++G) {
                // The units whose requests give this aggregate state; none gives it: skip.
                uint8_t Units = 0;
                uint8_t Index = 0;
                // Works back from aggregate state G to units: a map value of 1 to 3 names the bit
                // a unit contributes, and other values contribute none. With map values 1, 1, 2, 3
                // for units 1 to 4 and G = 5, units 1, 2 and 4 match and Index becomes 5.
                for (std::size_t U = 0; U < TStorage::UnitCount; ++U) {
                    const uint8_t Bit = S.MapNasosStateForSilo[U];
                    if (Bit >= 1 && Bit <= 3 && (G >> (Bit - 1) & 1) != 0) {
                        Units |= static_cast<uint8_t>(1u << U);
                        Index |= static_cast<uint8_t>(1u << (Bit - 1));
                    }
                }
                // A bit of G that no unit supplies is absent from Index, so requests cannot
                // produce that state. G = 0 passes with no units and shows what the tank state
                // opens on its own.
                if (Index != G)
                    continue;
                bool Any = false;
                for (std::size_t K = 0; K < 3; ++K)
                    Any = Any || S.MapState[St][G][K];
                for (std::size_t K = 0; K < TStorage::ControlValveCount; ++K)
                    Any = Any || S.MapStateControlClapan[St][G][K];
                if (!Any)
                    continue;
                TSimulation Sim(Config);
                Sim.R().Host.Tanks.at(static_cast<std::size_t>(T)).State = static_cast<int32_t>(St);
                // Receiving-post requests: they add no post valve of their own.
                for (std::size_t U = 0; U < TStorage::UnitCount; ++U)
                    if ((Units >> U & 1) != 0)
                        Sim.R().Requests[U].store(1u << 16);
                Sim.Settle("state");
                std::string Order;
                uint64_t Open = 0;
                for (const TPanelWrite& W : Sim.Writes)
                    if (W.Valves) {
                        // Just the newly opened valves are listed: after 200 hex, a write of 80200
                        // hex adds 80000, giving "10, 20". Valves opened by one write come in
                        // number order, and one that closes and reopens is listed twice.
                        const uint64_t Added = W.Mask & ~Open;
                        for (int V = 1; V <= 64; ++V)
                            if ((Added >> (V - 1) & 1) != 0)
                                Order += (Order.empty() ? "" : ", ") + std::to_string(V);
                        Open = W.Mask;
                    }
                Line("    state " + std::to_string(St) + ", requests of " + UnitList(Units) + ": opens " +
                     (Order.empty() ? "nothing" : Order) + "; a START then runs " + UnitList(Units));
            }
    }
    Line("");
    Line("Posts");
    for (int Post = 1; Post <= 2; ++Post)
        Line("  dispensing post " + std::to_string(Post) + ": unit " +
             std::to_string(Config.Settings.PostUnits[static_cast<std::size_t>(Post - 1)]) + " (" +
             UnitName(Config.Settings.PostUnits[static_cast<std::size_t>(Post - 1)]) + "), post valve " +
             std::to_string(S.TRK[static_cast<std::size_t>(Post - 1)]));
    Line("  receiving post 0: compressor 1 and unit " + std::to_string(Config.ReceiptUnit()) + " (" +
         UnitName(Config.ReceiptUnit()) + ")");
    auto Story = [&](const std::string& Title, const std::vector<TPanelWrite>& Writes) {
        Line("");
        Line(Title);
        for (const TPanelWrite& W : Writes)
            Line("  " + W.Step + ": " + DescribeWrite(W));
    };
    // Each post is paired with each tank, so two posts and three tanks give six stories; a scheme
    // without tanks gives none.
    for (int Post = 1; Post <= 2; ++Post)
        for (int T = 0; T < Tanks; ++T)
            Story("Dispensing at post " + std::to_string(Post) + " from tank " + std::to_string(T), DispenseWrites(Config, Post, T));
    for (int T = 0; T < Tanks; ++T)
        Story("Receipt into tank " + std::to_string(T), ReceiptWrites(Config, T));
    return Out;
}

} // namespace Korvane::Check
