// The host's application server as the station offers it: a loopback listener that
// answers the plug-in's one JSON-RPC request per connection (see
// src/host/AppServerClient.h for the wire format) and records every call.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Transcript.h"
#include "korvane/Clock.h"
#include "platform/Socket.h"

namespace Korvane::Station {

struct TServerCall {
    TMonoTime Time{};
    std::string Method;
    std::string Params;  // the JSON text of the arguments
    int Post = -1;       // the second argument, -1 when it is not a number
};

class TAppServerEndpoint {
public:
    // Listens on 127.0.0.1 at a port the system chooses and serves on a thread of its own.
    explicit TAppServerEndpoint(TTranscript& Transcript);
    ~TAppServerEndpoint();
    TAppServerEndpoint(const TAppServerEndpoint&) = delete;
    TAppServerEndpoint& operator=(const TAppServerEndpoint&) = delete;

    // What KORVANE_APPSERVER must say for the plug-in to reach it.
    std::string Address() const;
    std::vector<TServerCall> Calls() const;

    // The reply to one request line: the result for a call of CommandTrkEx3, an error
    // for anything else. Call is filled when the line is a request at all.
    static std::string Reply(const std::string& Request, TServerCall& Call, bool& IsRequest);

private:
    void Serve();
    void Handle(TTcpStream& Stream);

    TTranscript& Transcript;
    TTcpListener Listener;
    std::atomic<bool> Stopping{false};
    mutable std::mutex Lock;
    std::vector<TServerCall> Recorded;
    std::thread Thread;
};

} // namespace Korvane::Station
