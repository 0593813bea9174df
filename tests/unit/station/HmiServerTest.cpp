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
#include "HostActions.h"
#include "RunFolder.h"
#include "StationConfig.h"
#include "StationHost.h"
#include "StationTime.h"
#include "StationView.h"
#include "Transcript.h"
#include "korvane/Application.h"
#include "korvane/Forms.h"
#include "korvane/RxSwitch.h"
#include "korvane/StdControls.h"
#include "support/TempDir.h"

namespace Korvane::Test {
namespace {

using namespace Station;
using namespace Station::Hmi;
using json = nlohmann::json;

// Puts a real HTTP server in front of one station and plays both sides of it. The test's thread is
// the UI thread that owns the station and performs the actions, while HTTP clients that post run
// on other threads. SetUp builds the station and its view. Each test then calls StartServer,
// because the port and the page's origin are known only from there on. Most tests use Mark and
// ExpectUnchanged around a run of refused requests to show that these had no effect.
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
        // The station's time moves only with Tick, so these turns let it settle before the first
        // state is published. Later tests compare states without ticking in between.
        for (int I = 0; I < 50; ++I)
            Host->Tick();
        // The view takes the host by reference and reads its controls, so it comes after Open. The
        // forced publish puts a first state in Feed before any server reads from it.
        View = std::make_unique<TStationView>(*Host, Feed, Folder->JournalFile());
        View->Publish(true);
    }

    void StartServer(THmiServerOptions Options = {})
    {
        Server = std::make_unique<THmiServer>(Feed, Options);
        Server->Start();
        // The port is asked for after Start, and the origin must name that same port to count as
        // the station's own page.
        Origin = "http://127.0.0.1:" + std::to_string(Server->Port());
    }

    void TearDown() override
    {
        // The server stops first, so no request is running while the view and the station go. The
        // rest goes in reverse order of making: the view refers to the host, and the host to the
        // time. Server is null when a test never started it.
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
        // A post that reaches the station waits until ServeActions has performed it. Sent from
        // this thread it would wait for itself, so the client gets a thread of its own. Request is
        // held by reference, which works because Send does not return before the answer is ready.
        auto Answer = std::async(std::launch::async, [&] {
            httplib::Client Client("127.0.0.1", Server->Port());
            return Request(Client);
        });
        // The one-millisecond wait paces the loop. A request refused before it becomes an action
        // simply ends the loop with nothing to serve. The host is not ticked here, so the
        // station's time stands still during a request.
        while (Answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            Server->ServeActions([this](const json& Action) { return View->Perform(Action); });
        return Answer.get();
    }

    // FromOrigin has three forms: empty sends the page's own origin, "-" sends no Origin header at
    // all, and anything else is sent as it stands.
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

    static json ErrorOf(const httplib::Result& Result)
    {
        // With exceptions off, a body that is not JSON gives a discarded value instead of a throw,
        // so a test can check is_object and print the body. Result must hold a response.
        return json::parse(Result->body, nullptr, false);
    }

    // What a refused request must not change.
    struct TMark {
        json State;
        std::size_t History;
        // Compared besides State, so that an entry in the panel's record is noticed even if the
        // state looks the same afterwards.
        uint64_t Writes;
    };
    // The state comes straight from the view, not over HTTP, so it shows the controls as they are
    // now without a Publish.
    TMark Mark() { return {View->State(), Transcript->HostLogSize(), Host->Snapshot().LastSequence}; }
    // Valid only when the test itself has neither ticked the host nor changed a control since
    // Mark; otherwise the difference would not be the request's doing.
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
    THmiFeed Feed;
    std::unique_ptr<TStationView> View;
    // Declared after Feed and so destroyed before it, since the server holds a reference to the
    // feed.
    std::unique_ptr<THmiServer> Server;
    std::string Origin;
};

TEST_F(StationHmiServer, RefusesActionsFromAnotherPageOrAddressOrWithoutJson)
{
    StartServer();
    // This body is a good action, so each refusal below can come only from the headers sent with
    // it.
    const std::string Valid = R"({"action":"field.link","down":true})";
    const TMark Before = Mark();

    auto Foreign = Post(Valid, "application/json", "http://evil.example");
    ASSERT_TRUE(Foreign);
    EXPECT_EQ(Foreign->status, 403);
    EXPECT_NE(ErrorOf(Foreign)["error"].get<std::string>().find("own page"), std::string::npos);
    // Another port of this computer is another page too.
    EXPECT_EQ(Post(Valid, "application/json", "http://127.0.0.1:1")->status, 403);
    // A request without an Origin header is refused like one with a foreign origin; a missing
    // header is not taken as the page's own.
    EXPECT_EQ(Post(Valid, "application/json", "-")->status, 403);
    EXPECT_EQ(Post(Valid, "text/plain")->status, 415);
    EXPECT_EQ(Post(Valid, "application/x-www-form-urlencoded")->status, 415);

    // A page of another site that renamed its address to this computer's.
    auto Rebound = Send([&](httplib::Client& Client) {
        // The Origin header is the right one here and only Host is foreign, so the 403 shows that
        // Host is checked on its own.
        return Client.Post("/api/action", {{"Host", "evil.example:" + std::to_string(Server->Port())}, {"Origin", Origin}},
                           Valid, "application/json");
    });
    EXPECT_EQ(Rebound->status, 403);
    auto ReboundRead = Send([&](httplib::Client& Client) {
        // Reading is held to the same Host check as acting, although this request carries no
        // Origin and changes nothing.
        return Client.Get("/api/state", {{"Host", "evil.example:" + std::to_string(Server->Port())}});
    });
    EXPECT_EQ(ReboundRead->status, 403);
    ExpectUnchanged(Before);

    // The same action from the page itself is taken.
    EXPECT_EQ(Post(Valid)->status, 200);
    // Shows that the body used above does change the station when it is let through, which gives
    // the unchanged check its meaning.
    EXPECT_TRUE(Host->Snapshot().LinkDown);
}

TEST_F(StationHmiServer, RefusesMalformedOversizedAndUnknownActions)
{
    StartServer();
    const TMark Before = Mark();
    struct TCase {
        std::string Body;
        int Status;
        // A piece of the error text that must appear, so that a case cannot pass by being refused
        // for another reason.
        std::string Says;
    };
    // The statuses keep the reasons apart: 400 for a body that is malformed or has a bad field,
    // 409 for a sound request the station cannot carry out now, 404 for a history entry that does
    // not exist, and 413 for size. The last body is 5000 spaces before a valid action, so its
    // length is the only thing to refuse.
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
        // Only the first 80 bytes go into the trace, which keeps the 5000-space body out of a
        // failure message.
        SCOPED_TRACE(Case.Body.substr(0, 80));
        auto Result = Post(Case.Body);
        ASSERT_TRUE(Result);
        EXPECT_EQ(Result->status, Case.Status);
        const json Error = ErrorOf(Result);
        ASSERT_TRUE(Error.is_object()) << Result->body;
        // A missing "error" field reads as an empty string, in which Says is not found, so the
        // case fails with the body printed instead of throwing.
        EXPECT_NE(Error.value("error", std::string()).find(Case.Says), std::string::npos) << Result->body;
    }
    // One check after the loop covers the whole table: if any case had left a trace, it would show
    // here.
    ExpectUnchanged(Before);
}

TEST_F(StationHmiServer, AnActionOnAControlThatIsGoneIsRefused)
{
    StartServer();
    // A control of the plug-in's kind, placed on the host's dispensing window as a
    // frame would be, seen by the page and then freed.
    auto* Window = const_cast<TWinControl*>(dynamic_cast<const TWinControl*>(Host->HostControls()[3]));
    ASSERT_NE(Window, nullptr);
    // The control has no owner, so this pointer alone decides when it is freed.
    auto Frame = std::make_unique<TStaticText>(nullptr);
    Frame->SetName("GoneFrame");
    Frame->SetParent(Window);
    // Looks one level below the host's controls, which is where SetParent puts the test's control.
    // It returns 0 when the name is absent, so a real id must be above 0.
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
    // Freed only after the page has been given its id, so that the id now stands for a control
    // that is gone.
    Frame.reset();

    // Taken after the control is freed, because its removal already changes the list of controls
    // in the state.
    const TMark Before = Mark();
    auto Gone = Post(json{{"action", "control.click"}, {"id", Id}}.dump());
    EXPECT_EQ(Gone->status, 404);
    EXPECT_NE(ErrorOf(Gone)["error"].get<std::string>().find("no longer exists"), std::string::npos);
    // An id that is a number but names no control gets 404, while an id of the wrong type gets
    // 400.
    EXPECT_EQ(Post(R"({"action":"control.click","id":999999})")->status, 404);
    EXPECT_EQ(Post(R"({"action":"control.click","id":"one"})")->status, 400);
    ExpectUnchanged(Before);

    // A new control, even at the freed one's address, is a new control to the page.
    auto Next = std::make_unique<TStaticText>(nullptr);
    Next->SetName("NextFrame");
    Next->SetParent(Window);
    const int NextId = IdOf("NextFrame");
    // Ids grow and are not tied to addresses, so a page still holding the old id cannot hit the
    // new control by chance.
    EXPECT_GT(NextId, Id);
    EXPECT_EQ(Post(json{{"action", "control.click"}, {"id", Id}}.dump())->status, 404);
    // It exists: the click reaches it as an operator's would.
    EXPECT_EQ(Post(json{{"action", "control.click"}, {"id", NextId}}.dump())->status, 200);
}

// The id the page sees for the control of this name, anywhere under the host's controls.
int FindId(const json& Nodes, const std::string& Name)
{
    // Searches each node before its children and takes the first match, so a name used in several
    // frames gives the one listed first. Since 0 means not found, a fruitless branch lets the loop
    // go on to the next node.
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
    // Hidden controls are listed with ids too. The ids read here are used again once the frame is
    // shown, so showing it must not renumber them.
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
    // The frame that refused a switch while hidden now accepts a click.
    EXPECT_EQ(Post(json{{"action", "control.click"}, {"id", Add}}.dump())->status, 200);
    const json Frame = View->State()["controls"];
    json Combo;
    // A lambda cannot call itself by name, so it is handed to itself as Self. The return type is
    // written out because the recursive call needs it before it could be deduced.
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
    // The size is the first index past the end: with three items, 0 to 2 can be picked and 3 must
    // be refused.
    const int Past = static_cast<int>(Combo["items"].size());
    EXPECT_EQ(Post(json{{"action", "control.pick"}, {"id", Select}, {"index", Past}}.dump())->status, 400);
    EXPECT_EQ(Post(json{{"action", "control.pick"}, {"id", Select}, {"index", -1}}.dump())->status, 400);
    EXPECT_EQ(Post(json{{"action", "control.pick"}, {"id", Select}}.dump())->status, 400);
    EXPECT_EQ(Post(json{{"action", "control.pick"}, {"id", Select}, {"index", "0"}}.dump())->status, 400);
    // The index is good but the control is a button with nothing to pick from, so this is 409 and
    // not 400. The switch request to the same button below is refused likewise.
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
    // The memo must hold exactly the text of the item the page was offered at index 0, which ties
    // the index in the request to the list in the state.
    EXPECT_EQ(Memo->Lines(), std::vector<std::string>{Combo["items"][0].get<std::string>()});
    EXPECT_EQ(Post(json{{"action", "control.switch"}, {"id", Nasos}, {"on", false}}.dump())->status, 200);
    EXPECT_FALSE(dynamic_cast<const TRxSwitch*>(Host->DispenseControl(0, "Nasos1"))->StateOn());
}

// The node of the control with this id, anywhere in Nodes, or null.
const json* FindNode(const json& Nodes, int Id)
{
    // The result points into Nodes, so the JSON passed in must outlive every use of it.
    for (const json& Node : Nodes) {
        if (Node["id"] == Id)
            return &Node;
        if (const json* Found = FindNode(Node["children"], Id))
            return Found;
    }
    return nullptr;
}

TEST_F(StationHmiServer, TypingAndKeysReachOnlyWhatTheOperatorCouldUse)
{
    StartServer();
    // A window of the kind the plug-in shows: an edit, a read-only and a hidden one, and a
    // cancel button that Esc presses. Made after the view, as the plug-in makes its own.
    TForm Window(nullptr);
    Window.SetName("EntryWindow");
    Window.SetCaption("Ввод");
    Window.SetClientWidth(300);
    Window.SetClientHeight(120);
    std::vector<std::string> Seen;
    // Each control has the window as its owner, which frees it, and as its parent, which makes it
    // part of the window's tree. The pointer comes back with its own type so that the caller can
    // set type-specific properties.
    auto Add = [&]<typename T>(T* Control, const char* Name) {
        Control->SetName(Name);
        Control->SetParent(&Window);
        return Control;
    };
    auto* Entry = Add(new TEdit(&Window), "Entry");
    // Both handlers write to Seen, whose order and length later show which requests reached a
    // control.
    Entry->OnChange = [&](TObject*) { Seen.push_back("change " + Entry->Text()); };
    auto* Fixed = Add(new TEdit(&Window), "Fixed");
    Fixed->SetReadOnly(true);
    auto* Hidden = Add(new TEdit(&Window), "Hidden");
    Hidden->Hide();
    auto* Cancel = Add(new TButton(&Window), "Cancel");
    Cancel->SetCancel(true);
    Cancel->OnClick = [&](TObject*) { Seen.push_back("cancel"); };
    EXPECT_TRUE(View->State()["windows"].empty()) << "hidden windows are not listed";
    Window.Show();

    const json Windows = View->State()["windows"];
    ASSERT_EQ(Windows.size(), 1u);
    EXPECT_EQ(Windows[0]["caption"], "Ввод");
    EXPECT_EQ(Windows[0]["form"], (json{{"clientWidth", 300}, {"clientHeight", 120}, {"modal", false}}));
    const int Form = Windows[0]["id"].get<int>();
    const int EntryId = FindId(Windows, "Entry"), FixedId = FindId(Windows, "Fixed"), HiddenId = FindId(Windows, "Hidden");
    // A reference into Windows, which stays alive to the end of the test.
    const json& Actions = (*FindNode(Windows, EntryId))["actions"];
    EXPECT_NE(std::find(Actions.begin(), Actions.end(), "type"), Actions.end());
    const int Label = FindId(View->State()["controls"], "StateLabel1");

    // Text is taken as JSON, not as a string, so that a case can send the number 5 where text is
    // expected.
    auto Typed = [&](int Id, const json& Text) { return Post(json{{"action", "control.type"}, {"id", Id}, {"text", Text}}.dump())->status; };
    auto Key = [&](int Id, const std::string& Name) { return Post(json{{"action", "control.key"}, {"id", Id}, {"key", Name}}.dump())->status; };
    const TMark Before = Mark();
    // Read-only, hidden and not an edit at all: these controls exist, so the answer is 409. Text
    // of the wrong type or 1025 characters long is 400, and an unknown id is 404.
    EXPECT_EQ(Typed(FixedId, "5"), 409);
    EXPECT_EQ(Typed(HiddenId, "5"), 409);
    EXPECT_EQ(Typed(Form, "5"), 409);
    EXPECT_EQ(Typed(EntryId, 5), 400);
    EXPECT_EQ(Typed(EntryId, std::string(1025, '5')), 400);
    EXPECT_EQ(Typed(999999, "5"), 404);
    EXPECT_EQ(Key(EntryId, "Tab"), 400);
    EXPECT_EQ(Key(EntryId, "F2"), 400);
    // The state label sits in no window: there is none to take the key.
    EXPECT_EQ(Key(Label, "Escape"), 409);
    ExpectUnchanged(Before);
    EXPECT_TRUE(Seen.empty());

    // Typed as the keyboard types: the handler runs once per real change.
    EXPECT_EQ(Typed(EntryId, "123,5"), 200);
    // Sending the same text again is accepted but changes nothing, so OnChange must not run a
    // second time.
    EXPECT_EQ(Typed(EntryId, "123,5"), 200);
    EXPECT_EQ(Entry->Text(), "123,5");
    EXPECT_EQ(Fixed->Text(), "");
    // The temporary state lives until the end of the whole expression, which is long enough for
    // the pointer into it.
    EXPECT_EQ((*FindNode(View->State()["windows"], EntryId))["text"], "123,5");
    // Esc from any control of the window presses its cancel button.
    EXPECT_EQ(Key(EntryId, "Escape"), 200);
    EXPECT_EQ(Key(Form, "Escape"), 200);
    // Two typings made one change, and two Esc keys made two presses of the button, in that order.
    EXPECT_EQ(Seen, (std::vector<std::string>{"change 123,5", "cancel", "cancel"}));

    // Hidden, the window leaves the page and takes nothing.
    Window.Hide();
    EXPECT_TRUE(View->State()["windows"].empty());
    // The window still exists and its id is still known, so hiding it gives 409, unlike the 404
    // for a freed control.
    EXPECT_EQ(Key(Form, "Escape"), 409);
    EXPECT_EQ(Typed(EntryId, "7"), 409);
    EXPECT_EQ(Seen.size(), 3u);
}

TEST_F(StationHmiServer, ThePanelWindowOpensFromTheHostsMenuAndIsOperatedAndClosedFromThePage)
{
    StartServer();
    const json Menu = View->State()["menu"];
    ASSERT_EQ(Menu.size(), 1u);
    EXPECT_EQ(Menu[0]["caption"], "Щит СУГ/ЖМТ ");
    // Both stay 0 if their caption is not found, which the checks after the loop catch.
    int Item = 0, Mute = 0;
    for (const json& Entry : Menu[0]["items"]) {
        if (Entry["caption"] == "Управление щитом СУГ...")
            Item = Entry["id"].get<int>();
        if (Entry["caption"] == "Отключение звука щита СУГ/НБ") {
            Mute = Entry["id"].get<int>();
            EXPECT_EQ(Entry["shortcut"], "Ctrl+F2");
        }
    }
    ASSERT_GT(Item, 0);
    ASSERT_GT(Mute, 0);
    const int Label = FindId(View->State()["controls"], "StateLabel1");
    EXPECT_EQ(Post(json{{"action", "host.menu"}, {"id", Label}}.dump())->status, 409) << "a control is no menu item";
    EXPECT_EQ(Post(R"({"action":"host.menu","id":999999})")->status, 404);

    // The page's side: the menu item, then, while the window is modal, what the operator
    // does in it and around it; the window's loop keeps the station's turns going meanwhile.
    std::vector<std::string> Steps;
    // Send cannot be used here: the menu action opens a modal window whose loop keeps the UI
    // thread busy until it closes. The whole visit therefore runs on one client thread. Only that
    // thread writes Steps, and the test reads it after Page.get.
    auto Page = std::async(std::launch::async, [&] {
        httplib::Client Client("127.0.0.1", Server->Port());
        auto Act = [&](const json& Action) {
            auto Result = Client.Post("/api/action", {{"Origin", Origin}}, Action.dump(), "application/json");
            // Status 0 stands for no response at all, so a broken connection shows up in Steps as
            // a wrong number.
            return Result ? Result->status : 0;
        };
        // Reads the last published state, so a change is seen only after a turn has called
        // Publish.
        auto StateNow = [&] { return json::parse(Client.Get("/api/state")->body)["state"]; };
        // Polls up to 2000 times, 5 ms apart, so it waits about ten seconds at least before giving
        // up, then reports whether the condition holds.
        auto WaitFor = [&](auto Holds) {
            for (int I = 0; I < 2000 && !Holds(StateNow()); ++I)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return Holds(StateNow());
        };
        // The answer has to arrive while the window is still open, since this same thread must go
        // on to close it.
        Steps.push_back("menu " + std::to_string(Act({{"action", "host.menu"}, {"id", Item}})));
        if (!WaitFor([](const json& S) { return S["windows"].size() == 1; }))
            return;
        const json Window = StateNow()["windows"][0];
        Steps.push_back(Window["caption"].get<std::string>() + (Window["form"]["modal"] ? " modal" : ""));
        // While the window is modal, both another menu item and a control outside it are refused.
        Steps.push_back("menu again " + std::to_string(Act({{"action", "host.menu"}, {"id", Mute}})));
        Steps.push_back("label " + std::to_string(Act({{"action", "control.click"}, {"id", Label}})));
        const int Modes = FindId(StateNow()["windows"], "RegMode");
        Steps.push_back("pick " + std::to_string(Act({{"action", "control.pick"}, {"id", Modes}, {"index", 1}})));
        // Waits until the pick is visible in the published state before Esc closes the window.
        WaitFor([&](const json& S) { return (*FindNode(S["windows"], Modes))["itemIndex"] == 1; });
        Steps.push_back("Esc " + std::to_string(Act({{"action", "control.key"}, {"id", Modes}, {"key", "Escape"}})));
        if (WaitFor([](const json& S) { return S["windows"].empty(); }))
            Steps.push_back("closed");
    });
    const auto Turn = [this] {
        Server->ServeActions([this](const json& Action) { return View->Perform(Action); });
        Host->Tick();
        View->Publish();
    };
    // During the modal loop the test's own loop below is stuck inside ServeActions. The idle
    // handler runs the same turn from within the modal loop, without which the page's next request
    // would never be served.
    const auto Before = Application().SetIdleHandler(Turn);
    while (Page.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        Turn();
    // The earlier handler is put back before Turn goes out of scope.
    Application().SetIdleHandler(Before);
    Page.get();
    EXPECT_EQ(Steps, (std::vector<std::string>{"menu 200", "Управление щитом СУГ/ЖМТ modal", "menu again 409", "label 409",
                                               "pick 200", "Esc 200", "closed"}));
    // The window handed the state labels back as it closed; the host gave them again.
    for (int I = 0; I < 50; ++I)
        Host->Tick();
    EXPECT_FALSE(Host->LabelText(1).empty());
    EXPECT_NE(Out.str().find("picks \"Управление щитом СУГ...\" in the host's menu"), std::string::npos);
}

TEST_F(StationHmiServer, AReceiptStartsThroughTheFrameOrIsTakenBackWhenTheFrameRefuses)
{
    StartServer();
    // The receipt frame's switches, not the dispensing frames' of the same names.
    auto InFrame = [&](const std::string& Name) {
        const json State = View->State();
        for (const json& Root : State["controls"])
            if (Root["name"] == "ReceiptWindow")
                return FindId(Root["children"], Name);
        return 0;
    };
    const int Compressor = InFrame("Compressor1");
    ASSERT_GT(Compressor, 0);
    // Nothing chosen: the frame refuses, and the host takes its opening back.
    EXPECT_EQ(Post(json{{"action", "control.switch"}, {"id", Compressor}, {"on", false}}.dump())->status, 200);
    auto Refused = Post(R"({"action":"host.receipt"})");
    EXPECT_EQ(Refused->status, 409);
    EXPECT_NE(ErrorOf(Refused)["error"].get<std::string>().find("Не выбран агрегат налива"), std::string::npos);
    // The opening must be undone in full: in the host's own record, in the tank's state and in
    // what the page is shown.
    EXPECT_FALSE(HostActions::ReceiptOpen(*Host, 0));
    EXPECT_EQ(Host->Farm().State(Config.ReceiptTank), 0);
    EXPECT_FALSE(View->State()["host"]["receipt"]["open"].get<bool>());

    // Compressor 2 chosen: the receipt starts with it, and the frame locks the choice.
    const int Second = InFrame("Compressor2");
    EXPECT_EQ(Post(json{{"action", "control.switch"}, {"id", Second}, {"on", true}}.dump())->status, 200);
    EXPECT_EQ(Post(R"({"action":"host.receipt"})")->status, 200);
    EXPECT_TRUE(HostActions::ReceiptOpen(*Host, 0));
    EXPECT_NE(Out.str().find("ReceiptEvent(0, 1)"), std::string::npos);
    // The same control that could be switched before the start is now refused, which shows the
    // lock from the page's side.
    EXPECT_EQ(Post(json{{"action", "control.switch"}, {"id", Compressor}, {"on", true}}.dump())->status, 409);
    EXPECT_TRUE(Host->ReceiptFrame()->FindComponent("StopBtn") != nullptr &&
                dynamic_cast<const TControl*>(Host->ReceiptFrame()->FindComponent("StopBtn"))->Enabled());
    EXPECT_EQ(Post(R"({"action":"host.receipt-end"})")->status, 200);
    EXPECT_NE(Out.str().find("ReceiptEvent(0, 2)"), std::string::npos);
    EXPECT_FALSE(HostActions::ReceiptOpen(*Host, 0));
    EXPECT_EQ(Host->Farm().State(Config.ReceiptTank), 0);
}

TEST_F(StationHmiServer, AFloodIsCutOffAndWhatWasCutOffDidNothing)
{
    THmiServerOptions Options;
    // 160 presses meet a burst of 10 and then 5 a second. Taking them all would need about (160 -
    // 10) / 5 = 30 seconds, so a quick flood must see refusals.
    Options.ActionsPerSecond = 5;
    Options.ActionBurst = 10;
    StartServer(Options);
    const std::string Press = R"({"action":"field.press","button":"dispense-stop"})";
    constexpr int Threads = 4, Each = 40;
    std::atomic<int> Taken{0}, Refused{0}, Other{0};
    // The outer task starts and joins the client threads, so the UI thread has a single future to
    // wait on while it serves actions.
    auto Flood = std::async(std::launch::async, [&] {
        std::vector<std::thread> Clients;
        for (int T = 0; T < Threads; ++T)
            Clients.emplace_back([&] {
                httplib::Client Client("127.0.0.1", Server->Port());
                for (int I = 0; I < Each; ++I) {
                    auto Result = Client.Post("/api/action", {{"Origin", Origin}}, Press, "application/json");
                    // A 429 counts as refused only if it also tells the client to retry after one
                    // second. Anything else, a lost connection included, lands in Other and fails
                    // the test.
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

    EXPECT_EQ(Other.load(), 0);
    EXPECT_EQ(Taken + Refused, Threads * Each);
    EXPECT_GE(Refused.load(), 1);
    // Each press that was taken was made once, and none of the refused ones.
    const std::string Printed = Out.str();
    int Presses = 0;
    // Moving one character past the start of a match keeps the same line from being counted twice.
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
            // The receiver runs only when data arrives, and returning false ends the request. A
            // stream with nothing to send would therefore not notice Release.
            Client.Get("/events", [&](const char* Data, std::size_t Size) {
                if (std::string_view(Data, Size).find("event: snapshot") != std::string_view::npos)
                    ++Snapshots;
                return !Release.load();
            });
        });
    // Both slots must be in use before the third client asks, and a received snapshot proves that
    // a stream is open.
    while (Snapshots.load() < 2)
        std::this_thread::yield();
    // This client can run on the test's own thread, because opening a stream is not an action and
    // needs no ServeActions.
    httplib::Client Third("127.0.0.1", Server->Port());
    auto Refused = Third.Get("/events");
    ASSERT_TRUE(Refused);
    EXPECT_EQ(Refused->status, 429);

    // A published change ends the held streams' reads, which then let go.
    Release = true;
    Host->Panel().SetLinkDown(true);
    View->Publish(true);
    for (std::thread& Page : Pages)
        Page.join();
    // The server may notice a little later than the client that a stream has ended, so the request
    // is repeated while the answer is 429.
    for (;;) {
        httplib::Client Again("127.0.0.1", Server->Port());
        bool Streamed = false;
        auto Result = Again.Get("/events", [&](const char*, std::size_t) {
            Streamed = true;
            return false;
        });
        // Tested before Result, because a request its own receiver has stopped counts as cancelled
        // and holds no response.
        if (Streamed)
            break;
        ASSERT_TRUE(Result);
        ASSERT_EQ(Result->status, 429);
    }
}

} // namespace
} // namespace Korvane::Test
