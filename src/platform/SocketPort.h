// The system calls under the TCP stream and the listener, one implementation in each port
// folder (Socket.cpp there). Internal to the runtime: only the socket code includes it.
// Sockets are non-blocking for their whole life; none of these calls ever waits except
// WaitOnce, and the deadlines, retries, cancelling and error texts are the caller's
// business.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Korvane::SocketPort {

// A socket as the public classes keep it; the system's invalid socket is InvalidHandle.
using THandle = std::intptr_t;
inline constexpr THandle InvalidHandle = -1;

// A socket address in the system's own layout, copied as bytes so that nothing above the
// ports sees the system's headers.
struct TAddress {
    std::array<unsigned char, 128> Storage{};
    int Length = 0;
    int Family = 0;  // the system's address family
};

// What one non-blocking call came to.
struct TIo {
    enum TKind {
        Done,         // it did its work; Count bytes moved (0 from ReceiveSome: the peer closed)
        Interrupted,  // nothing happened and nothing waits: call again at once
        WouldBlock,   // wait for the socket, then call again
        Failed,       // Code is the system's error
    };
    TKind Kind = Done;
    std::size_t Count = 0;
    int Code = 0;
};

enum class TWait { Read, Write, Connect };

// The system's text for an error code, fit to follow a colon inside a sentence.
std::string ErrorText(int Code);
// Throws ESocketError "What: <text>" (shared, so the ports word their failures alike).
[[noreturn]] void Fail(const std::string& What, int Code);

// Appends the addresses of a numeric host; the system's reason when Host is not numeric.
std::optional<std::string> Resolve(const std::string& Host, uint16_t Port, std::vector<TAddress>& Into);
TAddress Loopback(bool V6, uint16_t Port);

// A new non-blocking stream socket that programs we start do not inherit; throws.
THandle Open(int Family);
void Close(THandle Socket);

// Done: connected at once; WouldBlock: under way, wait for TWait::Connect and ask ConnectResult.
TIo StartConnect(THandle Socket, const TAddress& Address);
// 0 when the connect that was under way succeeded, else the system's error.
int ConnectResult(THandle Socket);
void SetNoDelay(THandle Socket);

TIo SendSome(THandle Socket, std::string_view Bytes);
TIo ReceiveSome(THandle Socket, char* Buffer, std::size_t Room);

// Binds to Address and listens; 0 or the system's error.
int Listen(THandle Socket, const TAddress& Address, int Backlog);
// The port the socket is bound to; 0 or the system's error.
int LocalPort(THandle Socket, uint16_t& Port);
// Done: Accepted is a new socket as Open makes them; throws when it cannot be made so.
TIo Accept(THandle Listener, THandle& Accepted);

// What another thread signals to end a wait at once. Once signalled it stays so: nothing
// ever drains it. Watch is what WaitOnce waits on, Signal what SignalWake writes to; they
// may be one handle.
struct TWake {
    THandle Watch = InvalidHandle;
    THandle Signal = InvalidHandle;
};
// 0 or the system's error; on an error Wake is left as it was.
int OpenWake(TWake& Wake);
void SignalWake(const TWake& Wake);
void CloseWake(TWake& Wake);

enum class TWaitResult {
    Ready,   // the socket is ready; errors and hang-ups count (the next call reports them)
    Woken,   // the wake was signalled
    Passed,  // Left passed, or a signal cut the wait short
};
// Waits for the socket and, unless Wake is InvalidHandle, for that wake too (a signalled
// wake wins over a ready socket). Throws on failure.
TWaitResult WaitOnce(THandle Socket, TWait What, std::chrono::microseconds Left, THandle Wake);

} // namespace Korvane::SocketPort
