// A minimal TCP client stream and a loopback listener, enough for one request line and
// one reply line per connection. Every wait is bounded by a real-time timeout, and a
// stream's waits can be cut short from another thread through a TSocketCancel; failures
// throw ESocketError with the platform's text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "korvane/RtlExport.h"

namespace Korvane {

class KORVANE_RTL_API ESocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~ESocketError() override;
};

// The timeout passed before the operation could finish.
class KORVANE_RTL_API ESocketTimeout : public ESocketError {
public:
    using ESocketError::ESocketError;
    ~ESocketTimeout() override;
};

// The stream's TSocketCancel was cancelled.
class KORVANE_RTL_API ESocketCancelled : public ESocketError {
public:
    using ESocketError::ESocketError;
    ~ESocketCancelled() override;
};

// Lets another thread end the waits of the streams made with it: Cancel ends a wait under
// way and every later operation of those streams fails at once with ESocketCancelled.
// Once cancelled it stays so. It must outlive the streams made with it.
class KORVANE_RTL_API TSocketCancel {
public:
    TSocketCancel() = default;
    ~TSocketCancel();
    TSocketCancel(const TSocketCancel&) = delete;
    TSocketCancel& operator=(const TSocketCancel&) = delete;

    // Any thread.
    void Cancel();
    bool Cancelled() const { return Cancelled_.load(); }

private:
    friend class TTcpStream;
    // What a wait watches besides its socket, made on first use; throws ESocketError when
    // the system cannot make it.
    std::intptr_t Watch();

    std::atomic<bool> Cancelled_{false};
    std::mutex Lock;                   // guards the two handles
    std::intptr_t WatchHandle = -1;    // the system's wake, or -1 before the first wait
    std::intptr_t SignalHandle = -1;
};

class TTcpListener;

// A connected stream; the destructor closes it.
class KORVANE_RTL_API TTcpStream {
public:
    TTcpStream() = default;
    // A stream whose waits Watcher's Cancel ends.
    explicit TTcpStream(TSocketCancel& Watcher) : Cancel(&Watcher) {}
    ~TTcpStream();
    TTcpStream(TTcpStream&& Other) noexcept;
    TTcpStream& operator=(TTcpStream&& Other) noexcept;
    TTcpStream(const TTcpStream&) = delete;
    TTcpStream& operator=(const TTcpStream&) = delete;

    // Host is a numeric IPv4 or IPv6 address (no brackets) or "localhost" (127.0.0.1,
    // then ::1); names are never looked up.
    void Connect(const std::string& Host, uint16_t Port, std::chrono::milliseconds Timeout);
    void SendAll(std::string_view Bytes, std::chrono::milliseconds Timeout);
    // The next line without its LF. Nullopt when the peer closed the stream between lines;
    // a stream closed inside a line, or a line longer than MaxLength bytes, throws. Bytes
    // after the LF are kept for the next call; never more than MaxLength + 1 are buffered.
    std::optional<std::string> ReceiveLine(std::size_t MaxLength, std::chrono::milliseconds Timeout);
    void Close();
    bool Connected() const { return Handle != InvalidHandle; }

private:
    friend class TTcpListener;
    static constexpr std::intptr_t InvalidHandle = -1;
    explicit TTcpStream(std::intptr_t Accepted) : Handle(Accepted) {}

    // What the stream's waits watch besides its socket; throws ESocketCancelled once the
    // stream's TSocketCancel was cancelled.
    std::intptr_t CancelWatch() const;

    std::intptr_t Handle = InvalidHandle;
    std::string Pending;
    TSocketCancel* Cancel = nullptr;
};

// Listens on a loopback address only, so nothing outside the machine can reach it.
class KORVANE_RTL_API TTcpListener {
public:
    enum class TFamily { Ipv4, Ipv6 };

    // Port 0 lets the system choose a free port; Port() tells which.
    explicit TTcpListener(uint16_t Port = 0, TFamily Family = TFamily::Ipv4);
    ~TTcpListener();
    TTcpListener(const TTcpListener&) = delete;
    TTcpListener& operator=(const TTcpListener&) = delete;

    uint16_t Port() const { return Port_; }
    // The next connection; throws ESocketTimeout when none arrives in time.
    TTcpStream Accept(std::chrono::milliseconds Timeout);
    void Close();

private:
    std::intptr_t Handle = TTcpStream::InvalidHandle;
    uint16_t Port_ = 0;
};

} // namespace Korvane
