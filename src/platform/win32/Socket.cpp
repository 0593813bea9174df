// Windows port of the TCP stream and the loopback listener (Winsock 2). Sockets stay
// non-blocking for their whole life, so every wait is a select() bounded by the caller's
// deadline; select, unlike WSAPoll, reports a failed connect on every Windows version.
#include "platform/Socket.h"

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
#include <string_view>
#include <utility>
#include <vector>

namespace Korvane {

ESocketError::~ESocketError() = default;
ESocketTimeout::~ESocketTimeout() = default;

namespace {

using Win32::Widen;

using TRealClock = std::chrono::steady_clock;

// The system's text without the full stop that ends it, as it is quoted inside a sentence.
std::string ErrorText(int Code)
{
    std::string Text = Win32::SystemMessage(static_cast<DWORD>(Code));
    while (!Text.empty() && Text.back() == '.')
        Text.pop_back();
    return Text;
}

[[noreturn]] void Fail(const std::string& What, int Code)
{
    throw ESocketError(What + ": " + ErrorText(Code));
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

SOCKET ToSocket(std::intptr_t Handle)
{
    return static_cast<SOCKET>(Handle);
}

std::string Endpoint(const std::string& Host, uint16_t Port)
{
    bool V6 = Host.find(':') != std::string::npos;
    return (V6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

timeval TimeLeft(TRealClock::time_point Deadline)
{
    auto Left = std::chrono::ceil<std::chrono::microseconds>(Deadline - TRealClock::now()).count();
    Left = std::clamp<decltype(Left)>(Left, 0, static_cast<decltype(Left)>(INT_MAX) * 1000);
    timeval Value;
    Value.tv_sec = static_cast<long>(Left / 1000000);
    Value.tv_usec = static_cast<long>(Left % 1000000);
    return Value;
}

enum class TWait { Read, Write, Connect };

// False when the deadline passed first. For TWait::Connect a failed connection counts
// as ready; the caller then asks for its error.
bool WaitReady(SOCKET Socket, TWait What, TRealClock::time_point Deadline)
{
    for (;;) {
        fd_set Main;
        fd_set Failed;
        Main.fd_count = 1;
        Main.fd_array[0] = Socket;
        Failed.fd_count = 1;
        Failed.fd_array[0] = Socket;
        timeval Left = TimeLeft(Deadline);
        int Ready = ::select(0, What == TWait::Read ? &Main : nullptr, What == TWait::Read ? nullptr : &Main,
                             What == TWait::Connect ? &Failed : nullptr, &Left);
        if (Ready > 0)
            return true;
        if (Ready == 0) {
            if (TRealClock::now() >= Deadline)
                return false;
            continue;
        }
        int Code = ::WSAGetLastError();
        if (Code != WSAEINTR)
            Fail("select", Code);
    }
}

void CloseSocket(SOCKET Socket)
{
    // Nothing useful can be done about a failing close of a socket we give up.
    (void)::closesocket(Socket);
}

void MakeNonBlocking(SOCKET Socket)
{
    u_long On = 1;
    if (::ioctlsocket(Socket, static_cast<long>(FIONBIO), &On) != 0) {
        int Code = ::WSAGetLastError();
        CloseSocket(Socket);
        Fail("ioctlsocket", Code);
    }
    // Programs that the host starts must not inherit our connections.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(Socket), HANDLE_FLAG_INHERIT, 0);
}

SOCKET NewSocket(int Family)
{
    StartWinsock();
    SOCKET Socket = ::socket(Family, SOCK_STREAM, IPPROTO_TCP);
    if (Socket == INVALID_SOCKET)
        Fail("socket", ::WSAGetLastError());
    MakeNonBlocking(Socket);
    return Socket;
}

struct TAddress {
    sockaddr_storage Storage{};
    int Length = 0;
    int Family = 0;
};

std::vector<TAddress> NumericAddresses(const std::string& Host, uint16_t Port)
{
    StartWinsock();
    std::vector<std::string> Candidates;
    std::string Lower = Host;
    std::transform(Lower.begin(), Lower.end(), Lower.begin(),
                   [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; });
    if (Lower == "localhost")
        Candidates = {"127.0.0.1", "::1"};
    else
        Candidates = {Host};

    std::vector<TAddress> Result;
    const std::wstring Service = std::to_wstring(Port);
    for (const std::string& Candidate : Candidates) {
        ADDRINFOW Hints{};
        Hints.ai_family = AF_UNSPEC;
        Hints.ai_socktype = SOCK_STREAM;
        Hints.ai_flags = AI_NUMERICHOST;
        ADDRINFOW* List = nullptr;
        int Code = ::GetAddrInfoW(Widen(Candidate).c_str(), Service.c_str(), &Hints, &List);
        if (Code != 0) {
            if (Candidates.size() == 1)
                throw ESocketError("\"" + Host + "\" is not a numeric address: " + ErrorText(Code));
            continue;
        }
        for (ADDRINFOW* Item = List; Item != nullptr; Item = Item->ai_next) {
            if (Item->ai_addrlen > sizeof(sockaddr_storage))
                continue;
            TAddress Address;
            std::memcpy(&Address.Storage, Item->ai_addr, Item->ai_addrlen);
            Address.Length = static_cast<int>(Item->ai_addrlen);
            Address.Family = Item->ai_family;
            Result.push_back(Address);
        }
        ::FreeAddrInfoW(List);
    }
    if (Result.empty())
        throw ESocketError("no address for \"" + Host + "\"");
    return Result;
}

// The connection's error code once a non-blocking connect has finished; 0 when it succeeded.
int ConnectResult(SOCKET Socket)
{
    int Code = 0;
    int Size = sizeof Code;
    if (::getsockopt(Socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&Code), &Size) != 0)
        return ::WSAGetLastError();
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
        SOCKET Socket = NewSocket(Address.Family);
        int Code = 0;
        if (::connect(Socket, reinterpret_cast<const sockaddr*>(&Address.Storage), Address.Length) != 0) {
            Code = ::WSAGetLastError();
            if (Code == WSAEWOULDBLOCK || Code == WSAEINPROGRESS) {
                if (!WaitReady(Socket, TWait::Connect, Deadline)) {
                    CloseSocket(Socket);
                    throw ESocketTimeout("connecting to " + Where + " timed out");
                }
                Code = ConnectResult(Socket);
            }
        }
        if (Code == 0) {
            BOOL On = TRUE;
            // One short request: do not hold it back waiting for more.
            ::setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&On), sizeof On);
            Handle = static_cast<std::intptr_t>(Socket);
            return;
        }
        CloseSocket(Socket);
        LastError = ErrorText(Code);
    }
    throw ESocketError("cannot connect to " + Where + ": " + LastError);
}

void TTcpStream::SendAll(std::string_view Bytes, std::chrono::milliseconds Timeout)
{
    if (!Connected())
        throw ESocketError("send: not connected");
    const auto Deadline = TRealClock::now() + Timeout;
    while (!Bytes.empty()) {
        int Size = static_cast<int>(std::min<std::size_t>(Bytes.size(), INT_MAX));
        int Sent = ::send(ToSocket(Handle), Bytes.data(), Size, 0);
        if (Sent != SOCKET_ERROR) {
            Bytes.remove_prefix(static_cast<std::size_t>(Sent));
            continue;
        }
        int Code = ::WSAGetLastError();
        if (Code == WSAEINTR)
            continue;
        if (Code != WSAEWOULDBLOCK)
            Fail("send", Code);
        if (!WaitReady(ToSocket(Handle), TWait::Write, Deadline))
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
        int Room = static_cast<int>(std::min(sizeof Chunk, MaxLength + 1 - Pending.size()));
        int Got = ::recv(ToSocket(Handle), Chunk, Room, 0);
        if (Got > 0) {
            Pending.append(Chunk, static_cast<std::size_t>(Got));
            continue;
        }
        if (Got == 0) {
            if (Pending.empty())
                return std::nullopt;
            throw ESocketError("the connection was closed inside a line");
        }
        int Code = ::WSAGetLastError();
        if (Code == WSAEINTR)
            continue;
        if (Code != WSAEWOULDBLOCK)
            Fail("recv", Code);
        if (!WaitReady(ToSocket(Handle), TWait::Read, Deadline))
            throw ESocketTimeout("no line within " + std::to_string(Timeout.count()) + " ms");
    }
}

void TTcpStream::Close()
{
    if (Handle != InvalidHandle) {
        CloseSocket(ToSocket(Handle));
        Handle = InvalidHandle;
    }
    Pending.clear();
}

TTcpListener::TTcpListener(uint16_t Port, TFamily Family)
{
    const bool V6 = Family == TFamily::Ipv6;
    SOCKET Socket = NewSocket(V6 ? AF_INET6 : AF_INET);
    sockaddr_storage Storage{};
    int Length = 0;
    if (V6) {
        sockaddr_in6 Address{};
        Address.sin6_family = AF_INET6;
        Address.sin6_port = ::htons(Port);
        Address.sin6_addr.s6_addr[15] = 1;  // ::1
        std::memcpy(&Storage, &Address, sizeof Address);
        Length = sizeof Address;
    } else {
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_port = ::htons(Port);
        Address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        std::memcpy(&Storage, &Address, sizeof Address);
        Length = sizeof Address;
    }
    BOOL On = TRUE;
    // Another program must not be able to bind the same port and take our connections.
    ::setsockopt(Socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&On), sizeof On);
    const std::string Where = Endpoint(V6 ? "::1" : "127.0.0.1", Port);
    if (::bind(Socket, reinterpret_cast<const sockaddr*>(&Storage), Length) != 0 || ::listen(Socket, 8) != 0) {
        int Code = ::WSAGetLastError();
        CloseSocket(Socket);
        Fail("cannot listen on " + Where, Code);
    }
    Length = sizeof Storage;
    if (::getsockname(Socket, reinterpret_cast<sockaddr*>(&Storage), &Length) != 0) {
        int Code = ::WSAGetLastError();
        CloseSocket(Socket);
        Fail("getsockname", Code);
    }
    Port_ = ::ntohs(V6 ? reinterpret_cast<const sockaddr_in6*>(&Storage)->sin6_port
                       : reinterpret_cast<const sockaddr_in*>(&Storage)->sin_port);
    Handle = static_cast<std::intptr_t>(Socket);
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
        SOCKET Socket = ::accept(ToSocket(Handle), nullptr, nullptr);
        if (Socket != INVALID_SOCKET) {
            MakeNonBlocking(Socket);
            return TTcpStream(static_cast<std::intptr_t>(Socket));
        }
        int Code = ::WSAGetLastError();
        // A connection that was reset while queued is simply gone; wait for the next.
        if (Code == WSAEINTR || Code == WSAECONNRESET)
            continue;
        if (Code != WSAEWOULDBLOCK)
            Fail("accept", Code);
        if (!WaitReady(ToSocket(Handle), TWait::Read, Deadline))
            throw ESocketTimeout("no connection within " + std::to_string(Timeout.count()) + " ms");
    }
}

void TTcpListener::Close()
{
    if (Handle != TTcpStream::InvalidHandle) {
        CloseSocket(ToSocket(Handle));
        Handle = TTcpStream::InvalidHandle;
    }
}

} // namespace Korvane
