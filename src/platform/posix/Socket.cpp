// POSIX port of the TCP stream and the loopback listener. Sockets stay non-blocking for
// their whole life, so every wait is a poll() bounded by the caller's deadline.
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace Korvane {

ESocketError::~ESocketError() = default;
ESocketTimeout::~ESocketTimeout() = default;

namespace {

using TRealClock = std::chrono::steady_clock;

std::string ErrorText(int Code)
{
    return std::system_category().message(Code);
}

[[noreturn]] void Fail(const std::string& What, int Code)
{
    throw ESocketError(What + ": " + ErrorText(Code));
}

std::string Endpoint(const std::string& Host, uint16_t Port)
{
    bool V6 = Host.find(':') != std::string::npos;
    return (V6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

int MillisecondsLeft(TRealClock::time_point Deadline)
{
    auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - TRealClock::now()).count();
    return static_cast<int>(std::clamp<decltype(Left)>(Left, 0, INT_MAX));
}

// False when the deadline passed first. Errors and hang-ups count as ready: the next
// call on the socket reports them.
bool WaitReady(int Fd, short Events, TRealClock::time_point Deadline)
{
    for (;;) {
        pollfd Entry{Fd, Events, 0};
        int Ready = ::poll(&Entry, 1, MillisecondsLeft(Deadline));
        if (Ready > 0)
            return true;
        if (Ready == 0) {
            if (TRealClock::now() >= Deadline)
                return false;
            continue;
        }
        if (errno != EINTR)
            Fail("poll", errno);
    }
}

void CloseFd(int Fd)
{
    // Nothing useful can be done about a failing close of a socket we give up.
    (void)::close(Fd);
}

int NewSocket(int Family)
{
    int Type = SOCK_STREAM;
#ifdef SOCK_CLOEXEC
    Type |= SOCK_CLOEXEC;
#endif
    int Fd = ::socket(Family, Type, 0);
    if (Fd < 0)
        Fail("socket", errno);
    ::fcntl(Fd, F_SETFD, FD_CLOEXEC);
    if (::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK) < 0) {
        int Code = errno;
        CloseFd(Fd);
        Fail("fcntl", Code);
    }
    return Fd;
}

struct TAddress {
    sockaddr_storage Storage{};
    socklen_t Length = 0;
    int Family = 0;
};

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
    const std::string Service = std::to_string(Port);
    for (const std::string& Candidate : Candidates) {
        addrinfo Hints{};
        Hints.ai_family = AF_UNSPEC;
        Hints.ai_socktype = SOCK_STREAM;
        Hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        addrinfo* List = nullptr;
        int Code = ::getaddrinfo(Candidate.c_str(), Service.c_str(), &Hints, &List);
        if (Code != 0) {
            if (Candidates.size() == 1)
                throw ESocketError("\"" + Host + "\" is not a numeric address: " + ::gai_strerror(Code));
            continue;
        }
        for (addrinfo* Item = List; Item != nullptr; Item = Item->ai_next) {
            if (Item->ai_addrlen > sizeof(sockaddr_storage))
                continue;
            TAddress Address;
            std::memcpy(&Address.Storage, Item->ai_addr, Item->ai_addrlen);
            Address.Length = Item->ai_addrlen;
            Address.Family = Item->ai_family;
            Result.push_back(Address);
        }
        ::freeaddrinfo(List);
    }
    if (Result.empty())
        throw ESocketError("no address for \"" + Host + "\"");
    return Result;
}

// The connection's error code once a non-blocking connect has finished; 0 when it succeeded.
int ConnectResult(int Fd)
{
    int Code = 0;
    socklen_t Size = sizeof Code;
    if (::getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Code, &Size) < 0)
        return errno;
    return Code;
}

} // namespace

TTcpStream::~TTcpStream()
{
    Close();
}

TTcpStream::TTcpStream(TTcpStream&& Other) noexcept
    : Handle(std::exchange(Other.Handle, InvalidHandle)), Pending(std::move(Other.Pending))
{
}

TTcpStream& TTcpStream::operator=(TTcpStream&& Other) noexcept
{
    if (this != &Other) {
        Close();
        Handle = std::exchange(Other.Handle, InvalidHandle);
        Pending = std::move(Other.Pending);
    }
    return *this;
}

void TTcpStream::Connect(const std::string& Host, uint16_t Port, std::chrono::milliseconds Timeout)
{
    Close();
    const auto Deadline = TRealClock::now() + Timeout;
    const std::string Where = Endpoint(Host, Port);
    std::string LastError;
    for (const TAddress& Address : NumericAddresses(Host, Port)) {
        int Fd = NewSocket(Address.Family);
        int Code = 0;
        if (::connect(Fd, reinterpret_cast<const sockaddr*>(&Address.Storage), Address.Length) < 0) {
            Code = errno;
            if (Code == EINPROGRESS || Code == EINTR) {
                if (!WaitReady(Fd, POLLOUT, Deadline)) {
                    CloseFd(Fd);
                    throw ESocketTimeout("connecting to " + Where + " timed out");
                }
                Code = ConnectResult(Fd);
            }
        }
        if (Code == 0) {
            int On = 1;
            // One short request: do not hold it back waiting for more.
            ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
            Handle = Fd;
            return;
        }
        CloseFd(Fd);
        LastError = ErrorText(Code);
    }
    throw ESocketError("cannot connect to " + Where + ": " + LastError);
}

void TTcpStream::SendAll(std::string_view Bytes, std::chrono::milliseconds Timeout)
{
    if (!Connected())
        throw ESocketError("send: not connected");
    const auto Deadline = TRealClock::now() + Timeout;
    int Flags = 0;
#ifdef MSG_NOSIGNAL
    // A peer that has gone must give an error here, not a SIGPIPE for the whole process.
    Flags |= MSG_NOSIGNAL;
#endif
    while (!Bytes.empty()) {
        ssize_t Sent = ::send(static_cast<int>(Handle), Bytes.data(), Bytes.size(), Flags);
        if (Sent >= 0) {
            Bytes.remove_prefix(static_cast<std::size_t>(Sent));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            Fail("send", errno);
        if (!WaitReady(static_cast<int>(Handle), POLLOUT, Deadline))
            throw ESocketTimeout("sending timed out");
    }
}

std::optional<std::string> TTcpStream::ReceiveLine(std::size_t MaxLength, std::chrono::milliseconds Timeout)
{
    if (!Connected())
        throw ESocketError("receive: not connected");
    const auto Deadline = TRealClock::now() + Timeout;
    std::size_t Searched = 0;
    for (;;) {
        std::size_t End = Pending.find('\n', Searched);
        if (End != std::string::npos && End <= MaxLength) {
            std::string Line = Pending.substr(0, End);
            Pending.erase(0, End + 1);
            return Line;
        }
        if (Pending.size() > MaxLength)
            throw ESocketError("line longer than " + std::to_string(MaxLength) + " bytes");
        Searched = Pending.size();

        char Chunk[4096];
        std::size_t Room = std::min(sizeof Chunk, MaxLength + 1 - Pending.size());
        ssize_t Got = ::recv(static_cast<int>(Handle), Chunk, Room, 0);
        if (Got > 0) {
            Pending.append(Chunk, static_cast<std::size_t>(Got));
            continue;
        }
        if (Got == 0) {
            if (Pending.empty())
                return std::nullopt;
            throw ESocketError("the connection was closed inside a line");
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            Fail("recv", errno);
        if (!WaitReady(static_cast<int>(Handle), POLLIN, Deadline))
            throw ESocketTimeout("no line within " + std::to_string(Timeout.count()) + " ms");
    }
}

void TTcpStream::Close()
{
    if (Handle != InvalidHandle) {
        CloseFd(static_cast<int>(Handle));
        Handle = InvalidHandle;
    }
    Pending.clear();
}

TTcpListener::TTcpListener(uint16_t Port, TFamily Family)
{
    const bool V6 = Family == TFamily::Ipv6;
    int Fd = NewSocket(V6 ? AF_INET6 : AF_INET);
    sockaddr_storage Storage{};
    socklen_t Length = 0;
    if (V6) {
        sockaddr_in6 Address{};
        Address.sin6_family = AF_INET6;
        Address.sin6_port = htons(Port);
        Address.sin6_addr = in6addr_loopback;
        std::memcpy(&Storage, &Address, sizeof Address);
        Length = sizeof Address;
    } else {
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_port = htons(Port);
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::memcpy(&Storage, &Address, sizeof Address);
        Length = sizeof Address;
    }
    int On = 1;
    // A restarted server may take its port back while old connections linger.
    ::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
    const std::string Where = Endpoint(V6 ? "::1" : "127.0.0.1", Port);
    if (::bind(Fd, reinterpret_cast<const sockaddr*>(&Storage), Length) < 0 || ::listen(Fd, 8) < 0) {
        int Code = errno;
        CloseFd(Fd);
        Fail("cannot listen on " + Where, Code);
    }
    Length = sizeof Storage;
    if (::getsockname(Fd, reinterpret_cast<sockaddr*>(&Storage), &Length) < 0) {
        int Code = errno;
        CloseFd(Fd);
        Fail("getsockname", Code);
    }
    Port_ = ntohs(V6 ? reinterpret_cast<const sockaddr_in6*>(&Storage)->sin6_port
                     : reinterpret_cast<const sockaddr_in*>(&Storage)->sin_port);
    Handle = Fd;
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
        int Fd = ::accept(static_cast<int>(Handle), nullptr, nullptr);
        if (Fd >= 0) {
            ::fcntl(Fd, F_SETFD, FD_CLOEXEC);
            if (::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK) < 0) {
                int Code = errno;
                CloseFd(Fd);
                Fail("fcntl", Code);
            }
            return TTcpStream(Fd);
        }
        // A connection that was reset while queued is simply gone; wait for the next.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            Fail("accept", errno);
        if (!WaitReady(static_cast<int>(Handle), POLLIN, Deadline))
            throw ESocketTimeout("no connection within " + std::to_string(Timeout.count()) + " ms");
    }
}

void TTcpListener::Close()
{
    if (Handle != TTcpStream::InvalidHandle) {
        CloseFd(static_cast<int>(Handle));
        Handle = TTcpStream::InvalidHandle;
    }
}

} // namespace Korvane
