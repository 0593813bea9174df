// The control side of the panel simulator "Shield".
//
// The library exports the driver entry "GeTShield", like any panel driver, and
// "ShieldSimulator", which hands out the control object below. Tests and the station use
// it to set up the installation (valves, aggregates, buttons, alarms), to inject faults
// and to read what the plug-in wrote. Every function may be called from any thread while
// the plug-in's poll thread calls the driver. Time comes from the runtime's Clock, and the
// panel moves lazily: each call first catches the simulated installation up to
// Clock::Now(), so a manual clock gives exact, repeatable runs.
//
// Strings are UTF-8; the driver converts its version string to Windows-1251 itself.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvane/Driver.h"
#include "korvane/PanelContract.h"
#include "korvane/Clock.h"

namespace Korvane::Sim {

inline constexpr int ValveCount = 64;      // valves 1..64
inline constexpr int AggregateCount = 4;   // units 1..4: compressor 1, compressor 2, pump 1, pump 2
inline constexpr int AlarmCount = 112;     // alarm bits 0..111 in bytes 8..21
inline constexpr int LastSignal = 200;     // signals 0..200
inline constexpr int SignalCount = LastSignal + 1;

// Positions in the signal table that the simulator drives or that the storage control reads.
namespace ShieldSignal = Korvane::SignalPosition;

// The mode codes the simulator shows by itself (see docs/driver.md for when).
namespace ShieldMode {
inline constexpr uint8_t None = 0x00;
inline constexpr uint8_t ReceiptDirection = 0xB5;      // byte 1 while receiving
inline constexpr uint8_t DispenseDirection = 0xB4;     // byte 1 while an aggregate dispenses
inline constexpr uint8_t Waiting = 0xC1;
inline constexpr uint8_t OpeningValves = 0xC2;
inline constexpr uint8_t PumpStarting = 0xC3;
inline constexpr uint8_t ReceiptOpeningValves = 0xC4;
inline constexpr uint8_t ReceiptPumpStarting = 0xC5;
inline constexpr uint8_t ReceiptPumpRunning = 0xC6;
inline constexpr uint8_t ReceiptPumpStopped = 0xC7;
inline constexpr uint8_t ValvesOpen = 0xC9;
inline constexpr uint8_t PumpRunning = 0xCA;
inline constexpr uint8_t Manual = 0xDA;
} // namespace ShieldMode

enum class TValveFault : uint8_t {
    None,
    StuckClosed,  // reports closed and holds still whatever it is told
    StuckOpen,    // reports open and holds still whatever it is told
};

enum class TPostKind : uint8_t { Receipt, Dispense };

// What the plug-in did to the panel, in the order it happened.
enum class TWriteOperation : uint8_t {
    Open,            // GeTShield; Bytes: the port
    WriteCommand,    // Code and its data bytes
    SetSound,        // Bytes: On, Mask
    SwitchPump,      // Bytes: On
    SwitchPumpUnit,  // Bytes: On, Mask
    Shutdown,        // Bytes: the code
};

struct TShieldWrite {
    uint64_t Sequence = 0;  // 1, 2, ... since the last Reset
    TMonoTime Time{};
    TWriteOperation Operation = TWriteOperation::WriteCommand;
    uint8_t Code = 0;             // WriteCommand's code
    std::vector<uint8_t> Bytes;   // WriteCommand's High + 1 data bytes (none for null data), else the arguments
    bool Accepted = true;         // false: the driver threw Error
    std::string Error;
};

struct TSignalPlace {
    uint8_t Byte = 0;  // 0..39
    uint8_t Bit = 0;   // 0..7, 0 = least significant
    friend bool operator==(const TSignalPlace&, const TSignalPlace&) = default;
};

// One consistent view of the panel at Time.
struct TShieldSnapshot {
    TMonoTime Time{};
    uint64_t ValveCommand = 0;      // bit v-1: valve v told to be open
    uint64_t ValveOpen = 0;         // bit v-1: valve v reports open (signals 0..63)
    uint64_t ValveMoving = 0;       // bit v-1: valve v on its way
    uint8_t AggregateCommand = 0;   // bit u-1: unit u told to run
    uint8_t AggregateRunning = 0;   // bit u-1: unit u reports running (signals 64..67)
    bool Manual = false;            // the last command was a manual block (code 7)
    uint8_t Mode0 = 0;              // state bytes 0 and 1 as the next read gives them
    uint8_t Mode1 = 0;
    uint32_t Counter = 0;           // receipt counter, 24 bits
    uint8_t Sound = 0;              // sounding channels: bit 0 internal, bit 1 external
    bool LinkDown = false;
    bool PortOpen = true;           // false after Shutdown until the next GeTShield
    uint64_t Reads32 = 0;           // reads that returned a block, by size
    uint64_t Reads40 = 0;
    int ReadsWaiting = 0;           // reads held up by the read delay right now
    uint64_t LastSequence = 0;      // of the newest record entry, 0 when none
    uint32_t LastLevelWord = 0;
    TStateBlock40 Block{};          // what a 40-byte read returns now (a 32-byte read: bytes 0..31)
    std::array<bool, SignalCount> Signals{};  // every signal's state, placed in the block or not
};

class TShieldSimulator {
public:
    // Back to the start: valves closed, aggregates stopped, no signals, alarms or faults,
    // default times and version, the record emptied, the layout read again from
    // "device.dll" in the current directory. Call it after installing a clock.
    virtual void Reset() = 0;

    // --- Layout: where each signal lives in the state block -----------------------
    // Reads the layout from a "device.dll"-format file (Windows-1251); an empty Path is
    // "device.dll" in the current directory. A missing file gives the default layout
    // (DefaultLayoutText). The file is read again at every GeTShield. Throws when the file
    // exists but cannot be read.
    virtual void LoadLayout(const std::string& Path) = 0;
    virtual std::optional<TSignalPlace> SignalPlace(int Signal) = 0;
    // The signal that the layout names so; -1 when none does.
    virtual int FindSignal(const std::string& Name) = 0;
    // The default layout as "device.dll" lines (UTF-8, LF-separated).
    virtual std::string DefaultLayoutText() = 0;

    // --- Valves and aggregates ------------------------------------------------------
    // Valve 1..64, or 0 for all. Defaults: 2 s to open, 1 s to close.
    virtual void SetValveTravel(int Valve, TDuration Open, TDuration Close) = 0;
    virtual void SetValveFault(int Valve, TValveFault Fault) = 0;
    // Unit 1..4, or 0 for all. Defaults: 2 s to start, stops at once.
    virtual void SetAggregateDelays(int Unit, TDuration Start, TDuration Stop) = 0;

    // --- What the panel shows ---------------------------------------------------------
    // A value replaces the simulator's own mode byte; nullopt gives it back.
    virtual void SetModeOverride(std::optional<uint8_t> Byte0, std::optional<uint8_t> Byte1) = 0;
    // Alarm 0..111: bit b of byte 8 + k is alarm 8k + b. Raising one starts both sounders.
    virtual void SetAlarm(int Alarm, bool Active) = 0;
    // Where the 3 counter bytes go (least significant first); nullopt: the layout's
    // "PrihodCounter" option (byte 5 in the default layout, none when the file has no such line).
    virtual void SetCounterPosition(std::optional<int> Byte) = 0;
    virtual void SetCounter(uint32_t Value) = 0;
    // The units that receive (default: both compressors); the counter advances by
    // PerSecond (default 10) while one of them runs.
    virtual void SetReceiptFlow(uint8_t UnitMask, uint32_t PerSecond) = 0;

    // --- Signals, buttons and devices ---------------------------------------------------
    // A steady signal 68..200; 0..67 follow the valves and aggregates and throw here.
    virtual void SetSignal(int Signal, bool Active) = 0;
    // A button press: the signal is active in the next Polls blocks read; Press uses the
    // default length (SetPressPolls, initially 2).
    virtual void Press(int Signal) = 0;
    virtual void PressFor(int Signal, int Polls) = 0;
    virtual void SetPressPolls(int Polls) = 0;
    virtual void SetGauge(int Unit, int Gauge, bool Tripped) = 0;
    // A failed compressor also stops, and starts again only after the failure is cleared.
    virtual void SetCompressorFailure(int Compressor, bool Failed) = 0;
    // Grounding device УЗА-1 or УЗА-2 of a post; a disconnected one raises its signal.
    virtual void SetGrounding(TPostKind Post, int Device, bool Connected) = 0;

    // --- Faults -----------------------------------------------------------------------
    // While the link is down every operation except Shutdown throws.
    virtual void SetLinkDown(bool Down) = 0;
    // Down from now for Span of the runtime clock, then back by itself.
    virtual void DropLinkFor(TDuration Span) = 0;
    // Every read takes Delay of the runtime clock. Setting 0 also releases reads waiting now.
    virtual void SetReadDelay(TDuration Delay) = 0;
    // Any text; its first three characters are the version the plug-in reads.
    virtual void SetVersion(const std::string& Version) = 0;
    // GeTShield throws, as when the port cannot be opened.
    virtual void SetEntryFails(bool Fails) = 0;

    // --- Observing ----------------------------------------------------------------------
    virtual TShieldSnapshot Snapshot() = 0;
    // The record from FromSequence on (0 or 1: all that is kept, the last 50000 entries).
    virtual std::vector<TShieldWrite> Writes(uint64_t FromSequence) = 0;
    virtual void ClearWrites() = 0;
    // Keep only the last Entries writes from now on (at least 1); a long run that reads
    // the record as it goes keeps its memory flat with a small limit.
    virtual void SetRecordLimit(std::size_t Entries) = 0;
    // Waits in real time until Total reads have returned a block since the last Reset;
    // false on timeout.
    virtual bool WaitForReads(uint64_t Total, std::chrono::milliseconds Timeout) = 0;
    // Waits in real time until Condition holds for the panel as it is; it is asked again
    // after every driver call and at least every 10 ms, with the simulator locked, so it
    // must not call the simulator. False on timeout.
    virtual bool WaitUntil(const std::function<bool(const TShieldSnapshot&)>& Condition,
                           std::chrono::milliseconds Timeout) = 0;

protected:
    TShieldSimulator() = default;
    TShieldSimulator(const TShieldSimulator&) = default;
    TShieldSimulator& operator=(const TShieldSimulator&) = default;
    ~TShieldSimulator() = default;
};

// extern "C" TShieldSimulator* ShieldSimulator(): the library's one simulator.
using TShieldSimulatorFunc = TShieldSimulator* (*)();
inline constexpr const char* ShieldSimulatorEntryName = "ShieldSimulator";

} // namespace Korvane::Sim
