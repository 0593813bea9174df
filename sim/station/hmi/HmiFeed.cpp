/*
 * Holds the page's current state, history and journal and streams their changes as server-sent
 * events. Publish and Acknowledge change the stored data and hand the difference to Push, which
 * numbers it, keeps it in Ring and wakes the waiting readers. A reader starts with a snapshot and
 * passes its sequence number to Wait, which returns the later updates, or Behind when the ring no
 * longer reaches back far enough and a new snapshot is due. Lock guards the shared data; Push
 * takes it itself, so its callers must have released it.
 */
#include "HmiFeed.h"

#include <algorithm>
#include <cstdio>

namespace Korvane::Station::Hmi {

namespace {

std::string Event(const std::string& Name, const std::string& Data)
{
    // A JSON text from dump() holds no raw line break, so one data line carries it.
    return "event: " + Name + "\ndata: " + Data + "\n\n";
}

// The field is always quoted, so commas and line breaks in the text stay in one cell. Inner quotes
// are doubled: say "hi" becomes "say ""hi""".
std::string CsvField(const std::string& Text)
{
    std::string Out = "\"";
    // A spreadsheet would run a cell that starts like a formula.
    if (!Text.empty() && (Text[0] == '=' || Text[0] == '+' || Text[0] == '-' || Text[0] == '@'))
        Out += '\'';
    for (char C : Text) {
        if (C == '"')
            Out += '"';
        Out += C;
    }
    return Out + "\"";
}

std::string Seconds(double Value)
{
    char Buffer[32];
    std::snprintf(Buffer, sizeof Buffer, "%.1f", Value);
    return Buffer;
}

} // namespace

// Invalid UTF-8 is replaced instead of making dump() throw. The indent of -1 keeps the text on one
// line, which Event relies on.
std::string Dump(const json& Value)
{
    return Value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json ToJson(const THistoryEntry& Entry)
{
    json Out = {{"id", Entry.Id}, {"t", Entry.Time}, {"level", Entry.Level}, {"text", Entry.Text}};
    if (Entry.Acked)
        Out["ack"] = Entry.AckTime;
    return Out;
}

// No update is pushed, so a reader sees the new layout only in its next snapshot.
void THmiFeed::SetLayout(json Value)
{
    std::lock_guard<std::mutex> Guard(Lock);
    Layout = std::move(Value);
}

// Returns the size of the event text pushed, or 0 when nothing changed and no sequence number was
// used.
std::size_t THmiFeed::Publish(const json& NewState, double Time, const std::vector<THistoryEntry>& NewHistory,
                              const std::vector<std::string>& NewJournal)
{
    json Update = json::object();
    {
        std::lock_guard<std::mutex> Guard(Lock);
        // The first state has nothing to be compared with, so it goes out whole; later ones go as
        // JSON Patch operations, such as a "replace" at "/a" when a turns from 1 to 2.
        if (!HaveState) {
            State = NewState;
            HaveState = true;
            Update["state"] = NewState;
        } else {
            json Ops = json::diff(State, NewState);
            if (!Ops.empty()) {
                Update["ops"] = std::move(Ops);
                State = NewState;
            }
        }
        if (!NewHistory.empty()) {
            json Added = json::array();
            // Taken by copy because the feed assigns its own id, overwriting whatever the caller
            // put there.
            for (THistoryEntry Entry : NewHistory) {
                Entry.Id = NextHistoryId++;
                Added.push_back(ToJson(Entry));
                HistoryList.push_back(std::move(Entry));
            }
            // Trims only the stored list; the update still carries every new entry.
            while (HistoryList.size() > HistoryLimit)
                HistoryList.pop_front();
            Update["history"] = std::move(Added);
        }
        if (!NewJournal.empty()) {
            for (const std::string& Line : NewJournal)
                Journal.push_back(Line);
            while (Journal.size() > JournalLimit)
                Journal.pop_front();
            Update["journal"] = NewJournal;
        }
    }
    if (Update.empty())
        return 0;
    return Push(std::move(Update), Time);
}

// Id 0 acknowledges every open entry of level 3, another id that one entry whatever its level. For
// a single id, false means it is unknown, trimmed or already acknowledged; Id 0 gives true even
// with nothing open.
bool THmiFeed::Acknowledge(uint64_t Id, double Time)
{
    json Acks = json::array();
    double Last = 0;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        for (THistoryEntry& Entry : HistoryList) {
            if (Entry.Acked || (Id != 0 && Entry.Id != Id) || (Id == 0 && Entry.Level != 3))
                continue;
            Entry.Acked = true;
            Entry.AckTime = Time;
            Acks.push_back({{"id", Entry.Id}, {"t", Time}});
        }
        Last = LastTime;
    }
    if (Acks.empty())
        return Id == 0;
    // The update's time is not set behind the last one read: with Last 12.0 and Time 11.5 it
    // carries 12.0, while the entry keeps 11.5.
    Push(json{{"acks", std::move(Acks)}}, std::max(Last, Time));
    return true;
}

uint64_t THmiFeed::LastHistoryId() const
{
    std::lock_guard<std::mutex> Guard(Lock);
    // Read from the counter, not the list, so trimming old entries does not change it.
    return NextHistoryId - 1;
}

std::size_t THmiFeed::Push(json Update, double Time)
{
    std::size_t Bytes = 0;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        // Numbering and appending under one lock keeps the ring in order and without gaps, which
        // Wait's test for Behind depends on.
        Update["seq"] = ++Seq;
        Update["t"] = Time;
        LastTime = Time;
        std::string Text = Event("update", Dump(Update));
        Bytes = Text.size();
        Ring.push_back({Seq, std::move(Text)});
        while (Ring.size() > RingSize)
            Ring.pop_front();
    }
    Changed.notify_all();
    return Bytes;
}

std::string THmiFeed::Snapshot(uint64_t& SeqOut) const
{
    return Event("snapshot", SnapshotJson(SeqOut));
}

std::string THmiFeed::SnapshotJson(uint64_t& SeqOut) const
{
    std::lock_guard<std::mutex> Guard(Lock);
    json History = json::array();
    for (const THistoryEntry& Entry : HistoryList)
        History.push_back(ToJson(Entry));
    json Message = {{"seq", Seq},        {"t", LastTime},   {"layout", Layout},
                    {"state", State},    {"history", History}, {"journal", Journal}};
    // Read under the same lock as the contents, so Wait can carry on from this number.
    SeqOut = Seq;
    return Dump(Message);
}

THmiFeed::TWait THmiFeed::Wait(uint64_t& SeqInOut, std::string& Out, std::chrono::milliseconds Timeout) const
{
    std::unique_lock<std::mutex> Guard(Lock);
    // Returns at once when newer updates are already there; the predicate also absorbs spurious
    // wake-ups.
    if (!Changed.wait_for(Guard, Timeout, [&] { return Closed || Seq > SeqInOut; }))
        return TWait::Timeout;
    if (Closed)
        return TWait::Closed;
    // A reader at 5 needs 6 next: a ring starting at 6 will do, one starting at 7 has lost it.
    // SeqInOut and Out stay untouched then.
    if (Ring.empty() || Ring.front().Seq > SeqInOut + 1)
        return TWait::Behind;
    for (const TUpdate& Update : Ring)
        if (Update.Seq > SeqInOut)
            Out += Update.Text;
    SeqInOut = Seq;
    return TWait::Updates;
}

std::vector<THistoryEntry> THmiFeed::History() const
{
    std::lock_guard<std::mutex> Guard(Lock);
    return {HistoryList.begin(), HistoryList.end()};
}

void THmiFeed::Close()
{
    {
        std::lock_guard<std::mutex> Guard(Lock);
        // Set under the lock so that a reader between its test and its sleep cannot miss the
        // wake-up.
        Closed = true;
    }
    Changed.notify_all();
}

// Bit n of Levels selects level n, so 8 keeps level 3 alone. The range check comes first because
// shifting by a negative or too large count is undefined. An open entry leaves its last field
// empty.
std::string HistoryCsv(const std::vector<THistoryEntry>& History, unsigned Levels)
{
    std::string Out = "id,time_s,level,text,acknowledged_s\r\n";
    for (const THistoryEntry& Entry : History) {
        if (Entry.Level < 0 || Entry.Level > 31 || (Levels >> Entry.Level & 1) == 0)
            continue;
        Out += std::to_string(Entry.Id) + "," + Seconds(Entry.Time) + "," + std::to_string(Entry.Level) + "," +
               CsvField(Entry.Text) + "," + (Entry.Acked ? Seconds(Entry.AckTime) : std::string()) + "\r\n";
    }
    return Out;
}

} // namespace Korvane::Station::Hmi
