// POSIX port of the socket calls (platform/SocketPort.h); every wait is a poll(), and a
// wake is a pipe.
#include "platform/SocketPort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace Korvane::SocketPort {

namespace {

// StartConnect and Listen copy a whole sockaddr_storage out of Storage, so a smaller Storage would
// be read past its end.
static_assert(sizeof(sockaddr_storage) <= sizeof(TAddress::Storage), "a socket address must fit");

int Fd(THandle Socket)
{
    return static_cast<int>(Socket);
}

bool WouldBlock(int Code)
{
    return Code == EAGAIN || Code == EWOULDBLOCK;
}

// Sorts the errno of the call just made, so no other call that may set errno can come between.
// Interrupted means try again, WouldBlock means wait first, Failed is final.
TIo FromErrno()
{
    const int Code = errno;
    if (Code == EINTR)
        return {TIo::Interrupted, 0, Code};
    if (WouldBlock(Code))
        return {TIo::WouldBlock, 0, Code};
    return {TIo::Failed, 0, Code};
}

void Adopt(int Socket)
{
    ::fcntl(Socket, F_SETFD, FD_CLOEXEC);
    // Non-blocking mode makes SendSome, ReceiveSome and Accept report WouldBlock instead of
    // waiting, which leaves the waiting to WaitOnce.
    if (::fcntl(Socket, F_SETFL, ::fcntl(Socket, F_GETFL) | O_NONBLOCK) < 0) {
        // Saved before Close, which may set errno itself.
        int Code = errno;
        Close(Socket);
        Fail("fcntl", Code);
    }
}

TAddress FromNative(const void* Native, socklen_t Length, int Family)
{
    TAddress Address;
    // Length must not exceed Storage: Resolve tests it beforehand, and the structures in Loopback
    // are smaller than sockaddr_storage.
    std::memcpy(Address.Storage.data(), Native, Length);
    Address.Length = static_cast<int>(Length);
    Address.Family = Family;
    return Address;
}

} // namespace

std::string ErrorText(int Code)
{
    return std::system_category().message(Code);
}

std::optional<std::string> Resolve(const std::string& Host, uint16_t Port, std::vector<TAddress>& Into)
{
    const std::string Service = std::to_string(Port);
    addrinfo Hints{};
    Hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    Hints.ai_socktype = SOCK_STREAM;
    Hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* List = nullptr;
    int Code = ::getaddrinfo(Host.c_str(), Service.c_str(), &Hints, &List);
    // These codes are getaddrinfo's own, not errno values, so ErrorText would give the wrong
    // message. Into is unchanged on this path; on success the addresses are added after those
    // already there.
    if (Code != 0)
        return std::string(::gai_strerror(Code));
    for (addrinfo* Item = List; Item != nullptr; Item = Item->ai_next) {
        if (Item->ai_addrlen <= sizeof(sockaddr_storage))
            Into.push_back(FromNative(Item->ai_addr, Item->ai_addrlen, Item->ai_family));
    }
    ::freeaddrinfo(List);
    return std::nullopt;
}

TAddress Loopback(bool V6, uint16_t Port)
{
    if (V6) {
        sockaddr_in6 Address{};
        Address.sin6_family = AF_INET6;
        Address.sin6_port = htons(Port);
        Address.sin6_addr = in6addr_loopback;
        return FromNative(&Address, sizeof Address, AF_INET6);
    }
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(Port);
    // INADDR_LOOPBACK is in host byte order and needs htonl, while in6addr_loopback is already in
    // network order.
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return FromNative(&Address, sizeof Address, AF_INET);
}

THandle Open(int Family)
{
    int Type = SOCK_STREAM;
#ifdef SOCK_CLOEXEC
    // Set as the socket is created, so a process started by another thread cannot inherit it
    // before Adopt sets FD_CLOEXEC.
    Type |= SOCK_CLOEXEC;
#endif
    int Socket = ::socket(Family, Type, 0);
    if (Socket < 0)
        Fail("socket", errno);
    Adopt(Socket);
    return Socket;
}

void Close(THandle Socket)
{
    // Nothing useful can be done about a failing close of a socket we give up.
    (void)::close(Fd(Socket));
}

TIo StartConnect(THandle Socket, const TAddress& Address)
{
    sockaddr_storage Native{};
    // The copy gives connect properly aligned memory; Address.Length still says how much of it
    // counts.
    std::memcpy(&Native, Address.Storage.data(), sizeof Native);
    if (::connect(Fd(Socket), reinterpret_cast<const sockaddr*>(&Native), static_cast<socklen_t>(Address.Length)) == 0)
        return {};
    const int Code = errno;
    // An interrupted connect goes on in the background, like one under way.
    if (Code == EINPROGRESS || Code == EINTR)
        return {TIo::WouldBlock, 0, Code};
    return {TIo::Failed, 0, Code};
}

// Gives the outcome of a connect that StartConnect left under way, to be asked once the socket is
// writable. Writable alone proves nothing, since a refused connect ends that way too. Reading
// SO_ERROR clears it, so a second call can return 0 after a failure.
int ConnectResult(THandle Socket)
{
    int Code = 0;
    socklen_t Size = sizeof Code;
    if (::getsockopt(Fd(Socket), SOL_SOCKET, SO_ERROR, &Code, &Size) < 0)
        return errno;
    return Code;
}

void SetNoDelay(THandle Socket)
{
    // Small writes then go out at once instead of being held back to be merged. A failure is
    // ignored, as the socket works without the option.
    int On = 1;
    ::setsockopt(Fd(Socket), IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
}

TIo SendSome(THandle Socket, std::string_view Bytes)
{
    int Flags = 0;
#ifdef MSG_NOSIGNAL
    // A peer that has gone must give an error here, not a SIGPIPE for the whole process.
    Flags |= MSG_NOSIGNAL;
#endif
    ssize_t Sent = ::send(Fd(Socket), Bytes.data(), Bytes.size(), Flags);
    // The count may be smaller than Bytes, for example 4096 of 10000; the caller has to send the
    // rest.
    if (Sent >= 0)
        return {TIo::Done, static_cast<std::size_t>(Sent), 0};
    return FromErrno();
}

TIo ReceiveSome(THandle Socket, char* Buffer, std::size_t Room)
{
    ssize_t Got = ::recv(Fd(Socket), Buffer, Room, 0);
    // Done with 0 bytes, when Room is not 0, means that the peer has closed its sending side.
    if (Got >= 0)
        return {TIo::Done, static_cast<std::size_t>(Got), 0};
    return FromErrno();
}

int Listen(THandle Socket, const TAddress& Address, int Backlog)
{
    int On = 1;
    // A restarted server may take its port back while old connections linger.
    ::setsockopt(Fd(Socket), SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
    sockaddr_storage Native{};
    std::memcpy(&Native, Address.Storage.data(), sizeof Native);
    // A failed bind skips listen, so errno belongs to the call that failed. The socket stays open
    // and remains the caller's to close.
    if (::bind(Fd(Socket), reinterpret_cast<const sockaddr*>(&Native), static_cast<socklen_t>(Address.Length)) < 0 ||
        ::listen(Fd(Socket), Backlog) < 0)
        return errno;
    return 0;
}

// Tells which port the system picked when Listen was given port 0. Port is written only on
// success.
int LocalPort(THandle Socket, uint16_t& Port)
{
    sockaddr_storage Native{};
    socklen_t Length = sizeof Native;
    if (::getsockname(Fd(Socket), reinterpret_cast<sockaddr*>(&Native), &Length) < 0)
        return errno;
    Port = ntohs(Native.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&Native)->sin6_port
                                              : reinterpret_cast<const sockaddr_in*>(&Native)->sin_port);
    return 0;
}

TIo Accept(THandle Listener, THandle& Accepted)
{
    int Socket = ::accept(Fd(Listener), nullptr, nullptr);
    if (Socket >= 0) {
        // On Linux an accepted socket does not inherit non-blocking mode from its listener, so it
        // is set up like one from Open.
        Adopt(Socket);
        Accepted = Socket;
        return {};
    }
    // A connection that was reset while queued is simply gone; wait for the next.
    if (errno == ECONNABORTED)
        return {TIo::Interrupted, 0, errno};
    return FromErrno();
}

int OpenWake(TWake& Wake)
{
    // A pipe: the wake is its read end, readable for good once a byte is written.
    int Ends[2];
    if (::pipe(Ends) < 0)
        return errno;
    for (int End : Ends) {
        // The write end must not block either, or SignalWake would hang on a full pipe.
        if (::fcntl(End, F_SETFD, FD_CLOEXEC) < 0 || ::fcntl(End, F_SETFL, ::fcntl(End, F_GETFL) | O_NONBLOCK) < 0) {
            const int Code = errno;
            ::close(Ends[0]);
            ::close(Ends[1]);
            return Code;
        }
    }
    // Wake is filled only when both ends are ready, so a failure leaves it as it was.
    Wake.Watch = Ends[0];
    Wake.Signal = Ends[1];
    return 0;
}

void SignalWake(const TWake& Wake)
{
    const char Byte = 1;
    // A full pipe is signalled already, so a failed write loses nothing.
    (void)::write(Fd(Wake.Signal), &Byte, 1);
}

void CloseWake(TWake& Wake)
{
    Close(Wake.Watch);
    Close(Wake.Signal);
    // The system reuses descriptor numbers, so the old ones must not stay behind for a second
    // close.
    Wake = {};
}

TWaitResult WaitOnce(THandle Socket, TWait What, std::chrono::microseconds Left, THandle Wake)
{
    pollfd Entries[2] = {{Fd(Socket), What == TWait::Read ? short{POLLIN} : short{POLLOUT}, 0},
                         {Fd(Wake), short{POLLIN}, 0}};
    // Without a wake handle the second entry is left out of the poll.
    const nfds_t Count = Wake == InvalidHandle ? 1 : 2;
    // Rounding up keeps a short wait from becoming 0 and the caller from spinning: 300
    // microseconds wait 1 ms, 1500 wait 2. Left must not be negative, as poll takes a negative
    // time for no limit.
    int Ready = ::poll(Entries, Count, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(Left).count()));
    // A wake wins when both are ready. An error or hang-up on the socket also counts as Ready, and
    // the next call on the socket brings it out.
    if (Ready > 0)
        return Count == 2 && Entries[1].revents != 0 ? TWaitResult::Woken : TWaitResult::Ready;
    if (Ready < 0 && errno != EINTR)
        Fail("poll", errno);
    // Both a timeout and a signal end here, so Passed does not prove that Left has run out.
    return TWaitResult::Passed;
}

} // namespace Korvane::SocketPort
