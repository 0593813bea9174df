/*
 * Prints the station's event lines to one stream and keeps the HostLog lines in a bounded deque
 * that scenarios query by position. The printing calls take the mutex, write one line at a time
 * and flush it. Write and Record take no lock of their own, so their callers must already hold it.
 * A position counts from the first entry ever recorded; subtracting Forgotten, the number dropped
 * from the front, turns it into a deque index.
 */
#include "Transcript.h"

#include <algorithm>
#include <cstdio>

namespace Korvane::Station {

namespace {

constexpr std::size_t SourceWidth = 10;

} // namespace

TTranscript::TTranscript(std::ostream& OutStream, bool QuietOutput) : Out(OutStream), Quiet(QuietOutput) {}

void TTranscript::SetOrigin(TMonoTime Value)
{
    std::lock_guard<std::mutex> Guard(Lock);
    Origin = Value;
}

double TTranscript::Seconds(TMonoTime Time) const
{
    // Takes no lock: Write and Step call this while holding the mutex, which is not recursive.
    return std::chrono::duration<double>(Time - Origin).count();
}

void TTranscript::Trace(std::string_view Source, std::string_view Text)
{
    TraceAt(Clock::Now(), Source, Text);
}

void TTranscript::TraceAt(TMonoTime Time, std::string_view Source, std::string_view Text)
{
    // Quiet is const, so it can be read before locking.
    if (Quiet)
        return;
    std::lock_guard<std::mutex> Guard(Lock);
    Write(Time, Source, Text);
}

void TTranscript::Note(std::string_view Source, std::string_view Text)
{
    std::lock_guard<std::mutex> Guard(Lock);
    Write(Clock::Now(), Source, Text);
}

void TTranscript::Step(std::string_view Text)
{
    std::lock_guard<std::mutex> Guard(Lock);
    char Stamp[32];
    std::snprintf(Stamp, sizeof Stamp, "%9.3f", Seconds(Clock::Now()));
    Out << Stamp << "  ==> " << Text << '\n';
    Out.flush();
}

void TTranscript::Plain(std::string_view Text)
{
    std::lock_guard<std::mutex> Guard(Lock);
    Out << Text << '\n';
    Out.flush();
}

void TTranscript::HostLog(uint8_t Level, std::string_view Utf8Text)
{
    // Read once, so the lines of one call share a stamp.
    const TMonoTime Now = Clock::Now();
    std::lock_guard<std::mutex> Guard(Lock);
    // Several messages in one call each end in CR; a text without one is one line.
    std::size_t Start = 0;
    // "a\rb\r" gives "a" and "b": the last CR leaves Start at the size, so no blank line follows.
    while (Start < Utf8Text.size()) {
        std::size_t End = Utf8Text.find('\r', Start);
        if (End == std::string_view::npos)
            End = Utf8Text.size();
        std::string_view Line = Utf8Text.substr(Start, End - Start);
        if (!Line.empty() && Line.back() == '\n')
            Line.remove_suffix(1);
        Record({Now, Level, std::string(Line)});
        Write(Now, "host log " + std::to_string(Level), Line);
        Start = End + 1;
    }
    // The loop skips an empty text, yet the call must still leave one entry.
    if (Utf8Text.empty()) {
        Record({Now, Level, std::string()});
        Write(Now, "host log " + std::to_string(Level), "");
    }
}

void TTranscript::Record(THostLogEntry Entry)
{
    Recorded.push_back(std::move(Entry));
    // Counting each drop keeps Forgotten + Recorded.size() equal to the total ever recorded.
    for (; Recorded.size() > RecordLimit; ++Forgotten)
        Recorded.pop_front();
}

void TTranscript::SetRecordLimit(std::size_t Entries)
{
    std::lock_guard<std::mutex> Guard(Lock);
    RecordLimit = std::max<std::size_t>(Entries, 1);
    for (; Recorded.size() > RecordLimit; ++Forgotten)
        Recorded.pop_front();
    Recorded.shrink_to_fit();
}

std::vector<THostLogEntry> TTranscript::HostLogLines(std::size_t From) const
{
    std::lock_guard<std::mutex> Guard(Lock);
    // With 5 forgotten, position 7 is index 2; position 3 is gone, so reading starts at the oldest
    // entry kept.
    const std::size_t At = From > Forgotten ? From - Forgotten : 0;
    if (At >= Recorded.size())
        return {};
    return {Recorded.begin() + static_cast<std::ptrdiff_t>(At), Recorded.end()};
}

std::vector<THostLogEntry> TTranscript::HostLogLines() const
{
    return HostLogLines(0);
}

int TTranscript::CountHostLog(std::size_t From, const std::function<bool(const THostLogEntry&)>& Match) const
{
    // Match runs under the lock and must not call back into this transcript.
    std::lock_guard<std::mutex> Guard(Lock);
    int Count = 0;
    for (std::size_t I = From > Forgotten ? From - Forgotten : 0; I < Recorded.size(); ++I)
        if (Match(Recorded[I]))
            ++Count;
    return Count;
}

std::size_t TTranscript::HostLogSize() const
{
    std::lock_guard<std::mutex> Guard(Lock);
    return Forgotten + Recorded.size();
}

void TTranscript::Write(TMonoTime Time, std::string_view Source, std::string_view Text)
{
    char Stamp[32];
    std::snprintf(Stamp, sizeof Stamp, "%9.3f", Seconds(Time));
    std::string Column(Source);
    // Pads short sources to 10 characters; longer ones stay whole.
    Column.resize(std::max(Column.size(), SourceWidth), ' ');
    Out << Stamp << "  " << Column << "  " << Text << '\n';
    Out.flush();
}

} // namespace Korvane::Station
