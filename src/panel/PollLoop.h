// The panel link: the poll loop that reads the panel over and over, the driver's version
// and the level word sent with every read, the state blocks, the decoded signal table and
// what the panel object answers the host from them.
//
// The poll thread is the only writer. The host's thread reads the state block, the
// signal table and the version text under StateLock, and the single words as atomics.
// No lock is held while calling out (the driver, the host, the pass's client).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "korvane/Driver.h"
#include "korvane/ManualState.h"
#include "panel/AlarmDisplay.h"

namespace Korvane {

class TDriverLink;
class THostQuery;
class TThread;

// What a poll pass asks of the panel object: the operations of its table that a derived
// class may replace, and the display of what was read.
class TPollClient {
public:
    virtual ~TPollClient() = default;
    // Once, before the first pass: the modes the loop starts with.
    virtual void PostStartModes() = 0;
    virtual bool RunControlCycle() = 0;
    virtual bool FlushPumpCommands() = 0;
    virtual void DecodeSignals() = 0;
    // Runs on the UI thread while the poll thread waits.
    virtual void ShowAlarmChanges() = 0;
    // The mode texts of a good read on the state labels and the link texts.
    virtual void ShowState(const TStateBlock32& Block) = 0;
    // The link texts of a lost link.
    virtual void ShowLinkLost() = 0;
};

class TPanelLink {
public:
    // The driver and the host's query function must outlive the link.
    TPanelLink(TDriverLink& Driver, const THostQuery& Query, THostLogSink Log);
    TPanelLink(const TPanelLink&) = delete;
    TPanelLink& operator=(const TPanelLink&) = delete;

    // The poll thread's body: guarded passes until Thread is asked to stop, then the
    // driver's shutdown and the closing journal line.
    void Run(TThread& Thread, TPollClient& Client);
    // One pass; what it throws makes the link count as lost.
    void PollPass(TThread& Thread, TPollClient& Client, bool FirstPass);

    // The driver's version from the first three characters of its version string, in
    // hundredths ("1.4" and "1,4" give 140), so that thresholds compare exactly; also
    // sets VersionText. Asks the driver every time; throws when it is not a number.
    int32_t GetVersion();
    // The word sent with every read: which tanks are above or below their limits.
    uint32_t GetLevelWord();
    // Reads the block that suits the driver's version and takes over its mode bytes and
    // receipt counter.
    void ReadPanel();
    // StateBlockEx into Signals and PanelValveMask.
    void DecodeSignals();

    // For the host's thread and the alarm display: copies taken under StateLock.
    TStateBlock32 CurrentState() const;
    uint8_t ModeCode() const;
    void AlarmBlocks(TStateBlock32& Block, TStateBlock32& Prev) const;
    // The alarm bytes of Shown count as seen: the next pass compares with them.
    void MarkAlarmsSeen(const TStateBlock32& Shown);
    uint32_t GetReceiptCounter() const;
    std::string GetVersionText() const;
    void CopySignalTable(TManualState& Table) const;

    bool LinkLost = false;                 // poll thread only
    int32_t CounterByte = 0;               // set while the object is made
    bool HasReceiptCounter = false;        // set while the object is made
    TStateBlock32 PrevStateBlock{};        // StateLock
    TStateBlock32 StateBlock{};            // StateLock
    TStateBlock40 StateBlockEx{};          // StateLock
    TManualState Signals;                  // StateLock
    std::atomic<uint64_t> PanelValveMask{0};
    std::atomic<uint32_t> ReceiptCounter{0};
    std::string VersionText;               // StateLock
    mutable std::mutex StateLock;

private:
    bool AlarmsChanged() const;
    void ShowLinkLost(TPollClient& Client, const std::string& Reason);

    TDriverLink& Driver;
    const THostQuery& HostQuery;
    THostLogSink Log;
};

} // namespace Korvane
