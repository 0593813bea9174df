// What the station prints: one line per event, stamped with the simulated time since
// the station started, and the record of HostLog messages that the scenarios check.
//
// Lines may come from any thread (HostLog arrives on the poll thread, the application
// server's calls on its own); each line is written whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/Clock.h"

namespace Korvane::Station {

struct THostLogEntry {
    TMonoTime Time{};
    uint8_t Level = 0;
    std::string Text;  // UTF-8, one line
};

class TTranscript {
public:
    // Quiet keeps steps, checks, HostLog, the application server and the summary, and
    // drops the trace of the panel, the journal and the host's controls.
    TTranscript(std::ostream& Out, bool Quiet);

    // Simulated time zero of the stamps.
    void SetOrigin(TMonoTime Origin);
    double Seconds(TMonoTime Time) const;

    // A trace line from Source ("panel", "journal", ...), dropped when quiet.
    void Trace(std::string_view Source, std::string_view Text);
    void TraceAt(TMonoTime Time, std::string_view Source, std::string_view Text);
    // A line that is always printed.
    void Note(std::string_view Source, std::string_view Text);
    // A step of the story, set apart from the trace.
    void Step(std::string_view Text);
    // Plain text without a stamp (headers, summary).
    void Plain(std::string_view Text);

    // A HostLog call: every line of Text (lines end in CR) is printed and recorded.
    void HostLog(uint8_t Level, std::string_view Utf8Text);
    std::vector<THostLogEntry> HostLogLines() const;
    // The entries from position From on (positions count every entry ever recorded).
    std::vector<THostLogEntry> HostLogLines(std::size_t From) const;
    // Entries from position From on that Match accepts.
    int CountHostLog(std::size_t From, const std::function<bool(const THostLogEntry&)>& Match) const;
    // Every entry recorded so far, the forgotten ones included.
    std::size_t HostLogSize() const;
    // Keep only the last Entries from now on (at least 1), for runs that check as they go.
    void SetRecordLimit(std::size_t Entries);

private:
    void Write(TMonoTime Time, std::string_view Source, std::string_view Text);

    std::ostream& Out;
    const bool Quiet;
    mutable std::mutex Lock;
    TMonoTime Origin{};
    void Record(THostLogEntry Entry);

    std::deque<THostLogEntry> Recorded;
    std::size_t Forgotten = 0;  // entries dropped from the front
    std::size_t RecordLimit = SIZE_MAX;
};

} // namespace Korvane::Station
