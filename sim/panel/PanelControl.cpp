/*
 * Carries out the text requests that steer a simulated panel and turns each outcome into an answer
 * text. A request enters through Run, which first moves the steered clock if the line has a time
 * prefix, then splits the rest into words and hands it to Dispatch. Dispatch picks a branch by the
 * first word and passes the converted arguments to the simulator or, for line faults and counters,
 * to the server. The argument helpers throw on bad input, and Run turns such exceptions into an
 * "error" answer, so a bad request does not end the channel.
 */
#include "PanelControl.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <sstream>
#include <stdexcept>

#include "ControlProtocol.h"

namespace Korvane::Panel {

namespace {

// Words[0] is quoted in the error text, so the list must not be empty, and At counts from the
// request word at 0.
int64_t Integer(const std::vector<std::string>& Words, std::size_t At)
{
    if (At >= Words.size())
        throw std::invalid_argument("'" + Words[0] + "' wants more arguments");
    const std::string& Text = Words[At];
    int64_t Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    // Both checks are needed: Error catches text without digits and values beyond 64 bits, while
    // End catches a tail, as in "12x", where the parse itself succeeds with 12.
    if (Error != std::errc() || End != Text.data() + Text.size())
        throw std::invalid_argument("'" + Text + "' is not a whole number");
    return Value;
}

int Int(const std::vector<std::string>& Words, std::size_t At)
{
    return static_cast<int>(Integer(Words, At));
}

bool Flag(const std::vector<std::string>& Words, std::size_t At)
{
    return Integer(Words, At) != 0;
}

TDuration Nanos(const std::vector<std::string>& Words, std::size_t At)
{
    return std::chrono::duration_cast<TDuration>(std::chrono::nanoseconds(Integer(Words, At)));
}

// A "-" gives no value, but a missing word is still an error, since it falls through to Integer.
std::optional<uint8_t> OptionalByte(const std::vector<std::string>& Words, std::size_t At)
{
    if (At < Words.size() && Words[At] == "-")
        return std::nullopt;
    return static_cast<uint8_t>(Int(Words, At));
}

// The names accepted by the request "line". The error text in that branch repeats them, so a new
// kind belongs in both places.
const std::map<std::string, TLineFaultKind>& LineFaults()
{
    static const std::map<std::string, TLineFaultKind> Kinds = {
        {"none", TLineFaultKind::None},         {"silent", TLineFaultKind::Silent},
        {"slow", TLineFaultKind::Slow},         {"exception", TLineFaultKind::Exception},
        {"corrupt", TLineFaultKind::Corrupt},   {"address", TLineFaultKind::Address},
        {"short", TLineFaultKind::Short},
    };
    return Kinds;
}

} // namespace

TMonoTime TSteeredClock::Now()
{
    std::lock_guard<std::mutex> Guard(Lock);
    return Mono;
}

// Only the monotonic time is steered; the local time still comes from the system.
TLocalTime TSteeredClock::LocalNow()
{
    return TSystemClock().LocalNow();
}

std::optional<TDuration> TSteeredClock::RealWaitFor(TDuration)
{
    return std::nullopt;
}

// Time never runs backwards: an equal or earlier Time changes nothing and wakes nobody.
void TSteeredClock::MoveTo(TMonoTime Time)
{
    {
        std::lock_guard<std::mutex> Guard(Lock);
        if (Time <= Mono)
            return;
        Mono = Time;
    }
    // The inner block has released Lock by now, so a woken sleeper that calls Now does not run
    // into a lock still held here.
    Clock::WakeSleepers();
}

// A null Clock_ means the panel keeps its own time, and Run then refuses a time prefix.
TPanelControl::TPanelControl(Sim::TShieldSimulator& Sim, TPanelServer& LineServer, TSteeredClock* Clock_)
    : Simulator(Sim), Server(LineServer), Steered(Clock_)
{
}

std::string TPanelControl::Run(const std::string& Line)
{
    std::string Text = Line;
    if (!Text.empty() && Text.back() == '\r')
        Text.pop_back();
    try {
        if (Text.starts_with("@")) {
            const std::size_t Blank = Text.find(' ');
            // The "@" stands in as the request word, so that Integer can name it in an error. For
            // "@500 press 3", Blank is 4 and the number is the 3 characters "500".
            const std::vector<std::string> Time = {"@", Text.substr(1, Blank == std::string::npos ? Blank : Blank - 1)};
            if (Steered == nullptr)
                throw std::invalid_argument("this panel runs on its own clock (start it with --station-time)");
            // The clock moves before the request is carried out, so the request sees the new time.
            // It stays moved even if the request then fails.
            Steered->MoveTo(NanosToTime(Integer(Time, 1)));
            Text = Blank == std::string::npos ? std::string() : Text.substr(Blank + 1);
        }
        const std::vector<std::string> Parts = Words(Text);
        // A line with only a time prefix ends here: it moves the clock and gets a plain "ok".
        if (Parts.empty())
            return "ok";
        const std::size_t RestAt = Text.find(Parts[0]) + Parts[0].size();
        // Only one separator is dropped, so blanks inside the text survive: "version 1.2 b" has
        // RestAt 7 and gives "1.2 b".
        const std::string Rest = RestAt < Text.size() ? Text.substr(RestAt + 1) : std::string();
        return Dispatch(Parts, Rest);
    } catch (const std::exception& E) {
        std::string Why = E.what();
        // An answer is read by lines, so a line break in the exception text would look like a
        // second answer.
        for (char& C : Why)
            if (C == '\n' || C == '\r')
                C = ' ';
        return "error " + Why;
    }
}

std::string TPanelControl::Dispatch(const std::vector<std::string>& W, const std::string& Rest)
{
    const std::string& Word = W[0];
    if (Word == "reset") {
        Simulator.Reset();
        // The line fault is held by the server, so it is cleared separately from the simulator.
        Server.SetFault({});
    } else if (Word == "version") {
        Simulator.SetVersion(Rest);
    } else if (Word == "press") {
        if (W.size() > 2)
            Simulator.PressFor(Int(W, 1), Int(W, 2));
        else
            Simulator.Press(Int(W, 1));
    } else if (Word == "press-polls") {
        Simulator.SetPressPolls(Int(W, 1));
    } else if (Word == "signal") {
        Simulator.SetSignal(Int(W, 1), Flag(W, 2));
    } else if (Word == "alarm") {
        Simulator.SetAlarm(Int(W, 1), Flag(W, 2));
    } else if (Word == "valve-fault") {
        const std::string Kind = W.size() > 2 ? W[2] : "";
        // Rejecting other words here, a missing one included, lets the last leg of the choice
        // below stand for "open".
        if (Kind != "none" && Kind != "closed" && Kind != "open")
            throw std::invalid_argument("valve-fault wants none, closed or open");
        Simulator.SetValveFault(Int(W, 1), Kind == "none"     ? Sim::TValveFault::None
                                           : Kind == "closed" ? Sim::TValveFault::StuckClosed
                                                              : Sim::TValveFault::StuckOpen);
    } else if (Word == "valve-travel") {
        Simulator.SetValveTravel(Int(W, 1), Nanos(W, 2), Nanos(W, 3));
    } else if (Word == "delays") {
        Simulator.SetAggregateDelays(Int(W, 1), Nanos(W, 2), Nanos(W, 3));
    } else if (Word == "mode") {
        Simulator.SetModeOverride(OptionalByte(W, 1), OptionalByte(W, 2));
    } else if (Word == "counter") {
        Simulator.SetCounter(static_cast<uint32_t>(Integer(W, 1)));
    } else if (Word == "counter-at") {
        if (W.size() > 1 && W[1] == "-")
            Simulator.SetCounterPosition(std::nullopt);
        else
            Simulator.SetCounterPosition(Int(W, 1));
    } else if (Word == "receipt-flow") {
        Simulator.SetReceiptFlow(static_cast<uint8_t>(Int(W, 1)), static_cast<uint32_t>(Integer(W, 2)));
    } else if (Word == "link-down") {
        Simulator.SetLinkDown(Flag(W, 1));
    } else if (Word == "drop-link") {
        Simulator.DropLinkFor(Nanos(W, 1));
    } else if (Word == "read-delay") {
        Simulator.SetReadDelay(Nanos(W, 1));
    } else if (Word == "entry-fails") {
        Simulator.SetEntryFails(Flag(W, 1));
    } else if (Word == "layout") {
        Simulator.LoadLayout(Rest);
    } else if (Word == "place") {
        const std::optional<Sim::TSignalPlace> Place = Simulator.SignalPlace(Int(W, 1));
        if (!Place)
            return "ok -";
        return "ok " + std::to_string(Place->Byte) + " " + std::to_string(Place->Bit);
    } else if (Word == "find") {
        return "ok " + std::to_string(Simulator.FindSignal(Rest));
    } else if (Word == "snapshot") {
        return "ok " + EncodeSnapshot(Simulator.Snapshot());
    } else if (Word == "writes") {
        const std::vector<Sim::TShieldWrite> Writes = Simulator.Writes(static_cast<uint64_t>(Integer(W, 1)));
        // The count comes first so that the reader knows how many lines follow: two writes give
        // "ok 2" and two more lines.
        std::string Answer = "ok " + std::to_string(Writes.size());
        for (const Sim::TShieldWrite& Write : Writes)
            Answer += "\n" + EncodeWrite(Write);
        return Answer;
    } else if (Word == "clear-writes") {
        Simulator.ClearWrites();
    } else if (Word == "record-limit") {
        // The limit is raised to at least 1 while still signed; a negative number converted first
        // would become a huge one.
        Simulator.SetRecordLimit(static_cast<std::size_t>(std::max<int64_t>(Integer(W, 1), 1)));
    } else if (Word == "wait-reads") {
        // 1: the reads are done; 2: a read waits for this panel's time to move on (only
        // the steered clock makes a read wait so); 0: neither within the time.
        const auto Total = static_cast<uint64_t>(Integer(W, 1));
        // The deadline runs on real time, so it passes even while the steered clock stands still.
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Integer(W, 2));
        for (;;) {
            const Sim::TShieldSnapshot Now = Simulator.Snapshot();
            if (Now.Reads32 + Now.Reads40 >= Total)
                return "ok 1";
            if (Steered != nullptr && Now.ReadsWaiting > 0 && Clock::SleeperWaitsPast(Clock::Now()))
                return "ok 2";
            if (std::chrono::steady_clock::now() >= Deadline)
                return "ok 0";
            // Waiting in slices of 1 ms lets the loop look again for a stalled read and for the
            // deadline.
            Simulator.WaitForReads(Total, std::chrono::milliseconds(1));
        }
    } else if (Word == "line") {
        const auto Kind = LineFaults().find(W.size() > 1 ? W[1] : "");
        if (Kind == LineFaults().end())
            throw std::invalid_argument("line wants none, silent, slow, exception, corrupt, address or short");
        TLineFault Fault;
        Fault.Kind = Kind->second;
        // "line slow 200 3" delays three answers by 200 ms; "line silent" leaves both numbers 0
        // and so lasts until cleared.
        Fault.Arg = W.size() > 2 ? Int(W, 2) : 0;
        Fault.Count = W.size() > 3 ? Int(W, 3) : 0;
        Server.SetFault(Fault);
    } else if (Word == "stats") {
        const TLineStats S = Server.Stats();
        std::ostringstream Out;
        Out << "ok requests=" << S.Requests << " in=" << S.BytesIn << " out=" << S.BytesOut << " polls=" << S.Polls
            << " poll-in=" << S.PollBytesIn << " poll-out=" << S.PollBytesOut;
        return Out.str();
    } else if (Word == "quit") {
        // Only a flag is set, so this request still gets its "ok".
        Quitting = true;
    } else {
        throw std::invalid_argument("unknown request '" + Word + "'");
    }
    return "ok";
}

} // namespace Korvane::Panel
