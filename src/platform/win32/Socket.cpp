// Windows port of the socket calls (platform/SocketPort.h, Winsock 2). Every wait is a
// select(); select, unlike WSAPoll, reports a failed connect on every Windows version.
// A wake is a loopback datagram socket, since select waits on nothing else.
#include "platform/SocketPort.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "WideText.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace Korvane::SocketPort {

namespace {

static_assert(sizeof(sockaddr_storage) <= sizeof(TAddress::Storage), "a socket address must fit");

SOCKET ToSocket(THandle Socket)
{
    return static_cast<SOCKET>(Socket);
}

// Winsock is started once per process and left running: stopping it while another
// part of the process may still use it would break that part.
void StartWinsock()
{
    static const int Started = [] {
        WSADATA Data;
        return ::WSAStartup(MAKEWORD(2, 2), &Data);
    }();
    if (Started != 0)
        Fail("WSAStartup", Started);
}

TIo FromLastError()
{
    const int Code = ::WSAGetLastError();
    if (Code == WSAEINTR)
        return {TIo::Interrupted, 0, Code};
    if (Code == WSAEWOULDBLOCK)
        return {TIo::WouldBlock, 0, Code};
    return {TIo::Failed, 0, Code};
}

void Adopt(SOCKET Socket)
{
    u_long On = 1;
    if (::ioctlsocket(Socket, static_cast<long>(FIONBIO), &On) != 0) {
        int Code = ::WSAGetLastError();
        Close(static_cast<THandle>(Socket));
        Fail("ioctlsocket", Code);
    }
    // Programs that the host starts must not inherit our connections.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(Socket), HANDLE_FLAG_INHERIT, 0);
}

TAddress FromNative(const void* Native, std::size_t Length, int Family)
{
    TAddress Address;
    std::memcpy(Address.Storage.data(), Native, Length);
    Address.Length = static_cast<int>(Length);
    Address.Family = Family;
    return Address;
}

timeval ToTimeval(std::chrono::microseconds Left)
{
    timeval Value;
    Value.tv_sec = static_cast<long>(Left.count() / 1000000);
    Value.tv_usec = static_cast<long>(Left.count() % 1000000);
    return Value;
}

} // namespace

// The system's text without the full stop that ends it, as it is quoted inside a sentence.
std::string ErrorText(int Code)
{
    std::string Text = Win32::SystemMessage(static_cast<DWORD>(Code));
    while (!Text.empty() && Text.back() == '.')
        Text.pop_back();
    return Text;
}

std::optional<std::string> Resolve(const std::string& Host, uint16_t Port, std::vector<TAddress>& Into)
{
    StartWinsock();
    const std::wstring Service = std::to_wstring(Port);
    ADDRINFOW Hints{};
    Hints.ai_family = AF_UNSPEC;
    Hints.ai_socktype = SOCK_STREAM;
    Hints.ai_flags = AI_NUMERICHOST;
    ADDRINFOW* List = nullptr;
    int Code = ::GetAddrInfoW(Win32::Widen(Host).c_str(), Service.c_str(), &Hints, &List);
    if (Code != 0)
        return ErrorText(Code);
    for (ADDRINFOW* Item = List; Item != nullptr; Item = Item->ai_next) {
        if (Item->ai_addrlen <= sizeof(sockaddr_storage))
            Into.push_back(FromNative(Item->ai_addr, Item->ai_addrlen, Item->ai_family));
    }
    ::FreeAddrInfoW(List);
    return std::nullopt;
}

TAddress Loopback(bool V6, uint16_t Port)
{
    if (V6) {
        sockaddr_in6 Address{};
        Address.sin6_family = AF_INET6;
        Address.sin6_port = ::htons(Port);
        Address.sin6_addr.s6_addr[15] = 1;  // ::1
        return FromNative(&Address, sizeof Address, AF_INET6);
    }
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = ::htons(Port);
    Address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    return FromNative(&Address, sizeof Address, AF_INET);
}

THandle Open(int Family)
{
    StartWinsock();
    SOCKET Socket = ::socket(Family, SOCK_STREAM, IPPROTO_TCP);
    if (Socket == INVALID_SOCKET)
        Fail("socket", ::WSAGetLastError());
    Adopt(Socket);
    return static_cast<THandle>(Socket);
}

void Close(THandle Socket)
{
    // Nothing useful can be done about a failing close of a socket we give up.
    (void)::closesocket(ToSocket(Socket));
}

TIo StartConnect(THandle Socket, const TAddress& Address)
{
    sockaddr_storage Native{};
    std::memcpy(&Native, Address.Storage.data(), sizeof Native);
    if (::connect(ToSocket(Socket), reinterpret_cast<const sockaddr*>(&Native), Address.Length) == 0)
        return {};
    const int Code = ::WSAGetLastError();
    if (Code == WSAEWOULDBLOCK || Code == WSAEINPROGRESS)
        return {TIo::WouldBlock, 0, Code};
    return {TIo::Failed, 0, Code};
}

int ConnectResult(THandle Socket)
{
    int Code = 0;
    int Size = sizeof Code;
    if (::getsockopt(ToSocket(Socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&Code), &Size) != 0)
        return ::WSAGetLastError();
    return Code;
}

void SetNoDelay(THandle Socket)
{
    BOOL On = TRUE;
    ::setsockopt(ToSocket(Socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&On), sizeof On);
}

TIo SendSome(THandle Socket, std::string_view Bytes)
{
    int Size = static_cast<int>(std::min<std::size_t>(Bytes.size(), INT_MAX));
    int Sent = ::send(ToSocket(Socket), Bytes.data(), Size, 0);
    if (Sent != SOCKET_ERROR)
        return {TIo::Done, static_cast<std::size_t>(Sent), 0};
    return FromLastError();
}

TIo ReceiveSome(THandle Socket, char* Buffer, std::size_t Room)
{
    int Got = ::recv(ToSocket(Socket), Buffer, static_cast<int>(std::min<std::size_t>(Room, INT_MAX)), 0);
    if (Got != SOCKET_ERROR)
        return {TIo::Done, static_cast<std::size_t>(Got), 0};
    return FromLastError();
}

int Listen(THandle Socket, const TAddress& Address, int Backlog)
{
    BOOL On = TRUE;
    // Another program must not be able to bind the same port and take our connections.
    ::setsockopt(ToSocket(Socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&On), sizeof On);
    sockaddr_storage Native{};
    std::memcpy(&Native, Address.Storage.data(), sizeof Native);
    if (::bind(ToSocket(Socket), reinterpret_cast<const sockaddr*>(&Native), Address.Length) != 0 ||
        ::listen(ToSocket(Socket), Backlog) != 0)
        return ::WSAGetLastError();
    return 0;
}

int LocalPort(THandle Socket, uint16_t& Port)
{
    sockaddr_storage Native{};
    int Length = sizeof Native;
    if (::getsockname(ToSocket(Socket), reinterpret_cast<sockaddr*>(&Native), &Length) != 0)
        return ::WSAGetLastError();
    Port = ::ntohs(Native.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&Native)->sin6_port
                                                : reinterpret_cast<const sockaddr_in*>(&Native)->sin_port);
    return 0;
}

TIo Accept(THandle Listener, THandle& Accepted)
{
    SOCKET Socket = ::accept(ToSocket(Listener), nullptr, nullptr);
    if (Socket != INVALID_SOCKET) {
        Adopt(Socket);
        Accepted = static_cast<THandle>(Socket);
        return {};
    }
    const int Code = ::WSAGetLastError();
    // A connection that was reset while queued is simply gone; wait for the next.
    if (Code == WSAECONNRESET)
        return {TIo::Interrupted, 0, Code};
    return FromLastError();
}

int OpenWake(TWake& Wake)
{
    // Connected to itself, so that it is readable for good once a datagram is sent.
    StartWinsock();
    SOCKET Socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (Socket == INVALID_SOCKET)
        return ::WSAGetLastError();
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int Length = sizeof Address;
    u_long On = 1;
    if (::bind(Socket, reinterpret_cast<const sockaddr*>(&Address), Length) != 0 ||
        ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) != 0 ||
        ::connect(Socket, reinterpret_cast<const sockaddr*>(&Address), Length) != 0 ||
        ::ioctlsocket(Socket, static_cast<long>(FIONBIO), &On) != 0) {
        const int Code = ::WSAGetLastError();
        ::closesocket(Socket);
        return Code;
    }
    ::SetHandleInformation(reinterpret_cast<HANDLE>(Socket), HANDLE_FLAG_INHERIT, 0);
    Wake.Watch = static_cast<THandle>(Socket);
    Wake.Signal = Wake.Watch;
    return 0;
}

void SignalWake(const TWake& Wake)
{
    const char Byte = 1;
    // A full buffer is signalled already, so a failed send loses nothing.
    (void)::send(ToSocket(Wake.Signal), &Byte, 1, 0);
}

void CloseWake(TWake& Wake)
{
    Close(Wake.Watch);
    Wake = {};
}

TWaitResult WaitOnce(THandle Socket, TWait What, std::chrono::microseconds Left, THandle Wake)
{
    fd_set Main;
    fd_set Failed;
    fd_set Woken;
    Main.fd_count = 1;
    Main.fd_array[0] = ToSocket(Socket);
    Failed.fd_count = 1;
    Failed.fd_array[0] = ToSocket(Socket);
    Woken.fd_count = 0;
    if (Wake != InvalidHandle) {
        Woken.fd_count = 1;
        Woken.fd_array[0] = ToSocket(Wake);
    }
    // A stream waiting to read shares its set with the wake; select takes one read set.
    fd_set* Read = nullptr;
    if (What == TWait::Read) {
        if (Wake != InvalidHandle)
            Main.fd_array[Main.fd_count++] = ToSocket(Wake);
        Read = &Main;
    } else if (Wake != InvalidHandle) {
        Read = &Woken;
    }
    timeval Time = ToTimeval(Left);
    // A failed connect shows in the exception set only; it counts as ready, and the caller
    // then asks for its error.
    int Ready = ::select(0, Read, What == TWait::Read ? nullptr : &Main, What == TWait::Connect ? &Failed : nullptr,
                         &Time);
    if (Ready > 0) {
        if (Wake != InvalidHandle && FD_ISSET(ToSocket(Wake), Read))
            return TWaitResult::Woken;
        return TWaitResult::Ready;
    }
    if (Ready == SOCKET_ERROR) {
        int Code = ::WSAGetLastError();
        if (Code != WSAEINTR)
            Fail("select", Code);
    }
    return TWaitResult::Passed;
}

} // namespace Korvane::SocketPort
