// The host's application server, reached through our own transport: one JSON-RPC 2.0
// request over TCP per call.
//
// Wire format (a server implements exactly this):
//   Address   KORVANE_APPSERVER = "host:port" or "[v6]:port"; host is a numeric IPv4 or
//             IPv6 address or "localhost" (127.0.0.1, then ::1). Names are never looked up;
//             unset or empty means no server is configured and every call fails.
//   Exchange  per call: connect, send one request line, read one reply line, close. The
//             client closes the connection in every case, also after a failure.
//   Request   one line of UTF-8 JSON without blanks, ended by LF:
//               {"jsonrpc":"2.0","id":1,"method":"CommandTrkEx3","params":[11,0,1,10,0,0,null,[0,0,false]]}
//             id: 1, 2, 3, ... per client object. params[1] is the post: 0 for dispensing
//             post 1, 1 for dispensing post 2. The other arguments are always as shown.
//   Reply     one line of UTF-8 JSON ended by LF (a CR before the LF is allowed), at most
//             65536 bytes before the LF, holding one object:
//               {"jsonrpc":"2.0","id":1,"result":<any value>}     the call succeeded (the
//                                                                 result is not used)
//               {"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"text"}}
//                                                                 the call failed
//             Members in any order, blanks between tokens allowed, other members ignored;
//             "id" must be the request's id written the same way, and exactly one of
//             "result" and "error" must be present.
//   Failure   no server configured, a malformed address, a refused connection, no full
//             reply within the timeout (5 s in all, on the runtime clock), a connection
//             closed before the LF,
//             a longer line, a reply that is not such an object, another id, an error
//             reply, or a cancel: the call throws EAppServerError.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Socket.h"

namespace Korvane {

class EAppServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~EAppServerError() override;
};

// What the storage control calls; tests put their own in its place.
class TAppServer {
public:
    virtual ~TAppServer();
    // Tells the server that the tanker's grounding device at dispensing post Post + 1
    // was lost. Throws EAppServerError.
    virtual void CommandTrkEx3(uint8_t Post) = 0;
    // From any thread: ends a call under way, which then throws, and makes every later
    // call fail at once. For whoever stops the caller without waiting for its timeout.
    virtual void Cancel() = 0;
};

struct TAppServerAddress {
    std::string Host;  // without brackets
    uint16_t Port = 0;
};

class TAppServerClient final : public TAppServer {
public:
    static constexpr const char* AddressVariable = "KORVANE_APPSERVER";
    static constexpr std::chrono::milliseconds DefaultTimeout{5000};
    static constexpr std::size_t MaxReplyLength = 64 * 1024;

    // The address from KORVANE_APPSERVER as it is now.
    TAppServerClient();
    // An empty Address means that no server is configured.
    explicit TAppServerClient(std::string Address);

    const std::string& Address() const { return Address_; }
    // For the whole exchange: connect, send and reply. Set before the first call.
    void SetTimeout(std::chrono::milliseconds Value) { Timeout = Value; }

    void CommandTrkEx3(uint8_t Post) override;
    void Cancel() override { Cancelling.Cancel(); }

    // The request line, LF included.
    static std::string CommandTrkEx3Request(int64_t Id, uint8_t Post);
    // Throws EAppServerError for an empty or malformed address.
    static TAppServerAddress ParseAddress(std::string_view Address);
    // Accepts a reply line (without its LF) to the request with this id, or throws
    // EAppServerError saying what is wrong with it.
    static void CheckReply(std::string_view Line, int64_t Id);

private:
    std::string Address_;
    std::chrono::milliseconds Timeout = DefaultTimeout;
    std::atomic<int64_t> NextId{1};
    TSocketCancel Cancelling;
};

} // namespace Korvane
