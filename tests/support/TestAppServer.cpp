/*
 * A background thread takes loopback connections one at a time, reads a request line from each,
 * sends the answer chosen for it and then watches for the client to hang up. Both constructors
 * bind the listener before they start that thread, so the port is known once the object exists.
 * The thread edits the record through Change, which holds Lock and wakes WaitFor. A failure on the
 * thread ends the serving and stays as text in Error. The destructor sets Stopping, which the
 * accept and hang-up waits check between slices, and then joins.
 */
#include "support/TestAppServer.h"

#include <limits>
#include <optional>
#include <utility>

namespace Korvane::Test {

namespace {

using namespace std::chrono_literals;
using TRealClock = std::chrono::steady_clock;

// Waits are cut into slices so that the server sees its stop; each is bounded by
// Patience, which only a client that misbehaves reaches.
constexpr auto Slice = 50ms;
constexpr auto Patience = 30s;
constexpr std::size_t MaxLine = 1 << 20;
constexpr std::size_t NoLimit = std::numeric_limits<std::size_t>::max();

} // namespace

TTestAppServer::TTestAppServer(std::vector<TServerAnswer> Answers, TTcpListener::TFamily ListenerFamily)
    : Family(ListenerFamily)
{
    Listener.emplace(0, Family);
    // Counted before the move below takes Answers away; Serve stops at this number, which keeps
    // Fixed[Call] in range.
    const std::size_t Count = Answers.size();
    Answer = [Fixed = std::move(Answers)](const std::string&, std::size_t Call) { return Fixed[Call]; };
    Thread = std::thread([this, Count] { Serve(Count); });
}

TTestAppServer::TTestAppServer(TAnswerFunc AnswerFunc, uint16_t Port)
    : Family(TTcpListener::TFamily::Ipv4), Answer(std::move(AnswerFunc))
{
    // A port just given up can still be held by a connection of another program for a moment.
    const auto Until = TRealClock::now() + Patience;
    for (;;) {
        try {
            Listener.emplace(Port, Family);
            break;
        } catch (const ESocketError&) {
            if (Port == 0 || TRealClock::now() > Until)
                throw;
            std::this_thread::sleep_for(Slice);
        }
    }
    Thread = std::thread([this] { Serve(NoLimit); });
}

TTestAppServer::~TTestAppServer()
{
    // Set before the join: with NoLimit the thread does not run out of calls and would keep
    // accepting.
    Stopping = true;
    Finish();
}

std::string TTestAppServer::Address() const
{
    const std::string Host = Family == TTcpListener::TFamily::Ipv6 ? "[::1]" : "127.0.0.1";
    return Host + ":" + std::to_string(Port());
}

void TTestAppServer::Finish()
{
    // A test may call this before the destructor does; the second call then finds nothing to join.
    if (Thread.joinable())
        Thread.join();
}

TTestAppServer::TRecord TTestAppServer::Record() const
{
    std::lock_guard<std::mutex> Guard(Lock);
    return Recorded;
}

bool TTestAppServer::WaitFor(const std::function<bool(const TRecord&)>& Ready, std::chrono::milliseconds Timeout) const
{
    std::unique_lock<std::mutex> Guard(Lock);
    // Ready runs with Lock held, so it must look only at the record it is given; calling Record
    // from it would lock the mutex twice.
    return Changed.wait_for(Guard, Timeout, [&] { return Ready(Recorded); });
}

int64_t TTestAppServer::RequestId(const std::string& Request)
{
    const std::string Key = "\"id\":";
    std::size_t At = Request.find(Key);
    if (At == std::string::npos)
        return -1;
    // Only digits directly after the colon count: "id":42 gives 42, while "id":null or a blank
    // there gives -1.
    At += Key.size();
    int64_t Id = 0;
    bool Digits = false;
    for (; At < Request.size() && Request[At] >= '0' && Request[At] <= '9'; ++At) {
        Id = Id * 10 + (Request[At] - '0');
        Digits = true;
    }
    return Digits ? Id : -1;
}

std::string TTestAppServer::Result(int64_t Id)
{
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(Id) + R"(,"result":null})" "\n";
}

void TTestAppServer::Serve(std::size_t Limit)
{
    try {
        for (std::size_t Call = 0; Call < Limit; ++Call) {
            std::optional<TTcpStream> Stream;
            const auto Until = TRealClock::now() + Patience;
            while (!Stream) {
                if (Stopping)
                    return;
                try {
                    Stream.emplace(Listener->Accept(Slice));
                } catch (const ESocketTimeout&) {
                    // A server with answers left waits only so long for their calls.
                    if (Limit != NoLimit && TRealClock::now() > Until)
                        throw ESocketError("no connection for answer " + std::to_string(Call + 1));
                }
            }
            Handle(*Stream, Call);
        }
    } catch (const std::exception& Failure) {
        // An exception that left the thread function would end the whole process, so it becomes
        // text in the record.
        Change([&](TRecord& R) { R.Error = Failure.what(); });
    }
}

void TTestAppServer::HungUp()
{
    Change([](TRecord& R) {
        --R.Holding;
        ++R.HangUps;
    });
}

void TTestAppServer::Handle(TTcpStream& Stream, std::size_t Call)
{
    const std::optional<std::string> Request = Stream.ReceiveLine(MaxLine, Patience);
    if (!Request)
        throw ESocketError("no request line");
    const TServerAnswer Reply = Answer(*Request, Call);
    // Recorded before the answer goes out, so that a client which has its reply finds the request
    // already in Record.
    Change([&](TRecord& R) {
        R.Requests.push_back(*Request);
        ++R.Holding;
    });
    try {
        if (!Reply.Bytes.empty())
            Stream.SendAll(Reply.Bytes, Patience);
    } catch (const ESocketTimeout&) {
        // A client that does not read is a failure and not a hang-up, so this goes on to Serve.
        throw;
    } catch (const ESocketError&) {
        // The client hung up before it took everything, as it does with a line too long.
        HungUp();
        return;
    }
    if (Reply.Close) {
        Stream.Close();
        Change([](TRecord& R) { --R.Holding; });
        return;
    }
    const auto Until = TRealClock::now() + Patience;
    for (;;) {
        if (Stopping) {
            Change([](TRecord& R) { --R.Holding; });
            return;
        }
        std::optional<std::string> More;
        try {
            More = Stream.ReceiveLine(MaxLine, Slice);
        } catch (const ESocketTimeout&) {
            if (TRealClock::now() > Until)
                throw ESocketError("the client kept the connection open");
            continue;
        } catch (const ESocketError&) {
            // A reset: the client closed without reading all we sent.
            HungUp();
            return;
        }
        // No line means an orderly close by the client, the end awaited here; a line is a second
        // request on a connection meant for one.
        if (More)
            throw ESocketError("more after the request: " + *More);
        HungUp();
        return;
    }
}

} // namespace Korvane::Test
