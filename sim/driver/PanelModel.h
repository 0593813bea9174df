// The installation behind the panel: valves that travel, aggregates that start after a
// delay, buttons, devices, alarms and the receipt counter, and the state block they make.
//
// Time moves only through AdvanceTo, which plays every arrival up to the given instant in
// order; commands act at the instant reached last. Not thread-safe: the simulator locks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "ShieldSimulator.h"
#include "SignalMap.h"
#include "korvane/Clock.h"

namespace Korvane::Sim {

class TPanelModel {
public:
    explicit TPanelModel(TMonoTime Now);

    // Plays the installation forward to Now. An earlier Now (another clock was installed)
    // moves every pending instant by the same amount, so what was under way stays so.
    void AdvanceTo(TMonoTime Now);
    TMonoTime Time() const { return Time_; }

    // Automatic commands (codes 17 and 18) end manual mode; a manual block sets both.
    void CommandValves(uint64_t Mask);
    void CommandAggregates(uint8_t Mask);
    void CommandManual(uint64_t Valves, uint8_t Aggregates);
    // Switches one unit's command, leaving manual mode as it is (pump commands).
    void CommandAggregate(int Unit, bool On);

    void SetValveTravel(int Valve, TDuration Open, TDuration Close);
    void SetValveFault(int Valve, TValveFault Fault);
    void SetAggregateDelays(int Unit, TDuration Start, TDuration Stop);
    // A blocked unit stops and stays stopped until unblocked.
    void SetAggregateBlocked(int Unit, bool Blocked);

    void SetSignal(int Signal, bool Active) { Steady[static_cast<std::size_t>(Signal)] = Active; }
    void Press(int Signal, int Polls) { PressLeft[static_cast<std::size_t>(Signal)] = Polls; }
    // One block was delivered: presses get one poll shorter.
    void ConsumePoll();

    // Returns true when the alarm was raised just now.
    bool SetAlarm(int Alarm, bool Active);
    void SetModeOverride(std::optional<uint8_t> Byte0, std::optional<uint8_t> Byte1);
    void SetCounter(uint32_t Value);
    void SetReceiptFlow(uint8_t UnitMask, uint32_t PerSecond);

    bool SignalActive(int Signal) const;
    uint64_t ValveCommand() const;
    uint64_t ValveOpen() const;
    uint64_t ValveMoving() const;
    uint8_t AggregateCommand() const;
    uint8_t AggregateRunning() const;
    bool Manual() const { return Manual_; }
    uint8_t ModeByte0() const;
    uint8_t ModeByte1() const;
    uint32_t Counter() const;

    TStateBlock40 Compose(const TSignalMap& Map, std::optional<uint8_t> CounterByte) const;

private:
    enum class TTravel : uint8_t { Closed, Opening, Open, Closing };
    struct TValve {
        TTravel State = TTravel::Closed;
        TMonoTime Until{};
        TDuration OpenTime = std::chrono::seconds(2);
        TDuration CloseTime = std::chrono::seconds(1);
        TValveFault Fault = TValveFault::None;
        bool Commanded = false;
        // The open switch: made at the end of the opening travel, broken at the end of the
        // closing travel, so both travel times show and a valve turned round half-way
        // keeps what it reported.
        bool SwitchMade = false;
    };
    enum class TRun : uint8_t { Stopped, Starting, Running, Stopping };
    struct TAggregate {
        TRun State = TRun::Stopped;
        TMonoTime Until{};
        TDuration StartDelay = std::chrono::seconds(2);
        TDuration StopDelay{};
        bool Commanded = false;
        bool Blocked = false;
    };

    static bool ReportsOpen(const TValve& V);
    static bool ReportsRunning(const TAggregate& A) { return A.State == TRun::Running || A.State == TRun::Stopping; }
    void SteerValve(TValve& V);
    void SteerAggregate(TAggregate& A);
    std::optional<TMonoTime> NextArrival() const;
    void Arrive(TMonoTime At);
    void Shift(TDuration By);
    bool Receiving() const;
    bool AnyValveOpening() const;

    TMonoTime Time_;
    std::array<TValve, ValveCount> Valves{};
    std::array<TAggregate, AggregateCount> Aggregates{};
    bool Manual_ = false;
    std::array<bool, SignalCount> Steady{};
    std::array<int, SignalCount> PressLeft{};
    std::array<bool, AlarmCount> Alarms{};
    std::optional<uint8_t> Override0, Override1;
    uint8_t ReceiptUnits = 0x03;
    uint32_t CounterRate = 10;
    uint32_t CounterBase = 0;
    TDuration ReceivingTime{};  // receiving since CounterBase was set
};

} // namespace Korvane::Sim
