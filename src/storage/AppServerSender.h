// TAppServerSender: the application-server calls of the storage control, made on a thread
// of their own so that a slow or silent server never holds the poll. The poll thread asks
// for a call and returns at once; it takes what finished calls came to on a later cycle.
//
// One call is in flight at a time. A request for a post whose call is in flight or waits
// already is dropped (the server would only hear the same news again), so at most one
// call per post waits. A failed call drops the calls that wait: when the server is tried
// again is for the caller's retry pause to decide. The worker thread starts with the first
// request; Stop cancels the call in flight, so that nothing waits for its timeout.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/AppServerClient.h"
#include "korvane/Clock.h"

namespace Korvane {

class TAppServerSender {
public:
    struct TOutcome {
        uint8_t Post = 0;
        std::optional<std::string> Error;  // none: the call succeeded
        TMonoTime At{};                    // when it ended, on the runtime clock
    };

    TAppServerSender() = default;
    ~TAppServerSender();
    TAppServerSender(const TAppServerSender&) = delete;
    TAppServerSender& operator=(const TAppServerSender&) = delete;

    // Stops, then takes Server (null: none) in place of the old one and serves requests
    // again; what waited or had finished is forgotten. Not while Request runs.
    void SetServer(std::unique_ptr<TAppServer> Server);
    bool HasServer() const { return Server != nullptr; }

    // Asks for a call that tells the server about Post; returns at once. Ignored after
    // Stop and without a server. Throws std::system_error when the worker cannot start.
    void Request(uint8_t Post);
    // What the calls ended since the previous call came to, in the order they ended.
    std::vector<TOutcome> TakeOutcomes();

    // Cancels the call in flight, drops what waits and joins the worker; later requests
    // are ignored. Returns without waiting for the call's timeout.
    void Stop();
    // Returns once no call waits or is in flight.
    void WaitIdle();

private:
    void Work();

    // Replaced only while no worker runs, so the worker reads it without the lock.
    std::unique_ptr<TAppServer> Server;
    std::mutex Lock;
    std::condition_variable Changed;     // a request, an ended call, the stop
    std::deque<uint8_t> Waiting;         // Lock
    std::optional<uint8_t> InFlight;     // Lock
    std::vector<TOutcome> Ended;         // Lock
    bool Stopped = false;                // Lock
    std::thread Worker;                  // Lock
};

} // namespace Korvane
