/*
 * Turns the calls of the simulator's control API into text requests for the panel process and
 * parses what comes back. Nearly all of them go through Ask, which puts the station's time in
 * front when that was chosen; Writes builds the same prefix itself because its answer is a list of
 * lines. Gauges, compressor failures and grounding have no request of their own: they are checked
 * here and reduced to SetSignal. Nothing of the panel's state is kept on this side, so each
 * question is a new round trip.
 */
#include "RemotePanel.h"

#include <stdexcept>
#include <thread>

#include "ControlProtocol.h"

namespace Korvane::Panel {

namespace {

// Spans travel as whole nanoseconds without a unit, so 4 s goes out as "4000000000".
std::string Nanos(TDuration Span)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(Span).count());
}

std::string Bit(bool On)
{
    return On ? "1" : "0";
}

// "-" stands for no value, which keeps an absent byte apart from an override with 0.
std::string OptionalText(const std::optional<uint8_t>& Value)
{
    return Value ? std::to_string(*Value) : "-";
}

} // namespace

TRemotePanel::TRemotePanel(TPanelProcess& PanelProcess, bool FollowTime) : Process(PanelProcess), StationTime(FollowTime)
{
}

// With station time on, the request becomes "@<nanoseconds> <request>", such as "@1500000000
// snapshot". The clock is read anew for each request, because a steered panel clock learns the
// time from requests alone.
std::string TRemotePanel::Ask(const std::string& Request)
{
    if (!StationTime)
        return Process.Request(Request);
    return Process.Request("@" + std::to_string(TimeToNanos(Clock::Now())) + " " + Request);
}

void TRemotePanel::Reset() { Ask("reset"); }
void TRemotePanel::LoadLayout(const std::string& Path) { Ask("layout " + Path); }

// An answer of any other length than two words means that the signal has no place. Words that are
// not numbers make stoi throw.
std::optional<Sim::TSignalPlace> TRemotePanel::SignalPlace(int Signal)
{
    const std::vector<std::string> Answer = Words(Ask("place " + std::to_string(Signal)));
    if (Answer.size() != 2)
        return std::nullopt;
    return Sim::TSignalPlace{static_cast<uint8_t>(std::stoi(Answer[0])), static_cast<uint8_t>(std::stoi(Answer[1]))};
}

int TRemotePanel::FindSignal(const std::string& Name) { return std::stoi(Ask("find " + Name)); }

std::string TRemotePanel::DefaultLayoutText()
{
    throw std::logic_error("the default layout is the simulator library's; load it in process");
}

void TRemotePanel::SetValveTravel(int Valve, TDuration Open, TDuration Close)
{
    Ask("valve-travel " + std::to_string(Valve) + " " + Nanos(Open) + " " + Nanos(Close));
}

void TRemotePanel::SetValveFault(int Valve, Sim::TValveFault Fault)
{
    // Whatever is neither None nor StuckClosed is sent as "open", so a new kind of fault needs its
    // own branch here.
    const char* Kind = Fault == Sim::TValveFault::None ? "none" : Fault == Sim::TValveFault::StuckClosed ? "closed" : "open";
    Ask("valve-fault " + std::to_string(Valve) + " " + Kind);
}

void TRemotePanel::SetAggregateDelays(int Unit, TDuration Start, TDuration Stop)
{
    Ask("delays " + std::to_string(Unit) + " " + Nanos(Start) + " " + Nanos(Stop));
}

void TRemotePanel::SetModeOverride(std::optional<uint8_t> Byte0, std::optional<uint8_t> Byte1)
{
    Ask("mode " + OptionalText(Byte0) + " " + OptionalText(Byte1));
}

void TRemotePanel::SetAlarm(int Alarm, bool Active) { Ask("alarm " + std::to_string(Alarm) + " " + Bit(Active)); }

void TRemotePanel::SetCounterPosition(std::optional<int> Byte)
{
    Ask("counter-at " + (Byte ? std::to_string(*Byte) : std::string("-")));
}

void TRemotePanel::SetCounter(uint32_t Value) { Ask("counter " + std::to_string(Value)); }

void TRemotePanel::SetReceiptFlow(uint8_t UnitMask, uint32_t PerSecond)
{
    Ask("receipt-flow " + std::to_string(UnitMask) + " " + std::to_string(PerSecond));
}

void TRemotePanel::SetSignal(int Signal, bool Active) { Ask("signal " + std::to_string(Signal) + " " + Bit(Active)); }
void TRemotePanel::Press(int Signal) { Ask("press " + std::to_string(Signal)); }

void TRemotePanel::PressFor(int Signal, int Polls)
{
    Ask("press " + std::to_string(Signal) + " " + std::to_string(Polls));
}

void TRemotePanel::SetPressPolls(int Polls) { Ask("press-polls " + std::to_string(Polls)); }

// The range is checked before the signal number is worked out, so a wrong pair throws in this
// process and no request is sent.
void TRemotePanel::SetGauge(int Unit, int Gauge, bool Tripped)
{
    if (Unit < 1 || Unit > Sim::AggregateCount || Gauge < 1 || Gauge > 4)
        throw std::out_of_range("gauge " + std::to_string(Gauge) + " of unit " + std::to_string(Unit));
    SetSignal(Sim::ShieldSignal::Gauge(Unit, Gauge), Tripped);
}

void TRemotePanel::SetCompressorFailure(int Compressor, bool Failed)
{
    if (Compressor < 1 || Compressor > 2)
        throw std::out_of_range("compressor " + std::to_string(Compressor));
    SetSignal(Sim::ShieldSignal::CompressorFailure(Compressor), Failed);
}

// The signal is the inverse of Connected: it is active while the device is off. The second device
// is found by adding 1 to the first one's number, so the two signals of a post must stay adjacent.
void TRemotePanel::SetGrounding(Sim::TPostKind Post, int Device, bool Connected)
{
    if (Device < 1 || Device > 2)
        throw std::out_of_range("grounding device " + std::to_string(Device));
    const int First = Post == Sim::TPostKind::Receipt ? Sim::ShieldSignal::ReceiptGrounding1
                                                      : Sim::ShieldSignal::DispenseGrounding1;
    SetSignal(First + Device - 1, !Connected);
}

void TRemotePanel::SetLinkDown(bool Down) { Ask("link-down " + Bit(Down)); }
void TRemotePanel::DropLinkFor(TDuration Span) { Ask("drop-link " + Nanos(Span)); }
void TRemotePanel::SetReadDelay(TDuration Delay) { Ask("read-delay " + Nanos(Delay)); }
void TRemotePanel::SetVersion(const std::string& Version) { Ask("version " + Version); }
void TRemotePanel::SetEntryFails(bool Fails) { Ask("entry-fails " + Bit(Fails)); }

Sim::TShieldSnapshot TRemotePanel::Snapshot() { return DecodeSnapshot(Ask("snapshot")); }

std::vector<Sim::TShieldWrite> TRemotePanel::Writes(uint64_t FromSequence)
{
    std::string Request = "writes " + std::to_string(FromSequence);
    // This prefix must stay the same as the one in Ask, which cannot be used here since it returns
    // a single text and not the N lines that RequestList reads.
    if (StationTime)
        Request = "@" + std::to_string(TimeToNanos(Clock::Now())) + " " + Request;
    std::vector<Sim::TShieldWrite> Result;
    for (const std::string& Line : Process.RequestList(Request))
        Result.push_back(DecodeWrite(Line));
    return Result;
}

void TRemotePanel::ClearWrites() { Ask("clear-writes"); }

void TRemotePanel::SetRecordLimit(std::size_t Entries) { Ask("record-limit " + std::to_string(Entries)); }

bool TRemotePanel::WaitForReads(uint64_t Total, std::chrono::milliseconds Timeout)
{
    // The waiting is done in the panel, with the timeout sent in milliseconds. Any answer but "0"
    // counts as success.
    return Ask("wait-reads " + std::to_string(Total) + " " + std::to_string(Timeout.count())) != "0";
}

// The condition runs in this process on snapshots fetched about every 10 ms. It is tested before
// the deadline is looked at, so even a zero timeout gives it one try. Deadline and sleep use real
// time, not the station's clock; a steered panel still moves on, as each Snapshot request carries
// the station's time.
bool TRemotePanel::WaitUntil(const std::function<bool(const Sim::TShieldSnapshot&)>& Condition,
                             std::chrono::milliseconds Timeout)
{
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
        if (Condition(Snapshot()))
            return true;
        if (std::chrono::steady_clock::now() >= Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TRemotePanel::SetLineFault(const std::string& Kind, int Arg, int Count)
{
    Ask("line " + Kind + " " + std::to_string(Arg) + " " + std::to_string(Count));
}

// The answer is a row of key=value words, such as "requests=12 in=96". Words without "=" and
// unknown keys are passed over, and a counter that is not named keeps its initial value. The
// number is parsed before the key is compared, so even an unknown key must carry one.
TLineStats TRemotePanel::LineStats()
{
    TLineStats S;
    for (const std::string& Field : Words(Ask("stats"))) {
        const std::size_t Eq = Field.find('=');
        if (Eq == std::string::npos)
            continue;
        const std::string Key = Field.substr(0, Eq);
        const uint64_t Value = std::stoull(Field.substr(Eq + 1));
        if (Key == "requests") S.Requests = Value;
        else if (Key == "in") S.BytesIn = Value;
        else if (Key == "out") S.BytesOut = Value;
        else if (Key == "polls") S.Polls = Value;
        else if (Key == "poll-in") S.PollBytesIn = Value;
        else if (Key == "poll-out") S.PollBytesOut = Value;
    }
    return S;
}

} // namespace Korvane::Panel
