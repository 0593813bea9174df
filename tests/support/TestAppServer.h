// A stand-in for the host's application server on loopback (the wire format is in
// src/host/AppServerClient.h): one connection per call, the request line read, then the
// answer the test gives for it, and a record of what happened. Every wait is bounded, so
// a client that misbehaves fails the test instead of holding it.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"

namespace Korvane::Test {

// What the server does with one connection once it has read the request line.
struct TServerAnswer {
    std::string Bytes;   // written as they are; may be empty (a server that stalls)
    bool Close = false;  // hang up right after writing, instead of waiting for the client to
};

class TTestAppServer {
public:
    // Gets the request line and the connection's number, counted from 0.
    using TAnswerFunc = std::function<TServerAnswer(const std::string& Request, std::size_t Call)>;

    struct TRecord {
        std::vector<std::string> Requests;  // the request lines, in the order they came
        int HangUps = 0;                    // connections the client closed after the answer
        int Holding = 0;                    // connections answered and still open now
        std::string Error;                  // what went wrong on the server's side
    };

    // Takes exactly one connection per answer, in turn, and then no more.
    explicit TTestAppServer(std::vector<TServerAnswer> Answers,
                            TTcpListener::TFamily Family = TTcpListener::TFamily::Ipv4);
    // Answers every connection through Answer until it goes. Port 0 lets the system choose;
    // a given port is retried for a while when something else still holds it.
    TTestAppServer(TAnswerFunc Answer, uint16_t Port);
    ~TTestAppServer();
    TTestAppServer(const TTestAppServer&) = delete;
    TTestAppServer& operator=(const TTestAppServer&) = delete;

    uint16_t Port() const { return Listener->Port(); }
    // What KORVANE_APPSERVER says to reach it.
    std::string Address() const;

    // The first form: returns once every answer has been given (or the server gave up).
    void Finish();
    TRecord Record() const;
    // Waits until Ready holds for the record; false when it did not within Timeout.
    bool WaitFor(const std::function<bool(const TRecord&)>& Ready, std::chrono::milliseconds Timeout) const;

    // The id of a request line as the client writes it, -1 when it has none.
    static int64_t RequestId(const std::string& Request);
    // The success reply to request Id, LF included.
    static std::string Result(int64_t Id);

private:
    void Serve(std::size_t Limit);
    void Handle(TTcpStream& Stream, std::size_t Call);
    void HungUp();
    template <typename F>
    void Change(F&& Edit)
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Edit(Recorded);
        Changed.notify_all();
    }

    TTcpListener::TFamily Family;
    std::optional<TTcpListener> Listener;
    TAnswerFunc Answer;
    mutable std::mutex Lock;
    mutable std::condition_variable Changed;
    TRecord Recorded;  // Lock
    std::atomic<bool> Stopping{false};
    std::thread Thread;
};

} // namespace Korvane::Test
