// The TCP stream and the loopback listener as both ports share them: the deadlines, the
// connect loop over the addresses, the line assembly and the accept loop. The system calls
// are in posix/Socket.cpp and win32/Socket.cpp.
#include "platform/Socket.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "platform/SocketPort.h"

namespace Korvane {

// Defining these destructors here, outside the header, gives the exception classes' virtual tables
// a single home in this library.
ESocketError::~ESocketError() = default;
ESocketTimeout::~ESocketTimeout() = default;
ESocketCancelled::~ESocketCancelled() = default;

[[noreturn]] void SocketPort::Fail(const std::string& What, int Code)
{
    throw ESocketError(What + ": " + ErrorText(Code));
}

namespace {

using SocketPort::TAddress;
using SocketPort::THandle;
using SocketPort::TIo;
using SocketPort::TWait;
using TRealClock = std::chrono::steady_clock;

// Brackets keep the colons of an IPv6 address apart from the port: "::1" and 80 give "[::1]:80".
std::string Endpoint(const std::string& Host, uint16_t Port)
{
    bool V6 = Host.find(':') != std::string::npos;
    return (V6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

// A socket not yet handed to its owner; closed if anything throws before it is.
class TSocketGuard {
public:
    explicit TSocketGuard(THandle SocketIn) : Socket(SocketIn) {}
    ~TSocketGuard()
    {
        if (Socket != SocketPort::InvalidHandle)
            SocketPort::Close(Socket);
    }
    TSocketGuard(const TSocketGuard&) = delete;
    TSocketGuard& operator=(const TSocketGuard&) = delete;

    THandle Get() const { return Socket; }
    // Empties the guard, so its destructor no longer closes the socket and the caller must.
    THandle Release() { return std::exchange(Socket, SocketPort::InvalidHandle); }

private:
    THandle Socket;
};

[[noreturn]] void ThrowCancelled()
{
    throw ESocketCancelled("cancelled");
}

// False when the deadline passed first. A signalled Wake throws ESocketCancelled: only
// Cancel signals it.
bool WaitReady(THandle Socket, TWait What, TRealClock::time_point Deadline, THandle Wake = SocketPort::InvalidHandle)
{
    // Caps a single wait at INT_MAX milliseconds, about 24 days; the loop covers a longer deadline
    // in several waits.
    constexpr std::chrono::microseconds Longest = std::chrono::milliseconds(INT_MAX);
    for (;;) {
        // Rounding up turns a remainder below one microsecond into a short wait instead of a busy
        // loop. A deadline already past is clamped to zero, so the socket is still polled once.
        auto Left = std::chrono::ceil<std::chrono::microseconds>(Deadline - TRealClock::now());
        Left = std::clamp(Left, std::chrono::microseconds::zero(), Longest);
        switch (SocketPort::WaitOnce(Socket, What, Left, Wake)) {
        case SocketPort::TWaitResult::Ready: return true;
        case SocketPort::TWaitResult::Woken: ThrowCancelled();
        case SocketPort::TWaitResult::Passed: break;
        }
        // Passed can also come early, after a signal or a capped wait, so only the clock decides
        // whether time is up.
        if (TRealClock::now() >= Deadline)
            return false;
    }
}

// "localhost" is the only name we know, and it needs no lookup.
std::vector<TAddress> NumericAddresses(const std::string& Host, uint16_t Port)
{
    std::vector<std::string> Candidates;
    std::string Lower = Host;
    std::transform(Lower.begin(), Lower.end(), Lower.begin(),
                   [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; });
    if (Lower == "localhost")
        Candidates = {"127.0.0.1", "::1"};
    else
        Candidates = {Host};

    std::vector<TAddress> Result;
    for (const std::string& Candidate : Candidates) {
        std::optional<std::string> Error = SocketPort::Resolve(Candidate, Port, Result);
        // A single host reports why it failed. For "localhost" one of the two candidates may fail,
        // as on a machine without IPv6, as long as the other resolves.
        if (Error && Candidates.size() == 1)
            throw ESocketError("\"" + Host + "\" is not a numeric address: " + *Error);
    }
    if (Result.empty())
        throw ESocketError("no address for \"" + Host + "\"");
    return Result;
}

} // namespace

// Takes no lock, so no other thread may still be using the object.
TSocketCancel::~TSocketCancel()
{
    if (WatchHandle != SocketPort::InvalidHandle) {
        SocketPort::TWake Wake{WatchHandle, SignalHandle};
        SocketPort::CloseWake(Wake);
    }
}

void TSocketCancel::Cancel()
{
    // Set before the wake is looked at: a wait that makes the wake after this finds the
    // flag set, and one that made it before is woken.
    Cancelled_.store(true);
    // The lock keeps Watch from creating the handles while they are read here. If no wake exists
    // yet, the flag alone is enough.
    std::lock_guard<std::mutex> Guard(Lock);
    if (WatchHandle != SocketPort::InvalidHandle)
        SocketPort::SignalWake({WatchHandle, SignalHandle});
}

std::intptr_t TSocketCancel::Watch()
{
    std::lock_guard<std::mutex> Guard(Lock);
    if (WatchHandle == SocketPort::InvalidHandle) {
        SocketPort::TWake Wake;
        // Opened into a local, so a failure leaves both members at -1 and the next call tries
        // again.
        if (int Code = SocketPort::OpenWake(Wake))
            SocketPort::Fail("cannot make the cancel wake", Code);
        WatchHandle = Wake.Watch;
        SignalHandle = Wake.Signal;
    }
    return WatchHandle;
}

TTcpStream::~TTcpStream()
{
    Close();
}

// The source gives up its handle, so only one stream closes the socket. Unread bytes move along,
// while the Cancel pointer is copied and stays in both streams.
TTcpStream::TTcpStream(TTcpStream&& Other) noexcept
    : Handle(std::exchange(Other.Handle, InvalidHandle)), Pending(std::move(Other.Pending)), Cancel(Other.Cancel)
{
}

TTcpStream& TTcpStream::operator=(TTcpStream&& Other) noexcept
{
    // Moving a stream onto itself would otherwise close its own socket.
    if (this != &Other) {
        Close();
        Handle = std::exchange(Other.Handle, InvalidHandle);
        Pending = std::move(Other.Pending);
        Cancel = Other.Cancel;
    }
    return *this;
}

// Connect, SendAll and ReceiveLine call this before their first network call, so a cancelled
// stream fails even when its socket would be ready at once.
std::intptr_t TTcpStream::CancelWatch() const
{
    if (Cancel == nullptr)
        return SocketPort::InvalidHandle;
    const THandle Wake = Cancel->Watch();
    // Read after the wake exists, so that a Cancel in between cannot be missed.
    if (Cancel->Cancelled())
        ThrowCancelled();
    return Wake;
}

void TTcpStream::Connect(const std::string& Host, uint16_t Port, std::chrono::milliseconds Timeout)
{
    Close();
    const THandle Wake = CancelWatch();
    // One deadline covers all addresses: with 5 seconds, a first address that fails after 3 leaves
    // 2 for the second.
    const auto Deadline = TRealClock::now() + Timeout;
    const std::string Where = Endpoint(Host, Port);
    std::string LastError;
    for (const TAddress& Address : NumericAddresses(Host, Port)) {
        TSocketGuard Socket(SocketPort::Open(Address.Family));
        const TIo Started = SocketPort::StartConnect(Socket.Get(), Address);
        int Code = Started.Code;
        if (Started.Kind == TIo::WouldBlock) {
            if (!WaitReady(Socket.Get(), TWait::Connect, Deadline, Wake))
                throw ESocketTimeout("connecting to " + Where + " timed out");
            // Readiness only says that the attempt has ended; this call tells whether it
            // succeeded.
            Code = SocketPort::ConnectResult(Socket.Get());
        }
        if (Code == 0) {
            // One short request: do not hold it back waiting for more.
            SocketPort::SetNoDelay(Socket.Get());
            // Set only on success, so a failed Connect leaves the stream unconnected and the guard
            // closes each socket that was tried.
            Handle = Socket.Release();
            return;
        }
        LastError = SocketPort::ErrorText(Code);
    }
    throw ESocketError("cannot connect to " + Where + ": " + LastError);
}

void TTcpStream::SendAll(std::string_view Bytes, std::chrono::milliseconds Timeout)
{
    if (!Connected())
        throw ESocketError("send: not connected");
    const THandle Wake = CancelWatch();
    const auto Deadline = TRealClock::now() + Timeout;
    while (!Bytes.empty()) {
        const TIo Sent = SocketPort::SendSome(Handle, Bytes);
        if (Sent.Kind == TIo::Done) {
            // The system may take only part of the data: if 4 of 10 bytes went out, the loop goes
            // on with the other 6.
            Bytes.remove_prefix(Sent.Count);
            continue;
        }
        if (Sent.Kind == TIo::Interrupted)
            continue;
        if (Sent.Kind == TIo::Failed)
            SocketPort::Fail("send", Sent.Code);
        // On a timeout some bytes may already have been sent, and the stream stays open.
        if (!WaitReady(Handle, TWait::Write, Deadline, Wake))
            throw ESocketTimeout("sending timed out");
    }
}

std::optional<std::string> TTcpStream::ReceiveLine(std::size_t MaxLength, std::chrono::milliseconds Timeout)
{
    if (!Connected())
        throw ESocketError("receive: not connected");
    const THandle Wake = CancelWatch();
    const auto Deadline = TRealClock::now() + Timeout;
    // Marks how far Pending holds no LF, so each pass scans only new bytes. It starts at 0 because
    // an earlier call may have left a whole line, which is then returned without reading the
    // socket.
    std::size_t Searched = 0;
    for (;;) {
        std::size_t End = Pending.find('\n', Searched);
        // End is also the line's length: with MaxLength 5, an LF at index 5 ends a line that just
        // fits.
        if (End != std::string::npos && End <= MaxLength) {
            std::string Line = Pending.substr(0, End);
            Pending.erase(0, End + 1);
            return Line;
        }
        if (Pending.size() > MaxLength)
            throw ESocketError("line longer than " + std::to_string(MaxLength) + " bytes");
        Searched = Pending.size();

        char Chunk[4096];
        // Asks for no more than completes the longest line and its LF: with MaxLength 5 and 2
        // bytes pending, at most 4 are read.
        std::size_t Room = std::min(sizeof Chunk, MaxLength + 1 - Pending.size());
        const TIo Got = SocketPort::ReceiveSome(Handle, Chunk, Room);
        if (Got.Kind == TIo::Done) {
            // A count of 0 means the peer closed. That is a normal end only if no part of a line
            // is pending.
            if (Got.Count > 0) {
                Pending.append(Chunk, Got.Count);
                continue;
            }
            if (Pending.empty())
                return std::nullopt;
            throw ESocketError("the connection was closed inside a line");
        }
        if (Got.Kind == TIo::Interrupted)
            continue;
        if (Got.Kind == TIo::Failed)
            SocketPort::Fail("recv", Got.Code);
        if (!WaitReady(Handle, TWait::Read, Deadline, Wake))
            throw ESocketTimeout("no line within " + std::to_string(Timeout.count()) + " ms");
    }
}

void TTcpStream::Close()
{
    static_assert(InvalidHandle == SocketPort::InvalidHandle, "the ports and the stream agree on no socket");
    if (Handle != InvalidHandle)
        SocketPort::Close(std::exchange(Handle, InvalidHandle));
    // Leftover bytes must not run into the first line of the next connection.
    Pending.clear();
}

TTcpListener::TTcpListener(uint16_t Port, TFamily Family)
{
    const bool V6 = Family == TFamily::Ipv6;
    const TAddress Address = SocketPort::Loopback(V6, Port);
    TSocketGuard Socket(SocketPort::Open(Address.Family));
    const std::string Where = Endpoint(V6 ? "::1" : "127.0.0.1", Port);
    if (int Code = SocketPort::Listen(Socket.Get(), Address, 8))
        SocketPort::Fail("cannot listen on " + Where, Code);
    // Reads the port back from the system, since Port may have been 0.
    if (int Code = SocketPort::LocalPort(Socket.Get(), Port_))
        SocketPort::Fail("getsockname", Code);
    // Taken over last: when a constructor throws, the destructor does not run, so until here the
    // guard has to close the socket.
    Handle = Socket.Release();
}

TTcpListener::~TTcpListener()
{
    Close();
}

TTcpStream TTcpListener::Accept(std::chrono::milliseconds Timeout)
{
    if (Handle == TTcpStream::InvalidHandle)
        throw ESocketError("accept: not listening");
    const auto Deadline = TRealClock::now() + Timeout;
    for (;;) {
        THandle Accepted = SocketPort::InvalidHandle;
        // Tried before any waiting, so a connection already queued is taken even with a zero
        // timeout.
        const TIo Taken = SocketPort::Accept(Handle, Accepted);
        if (Taken.Kind == TIo::Done)
            return TTcpStream(Accepted);
        if (Taken.Kind == TIo::Interrupted)
            continue;
        if (Taken.Kind == TIo::Failed)
            SocketPort::Fail("accept", Taken.Code);
        // No wake is passed, so a TSocketCancel cannot end this wait; only a connection, an error
        // or the deadline does.
        if (!WaitReady(Handle, TWait::Read, Deadline))
            throw ESocketTimeout("no connection within " + std::to_string(Timeout.count()) + " ms");
    }
}

void TTcpListener::Close()
{
    if (Handle != TTcpStream::InvalidHandle)
        SocketPort::Close(std::exchange(Handle, TTcpStream::InvalidHandle));
}

} // namespace Korvane
