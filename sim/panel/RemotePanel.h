// The simulator's control API over korvane-panel's control channel, so that what drives
// the in-process simulator (the station's scenarios) drives the panel at the end of the
// line alike. DefaultLayoutText is not offered (it throws); the rest does what the
// simulator does, with one difference that a stepped clock needs: WaitForReads also
// returns true when a read in the panel waits for the panel's time to move on, as
// Clock::SleeperWaitsPast tells for a read inside this process.
#pragma once

#include <string>

#include "PanelProcess.h"
#include "LineFaults.h"
#include "driver/ShieldSimulator.h"

namespace Korvane::Panel {

class TRemotePanel final : public Sim::TShieldSimulator {
public:
    // StationTime: every request carries this process's Clock::Now() for a panel started
    // with --station-time.
    TRemotePanel(TPanelProcess& Process, bool StationTime);

    void Reset() override;
    void LoadLayout(const std::string& Path) override;
    std::optional<Sim::TSignalPlace> SignalPlace(int Signal) override;
    int FindSignal(const std::string& Name) override;
    std::string DefaultLayoutText() override;
    void SetValveTravel(int Valve, TDuration Open, TDuration Close) override;
    void SetValveFault(int Valve, Sim::TValveFault Fault) override;
    void SetAggregateDelays(int Unit, TDuration Start, TDuration Stop) override;
    void SetModeOverride(std::optional<uint8_t> Byte0, std::optional<uint8_t> Byte1) override;
    void SetAlarm(int Alarm, bool Active) override;
    void SetCounterPosition(std::optional<int> Byte) override;
    void SetCounter(uint32_t Value) override;
    void SetReceiptFlow(uint8_t UnitMask, uint32_t PerSecond) override;
    void SetSignal(int Signal, bool Active) override;
    void Press(int Signal) override;
    void PressFor(int Signal, int Polls) override;
    void SetPressPolls(int Polls) override;
    void SetGauge(int Unit, int Gauge, bool Tripped) override;
    void SetCompressorFailure(int Compressor, bool Failed) override;
    void SetGrounding(Sim::TPostKind Post, int Device, bool Connected) override;
    void SetLinkDown(bool Down) override;
    void DropLinkFor(TDuration Span) override;
    void SetReadDelay(TDuration Delay) override;
    void SetVersion(const std::string& Version) override;
    void SetEntryFails(bool Fails) override;
    Sim::TShieldSnapshot Snapshot() override;
    std::vector<Sim::TShieldWrite> Writes(uint64_t FromSequence) override;
    void ClearWrites() override;
    void SetRecordLimit(std::size_t Entries) override;
    bool WaitForReads(uint64_t Total, std::chrono::milliseconds Timeout) override;
    bool WaitUntil(const std::function<bool(const Sim::TShieldSnapshot&)>& Condition,
                   std::chrono::milliseconds Timeout) override;

    // The line's own faults (see korvane-panel's "line" request).
    void SetLineFault(const std::string& Kind, int Arg = 0, int Count = 0);
    // The panel's counters of the line, as "stats" answers them.
    TLineStats LineStats();

private:
    std::string Ask(const std::string& Request);

    TPanelProcess& Process;
    bool StationTime;
};

} // namespace Korvane::Panel
