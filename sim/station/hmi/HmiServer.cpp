/*
 * Serves the page over HTTP, streams the feed to it as server-sent events and carries its actions
 * to the UI thread. A request thread queues an action in Submit and blocks on that entry; the UI
 * thread drains the queue in ServeActions and answers through the entry. Where both locks are
 * held, QueueLock is taken before an entry's Lock. Start binds the port before it launches the
 * listening thread, and Stop ends streams and waiting requests before joining it.
 */
#include "HmiServer.h"

#include <algorithm>
#include <condition_variable>
#include <stdexcept>

#include <httplib.h>

// Debian's libcpp-httplib is built without ThreadSanitizer: the sanitizer sees the memory
// calls it makes (memcpy, memcmp) but not the synchronisation around them (the inlined
// fast path of its function-local statics), and reports races that are not there. Only a
// ThreadSanitizer run asks for this, through the dynamic symbol table (hence visible);
// elsewhere nobody calls it.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions()
{
    return "called_from_lib:libcpp-httplib.so.0.11\nrace:libcpp-httplib.so\n";
}

namespace Korvane::Station::Hmi {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

void Reply(httplib::Response& Res, const THmiResult& Result)
{
    Res.status = Result.Status;
    Res.set_content(Dump(Result.Body), "application/json");
}

void Refuse(httplib::Response& Res, int Status, const std::string& Why)
{
    Reply(Res, THmiResult::Error(Status, Why));
}

// Builds the level mask for HistoryCsv: "34" gives bits 3 and 4, 0x18. Without the parameter
// levels 1 to 4 are kept (0x1E); other characters are skipped, so an empty value selects no level.
unsigned LevelsParam(const httplib::Request& Req)
{
    if (!Req.has_param("levels"))
        return 0x1E;
    unsigned Levels = 0;
    for (char C : Req.get_param_value("levels"))
        if (C >= '1' && C <= '4')
            Levels |= 1u << (C - '0');
    return Levels;
}

} // namespace

// One action on its way to the UI thread. Taken: the UI thread has begun it, so the
// request waits for its answer even past the timeout; Abandoned: it timed out first and
// the UI thread drops it, so nothing happens that the answer did not report.
struct THmiServer::TQueued {
    json Action;
    // Guards the flags and Result. Action is filled in before the entry is queued, so the queue
    // hands it over.
    std::mutex Lock;
    std::condition_variable Done;
    bool Taken = false;
    bool Abandoned = false;
    bool Answered = false;
    THmiResult Result;
};

THmiServer::THmiServer(THmiFeed& StationFeed, THmiServerOptions ServerOptions)
    : Feed(StationFeed), Options(std::move(ServerOptions)), Http(std::make_unique<httplib::Server>())
{
    // The bucket starts full, so a first burst of ActionBurst actions passes.
    Tokens = Options.ActionBurst;
    RateTime = std::chrono::steady_clock::now();
}

THmiServer::~THmiServer()
{
    Stop();
}

std::string THmiServer::Url() const
{
    const std::string Host = Options.Listen.find(':') != std::string::npos ? "[" + Options.Listen + "]" : Options.Listen;
    return "http://" + Host + ":" + std::to_string(BoundPort) + "/";
}

bool THmiServer::OwnHost(const std::string& Host) const
{
    // An exact match, port included. Hosts is filled before the listening thread starts, so
    // request threads read it without a lock.
    return std::find(Hosts.begin(), Hosts.end(), Host) != Hosts.end();
}

bool THmiServer::OwnOrigin(const std::string& Origin) const
{
    return Origin.starts_with("http://") && OwnHost(Origin.substr(7));
}

// A token bucket shared by all clients. At 10 actions per second, a call 0.05 s after the last
// adds half a token; a refused call keeps that fraction, because Tokens and RateTime move
// together.
bool THmiServer::TakeToken()
{
    std::lock_guard<std::mutex> Guard(RateLock);
    const auto Now = std::chrono::steady_clock::now();
    Tokens = std::min(Options.ActionBurst,
                      Tokens + std::chrono::duration<double>(Now - RateTime).count() * Options.ActionsPerSecond);
    RateTime = Now;
    if (Tokens < 1)
        return false;
    Tokens -= 1;
    return true;
}

void THmiServer::Start()
{
    // An open event stream holds a pool thread for as long as it lasts, so the extra 8 keep pages
    // and actions served when every stream slot is taken.
    Http->new_task_queue = [Threads = static_cast<std::size_t>(Options.MaxStreams) + 8] {
        return new httplib::ThreadPool(Threads);
    };
    Http->set_payload_max_length(Options.MaxBody);
    Http->set_keep_alive_timeout(2);
    Http->set_read_timeout(5s);
    Http->set_write_timeout(5s);
    Routes();
    if (Options.Port == 0) {
        BoundPort = Http->bind_to_any_port(Options.Listen);
        if (BoundPort <= 0)
            throw std::runtime_error("cannot listen on " + Options.Listen);
    } else {
        if (!Http->bind_to_port(Options.Listen, Options.Port))
            throw std::runtime_error("cannot listen on " + Options.Listen + " port " + std::to_string(Options.Port));
        BoundPort = Options.Port;
    }
    const std::string Port = ":" + std::to_string(BoundPort);
    // The names a browser may send in Host. On a loopback address the usual local names are
    // accepted as well, each with the port actually bound.
    Hosts = {Options.Listen + Port, "[" + Options.Listen + "]" + Port};
    if (Options.Listen == "127.0.0.1" || Options.Listen == "::1" || Options.Listen == "localhost")
        Hosts.insert(Hosts.end(), {"127.0.0.1" + Port, "localhost" + Port, "[::1]" + Port});
    Thread = std::thread([this] { Http->listen_after_bind(); });
}

void THmiServer::Stop()
{
    // Only the first call does the work, so the destructor may follow an explicit Stop.
    if (Stopping.exchange(true))
        return;
    Feed.Close();
    {
        // Stopping was set before this lock is taken, and Submit tests it under the same lock: an
        // entry is either in the queue now and answered here, or refused there. None is left
        // waiting.
        std::lock_guard<std::mutex> Guard(QueueLock);
        for (const std::shared_ptr<TQueued>& Entry : Queue) {
            std::lock_guard<std::mutex> EntryGuard(Entry->Lock);
            Entry->Abandoned = true;
            Entry->Answered = true;
            Entry->Result = THmiResult::Error(503, "the station is stopping");
            Entry->Done.notify_all();
        }
        Queue.clear();
    }
    Http->stop();
    if (Thread.joinable())
        Thread.join();
}

void THmiServer::Routes()
{
    Http->set_pre_routing_handler([this](const httplib::Request& Req, httplib::Response& Res) {
        // Runs ahead of the routes and the static files. A page loaded under another name that
        // resolves to this address sends that name in Host and is refused.
        if (!OwnHost(Req.get_header_value("Host"))) {
            Refuse(Res, 403, "not this station's address");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    Http->set_post_routing_handler([](const httplib::Request&, httplib::Response& Res) {
        Res.set_header("X-Content-Type-Options", "nosniff");
        Res.set_header("Content-Security-Policy", "default-src 'self'; style-src 'self' 'unsafe-inline'");
        Res.set_header("Cache-Control", "no-store");
    });
    Http->set_error_handler([](const httplib::Request&, httplib::Response& Res) {
        // Replies made by Refuse already have a body and keep it; only the library's own errors
        // get a text here.
        if (Res.body.empty()) {
            const char* Why = Res.status == 413 ? "the body is too large"
                              : Res.status == 404 ? "no such page"
                                                  : "bad request";
            Refuse(Res, Res.status, Why);
        }
    });
    if (!Options.WebRoot.empty())
        Http->set_mount_point("/", Options.WebRoot);

    Http->Get("/events", [this](const httplib::Request&, httplib::Response& Res) {
        // fetch_add returns the count before this stream: with MaxStreams 4 the fifth sees 4,
        // takes its increment back and is refused. An accepted stream gives its slot back in the
        // release callback below.
        if (Streams.fetch_add(1) >= Options.MaxStreams) {
            Streams.fetch_sub(1);
            Res.set_header("Retry-After", "5");
            Refuse(Res, 429, "too many event streams");
            return;
        }
        struct TStream {
            uint64_t Seq = 0;
            bool Started = false;
            std::chrono::steady_clock::time_point LastWrite = std::chrono::steady_clock::now();
        };
        // The provider is called again for each chunk, so the stream's position lives in a shared
        // object that the lambda holds.
        auto Stream = std::make_shared<TStream>();
        Res.set_header("X-Accel-Buffering", "no");
        Res.set_chunked_content_provider(
            "text/event-stream",
            [this, Stream](std::size_t, httplib::DataSink& Sink) {
                std::string Out;
                // The first chunk is a snapshot, which also sets Seq, so later waits continue from
                // exactly that state.
                if (!Stream->Started) {
                    Stream->Started = true;
                    Out = "retry: 1000\n\n" + Feed.Snapshot(Stream->Seq);
                } else {
                    switch (Feed.Wait(Stream->Seq, Out, 250ms)) {
                    case THmiFeed::TWait::Closed:
                        Sink.done();
                        return false;
                    case THmiFeed::TWait::Behind:
                        // The updates after Seq are no longer all in the ring; a fresh snapshot
                        // replaces them and moves Seq on.
                        Out = Feed.Snapshot(Stream->Seq);
                        break;
                    case THmiFeed::TWait::Timeout:
                        // The short wait lets an idle stream notice a shutdown or a closed
                        // connection.
                        if (Stopping.load() || !Sink.is_writable())
                            return false;
                        if (std::chrono::steady_clock::now() - Stream->LastWrite < Options.Heartbeat)
                            return true;
                        // A line starting with a colon is a comment in an event stream: the page
                        // ignores it, but the traffic keeps a quiet connection open.
                        Out = ":\n\n";
                        break;
                    case THmiFeed::TWait::Updates:
                        break;
                    }
                }
                Stream->LastWrite = std::chrono::steady_clock::now();
                Streamed.fetch_add(Out.size());
                return Sink.write(Out.data(), Out.size());
            },
            [this](bool) { Streams.fetch_sub(1); });
    });

    Http->Get("/api/state", [this](const httplib::Request&, httplib::Response& Res) {
        uint64_t Seq = 0;
        Res.set_content(Feed.SnapshotJson(Seq), "application/json");
    });

    Http->Get("/api/history.csv", [this](const httplib::Request& Req, httplib::Response& Res) {
        Res.set_header("Content-Disposition", "attachment; filename=\"station-history.csv\"");
        Res.set_content(HistoryCsv(Feed.History(), LevelsParam(Req)), "text/csv; charset=utf-8");
    });

    Http->Post("/api/action", [this](const httplib::Request& Req, httplib::Response& Res) {
        if (!OwnOrigin(Req.get_header_value("Origin")))
            return Refuse(Res, 403, "actions are taken only from this station's own page");
        const std::string Type = Req.get_header_value("Content-Type");
        if (!(Type == "application/json" || Type.starts_with("application/json;")))
            return Refuse(Res, 415, "an action is a JSON body (Content-Type: application/json)");
        // Taken after the origin and type checks, so requests refused there use up no tokens,
        // while a malformed body does.
        if (!TakeToken()) {
            Res.set_header("Retry-After", "1");
            return Refuse(Res, 429, "too many actions: slow down");
        }
        // With exceptions off, bad JSON comes back as a discarded value.
        json Action = json::parse(Req.body, nullptr, false);
        if (Action.is_discarded())
            return Refuse(Res, 400, "the body is not JSON");
        if (!Action.is_object() || !Action.contains("action") || !Action["action"].is_string())
            return Refuse(Res, 400, "an action is an object with a text member \"action\"");
        Reply(Res, Submit(std::move(Action)));
    });
}

THmiResult THmiServer::Submit(json Action)
{
    auto Entry = std::make_shared<TQueued>();
    Entry->Action = std::move(Action);
    {
        std::lock_guard<std::mutex> Guard(QueueLock);
        if (Stopping.load())
            return THmiResult::Error(503, "the station is stopping");
        if (Queue.size() >= Options.MaxQueued)
            return THmiResult::Error(429, "too many actions waiting");
        // The entry is shared, so it outlives whichever side lets go of it first.
        Queue.push_back(Entry);
    }
    std::unique_lock<std::mutex> Guard(Entry->Lock);
    // The timeout covers only the wait to be taken. Abandoned is set under the lock that
    // ServeActions needs to set Taken, so just one of the two happens.
    if (!Entry->Done.wait_for(Guard, Options.ActionTimeout, [&] { return Entry->Answered || Entry->Taken; })) {
        Entry->Abandoned = true;
        return THmiResult::Error(503, "the station did not take the action in time; it was dropped");
    }
    Entry->Done.wait(Guard, [&] { return Entry->Answered; });
    return Entry->Result;
}

// Perform and Then run with no lock held and their entry already off the queue. Then may open a
// modal window whose idle loop ticks the host and so re-enters this method; the nested call goes
// on with the next entry.
void THmiServer::ServeActions(const TPerform& Perform)
{
    for (;;) {
        std::shared_ptr<TQueued> Entry;
        {
            std::lock_guard<std::mutex> Guard(QueueLock);
            if (Queue.empty())
                return;
            Entry = Queue.front();
            Queue.erase(Queue.begin());
        }
        {
            std::lock_guard<std::mutex> Guard(Entry->Lock);
            if (Entry->Abandoned)
                continue;
            Entry->Taken = true;
        }
        THmiResult Result;
        try {
            Result = Perform(Entry->Action);
        } catch (const std::exception& E) {
            Result = THmiResult::Error(500, E.what());
        }
        // Moved out before the answer is handed over, so the follow-up stays on the UI thread and
        // runs only once the request has its result.
        std::function<void()> Then = std::move(Result.Then);
        {
            std::lock_guard<std::mutex> Guard(Entry->Lock);
            Entry->Result = std::move(Result);
            Entry->Answered = true;
            Entry->Done.notify_all();
        }
        if (Then) {
            // Answered already: an error has nobody to go to, and the next action waits.
            try {
                Then();
            } catch (const std::exception&) {
            }
        }
    }
}

} // namespace Korvane::Station::Hmi
