// TKorvane: the panel object of the LPG storage installation, the only panel class the
// plug-in creates. It adds the storage control to the panel link of TShieldThread.
//
// What differs between installations (the valves of tanks, posts and aggregates, the
// state maps, the opening order, the alarm signals) comes from the valve scheme file,
// read once while the object is made; the tables are only read afterwards, by both
// threads, without a lock.
//
// Sharing with the host's thread: the request words, AlignmentValves and the vapour
// tanks are atomics; the dispensing tank lists sit behind DispenseLock, which the poll
// thread holds only to copy them. Nothing is held while calling the host, the driver or
// the journal.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "korvane/StringList.h"
#include "panel/ShieldState.h"
#include "platform/AppServerClient.h"
#include "korvane/Clock.h"
#include "platform/IniFile.h"

namespace Korvane {

class TRsxFrame;

// A pressure-alignment choice named something that is not a tank.
class EUnknownSilo : public std::runtime_error {
public:
    explicit EUnknownSilo(const std::string& Name);
};

class TKorvane : public TShieldThread {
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

    // After the base construction: reads the valve scheme and becomes the process's
    // current panel object. A scheme that is missing or broken leaves the defaults.
    TKorvane();
    ~TKorvane() override;

    void DecodeSignals() override;                                                      // 2
    bool RunControlCycle() override;                                                    // 4
    bool SwitchAggregateOn(int32_t Post, int32_t ReceiptPost, uint8_t Unit) override;   // 17
    bool SwitchAggregateOff(int32_t Post, int32_t ReceiptPost, uint8_t Unit) override;  // 18
    void SetHostQuery(THostQueryFunc Query) override;                                   // 19
    // Null ends the alignment. A name that is neither "SlivPF" nor a tank throws
    // EUnknownSilo and leaves the previous choice in force.
    void SetAlignmentSilos(TStringList* List) override;                                 // 37

    // Pump 1 or pump 2 serves a receiving post.
    bool PumpOnReceipt() const;

    // The dispensing frame's choices for post 0 or 1 (other posts are ignored): the
    // tanks it draws from, replacing the previous ones, and the 1-based tank that feeds
    // compressor 1 or 2 with vapour (0 = none).
    void SetDispenseSilos(uint8_t Post, const std::vector<std::string>& Names);
    void SetVapourSilo(uint8_t Compressor, uint8_t Silo);

    using TSiloClapanTable = std::array<std::array<int32_t, 3>, SiloCount>;
    using TAggregateClapanTable = std::array<std::array<int32_t, 2>, AggregateRows>;
    using TMapStateTable = std::array<std::array<std::array<bool, 3>, AggregateStateCount>, SiloStateCount>;
    using TMapStateControlTable =
        std::array<std::array<std::array<bool, ControlValveCount>, AggregateStateCount>, SiloStateCount>;
    // Indexed by valve number; entry 0 stands for "no valve" and stays unused.
    template <typename T>
    using TPerValve = std::array<T, ValveCount + 1>;

protected:
    // Fills a table of integers or booleans, nested to any depth, from one section: the
    // key of element i is Prefix followed by i, and a nested level adds "i_" to the
    // prefix. An absent key or a value that is not a number keeps the element as it is.
    template <typename TElement, std::size_t N>
    static void ReadIniTable(const TIniFile& File, std::array<TElement, N>& Table, const std::string& Section,
                             const std::string& Prefix);
    // Byte i takes the low 8 bits of the number under key i; otherwise it keeps its value.
    static void ReadIniBytes(const TIniFile& File, std::span<uint8_t> Bytes, const std::string& Section);
    // All ten sections of the scheme, in the file's documented order.
    void ReadValveScheme(const TIniFile& File);

    // Control cycle (ControlCycle.cpp), poll thread. All time limits run on the
    // runtime's monotonic clock.
    static constexpr TDuration SettlePause = std::chrono::seconds(1);
    static constexpr TDuration OpeningLimit = std::chrono::seconds(13);
    static constexpr TDuration ClosingLimit = std::chrono::seconds(10);
    // Clears every request while an alarm signal of the scheme is active.
    void CheckAlarmClose();
    // The opening and closing supervision, the choice of the next valve and the sending
    // of the masks: steps of one storage-control cycle.
    void SuperviseValves();
    // SetValveMask, remembering what was sent: the closing time of a valve starts when
    // it is first told to close.
    void SendValveMask(uint64_t Mask);

    // Masks (ValveMasks.cpp), poll thread.
    uint8_t AggregateStateIndex() const;
    struct TSiloLimits {
        double Minimum, Maximum, Level;
    };
    TSiloLimits ReadSiloLimits(int32_t Silo);
    uint64_t SiloValveMask(int32_t Silo);
    uint64_t ControlValveMask();
    uint64_t TrkValveMask() const;
    uint64_t AggregateValveMask(std::size_t Row) const;
    void UpdateMasks();
    // The next wanted valve that the panel does not report open, or NoValve.
    uint8_t NextValveToOpen();

    // Post buttons (PostButtons.cpp), poll thread.
    void ScanPostButtons();
    void StartAggregate(std::size_t Row);
    void StopAggregate(std::size_t Row);
    // Tells the host's application server that a dispensing post (0 or 1) lost its
    // grounding; a failure ends the control cycle.
    void SendTrkCommand(uint8_t Post);
    // Tests put a recording or failing server in place of the client.
    // A new server is tried at once.
    void SetAppServer(std::unique_ptr<TAppServer> Server)
    {
        AppServer = std::move(Server);
        AppServerRetryAt = {};
    }

    // A signal's decoded state; positions outside the table read as inactive. Poll
    // thread: it is the only writer of the states.
    bool SignalActive(int Signal) const { return TManualState::Contains(Signal) && Signal >= 0 && Signals[Signal].State; }

    // The poll thread's copy of a dispensing post's tanks (post 0 or 1), taken under
    // DispenseLock so the frame may refill the list meanwhile.
    void CopyDispenseSilos(uint8_t Post, TStringList& Names) const;

    // Members in declaration order. The scheme tables (SiloClapan to TRK, and AlarmClose)
    // are read-only once construction is over.
    TSiloClapanTable SiloClapan{};                 // [tank][k]: element 0 is the vapour-phase valve
    TAggregateClapanTable AggregateClapan{};       // [unit - 1][k]: valves opened on an accepted START
    std::array<uint8_t, UnitCount> MapNasosStateForSilo{};  // bit number (1..3) per unit; 0 = none
    std::array<uint8_t, ControlValveCount> ControlClapan{};
    std::array<uint8_t, ValveCount> ClapanPriority{};       // opening order; 0 = empty
    TMapStateTable MapState{};                     // [tank state][aggregate state][k]
    TMapStateControlTable MapStateControlClapan{}; // [combined state][aggregate state][k]
    std::array<uint8_t, 2> SlivPF{};               // the receiving post's vapour-phase line
    std::array<TRsxFrame*, 2> DispenseFrames{};    // owned by the host control they sit on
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
    std::array<uint8_t, AlarmCloseCount> AlarmClose{};  // scheme: signals that cancel all requests; 0 = empty

    // The host's application server, reached from the poll thread only.
    std::unique_ptr<TAppServer> AppServer;
    bool AppServerFailing = false;                 // its failure has been reported
    // While it fails it is tried again only after a pause: a silent server would
    // otherwise hold every poll for the whole call timeout, and stops with it.
    static constexpr TDuration AppServerRetryPause = std::chrono::seconds(10);
    TMonoTime AppServerRetryAt{};
    // The last valve mask sent, so that a valve commanded open and no longer wanted is
    // withdrawn even when the panel never reported it open.
    uint64_t SentValves = 0;

private:
    // The request word (unit - 1) and the bit that a call names, or false when it names
    // no unit 1..4 or a post outside its half of the word.
    bool RequestBit(int32_t Post, int32_t ReceiptPost, uint8_t Unit, std::size_t& Word, uint32_t& Bit);
};

template <typename T>
inline constexpr bool IsStdArray = false;
template <typename T, std::size_t N>
inline constexpr bool IsStdArray<std::array<T, N>> = true;

template <typename TElement, std::size_t N>
void TKorvane::ReadIniTable(const TIniFile& File, std::array<TElement, N>& Table, const std::string& Section,
                            const std::string& Prefix)
{
    static_assert(IsStdArray<TElement> || std::is_same_v<TElement, int32_t> || std::is_same_v<TElement, bool>,
                  "scheme tables hold integers or booleans; byte tables go through ReadIniBytes");
    for (std::size_t I = 0; I < N; ++I) {
        const std::string Key = Prefix + std::to_string(I);
        if constexpr (IsStdArray<TElement>)
            ReadIniTable(File, Table[I], Section, Key + "_");
        else if constexpr (std::is_same_v<TElement, bool>)
            Table[I] = File.ReadBool(Section, Key, Table[I]);
        else
            Table[I] = File.ReadInteger(Section, Key, Table[I]);
    }
}

} // namespace Korvane
