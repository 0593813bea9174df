// What the browser station pushes to its pages. The UI thread publishes the station's
// state; the feed keeps the newest state, a short ring of the updates that led to it and
// the event history, and the server's threads read them. Publishing an unchanged state
// costs a comparison and pushes nothing.
//
// An update is one JSON text: {"seq", "t", "ops"?, "history"?, "acks"?, "journal"?} where
// "ops" are JSON Patch operations on the state. A page that connects, or that fell too far
// behind, gets a snapshot: {"seq", "t", "layout", "state", "history", "journal"}.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Korvane::Station::Hmi {

using json = nlohmann::json;

// One HostLog message as the history shows it.
struct THistoryEntry {
    uint64_t Id = 0;     // 1, 2, ... in the order they came
    double Time = 0;     // simulated seconds since the station started
    int Level = 0;       // HostLog level 1..4
    std::string Text;    // UTF-8
    bool Acked = false;
    double AckTime = 0;
};

json ToJson(const THistoryEntry& Entry);
// One line of JSON; a byte that is not UTF-8 becomes U+FFFD instead of failing.
std::string Dump(const json& Value);

class THmiFeed {
public:
    // Kept for a slow page to catch up; older ones need a snapshot.
    static constexpr std::size_t RingSize = 256;
    static constexpr std::size_t HistoryLimit = 20000;
    static constexpr std::size_t JournalLimit = 200;

    // The configuration the page lays the mimic out from; set once before serving.
    void SetLayout(json Layout);

    // UI thread: the state now, the HostLog messages and journal lines that came since
    // the last call. Returns the bytes of the update pushed, 0 when nothing changed.
    std::size_t Publish(const json& State, double Time, const std::vector<THistoryEntry>& NewHistory,
                        const std::vector<std::string>& NewJournal);
    // UI thread: the operator acknowledged; false when no such entry exists or it was
    // acknowledged already. Zero acknowledges every entry of level 3 (the faults).
    bool Acknowledge(uint64_t Id, double Time);
    // The ids the history has given out so far.
    uint64_t LastHistoryId() const;

    // Server threads.
    // The snapshot as a JSON text, and as the SSE event that starts a stream.
    std::string SnapshotJson(uint64_t& Seq) const;
    std::string Snapshot(uint64_t& Seq) const;
    enum class TWait { Updates, Timeout, Behind, Closed };
    // Waits until an update after Seq exists; appends the SSE events to Out and moves Seq.
    TWait Wait(uint64_t& Seq, std::string& Out, std::chrono::milliseconds Timeout) const;
    std::vector<THistoryEntry> History() const;
    // Wakes every waiter for good.
    void Close();

private:
    struct TUpdate {
        uint64_t Seq;
        std::string Text;
    };
    std::size_t Push(json Update, double Time);

    mutable std::mutex Lock;
    mutable std::condition_variable Changed;
    bool Closed = false;
    uint64_t Seq = 0;
    double LastTime = 0;
    json Layout = json::object();
    json State = json::object();
    bool HaveState = false;
    std::deque<TUpdate> Ring;
    std::deque<THistoryEntry> HistoryList;
    uint64_t NextHistoryId = 1;
    std::deque<std::string> Journal;
};

// "t,level,text,acknowledged" rows; Levels: bit L set keeps level L (bit 0 unused).
std::string HistoryCsv(const std::vector<THistoryEntry>& History, unsigned Levels);

} // namespace Korvane::Station::Hmi
