// The browser station's web server: the page's files, the event stream and the
// operator's actions, on a thread (and a pool) of its own.
//
// It never waits for the UI thread and the UI thread never waits for it: the stream is
// fed from THmiFeed, which the UI thread publishes to, and an action is queued; the UI
// thread performs what is queued when it calls ServeActions, and the request's thread
// waits for that answer alone.
//
// What it refuses, each with a 4xx and before anything is queued: a Host header that is
// not its own address (a page of another site reaching it through a renamed address), an
// action whose Origin is not its own page, a body that is not JSON or larger than
// MaxBody, more actions than the rate allows, more streams than MaxStreams.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "HmiFeed.h"

namespace httplib {
class Server;
}

namespace Korvane::Station::Hmi {

struct THmiServerOptions {
    std::string Listen = "127.0.0.1";
    int Port = 0;                 // 0: a free port
    std::string WebRoot;          // the page's files; empty serves none
    std::size_t MaxBody = 4096;
    int MaxStreams = 8;
    double ActionsPerSecond = 20;  // the rate an operator's clicks never reach
    double ActionBurst = 40;
    std::size_t MaxQueued = 32;
    std::chrono::milliseconds ActionTimeout{5000};  // real time the UI thread has to answer
    std::chrono::seconds Heartbeat{15};              // a comment line that finds dead streams
};

struct THmiResult {
    int Status = 200;
    nlohmann::json Body = nlohmann::json::object();
    // Run on the UI thread once the page has the answer: an operator's input, whose
    // handlers may open a modal window that lasts until the operator closes it.
    std::function<void()> Then;

    static THmiResult Ok(nlohmann::json Body = {{"ok", true}}) { return {200, std::move(Body), {}}; }
    static THmiResult Error(int Status, const std::string& Why) { return {Status, {{"error", Why}}, {}}; }
};

class THmiServer {
public:
    THmiServer(THmiFeed& Feed, THmiServerOptions Options);
    ~THmiServer();
    THmiServer(const THmiServer&) = delete;
    THmiServer& operator=(const THmiServer&) = delete;

    // Binds and starts serving; throws std::runtime_error when the address cannot be bound.
    void Start();
    void Stop();
    int Port() const { return BoundPort; }
    // The page's address, e.g. "http://127.0.0.1:8080/".
    std::string Url() const;

    // UI thread: performs the queued actions in the order they came, one at a time, each
    // answered before its Then runs. A Then that opens a modal window serves the actions
    // that come meanwhile from inside its loop (the station's turns call this again).
    using TPerform = std::function<THmiResult(const nlohmann::json& Action)>;
    void ServeActions(const TPerform& Perform);

    // The bytes written to event streams so far, for the measurements.
    uint64_t StreamedBytes() const { return Streamed.load(); }

private:
    struct TQueued;
    void Routes();
    bool OwnHost(const std::string& Host) const;
    bool OwnOrigin(const std::string& Origin) const;
    bool TakeToken();
    THmiResult Submit(nlohmann::json Action);

    THmiFeed& Feed;
    const THmiServerOptions Options;
    std::unique_ptr<httplib::Server> Http;
    std::thread Thread;
    int BoundPort = 0;
    std::vector<std::string> Hosts;  // "addr:port" that name this server

    std::atomic<int> Streams{0};
    std::atomic<uint64_t> Streamed{0};
    std::atomic<bool> Stopping{false};

    std::mutex RateLock;
    double Tokens = 0;
    std::chrono::steady_clock::time_point RateTime{};

    std::mutex QueueLock;
    std::vector<std::shared_ptr<TQueued>> Queue;
};

} // namespace Korvane::Station::Hmi
