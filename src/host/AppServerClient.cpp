// The application-server call and a small, strict reader of just the reply it needs.
#include "host/AppServerClient.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "korvane/Clock.h"
#include "platform/Socket.h"
#include "platform/Utf8.h"

namespace Korvane {

EAppServerError::~EAppServerError() = default;
TAppServer::~TAppServer() = default;

namespace {

const std::string MethodName = "CommandTrkEx3";

bool IsDigit(char C)
{
    return C >= '0' && C <= '9';
}

bool IsHexDigit(char C)
{
    return IsDigit(C) || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}

bool SameAscii(std::string_view A, std::string_view B)
{
    auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; };
    return A.size() == B.size() &&
           std::equal(A.begin(), A.end(), B.begin(), [&](char X, char Y) { return Lower(X) == Lower(Y); });
}

using TJson = nlohmann::json;

// What makes a reply line no JSON-RPC reply at all.
struct TSyntaxError {
    std::string Why;
};

constexpr int MaxDepth = 32;
const std::string_view Members[] = {"jsonrpc", "id", "result", "error"};

// Parses one reply line. Beyond JSON itself a reply may name none of its members twice
// (a parser would silently keep one of them) and nest at most MaxDepth levels.
TJson ParseReply(std::string_view Line)
{
    std::vector<std::string> Seen;
    auto Watch = [&Seen](int Depth, TJson::parse_event_t Event, TJson& Parsed) {
        if ((Event == TJson::parse_event_t::object_start || Event == TJson::parse_event_t::array_start) &&
            Depth > MaxDepth)
            throw TSyntaxError{"values nested too deeply"};
        if (Event == TJson::parse_event_t::key && Depth == 1 && Parsed.is_string()) {
            const std::string& Key = Parsed.get_ref<const std::string&>();
            if (std::find(std::begin(Members), std::end(Members), Key) != std::end(Members)) {
                if (std::find(Seen.begin(), Seen.end(), Key) != Seen.end())
                    throw TSyntaxError{"\"" + Key + "\" given twice"};
                Seen.push_back(Key);
            }
        }
        return true;
    };
    try {
        return TJson::parse(Line.begin(), Line.end(), Watch);
    } catch (const TJson::parse_error& Error) {
        const std::string What = Error.what();
        if (What.find("expected end of input") != std::string::npos)
            throw TSyntaxError{"text after the object at byte " + std::to_string(Error.byte)};
        // The library's own words, without its exception prefix.
        const std::size_t Words = What.find("] ");
        throw TSyntaxError{Words == std::string::npos ? What : What.substr(Words + 2)};
    } catch (const TJson::exception& Error) {
        // The library refuses more than bad syntax, a number past a double for one.
        const std::string What = Error.what();
        const std::size_t Words = What.find("] ");
        throw TSyntaxError{Words == std::string::npos ? What : What.substr(Words + 2)};
    }
}

// The server's text as part of our message: one line, not overly long, whole characters.
std::string Printable(std::string Text)
{
    constexpr std::size_t Limit = 200;
    for (char& C : Text)
        if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F)
            C = ' ';
    if (Text.size() > Limit) {
        std::size_t Cut = Limit;
        while (Cut > 0 && Utf8::IsContinuation(Text[Cut]))
            --Cut;
        Text.resize(Cut);
        Text += "...";
    }
    return Text;
}

// Real time to wait for what is left until Deadline on the runtime clock, at most Slice:
// a clock that only moves when told to is looked at again after each slice.
std::chrono::milliseconds Left(TMonoTime Deadline, std::chrono::milliseconds Slice)
{
    const TMonoTime Now = Clock::Now();
    if (Now >= Deadline)
        return std::chrono::milliseconds(0);
    const std::optional<TDuration> Real = Clock::Current().RealWaitFor(Deadline - Now);
    if (!Real)
        return Slice;
    return std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*Real), std::chrono::milliseconds(1), Slice);
}

// What is wrong with a reply line, or nullopt when it is the success reply to request Id.
std::optional<std::string> ReplyFault(std::string_view Line, int64_t Id)
{
    const std::string NotJsonRpc = "the reply is not JSON-RPC 2.0: ";
    if (!Utf8::IsValid(Line))
        return NotJsonRpc + "not UTF-8";
    TJson Reply;
    try {
        Reply = ParseReply(Line);
    } catch (const TSyntaxError& Error) {
        return NotJsonRpc + Error.Why;
    }
    if (!Reply.is_object())
        return NotJsonRpc + "not an object";
    const auto Version = Reply.find("jsonrpc");
    if (Version == Reply.end() || *Version != "2.0")
        return NotJsonRpc + "no \"jsonrpc\":\"2.0\"";
    const auto ReplyId = Reply.find("id");
    if (ReplyId == Reply.end())
        return NotJsonRpc + "no \"id\"";
    // A JSON integer has one way of being written, so equal integers are the same text.
    if (!ReplyId->is_number_integer() || ReplyId->get<int64_t>() != Id)
        return "the reply has id " + Printable(ReplyId->dump()) + ", the request had " + std::to_string(Id);
    const auto Error = Reply.find("error");
    if (Reply.contains("result") == (Error != Reply.end()))
        return NotJsonRpc + "it must hold exactly one of \"result\" and \"error\"";
    if (Error != Reply.end()) {
        std::string Text = MethodName + " failed";
        if (Error->is_object()) {
            const auto Message = Error->find("message");
            if (Message != Error->end() && Message->is_string() && !Message->get_ref<const std::string&>().empty())
                Text += ": " + Printable(Message->get<std::string>());
            if (const auto Code = Error->find("code"); Code != Error->end())
                Text += " (code " + Printable(Code->dump()) + ")";
        }
        return Text;
    }
    return std::nullopt;
}

} // namespace

TAppServerClient::TAppServerClient()
{
    if (const char* Value = std::getenv(AddressVariable))
        Address_ = Value;
}

TAppServerClient::TAppServerClient(std::string Address) : Address_(std::move(Address)) {}

std::string TAppServerClient::CommandTrkEx3Request(int64_t Id, uint8_t Post)
{
    // The members in the order the wire format gives them.
    const nlohmann::ordered_json Request = {
        {"jsonrpc", "2.0"},
        {"id", Id},
        {"method", MethodName},
        {"params", {11, Post, 1, 10, 0, 0, nullptr, {0, 0, false}}},
    };
    return Request.dump() + "\n";
}

TAppServerAddress TAppServerClient::ParseAddress(std::string_view Address)
{
    auto Malformed = [&](const char* Why) {
        return EAppServerError("application server: malformed address \"" + Printable(std::string(Address)) + "\" (" +
                               Why + "; " + AddressVariable + " takes host:port or [v6]:port)");
    };
    if (Address.empty())
        throw EAppServerError(std::string("application server: no address configured (") + AddressVariable +
                              " is unset or empty)");
    TAppServerAddress Result;
    std::string_view PortText;
    if (Address.front() == '[') {
        std::size_t Close = Address.find(']');
        if (Close == std::string_view::npos || Close + 1 >= Address.size() || Address[Close + 1] != ':')
            throw Malformed("no port after the bracketed address");
        std::string_view Host = Address.substr(1, Close - 1);
        std::size_t Zone = std::min(Host.find('%'), Host.size());
        bool Numeric = Host.substr(0, Zone).find(':') != std::string_view::npos &&
                       std::all_of(Host.begin(), Host.begin() + static_cast<std::ptrdiff_t>(Zone),
                                   [](char C) { return IsHexDigit(C) || C == ':' || C == '.'; });
        if (!Numeric || Zone + 1 == Host.size())
            throw Malformed("not a numeric IPv6 address");
        Result.Host = std::string(Host);
        PortText = Address.substr(Close + 2);
    } else {
        std::size_t Colon = Address.find(':');
        if (Colon == std::string_view::npos)
            throw Malformed("no port");
        if (Address.find(':', Colon + 1) != std::string_view::npos)
            throw Malformed("an IPv6 address must be in brackets");
        std::string_view Host = Address.substr(0, Colon);
        bool Numeric = !Host.empty() && std::all_of(Host.begin(), Host.end(), [](char C) { return IsDigit(C) || C == '.'; });
        if (!Numeric && !SameAscii(Host, "localhost"))
            throw Malformed("the host must be a numeric address or localhost");
        Result.Host = std::string(Host);
        PortText = Address.substr(Colon + 1);
    }
    unsigned Port = 0;
    if (PortText.empty() || PortText.size() > 5 || !std::all_of(PortText.begin(), PortText.end(), IsDigit))
        throw Malformed("the port must be a number");
    for (char C : PortText)
        Port = Port * 10 + static_cast<unsigned>(C - '0');
    if (Port < 1 || Port > 65535)
        throw Malformed("the port must be 1 to 65535");
    Result.Port = static_cast<uint16_t>(Port);
    return Result;
}

void TAppServerClient::CheckReply(std::string_view Line, int64_t Id)
{
    if (std::optional<std::string> Fault = ReplyFault(Line, Id))
        throw EAppServerError("application server: " + *Fault);
}

void TAppServerClient::CommandTrkEx3(uint8_t Post)
{
    // The reply is awaited in slices, so that a runtime clock run faster or by hand ends
    // the wait when its own time is up; connecting and sending cannot be resumed and get
    // what is left at once.
    constexpr std::chrono::milliseconds Slice{50};
    const TAppServerAddress Target = ParseAddress(Address_);
    const int64_t Id = NextId.fetch_add(1);
    const TMonoTime Deadline = Clock::Now() + Timeout;
    const std::string Where = "application server at " + Address_ + ": ";
    const std::string TimedOut = Where + "no reply within " + std::to_string(Timeout.count()) + " ms";
    std::optional<std::string> Line;
    try {
        // The stream closes when it leaves this block, whatever happened.
        TTcpStream Stream(Cancelling);
        Stream.Connect(Target.Host, Target.Port, std::max(Left(Deadline, Timeout), std::chrono::milliseconds(1)));
        Stream.SendAll(CommandTrkEx3Request(Id, Post), std::max(Left(Deadline, Timeout), std::chrono::milliseconds(1)));
        for (;;) {
            try {
                Line = Stream.ReceiveLine(MaxReplyLength, Left(Deadline, Slice));
                break;
            } catch (const ESocketTimeout&) {
                // A partial line stays in the stream for the next slice.
                if (Clock::Now() >= Deadline)
                    throw;
            }
        }
    } catch (const ESocketTimeout&) {
        throw EAppServerError(TimedOut);
    } catch (const ESocketCancelled&) {
        throw EAppServerError(Where + "the call was cancelled");
    } catch (const ESocketError& Error) {
        throw EAppServerError(Where + Error.what());
    }
    if (!Line)
        throw EAppServerError(Where + "the connection was closed without a reply");
    if (std::optional<std::string> Fault = ReplyFault(*Line, Id))
        throw EAppServerError(Where + *Fault);
}

} // namespace Korvane
