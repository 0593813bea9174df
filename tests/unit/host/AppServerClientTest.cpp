/*
 * Runs TAppServerClient against servers on this machine's loopback and checks the request bytes,
 * which replies it takes, how a call ends on timeout or cancel, and which addresses it accepts.
 * Most cases give a TTestServer its answers, make one call per connection, then call Finish and
 * compare what Record holds. The timeout-clock and cancel cases use a bare TTcpListener instead,
 * because they must act after the request has arrived and before the call has ended. The last case
 * leaves the client aside and feeds a TTcpStream bytes split at awkward places.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/AppServerClient.h"
#include "korvane/Clock.h"
#include "platform/Socket.h"
#include "support/TempDir.h"
#include "support/TestAppServer.h"

namespace Korvane {
namespace {

using namespace std::chrono_literals;

// Bounds the test's own socket waits and is independent of the client's timeout, which the cases
// set or trigger separately.
constexpr auto Patience = 5s;

using TAnswer = Korvane::Test::TServerAnswer;
using TTestServer = Korvane::Test::TTestAppServer;

std::string Result(int Id)
{
    return TTestServer::Result(Id);
}

// A success reply to id 1 of exactly Length bytes before its LF.
std::string ResultOfLength(std::size_t Length)
{
    // The fixed text takes 34 bytes here and 2 in Suffix, so Length must be at least 36. For 65536
    // the filler is 65500 characters, and the LF comes on top of that.
    const std::string Prefix = R"({"jsonrpc":"2.0","id":1,"result":")";
    const std::string Suffix = "\"}";
    return Prefix + std::string(Length - Prefix.size() - Suffix.size(), 'x') + Suffix + "\n";
}

TEST(AppServerClient, SendsTheExactRequestLineAndClosesAfterTheReply)
{
    // One answer per connection: the client hangs up after each reply, so two calls need two
    // answers. Request ids count up from 1 within a client, hence the replies with ids 1 and 2.
    TTestServer Server({{Result(1)}, {Result(2)}});
    // The client below is built without an address, so this variable is its only source and has to
    // be set first.
    Korvane::Test::TEnvGuard Env(TAppServerClient::AddressVariable, Server.Address());
    TAppServerClient Client;
    EXPECT_NO_THROW(Client.CommandTrkEx3(0));
    EXPECT_NO_THROW(Client.CommandTrkEx3(1));
    Server.Finish();
    EXPECT_EQ(Server.Record().Error, "");
    ASSERT_EQ(Server.Record().Requests.size(), 2u);
    // The call's argument appears as the second element of params, 0 here and 1 in the next
    // request. Apart from that and the id, the two lines are identical.
    EXPECT_EQ(Server.Record().Requests[0],
              R"({"jsonrpc":"2.0","id":1,"method":"CommandTrkEx3","params":[11,0,1,10,0,0,null,[0,0,false]]})");
    EXPECT_EQ(Server.Record().Requests[1],
              R"({"jsonrpc":"2.0","id":2,"method":"CommandTrkEx3","params":[11,1,1,10,0,0,null,[0,0,false]]})");
    EXPECT_EQ(Server.Record().HangUps, 2);
    // The line is sent with a single LF and nothing else.
    EXPECT_EQ(TAppServerClient::CommandTrkEx3Request(7, 1),
              R"({"jsonrpc":"2.0","id":7,"method":"CommandTrkEx3","params":[11,1,1,10,0,0,null,[0,0,false]]})" "\n");
}

TEST(AppServerClient, ReachesTheServerByEveryFormOfAddress)
{
    struct TCase {
        TTcpListener::TFamily Family;
        std::string HostPart;
    };
    const TCase Cases[] = {
        {TTcpListener::TFamily::Ipv4, "127.0.0.1"},
        {TTcpListener::TFamily::Ipv4, "localhost"},
        {TTcpListener::TFamily::Ipv6, "[::1]"},
    };
    for (const TCase& Case : Cases) {
        // An optional lets the server be built inside the try and still outlive it, since opening
        // the listener may throw for a family the machine lacks.
        std::optional<TTestServer> Server;
        try {
            Server.emplace(std::vector<TAnswer>{{Result(1)}}, Case.Family);
        } catch (const ESocketError& Error) {
            // Some machines have no IPv6 loopback at all.
            std::cout << "skipped " << Case.HostPart << ": " << Error.what() << "\n";
            continue;
        }
        // The address is put together by hand so that the host is spelled exactly as the case
        // gives it; only the port comes from the server.
        TAppServerClient Client(Case.HostPart + ":" + std::to_string(Server->Port()));
        EXPECT_NO_THROW(Client.CommandTrkEx3(0)) << Case.HostPart;
        Server->Finish();
        EXPECT_EQ(Server->Record().Error, "") << Case.HostPart;
        EXPECT_EQ(Server->Record().HangUps, 1) << Case.HostPart;
    }
}

TEST(AppServerClient, AcceptsEveryWellFormedSuccessReply)
{
    // In turn: the plain form; spaces, reordered members, a nested result and a CR before the LF;
    // an unknown member holding every kind of escape, a surrogate pair included; and a line of
    // exactly the longest permitted length.
    const std::string Replies[] = {
        Result(1),
        " { \"result\" : {\"a\":[1,-2.5e-3,true,false,{}],\"b\":[]} , \"id\" : 1 ,\t\"jsonrpc\" : \"2.0\" } \r\n",
        R"({"jsonrpc":"2.0","note":"\"\\\/\b\f\n\r\t\u0416\ud83d\ude00","id":1,"result":"Пост 1"})" "\n",
        ResultOfLength(TAppServerClient::MaxReplyLength),
    };
    for (const std::string& Reply : Replies) {
        // Server and client are new for each reply. A client kept from the pass before would send
        // id 2, and these replies, which all carry id 1, would be refused.
        TTestServer Server({{Reply}});
        TAppServerClient Client(Server.Address());
        EXPECT_NO_THROW(Client.CommandTrkEx3(1)) << Reply.substr(0, 80);
        Server.Finish();
        EXPECT_EQ(Server.Record().Error, "");
        EXPECT_EQ(Server.Record().HangUps, 1);
    }
}

TEST(AppServerClient, EveryBadOrMissingReplyFailsTheCallAndClosesTheConnection)
{
    struct TCase {
        const char* What;
        TAnswer Answer;
        std::string Expected;  // part of the message
    };
    // Each answer breaks one rule, and the expected text shows that the right check caught it. The
    // id is compared as written, so 1.0 and "1" both fail against 1. A line break inside the
    // server's error message comes out as a space, which keeps the failure text on one line. The
    // overlong line is one byte past the limit that the previous test accepts. The true in the
    // last two answers makes the server close the connection itself.
    const TCase Cases[] = {
        {"error reply", {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"пост\nзанят"}})" "\n"},
         "CommandTrkEx3 failed: пост занят (code -32000)"},
        {"error that is not an object", {R"({"jsonrpc":"2.0","error":"boom","id":1})" "\n"}, "CommandTrkEx3 failed"},
        {"other id", {Result(2)}, "the reply has id 2, the request had 1"},
        {"id as a string", {R"({"jsonrpc":"2.0","id":"1","result":0})" "\n"}, R"(the reply has id "1")"},
        {"id written otherwise", {R"({"jsonrpc":"2.0","id":1.0,"result":0})" "\n"}, "the reply has id 1.0"},
        {"no id", {R"({"jsonrpc":"2.0","result":0})" "\n"}, R"(no "id")"},
        {"old version", {R"({"jsonrpc":"1.0","id":1,"result":0})" "\n"}, R"(no "jsonrpc":"2.0")"},
        {"no version", {R"({"id":1,"result":0})" "\n"}, R"(no "jsonrpc":"2.0")"},
        {"result and error", {R"({"jsonrpc":"2.0","id":1,"result":0,"error":{}})" "\n"}, "exactly one"},
        {"neither result nor error", {R"({"jsonrpc":"2.0","id":1})" "\n"}, "exactly one"},
        {"result twice", {R"({"jsonrpc":"2.0","id":1,"result":0,"result":1})" "\n"}, "given twice"},
        {"garbage", {"HTTP/1.1 400 Bad Request\r\n"}, "not JSON-RPC 2.0"},
        {"not an object", {"[1]\n"}, "not JSON-RPC 2.0"},
        {"text after the object", {R"({"jsonrpc":"2.0","id":1,"result":0} x)" "\n"}, "text after the object"},
        {"broken value", {R"({"jsonrpc":"2.0","id":1,"result":[1,2})" "\n"}, "not JSON-RPC 2.0"},
        {"trailing comma", {R"({"jsonrpc":"2.0","id":1,"result":0,})" "\n"}, "not JSON-RPC 2.0"},
        {"bad number", {R"({"jsonrpc":"2.0","id":1,"result":01})" "\n"}, "not JSON-RPC 2.0"},
        {"number past a double", {R"({"jsonrpc":"2.0","id":1,"result":6e666666})" "\n"}, "not JSON-RPC 2.0"},
        {"lone surrogate", {R"({"jsonrpc":"2.0","id":1,"result":"\ud800"})" "\n"}, "surrogate"},
        {"not UTF-8", {"{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"\xC0\xAF\"}\n"}, "not UTF-8"},
        {"nested too deeply", {R"({"jsonrpc":"2.0","id":1,"result":)" + std::string(40, '[') + std::string(40, ']') + "}\n"},
         "nested too deeply"},
        {"overlong line", {ResultOfLength(TAppServerClient::MaxReplyLength + 1)}, "line longer than 65536 bytes"},
        {"closed without a reply", {"", true}, "closed without a reply"},
        {"closed inside the reply", {R"({"jsonrpc":"2.0",)", true}, "closed inside a line"},
    };
    for (const TCase& Case : Cases) {
        TTestServer Server({Case.Answer});
        TAppServerClient Client(Server.Address());
        try {
            Client.CommandTrkEx3(0);
            // Reached only if the call returns normally. EXPECT_THROW would not do here, because
            // the message has to be examined too.
            ADD_FAILURE() << Case.What << ": no failure";
        } catch (const EAppServerError& Error) {
            EXPECT_NE(std::string(Error.what()).find(Case.Expected), std::string::npos)
                << Case.What << ": " << Error.what();
        }
        Server.Finish();
        EXPECT_EQ(Server.Record().Error, "") << Case.What;
        // The hang-up is expected of the client only where the server leaves the connection open
        // after its answer.
        if (!Case.Answer.Close) {
            EXPECT_EQ(Server.Record().HangUps, 1) << Case.What;
        }
    }
}

TEST(AppServerClient, ASilentServerFailsTheCallWhenTheTimeoutPasses)
{
    // An empty answer without Close: the connection stays open and no byte of a reply arrives, so
    // only the timeout can end the call.
    TTestServer Server({{""}});
    TAppServerClient Client(Server.Address());
    // The limit is real time by design (it bounds a real network wait), so this case waits.
    Client.SetTimeout(200ms);
    try {
        Client.CommandTrkEx3(0);
        ADD_FAILURE() << "no failure";
    } catch (const EAppServerError& Error) {
        EXPECT_NE(std::string(Error.what()).find("no reply within 200 ms"), std::string::npos) << Error.what();
    }
    Server.Finish();
    EXPECT_EQ(Server.Record().Error, "");
    // A call that gives up must still close its connection.
    EXPECT_EQ(Server.Record().HangUps, 1);
}

// The limit runs on the runtime clock: moved by hand past 5 s, the call ends at once.
TEST(AppServerClient, TheTimeoutFollowsTheRuntimeClock)
{
    TManualClock Manual;
    // Installed before the caller's thread starts, so that the call measures its limit on this
    // clock from the beginning.
    Clock::Install(&Manual);
    TTcpListener Silent;
    TAppServerClient Client("127.0.0.1:" + std::to_string(Silent.Port()));
    std::string Failure;
    std::jthread Caller([&] {
        try {
            Client.CommandTrkEx3(0);
        } catch (const EAppServerError& Error) {
            Failure = Error.what();
        }
    });
    TTcpStream Call = Silent.Accept(Patience);
    // The request's arrival proves that the call is under way. If the clock were moved earlier,
    // the limit would count from the moved time, and a clock that stands still would never reach
    // it.
    EXPECT_TRUE(Call.ReceiveLine(1 << 20, Patience)) << "the request line";
    const auto Began = std::chrono::steady_clock::now();
    // 5001 ms in one step, just past the default limit of 5000 ms.
    Manual.Advance(TAppServerClient::DefaultTimeout + 1ms);
    Caller.join();
    // The real clock comes back only after the join, as the call may read the installed clock
    // until it ends. The join also makes Failure ready to read here.
    Clock::Install(nullptr);
    // Measured on the standard steady clock, which the manual one does not move. Two seconds is
    // well under the 5 s limit, so a call that sat out its timeout could not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - Began, 2s) << "the call waited in real time";
    EXPECT_NE(Failure.find("no reply within 5000 ms"), std::string::npos) << Failure;
}

// Cancel comes from another thread: the one that stops the caller.
TEST(AppServerClient, ACancelEndsACallToASilentServerAtOnceAndFailsEveryLaterCall)
{
    TTcpListener Silent;  // takes the connection into its backlog and never answers
    TAppServerClient Client("127.0.0.1:" + std::to_string(Silent.Port()));
    std::string Failure;
    std::jthread Caller([&] {
        try {
            Client.CommandTrkEx3(0);
        } catch (const EAppServerError& Error) {
            Failure = Error.what();
        }
    });
    TTcpStream Call = Silent.Accept(Patience);
    EXPECT_TRUE(Call.ReceiveLine(1 << 20, Patience)) << "the request line";

    const auto Began = std::chrono::steady_clock::now();
    // The request line has been read by now, so the cancel meets a call that is already under way.
    Client.Cancel();
    Caller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - Began, 2s) << "the call waited for its timeout";
    EXPECT_NE(Failure.find("the call was cancelled"), std::string::npos) << Failure;
    // nullopt is the end of the stream: the client sent nothing after its request and closed its
    // side.
    EXPECT_EQ(Call.ReceiveLine(1 << 20, Patience), std::nullopt) << "the connection is closed";

    try {
        // Cancelling is permanent for the client: a call begun afterwards fails with the same
        // message, although the listener is still there.
        Client.CommandTrkEx3(1);
        ADD_FAILURE() << "no failure";
    } catch (const EAppServerError& Error) {
        EXPECT_NE(std::string(Error.what()).find("the call was cancelled"), std::string::npos) << Error.what();
    }
}

TEST(AppServerClient, FailsWithoutAUsableAddress)
{
    uint16_t ClosedPort = 0;
    {
        // Borrows a free port and gives it up at the end of the block, so that connecting to it
        // later finds nobody listening.
        TTcpListener Gone;
        ClosedPort = Gone.Port();
    }
    struct TCase {
        std::string Address;
        std::string Expected;
    };
    // Ports run from 1 to 65535 in plain digits, with no sign, space or trailing text. IPv6 needs
    // brackets, and brackets take nothing but IPv6. Of the host names only localhost is accepted,
    // so example.com is refused for its form.
    const TCase Cases[] = {
        {"", "no address configured"},
        {"localhost", "malformed address"},
        {"127.0.0.1", "malformed address"},
        {"127.0.0.1:", "malformed address"},
        {":5000", "malformed address"},
        {"127.0.0.1:0", "malformed address"},
        {"127.0.0.1:65536", "malformed address"},
        {"127.0.0.1:+80", "malformed address"},
        {"127.0.0.1:80x", "malformed address"},
        {" 127.0.0.1:80", "malformed address"},
        {"::1:5000", "malformed address"},
        {"[::1]", "malformed address"},
        {"[::1]5000", "malformed address"},
        {"[]:5000", "malformed address"},
        {"[localhost]:5000", "malformed address"},
        {"example.com:80", "malformed address"},
        // Looks numeric but is not an address; it must not be looked up as a name either.
        {"999.1.1.1:80", "not a numeric address"},
        {"127.0.0.1:" + std::to_string(ClosedPort), "cannot connect"},
    };
    for (const TCase& Case : Cases) {
        // Stands outside the try: constructing a client with a bad address must not throw, and the
        // error appears only when a call is made.
        TAppServerClient Client(Case.Address);
        try {
            Client.CommandTrkEx3(0);
            ADD_FAILURE() << Case.Address << ": no failure";
        } catch (const EAppServerError& Error) {
            EXPECT_NE(std::string(Error.what()).find(Case.Expected), std::string::npos)
                << Case.Address << ": " << Error.what();
        }
    }
    // A variable that is set but empty must fail the call as well.
    Korvane::Test::TEnvGuard Env(TAppServerClient::AddressVariable, "");
    TAppServerClient FromEnvironment;
    EXPECT_THROW(FromEnvironment.CommandTrkEx3(0), EAppServerError);
}

TEST(AppServerClient, ParsesTheFormsOfAddress)
{
    struct TCase {
        const char* Address;
        const char* Host;
        uint16_t Port;
    };
    // The brackets are stripped, while letter case and an IPv6 zone such as %eth0 are kept. The
    // ports include both ends of the range, 1 and 65535.
    const TCase Cases[] = {
        {"127.0.0.1:5000", "127.0.0.1", 5000},
        {"LocalHost:65535", "LocalHost", 65535},
        {"[::1]:1", "::1", 1},
        {"[fe80::1%eth0]:80", "fe80::1%eth0", 80},
        {"[::ffff:127.0.0.1]:8080", "::ffff:127.0.0.1", 8080},
    };
    for (const TCase& Case : Cases) {
        TAppServerAddress Parsed = TAppServerClient::ParseAddress(Case.Address);
        EXPECT_EQ(Parsed.Host, Case.Host) << Case.Address;
        EXPECT_EQ(Parsed.Port, Case.Port) << Case.Address;
    }
}

// The station serves the same endpoint, so the stream must cut lines wherever the bytes
// happen to be split and keep what follows a line end.
TEST(TcpStream, AssemblesLinesAcrossWritesAndKeepsTheRest)
{
    TTcpListener Listener;
    std::string ServerError;
    std::thread Writer([&] {
        try {
            TTcpStream Stream = Listener.Accept(Patience);
            // Together the pieces read "abc\ndef\n\nlast\n". The first line spans two writes, the
            // second write ends inside "def", and the third carries three line ends at once.
            for (const char* Piece : {"ab", "c\nde", "f\n\nlast\n"}) {
                Stream.SendAll(Piece, Patience);
                std::this_thread::yield();
            }
        } catch (const std::exception& Failure) {
            ServerError = Failure.what();
        }
    });
    TTcpStream Client;
    Client.Connect("127.0.0.1", Listener.Port(), Patience);
    std::vector<std::optional<std::string>> Lines;
    // Four lines are sent, and the fifth read must report the end: Stream goes out of scope in the
    // writer after the last piece, which closes the connection.
    for (int I = 0; I < 5; ++I)
        Lines.push_back(Client.ReceiveLine(16, Patience));
    Writer.join();
    EXPECT_EQ(ServerError, "");
    const std::vector<std::optional<std::string>> Expected = {"abc", "def", "", "last", std::nullopt};
    EXPECT_EQ(Lines, Expected);
    // A stream that was never connected throws, so it cannot be mistaken for one whose peer has
    // closed, which gives nullopt.
    EXPECT_THROW(TTcpStream().ReceiveLine(16, Patience), ESocketError);
}

} // namespace
} // namespace Korvane
