// The browser station's HTTP API against bad input, with the real station behind it: the
// plug-in loaded with the panel simulator on stepped time, which stands still while the
// test does not tick it. Each refused request must get a clear 4xx and leave the
// station's state, history and panel record as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "HmiFeed.h"
#include "HmiServer.h"
#include "RunFolder.h"
#include "StationConfig.h"
#include "StationHost.h"
#include "StationTime.h"
#include "StationView.h"
#include "Transcript.h"
#include "korvane/Application.h"
#include "korvane/RxSwitch.h"
#include "korvane/StdControls.h"
#include "support/TempDir.h"

namespace Korvane::Test {
namespace {

using namespace Station;
using namespace Station::Hmi;
using json = nlohmann::json;

// The real station runs inside the test process, and the test's own thread plays the UI thread.
// HTTP requests come in on other threads, but a posted action is performed only when this thread
// calls ServeActions, so a test must post through Send or run its own serving loop. SetUp builds
// the station without a server; each test starts one with the limits it needs.
class StationHmiServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application().BindMainThread();
        Config = LoadStationConfig(std::string(KORVANE_EXAMPLES_DIR) + "/station");
        Folder = std::make_unique<TRunFolder>(Config.Root, "");
        Folder->Enter();
        Time = TStationTime::Create(std::nullopt);
        Transcript = std::make_unique<TTranscript>(Out, true);
        Host = std::make_unique<TStationHost>(Config, *Folder, *Transcript, *Time, BinDir());
        Host->Open();
        // Time moves only with these ticks. The station runs through fifty of them before the
        // first state is published, and afterwards it changes only when a test ticks it or acts on
        // it, which is what makes the Mark comparisons exact.
        for (int I = 0; I < 50; ++I)
            Host->Tick();
        View = std::make_unique<TStationView>(*Host, Feed, Folder->JournalFile());
        View->Publish(true);
    }

    // Kept out of SetUp so that a test can pass its own limits. Origin is built after Start from
    // the port the server reports, because Post sends it as the page's own origin and a wrong port
    // would turn every valid request into a refused one.
    void StartServer(THmiServerOptions Options = {})
    {
        Server = std::make_unique<THmiServer>(Feed, Options);
        Server->Start();
        Origin = "http://127.0.0.1:" + std::to_string(Server->Port());
    }

    // The server stops first, so no request is in progress while the view and the host go away.
    // Then each object goes before the one it was built on: the view before the host, the host
    // before the time. Server stays null when a test never started one.
    void TearDown() override
    {
        if (Server)
            Server->Stop();
        View.reset();
        Host.reset();
        Time.reset();
    }

    // Runs Request on a client thread while this, the UI thread, serves the actions.
    template <typename TRequest>
    auto Send(TRequest Request)
    {
        // The lambda borrows Request and this by reference, which holds because Send does not
        // return before the task has finished. The client is created on the task's thread and
        // serves this one request.
        auto Answer = std::async(std::launch::async, [&] {
            httplib::Client Client("127.0.0.1", Server->Port());
            return Request(Client);
        });
        // A plain get() here would block both sides: the client waits for the answer to its
        // action, and the action waits for this thread to perform it. The one-millisecond wait
        // lets the loop serve and check for completion in turn.
        while (Answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            Server->ServeActions([this](const json& Action) { return View->Perform(Action); });
        // An exception thrown by Request comes out here, in the test's thread.
        return Answer.get();
    }

    // FromOrigin has three meanings: empty sends the page's own origin, "-" leaves the Origin
    // header out altogether, and any other text is sent as it stands. The defaults therefore make
    // a request that passes the origin and type checks, and a test spoils just the part it is
    // about.
    httplib::Result Post(const std::string& Body, const std::string& Type = "application/json",
                         const std::string& FromOrigin = "")
    {
        return Send([&](httplib::Client& Client) {
            httplib::Headers Headers;
            if (FromOrigin != "-")
                Headers.emplace("Origin", FromOrigin.empty() ? Origin : FromOrigin);
            return Client.Post("/api/action", Headers, Body, Type);
        });
    }

    // Needs a Result that holds a response, since it is dereferenced. With exceptions turned off,
    // a body that is not JSON gives a discarded value, for which is_object() is false.
    static json ErrorOf(const httplib::Result& Result)
    {
        return json::parse(Result->body, nullptr, false);
    }

    // What a refused request must not change.
    struct TMark {
        json State;
        std::size_t History;
        uint64_t Writes;
    };
    // Call it on the test's thread. Actions are performed on that thread too, so none can slip in
    // between the three readings.
    TMark Mark() { return {View->State(), Transcript->HostLogSize(), Host->Snapshot().LastSequence}; }
    // The comparison is exact, so the test must not tick the host or change a control itself
    // between Mark and this call; such a change would look like one made by a refused request.
    void ExpectUnchanged(const TMark& Before)
    {
        EXPECT_EQ(View->State(), Before.State);
        EXPECT_EQ(Transcript->HostLogSize(), Before.History);
        EXPECT_EQ(Host->Snapshot().LastSequence, Before.Writes);
    }

    TStationConfig Config;
    std::unique_ptr<TRunFolder> Folder;
    std::unique_ptr<TStationTime> Time;
    std::ostringstream Out;
    std::unique_ptr<TTranscript> Transcript;
    std::unique_ptr<TStationHost> Host;
    // Declared before the view and the server, both of which are built on it, so it is destroyed
    // after them.
    THmiFeed Feed;
    std::unique_ptr<TStationView> View;
    std::unique_ptr<THmiServer> Server;
    std::string Origin;
};

// The same valid body is used throughout, so a refusal can only come from the headers. The
// accepted post at the end proves that the body was good all along.
TEST_F(StationHmiServer, RefusesActionsFromAnotherPageOrAddressOrWithoutJson)
{
    StartServer();
    const std::string Valid = R"({"action":"field.link","down":true})";
    const TMark Before = Mark();

    auto Foreign = Post(Valid, "application/json", "http://evil.example");
    // ErrorOf and the status checks dereference the result, so a failed connection has to end the
    // test here.
    ASSERT_TRUE(Foreign);
    EXPECT_EQ(Foreign->status, 403);
    EXPECT_NE(ErrorOf(Foreign)["error"].get<std::string>().find("own page"), std::string::npos);
    // Another port of this computer is another page too.
    EXPECT_EQ(Post(Valid, "application/json", "http://127.0.0.1:1")->status, 403);
    EXPECT_EQ(Post(Valid, "application/json", "-")->status, 403);
    EXPECT_EQ(Post(Valid, "text/plain")->status, 415);
    EXPECT_EQ(Post(Valid, "application/x-www-form-urlencoded")->status, 415);

    // A page of another site that renamed its address to this computer's.
    auto Rebound = Send([&](httplib::Client& Client) {
        // Origin is the right one here and only Host is foreign, so checking Origin alone would
        // let this request through.
        return Client.Post("/api/action", {{"Host", "evil.example:" + std::to_string(Server->Port())}, {"Origin", Origin}},
                           Valid, "application/json");
    });
    EXPECT_EQ(Rebound->status, 403);
    auto ReboundRead = Send([&](httplib::Client& Client) {
        // Reading is held to the Host check as well; this request carries no Origin at all.
        return Client.Get("/api/state", {{"Host", "evil.example:" + std::to_string(Server->Port())}});
    });
    EXPECT_EQ(ReboundRead->status, 403);
    ExpectUnchanged(Before);

    // The same action from the page itself is taken.
    EXPECT_EQ(Post(Valid)->status, 200);
    // No tick is needed: the action was performed by ServeActions before the client got its 200.
    EXPECT_TRUE(Host->Snapshot().LinkDown);
}

// Every body goes out with the right origin and type, so it gets as far as the checks of its
// content. The status tells the kinds of failure apart: 400 for a request that makes no sense, 409
// for a sound one the station's state does not allow, 404 for an entry that is not there and 413
// for size.
TEST_F(StationHmiServer, RefusesMalformedOversizedAndUnknownActions)
{
    StartServer();
    const TMark Before = Mark();
    struct TCase {
        std::string Body;
        int Status;
        std::string Says;
    };
    // A field at fault must be named in quotes in the message: tank 7 with level 10 has to be
    // blamed on "tank". The last body is still valid JSON, since leading spaces are allowed, so
    // its 5035 bytes are the only ground for refusing it.
    const std::vector<TCase> Cases = {
        {"{", 400, "not JSON"},
        {"", 400, "not JSON"},
        {"[1,2]", 400, "\"action\""},
        {R"({"action":5})", 400, "\"action\""},
        {R"({"act":"field.link"})", 400, "\"action\""},
        {R"({"action":"field.explode"})", 400, "unknown action 'field.explode'"},
        {R"({"action":"reboot"})", 400, "unknown action 'reboot'"},
        {R"({"action":"field.valve","valve":99,"fault":"stuck-closed"})", 400, "\"valve\""},
        {R"({"action":"field.valve","valve":10,"fault":"melted"})", 400, "\"fault\""},
        {R"({"action":"field.level","tank":0,"level":"full"})", 400, "\"level\""},
        {R"({"action":"field.level","tank":7,"level":10})", 400, "\"tank\""},
        {R"({"action":"field.link","down":"yes"})", 400, "\"down\""},
        {R"({"action":"host.dispense","post":3,"product":"ПБА"})", 400, "\"post\""},
        {R"({"action":"host.dispense","post":1,"product":"water"})", 409, "no tank offers"},
        {R"({"action":"host.dispense-end","post":1})", 409, "not dispensing"},
        {R"({"action":"history.ack","id":12345})", 404, "no such entry"},
        {std::string(5000, ' ') + R"({"action":"field.link","down":true})", 413, "too large"},
    };
    for (const TCase& Case : Cases) {
        // Cut to 80 characters so that a failure in the oversized case does not print thousands of
        // spaces.
        SCOPED_TRACE(Case.Body.substr(0, 80));
        auto Result = Post(Case.Body);
        ASSERT_TRUE(Result);
        EXPECT_EQ(Result->status, Case.Status);
        const json Error = ErrorOf(Result);
        ASSERT_TRUE(Error.is_object()) << Result->body;
        // A missing "error" key becomes an empty string, which fails the search with the body
        // printed instead of throwing.
        EXPECT_NE(Error.value("error", std::string()).find(Case.Says), std::string::npos) << Result->body;
    }
    ExpectUnchanged(Before);
}

TEST_F(StationHmiServer, AnActionOnAControlThatIsGoneIsRefused)
{
    StartServer();
    // A control of the plug-in's kind, placed on the host's dispensing window as a
    // frame would be, seen by the page and then freed.
    auto* Window = const_cast<TWinControl*>(dynamic_cast<const TWinControl*>(Host->HostControls()[3]));
    ASSERT_NE(Window, nullptr);
    auto Frame = std::make_unique<TStaticText>(nullptr);
    Frame->SetName("GoneFrame");
    Frame->SetParent(Window);
    // Looks only one level below the windows, where the test places its controls. Each call reads
    // the state afresh, which is also how the page comes to see the control. Zero means not found.
    auto IdOf = [&](const std::string& Name) {
        const json State = View->State();
        for (const json& Root : State["controls"])
            for (const json& Child : Root["children"])
                if (Child["name"] == Name)
                    return Child["id"].get<int>();
        return 0;
    };
    const int Id = IdOf("GoneFrame");
    ASSERT_GT(Id, 0);
    // Placing the control on the window did not hand it over: the unique_ptr still deletes it,
    // while the page keeps its id.
    Frame.reset();

    // Taken after the control is freed, because its disappearance changes the state by itself.
    const TMark Before = Mark();
    auto Gone = Post(json{{"action", "control.click"}, {"id", Id}}.dump());
    EXPECT_EQ(Gone->status, 404);
    EXPECT_NE(ErrorOf(Gone)["error"].get<std::string>().find("no longer exists"), std::string::npos);
    EXPECT_EQ(Post(R"({"action":"control.click","id":999999})")->status, 404);
    EXPECT_EQ(Post(R"({"action":"control.click","id":"one"})")->status, 400);
    ExpectUnchanged(Before);

    // A new control, even at the freed one's address, is a new control to the page.
    auto Next = std::make_unique<TStaticText>(nullptr);
    // Next is a local of the test, so it is deleted before TearDown resets the host whose window
    // it sits on.
    Next->SetName("NextFrame");
    Next->SetParent(Window);
    const int NextId = IdOf("NextFrame");
    EXPECT_GT(NextId, Id);
    EXPECT_EQ(Post(json{{"action", "control.click"}, {"id", Id}}.dump())->status, 404);
    // It exists: the click reaches it as an operator's would.
    EXPECT_EQ(Post(json{{"action", "control.click"}, {"id", NextId}}.dump())->status, 200);
}

// The id the page sees for the control of this name, anywhere under the host's controls.
int FindId(const json& Nodes, const std::string& Name)
{
    // Searches depth first and returns the first match, so of several controls with the same name
    // the earliest in the tree wins. An empty list of children ends the recursion. Zero stands for
    // not found, which works because the tests expect real ids to be above zero.
    for (const json& Node : Nodes) {
        if (Node["name"] == Name)
            return Node["id"].get<int>();
        if (const int Id = FindId(Node["children"], Name))
            return Id;
    }
    return 0;
}

TEST_F(StationHmiServer, TheDispensingFrameIsPickedAndSwitchedTheOperatorsWayOnly)
{
    StartServer();
    // The ids are read while the frame is still hidden and used again after it is shown, so they
    // must survive the change of visibility.
    const json Hidden = View->State()["controls"];
    const int Select = FindId(Hidden, "SiloSelect");
    const int Nasos = FindId(Hidden, "Nasos1");
    const int Add = FindId(Hidden, "AddSiloBtn");
    ASSERT_GT(Select, 0);
    ASSERT_GT(Nasos, 0);
    ASSERT_GT(Add, 0);
    // A hidden frame takes nothing.
    EXPECT_EQ(Post(json{{"action", "control.switch"}, {"id", Nasos}}.dump())->status, 409);

    Host->ShowDispenseFrame(0, 0, "ПБА");
    Host->Tick();
    EXPECT_EQ(Post(json{{"action", "control.click"}, {"id", Add}}.dump())->status, 200);
    const json Frame = View->State()["controls"];
    json Combo;
    // A lambda cannot name itself, so it receives itself as Self. The return type has to be
    // written out, because the recursive call comes before the compiler could deduce it.
    auto Walk = [&](auto&& Self, const json& Nodes) -> void {
        for (const json& Node : Nodes) {
            if (Node["id"] == Select)
                Combo = Node;
            Self(Self, Node["children"]);
        }
    };
    Walk(Walk, Frame);
    ASSERT_TRUE(Combo.is_object());
    ASSERT_TRUE(Combo["actions"].is_array());
    EXPECT_NE(std::find(Combo["actions"].begin(), Combo["actions"].end(), "pick"), Combo["actions"].end());
    ASSERT_FALSE(Combo["items"].empty());

    const TMark Before = Mark();
    // The first index past the end: with three items the valid ones are 0 to 2 and this is 3.
    // Together with -1 it tests both edges of the range.
    const int Past = static_cast<int>(Combo["items"].size());
    EXPECT_EQ(Post(json{{"action", "control.pick"}, {"id", Select}, {"index", Past}}.dump())->status, 400);
    EXPECT_EQ(Post(json{{"action", "control.pick"}, {"id", Select}, {"index", -1}}.dump())->status, 400);
    EXPECT_EQ(Post(json{{"action", "control.pick"}, {"id", Select}}.dump())->status, 400);
    EXPECT_EQ(Post(json{{"action", "control.pick"}, {"id", Select}, {"index", "0"}}.dump())->status, 400);
    // The id and index are sound but the control is a button, which gives 409; an id that was
    // never handed out gives 404.
    EXPECT_EQ(Post(json{{"action", "control.pick"}, {"id", Add}, {"index", 0}}.dump())->status, 409);
    EXPECT_EQ(Post(json{{"action", "control.pick"}, {"id", 999999}, {"index", 0}}.dump())->status, 404);
    EXPECT_EQ(Post(json{{"action", "control.switch"}, {"id", Add}}.dump())->status, 409);
    EXPECT_EQ(Post(json{{"action", "control.switch"}, {"id", Nasos}, {"on", "yes"}}.dump())->status, 400);
    // Nasos1 is on already: asking for on again does not switch it off.
    EXPECT_EQ(Post(json{{"action", "control.switch"}, {"id", Nasos}, {"on", true}}.dump())->status, 409);
    ExpectUnchanged(Before);

    EXPECT_EQ(Post(json{{"action", "control.pick"}, {"id", Select}, {"index", 0}}.dump())->status, 200);
    const auto* Memo = dynamic_cast<const TMemo*>(Host->DispenseControl(0, "SiloListEdit"));
    ASSERT_NE(Memo, nullptr);
    // The pick must leave the first item's text as the only line of the list beside the combo box.
    EXPECT_EQ(Memo->Lines(), std::vector<std::string>{Combo["items"][0].get<std::string>()});
    EXPECT_EQ(Post(json{{"action", "control.switch"}, {"id", Nasos}, {"on", false}}.dump())->status, 200);
    EXPECT_FALSE(dynamic_cast<const TRxSwitch*>(Host->DispenseControl(0, "Nasos1"))->StateOn());
}

TEST_F(StationHmiServer, AFloodIsCutOffAndWhatWasCutOffDidNothing)
{
    THmiServerOptions Options;
    Options.ActionsPerSecond = 5;
    Options.ActionBurst = 10;
    StartServer(Options);
    const std::string Press = R"({"action":"field.press","button":"dispense-stop"})";
    constexpr int Threads = 4, Each = 40;
    std::atomic<int> Taken{0}, Refused{0}, Other{0};
    // The clients run inside one task so that this thread has a single future to watch while it
    // keeps serving the actions they wait for.
    auto Flood = std::async(std::launch::async, [&] {
        std::vector<std::thread> Clients;
        for (int T = 0; T < Threads; ++T)
            Clients.emplace_back([&] {
                httplib::Client Client("127.0.0.1", Server->Port());
                for (int I = 0; I < Each; ++I) {
                    auto Result = Client.Post("/api/action", {{"Origin", Origin}}, Press, "application/json");
                    if (Result && Result->status == 200)
                        ++Taken;
                    else if (Result && Result->status == 429 && Result->get_header_value("Retry-After") == "1")
                        ++Refused;
                    else
                        ++Other;
                }
            });
        for (std::thread& Client : Clients)
            Client.join();
    });
    while (Flood.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        Server->ServeActions([this](const json& Action) { return View->Perform(Action); });
    Flood.get();

    // Other counts dropped connections, unexpected statuses and a 429 without a Retry-After of one
    // second, so zero means that each answer was one of the two allowed.
    EXPECT_EQ(Other.load(), 0);
    EXPECT_EQ(Taken + Refused, Threads * Each);
    // Four threads send 160 requests. With a burst of 10 and 5 more each second, taking them all
    // would need (160 - 10) / 5 = 30 seconds, so a quick flood must meet a refusal.
    EXPECT_GE(Refused.load(), 1);
    // Each press that was taken was made once, and none of the refused ones.
    const std::string Printed = Out.str();
    int Presses = 0;
    // Stepping one character past the start of each match keeps find from returning the same one
    // again.
    for (std::size_t At = 0; (At = Printed.find("pressed dispense-stop", At)) != std::string::npos; ++At)
        ++Presses;
    EXPECT_EQ(Presses, Taken.load());
}

TEST_F(StationHmiServer, TooManyStreamsAreRefusedAndTheirSlotsComeBack)
{
    THmiServerOptions Options;
    Options.MaxStreams = 2;
    StartServer(Options);
    // Two pages hold their streams open; a third is told to come back later.
    std::atomic<bool> Release{false};
    std::vector<std::thread> Pages;
    std::atomic<int> Snapshots{0};
    for (int I = 0; I < 2; ++I)
        Pages.emplace_back([&] {
            httplib::Client Client("127.0.0.1", Server->Port());
            // The receiver runs only when data arrives, and returning false ends the read. Setting
            // Release is therefore not enough to free a page; something must also be sent.
            Client.Get("/events", [&](const char* Data, std::size_t Size) {
                if (std::string_view(Data, Size).find("event: snapshot") != std::string_view::npos)
                    ++Snapshots;
                return !Release.load();
            });
        });
    // Both pages must have received data before the third asks, otherwise it could take one of the
    // two slots itself.
    while (Snapshots.load() < 2)
        std::this_thread::yield();
    httplib::Client Third("127.0.0.1", Server->Port());
    auto Refused = Third.Get("/events");
    ASSERT_TRUE(Refused);
    EXPECT_EQ(Refused->status, 429);

    // A published change ends the held streams' reads, which then let go.
    Release = true;
    // Release is set before this change goes out. In the other order a page could read the change,
    // still see false and wait for data that never comes.
    Host->Panel().SetLinkDown(true);
    View->Publish(true);
    for (std::thread& Page : Pages)
        Page.join();
    // The server may notice a closed stream a little after the client has gone, so a 429 is
    // accepted and tried again; any other refusal fails the test.
    for (;;) {
        httplib::Client Again("127.0.0.1", Server->Port());
        bool Streamed = false;
        // Returning false cancels the request, and httplib then gives a Result without a response.
        // That is why Streamed is looked at before Result.
        auto Result = Again.Get("/events", [&](const char*, std::size_t) {
            Streamed = true;
            return false;
        });
        if (Streamed)
            break;
        ASSERT_TRUE(Result);
        ASSERT_EQ(Result->status, 429);
    }
}

} // namespace
} // namespace Korvane::Test
