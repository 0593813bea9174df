// TStorageControl: the storage control of the LPG installation as a part of its own. It
// keeps the valve scheme, builds the wanted valve and aggregate masks, supervises the
// valves, reacts to the post buttons and records the host's requests. The panel object
// (TKorvane) holds one and routes its slots to it; tests make one alone, with fakes for
// what it is handed.
//
// It is handed, through narrow interfaces: the decoded signals (TSignalView) and the
// panel's valve mask, what it asks of the host (THostView), the writer of the two masks
// (TStorageWriter), the notice of a lost grounding at a dispensing post (TTrkNotifier),
// and the request words, which the panel object's base owns. Time comes from the
// runtime's clock (Clock::Now), which tests replace with a manual one.
//
// Threads: the named state below is the poll thread's, unless marked otherwise. The
// scheme tables are written only while the part is made; afterwards both threads read
// them without a lock. Shared with the host's thread: the request words, AlignmentValves
// and the vapour tanks are atomics; the dispensing tank lists sit behind DispenseLock,
// which the poll thread holds only to copy them. Nothing is held while calling out.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "korvane/StringList.h"
#include "korvane/Clock.h"
#include "platform/IniFile.h"

namespace Korvane {

// A pressure-alignment choice named something that is not a tank.
class TSchemeObserver;

class EUnknownSilo : public std::runtime_error {
public:
    explicit EUnknownSilo(const std::string& Name);
};

// The decoded signals as the poll thread reads them.
class TSignalView {
public:
    virtual ~TSignalView() = default;
    // Positions outside the signal table read as inactive.
    virtual bool SignalActive(int Signal) const = 0;
};

// What the storage control asks of the host. A failing question throws.
class THostView {
public:
    struct TLimits {
        int32_t Minimum = 0;
        int32_t Maximum = 0;
    };

    virtual ~THostView() = default;
    virtual int32_t TankCount() = 0;
    // The host's state of a tank, all its bits.
    virtual int32_t TankState(int32_t Tank) = 0;
    virtual TLimits TankLimits(int32_t Tank) = 0;
    virtual double TankLevel(int32_t Tank) = 0;
    // Null when the host has not named the tank. The name stays valid until the next call
    // of the same thread.
    virtual const std::string* TankName(int32_t Tank) = 0;
    // The position of a tank's name, compared without regard to letter case; -1 if none.
    virtual int TankIndex(const std::string& Name) = 0;
};

// Sends the masks to the panel.
class TStorageWriter {
public:
    virtual ~TStorageWriter() = default;
    virtual void SetValveMask(uint64_t Mask) = 0;
    virtual void SetAggregateMask(uint8_t Mask) = 0;
};

// Tells the host's application server that dispensing post Post + 1 lost its grounding.
class TTrkNotifier {
public:
    virtual ~TTrkNotifier() = default;
    virtual void SendTrkCommand(uint8_t Post) = 0;
};

class TStorageControl {
public:
    static constexpr std::size_t SiloCount = 32;       // tanks the scheme describes
    static constexpr std::size_t ValveCount = 64;      // valves 1..64
    static constexpr std::size_t UnitCount = 4;        // aggregate units with a request word
    static constexpr std::size_t AggregateRows = 8;    // rows of AggregateClapan; 0..3 are used
    static constexpr std::size_t SiloStateCount = 256;
    static constexpr std::size_t AggregateStateCount = 8;
    static constexpr std::size_t ControlValveCount = 8;
    static constexpr std::size_t TrkCount = 33;
    static constexpr std::size_t AlarmCloseCount = 11;
    static constexpr uint8_t NoValve = 255;
    // A deadline that every clock reading is later than.
    static constexpr TMonoTime LongPast{};
    // All time limits run on the runtime's monotonic clock.
    static constexpr TDuration SettlePause = std::chrono::seconds(1);
    static constexpr TDuration OpeningLimit = std::chrono::seconds(13);
    static constexpr TDuration ClosingLimit = std::chrono::seconds(10);

    using TRequestWords = std::array<std::atomic<uint32_t>, UnitCount>;
    using TSiloClapanTable = std::array<std::array<int32_t, 3>, SiloCount>;
    using TAggregateClapanTable = std::array<std::array<int32_t, 2>, AggregateRows>;
    using TMapStateTable = std::array<std::array<std::array<bool, 3>, AggregateStateCount>, SiloStateCount>;
    using TMapStateControlTable =
        std::array<std::array<std::array<bool, ControlValveCount>, AggregateStateCount>, SiloStateCount>;
    // Indexed by valve number; entry 0 stands for "no valve" and stays unused.
    template <typename T>
    using TPerValve = std::array<T, ValveCount + 1>;

    // Everything handed in must outlive the part. The scheme starts empty.
    TStorageControl(TRequestWords& Requests, const TSignalView& SignalView, const std::atomic<uint64_t>& ValveMask,
                    THostView& HostView, TStorageWriter& MaskWriter, TTrkNotifier& Notifier);
    TStorageControl(const TStorageControl&) = delete;
    TStorageControl& operator=(const TStorageControl&) = delete;

    // The valve scheme file (ValveScheme.cpp): its ten sections go into the tables during
    // the one pass that parses the file. A missing file leaves the tables as they are; one
    // that cannot be read is journalled and leaves them as well.
    void LoadValveScheme(const std::string& Path);
    // The same for a tool, whose observer hears what becomes of each line (the tables come
    // out the same); a file that cannot be read throws EIniFileError.
    void ReadValveScheme(const std::string& Path, TSchemeObserver* Observer = nullptr);

    // Control cycle (ControlCycle.cpp), poll thread.
    // After each panel read: takes the aggregates the panel reports running.
    void DecodeAggregates();
    // One storage-control step: alarms, post buttons, masks, supervision and sending.
    void RunCycle();
    // Clears every request while an alarm signal of the scheme is active.
    void CheckAlarmClose();
    // The opening and closing supervision, the choice of the next valve and the sending
    // of the masks.
    void SuperviseValves();
    // SetValveMask, remembering what was sent: the closing time of a valve starts when
    // it is first told to close.
    void SendValveMask(uint64_t Mask);
    // SetAggregateMask, remembering what was sent: a stop must reach a unit that was told
    // to start even before the panel reports it running.
    void SendAggregateMask(uint8_t Mask);

    // Masks (ValveMasks.cpp), poll thread.
    uint8_t AggregateStateIndex() const;
    struct TSiloLimits {
        double Minimum, Maximum, Level;
    };
    TSiloLimits ReadSiloLimits(int32_t Silo);
    uint64_t SiloValveMask(int32_t Silo);
    // Over tanks 0 .. Tanks - 1, the count UpdateMasks walked.
    uint64_t ControlValveMask(int32_t Tanks);
    uint64_t TrkValveMask() const;
    uint64_t AggregateValveMask(std::size_t Row) const;
    void UpdateMasks();
    // The next wanted valve that the panel does not report open, or NoValve.
    uint8_t NextValveToOpen();

    // Post buttons (PostButtons.cpp), poll thread.
    void ScanPostButtons();
    void StartAggregate(std::size_t Row);
    void StopAggregate(std::size_t Row);

    // Requests (AggregateRequests.cpp), host's thread. Unit is the unit itself, already
    // taken from the dispensing post's choice when the caller gave none; a unit outside
    // 1..4 or a post outside its half of the word changes nothing. Always true.
    bool SwitchAggregateOn(int32_t Post, int32_t ReceiptPost, uint8_t Unit);
    bool SwitchAggregateOff(int32_t Post, int32_t ReceiptPost, uint8_t Unit);
    // Null ends the alignment. A name that is neither "SlivPF" nor a tank throws
    // EUnknownSilo and leaves the previous choice in force.
    void SetAlignmentSilos(const TStringList* List);
    // Pump 1 or pump 2 serves a receiving post.
    bool PumpOnReceipt() const;

    // The dispensing frame's choices for post 0 or 1 (other posts are ignored): the
    // tanks it draws from, replacing the previous ones, and the 1-based tank that feeds
    // compressor 1 or 2 with vapour (0 = none). Host's thread.
    void SetDispenseSilos(uint8_t Post, const std::vector<std::string>& Names);
    void SetVapourSilo(uint8_t Compressor, uint8_t Silo);
    // The poll thread's copy of a dispensing post's tanks (post 0 or 1), taken under
    // DispenseLock so the frame may refill the list meanwhile.
    void CopyDispenseSilos(uint8_t Post, TStringList& Names) const;
    // Poll thread: the tanks of post 0 or 1 from the poll thread's own copy, taken again
    // only after SetDispenseSilos changed them.
    const TStringList& DispenseSilosNow(uint8_t Post);

    // The request words of units 1..4, owned by the panel object's base.
    TRequestWords& AggregateRequests;
    // The valves the panel reports open, refreshed by the signal decoding.
    const std::atomic<uint64_t>& PanelValveMask;

    // The scheme tables (SiloClapan to TRK, and AlarmClose): read-only once the scheme
    // is loaded.
    TSiloClapanTable SiloClapan{};                 // [tank][k]: element 0 is the vapour-phase valve
    TAggregateClapanTable AggregateClapan{};       // [unit - 1][k]: valves opened on an accepted START
    std::array<uint8_t, UnitCount> MapNasosStateForSilo{};  // bit number (1..3) per unit; 0 = none
    std::array<uint8_t, ControlValveCount> ControlClapan{};
    std::array<uint8_t, ValveCount> ClapanPriority{};       // opening order; 0 = empty
    TMapStateTable MapState{};                     // [tank state][aggregate state][k]
    TMapStateControlTable MapStateControlClapan{}; // [combined state][aggregate state][k]
    std::array<uint8_t, 2> SlivPF{};               // the receiving post's vapour-phase line
    std::array<uint8_t, TrkCount> TRK{};           // entry i: valve of dispensing post i + 1

    // Run-time state. Poll thread only, unless marked otherwise.
    uint8_t ReceivedAggregates = 0;                // aggregates the panel reports running
    TPerValve<bool> ValveFault{};                  // a failure to open or close was reported
    std::array<bool, SiloCount> MinArmed{};        // the minimum message may be given; true at start
    std::array<bool, SiloCount> MaxArmed{};        // the maximum message may be given; true at start
    std::atomic<uint64_t> AlignmentValves{0};      // host thread writes; replaced whole
    uint64_t StartedValves = 0;                    // aggregate valves added by accepted STARTs
    uint8_t CommandedAggregates = 0;               // aggregates that should run
    int32_t OpeningValve = NoValve;                // the valve being opened (1..64), or NoValve
    TPerValve<bool> ClosePending{};                // found open unwanted, awaited closed
    TPerValve<TMonoTime> ValveDeadline{};          // limit to open or close; LongPast at start
    TMonoTime IdleDeadline = LongPast;             // earliest next choice while none is opening
    uint64_t WantedValves = 0;                     // rebuilt every cycle
    // The mask the last UpdateMasks built. A STOP takes valves out of WantedValves that
    // the rebuild puts back, so only a change of this one is worth a journal line.
    uint64_t BuiltValves = 0;
    std::atomic<uint8_t> VapourSilo1{0};           // host thread writes: 1-based tank, 0 = none
    std::atomic<uint8_t> VapourSilo2{0};
    TStringList DispenseSilos1;                    // DispenseLock; host thread writes
    TStringList DispenseSilos2;                    // DispenseLock; host thread writes
    mutable std::mutex DispenseLock;
    std::array<std::atomic<uint32_t>, 2> DispenseSiloChanges{};  // counts the changes, made under DispenseLock
    std::array<TStringList, 2> PollDispenseSilos;  // the poll thread's copies (DispenseSilosNow)
    std::array<uint32_t, 2> PollDispenseChange{};  // the change each copy was taken after
    std::array<bool, 2> PollDispenseTaken{};
    std::array<uint8_t, AlarmCloseCount> AlarmClose{};  // scheme: signals that cancel all requests; 0 = empty
    // The last valve mask sent, so that a valve commanded open and no longer wanted is
    // withdrawn even when the panel never reported it open.
    uint64_t SentValves = 0;
    // The last aggregate mask sent.
    uint8_t SentAggregates = 0;

private:
    bool SignalActive(int Signal) const { return Signals.SignalActive(Signal); }
    // The request word (unit - 1) and the bit that a call names, or false when it names
    // no unit 1..4 or a post outside its half of the word.
    static bool RequestBit(int32_t Post, int32_t ReceiptPost, uint8_t Unit, std::size_t& Word, uint32_t& Bit);

    const TSignalView& Signals;
    THostView& Host;
    TStorageWriter& Writer;
    TTrkNotifier& Trk;
};

} // namespace Korvane
