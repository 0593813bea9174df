/*
 * Answers one JSON-RPC line per connection and keeps a list of the calls for the scenarios to
 * check. A thread of its own accepts connections one after another; each line is taken apart by
 * plain text search, answered by Reply and recorded before the answer goes out. The list is shared
 * with the scenario's thread under a mutex, and an atomic flag ends the thread.
 */
#include "AppServerEndpoint.h"

#include <chrono>
#include <optional>

namespace Korvane::Station {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t MaxRequest = 64 * 1024;
// Also bounds how long an idle endpoint takes to shut down, since Serve looks at Stopping between
// two accepts.
constexpr auto AcceptPoll = 100ms;
// Applies separately to receiving the request and to sending the answer.
constexpr auto RequestTimeout = 2000ms;
const std::string MethodName = "CommandTrkEx3";

// The raw JSON value of member Name in a one-line object: a number, a string with its
// quotes, null, or an array/object with its brackets. Nullopt when absent.
std::optional<std::string> Member(const std::string& Json, const std::string& Name)
{
    // The quotes keep "id" from matching inside a longer name. In {"id": 7} the key is at 1, the
    // colon at 5 and the value at 7, so the result is 7. The search takes the first occurrence
    // anywhere in the text, nested objects included.
    const std::string Key = "\"" + Name + "\"";
    std::size_t At = Json.find(Key);
    if (At == std::string::npos)
        return std::nullopt;
    At = Json.find_first_not_of(" \t", At + Key.size());
    if (At == std::string::npos || Json[At] != ':')
        return std::nullopt;
    At = Json.find_first_not_of(" \t", At + 1);
    if (At == std::string::npos)
        return std::nullopt;
    std::size_t End = At;
    if (Json[At] == '"') {
        End = Json.find('"', At + 1);
        if (End == std::string::npos)
            return std::nullopt;
        ++End;
    } else if (Json[At] == '[' || Json[At] == '{') {
        // Both bracket kinds share one counter. For [11,[0,0,false]] it runs 1, 2, 1, 0 and stops
        // at the outer bracket. If it never returns to 0, the text is cut short and the member
        // counts as absent.
        int Depth = 0;
        for (; End < Json.size(); ++End) {
            if (Json[End] == '[' || Json[End] == '{')
                ++Depth;
            else if ((Json[End] == ']' || Json[End] == '}') && --Depth == 0)
                break;
        }
        if (End == Json.size())
            return std::nullopt;
        ++End;
    } else {
        End = Json.find_first_of(",}] \t", At);
        if (End == std::string::npos)
            End = Json.size();
    }
    return Json.substr(At, End - At);
}

// The second element of a flat-enough array text "[11,0,...]".
int SecondArgument(const std::string& Params)
{
    // "[11,0,1]" has its first comma at 3 and the next at 5, which leaves "0". Anything but one to
    // six digits gives -1, including a leading space or a minus sign; the length limit keeps
    // std::stoi from overflowing.
    const std::size_t Comma = Params.find(',');
    if (Params.empty() || Params[0] != '[' || Comma == std::string::npos)
        return -1;
    const std::size_t End = Params.find_first_of(",]", Comma + 1);
    const std::string Text = Params.substr(Comma + 1, End - Comma - 1);
    if (Text.empty() || Text.find_first_not_of("0123456789") != std::string::npos || Text.size() > 6)
        return -1;
    return std::stoi(Text);
}

} // namespace

// The thread is the last member declared, so the listener, the flag, the mutex and the list all
// exist before Serve starts to use them.
TAppServerEndpoint::TAppServerEndpoint(TTranscript& Output)
    : Transcript(Output), Listener(0, TTcpListener::TFamily::Ipv4), Thread([this] { Serve(); })
{
}

TAppServerEndpoint::~TAppServerEndpoint()
{
    // The flag must be set before the join, or Serve would never leave its loop; the join keeps
    // the members alive until it has.
    Stopping = true;
    Thread.join();
}

std::string TAppServerEndpoint::Address() const
{
    return "127.0.0.1:" + std::to_string(Listener.Port());
}

std::vector<TServerCall> TAppServerEndpoint::Calls() const
{
    // Returns a copy made under the lock, so the caller can go through it while the thread adds
    // more.
    std::lock_guard<std::mutex> Guard(Lock);
    return Recorded;
}

std::string TAppServerEndpoint::Reply(const std::string& Request, TServerCall& Call, bool& IsRequest)
{
    const std::optional<std::string> Id = Member(Request, "id");
    const std::optional<std::string> Method = Member(Request, "method");
    const std::optional<std::string> Params = Member(Request, "params");
    // Only a quoted method name counts, and params may be missing. A request with an unknown
    // method still sets IsRequest, so Handle records it although the reply is an error.
    IsRequest = Id && Method && Method->size() >= 2 && (*Method)[0] == '"';
    const std::string IdText = Id ? *Id : "null";
    if (!IsRequest)
        return "{\"jsonrpc\":\"2.0\",\"id\":" + IdText + ",\"error\":{\"code\":-32600,\"message\":\"Invalid Request\"}}\n";
    Call.Method = Method->substr(1, Method->size() - 2);
    Call.Params = Params ? *Params : "";
    Call.Post = SecondArgument(Call.Params);
    if (Call.Method != MethodName)
        return "{\"jsonrpc\":\"2.0\",\"id\":" + IdText + ",\"error\":{\"code\":-32601,\"message\":\"Method not found\"}}\n";
    return "{\"jsonrpc\":\"2.0\",\"id\":" + IdText + ",\"result\":null}\n";
}

void TAppServerEndpoint::Serve()
{
    // Exceptions are caught inside the loop, so a broken connection costs only itself; one that
    // left the thread function would end the process.
    while (!Stopping) {
        try {
            TTcpStream Stream = Listener.Accept(AcceptPoll);
            Handle(Stream);
        } catch (const ESocketTimeout&) {
            // Nobody called; look at the stop request again.
        } catch (const std::exception& E) {
            if (!Stopping)
                Transcript.Note("app server", std::string("connection failed: ") + E.what());
        }
    }
}

void TAppServerEndpoint::Handle(TTcpStream& Stream)
{
    const std::optional<std::string> Line = Stream.ReceiveLine(MaxRequest, RequestTimeout);
    if (!Line)
        return;
    TServerCall Call;
    Call.Time = Clock::Now();
    bool IsRequest = false;
    const std::string Answer = Reply(*Line, Call, IsRequest);
    if (IsRequest) {
        // The arguments as a call: "CommandTrkEx3(11,0,...)".
        const bool Listed = Call.Params.size() >= 2 && Call.Params.front() == '[';
        Transcript.Note("app server", Call.Method + "(" + (Listed ? Call.Params.substr(1, Call.Params.size() - 2) : Call.Params) + ")");
        // Recorded before the answer is sent, so a client that has its reply can rely on the call
        // being listed. The lock ends with this block and is not held while sending.
        std::lock_guard<std::mutex> Guard(Lock);
        Recorded.push_back(Call);
    } else {
        Transcript.Note("app server", "not a request: " + *Line);
    }
    Stream.SendAll(Answer, RequestTimeout);
    Stream.Close();
}

} // namespace Korvane::Station
