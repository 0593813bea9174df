// The station's view of what happens outside the host: the panel (what the plug-in
// wrote to it and what its valves and aggregates do) and the plug-in's journal file.
// Each Poll prints what changed since the previous one. The plug-in repeats a command
// on every poll until the panel reports it done (an aggregate mask during a pump's
// start delay), so a line that merely repeats the one before is counted, not printed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Transcript.h"
#include "driver/ShieldSimulator.h"

namespace Korvane::Station {

// Holds back lines that repeat the previous one and says how often they came.
class TRepeatFilter {
public:
    TRepeatFilter(TTranscript& Transcript, std::string Source);
    // Key: what makes two lines the same.
    void Line(TMonoTime Time, const std::string& Key, const std::string& Text);
    void Flush();

private:
    TTranscript& Transcript;
    std::string Source;
    std::string LastKey;
    int Repeats = 0;
    TMonoTime LastTime{};
};

// Names of the aggregate units 1..4 as the transcript prints them.
std::string UnitName(int Unit);
// "20, 10, 2" for the valves of a mask, lowest first.
std::string ValveList(uint64_t Mask);

class TPanelWatch {
public:
    explicit TPanelWatch(TTranscript& Transcript);

    // Prints the writes recorded since the previous call, then the changes of valves and
    // aggregates between the previous snapshot and Panel.
    void Poll(Sim::TShieldSimulator& Simulator, const Sim::TShieldSnapshot& Panel);
    void Flush() { Repeats.Flush(); }

private:
    void PrintWrite(const Sim::TShieldWrite& Write);

    TTranscript& Transcript;
    TRepeatFilter Repeats;
    uint64_t NextSequence = 1;
    bool First = true;
    uint64_t ValveOpen = 0;
    uint8_t Running = 0;
    bool LinkDown = false;
};

// Follows the journal file as the plug-in appends to it (Windows-1251, CR LF lines).
class TJournalTail {
public:
    // Reads from StartAt on: what was there before is not the plug-in's.
    TJournalTail(std::string Path, TTranscript& Transcript, uint64_t StartAt = 0);
    void Poll();
    void Flush() { Repeats.Flush(); }
    // Journal lines seen so far, the ones still in the newest old file after a rotation too.
    uint64_t LinesSeen() const { return Seen; }

private:
    void Take(const std::string& Bytes);

    std::string Path;
    uint64_t Seen = 0;
    TRepeatFilter Repeats;
    uint64_t Offset = 0;
    std::string Partial;
};

} // namespace Korvane::Station
