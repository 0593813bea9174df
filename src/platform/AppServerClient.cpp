// The application-server call and a small, strict reader of just the reply it needs.
#include "platform/AppServerClient.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/Socket.h"

namespace Korvane {

// Sends one request over TCP and accepts just the success reply that matches it. CommandTrkEx3
// parses the address, takes a new id, then connects, sends a line and receives a line, all against
// one deadline. ReplyFault judges that line in a fixed order: UTF-8, JSON syntax, version, id,
// then result or error. TReplyReader checks the syntax of the whole object but hands on only what
// TReply holds. Address, socket and reply failures reach the caller as EAppServerError.
EAppServerError::~EAppServerError() = default;
TAppServer::~TAppServer() = default;

namespace {

const std::string MethodName = "CommandTrkEx3";

bool IsDigit(char C)
{
    return C >= '0' && C <= '9';
}

bool IsHexDigit(char C)
{
    return IsDigit(C) || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}

bool SameAscii(std::string_view A, std::string_view B)
{
    auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; };
    // The sizes must agree first, because std::equal reads as many characters of B as A has.
    return A.size() == B.size() &&
           std::equal(A.begin(), A.end(), B.begin(), [&](char X, char Y) { return Lower(X) == Lower(Y); });
}

bool ValidUtf8(std::string_view Text)
{
    std::size_t I = 0;
    while (I < Text.size()) {
        auto Byte = static_cast<unsigned char>(Text[I]);
        std::size_t More = 0;
        unsigned Code = 0;
        if (Byte < 0x80) {
            ++I;
            continue;
        }
        // C0 and C1 are left out as lead bytes because they could start only overlong forms, and
        // F5 and up because they lie past U+10FFFF.
        if (Byte >= 0xC2 && Byte <= 0xDF) {
            More = 1;
            Code = Byte & 0x1Fu;
        } else if (Byte >= 0xE0 && Byte <= 0xEF) {
            More = 2;
            Code = Byte & 0x0Fu;
        } else if (Byte >= 0xF0 && Byte <= 0xF4) {
            More = 3;
            Code = Byte & 0x07u;
        } else {
            return false;
        }
        // The lead byte and its More followers must all be there: E2 with one follower left has 2
        // bytes, 2 <= 2, and is refused.
        if (Text.size() - I <= More)
            return false;
        for (std::size_t K = 1; K <= More; ++K) {
            auto Next = static_cast<unsigned char>(Text[I + K]);
            if ((Next & 0xC0) != 0x80)
                return false;
            // Each follower adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
            Code = (Code << 6) | (Next & 0x3Fu);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((More == 2 && (Code < 0x800 || (Code >= 0xD800 && Code <= 0xDFFF))) ||
            (More == 3 && (Code < 0x10000 || Code > 0x10FFFF)))
            return false;
        I += More + 1;
    }
    return true;
}

// Code must be at most 0x10FFFF and no surrogate, which ReadString ensures before the call. U+0416
// takes the two-byte branch and becomes D0 96.
void AppendUtf8(std::string& Out, unsigned Code)
{
    if (Code < 0x80) {
        Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
        Out += static_cast<char>(0xC0 | (Code >> 6));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
        Out += static_cast<char>(0xE0 | (Code >> 12));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (Code >> 18));
        Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
}

// Carries a syntax error from the reader to ReplyFault, which turns it into text; it is not a
// std::exception, so a handler for that type would not catch it.
struct TSyntaxError {
    std::string Why;
};

// The Has flags record that a member was present whatever its value, so "result":null still counts
// as a result. Id points into the reply line, which must outlive this object.
struct TReply {
    bool HasVersion = false;
    std::optional<std::string> Version;  // "jsonrpc" when it is a string
    bool HasId = false;
    std::string_view Id;  // the id's JSON text as written
    bool HasResult = false;
    bool HasError = false;
    std::string ErrorMessage;
    std::string ErrorCode;
};

// Reads one JSON object and keeps only what a JSON-RPC reply needs; every other value
// is checked and skipped.
class TReplyReader {
public:
    explicit TReplyReader(std::string_view Line) : Text(Line) {}

    TReply Read()
    {
        TReply Reply;
        SkipBlanks();
        Expect('{');
        SkipBlanks();
        if (!Take('}')) {
            for (;;) {
                SkipBlanks();
                std::string Key = ReadString();
                SkipBlanks();
                Expect(':');
                SkipBlanks();
                ReadMember(Key, Reply);
                SkipBlanks();
                // A comma leads back to ReadString, so a comma before the closing brace is an
                // error.
                if (Take(','))
                    continue;
                Expect('}');
                break;
            }
        }
        SkipBlanks();
        if (Pos != Text.size())
            Fail("text after the object");
        return Reply;
    }

private:
    // Limits the recursion of SkipValue, so a deeply nested reply ends in an error instead of
    // using up the stack.
    static constexpr int MaxDepth = 32;
    std::string_view Text;
    std::size_t Pos = 0;

    [[noreturn]] void Fail(const std::string& Why) const
    {
        throw TSyntaxError{Why + " at byte " + std::to_string(Pos + 1)};
    }

    bool AtEnd() const { return Pos >= Text.size(); }
    // At the end the '\0' matches none of the characters the callers look for, so they need no
    // separate end test.
    char Peek() const { return AtEnd() ? '\0' : Text[Pos]; }

    void SkipBlanks()
    {
        while (!AtEnd() && (Text[Pos] == ' ' || Text[Pos] == '\t' || Text[Pos] == '\r' || Text[Pos] == '\n'))
            ++Pos;
    }

    bool Take(char C)
    {
        if (AtEnd() || Text[Pos] != C)
            return false;
        ++Pos;
        return true;
    }

    void Expect(char C)
    {
        if (!Take(C))
            Fail(std::string("expected '") + C + "'");
    }

    void Once(bool& Seen, const std::string& Key)
    {
        // A repeated member would leave open which value counts, so it is refused.
        if (Seen)
            Fail("\"" + Key + "\" given twice");
        Seen = true;
    }

    void ReadMember(const std::string& Key, TReply& Reply)
    {
        if (Key == "jsonrpc") {
            Once(Reply.HasVersion, Key);
            if (Peek() == '"')
                Reply.Version = ReadString();
            else
                SkipValue(0);
        } else if (Key == "id") {
            Once(Reply.HasId, Key);
            // Keeping the raw text lets ReplyFault tell the number 7 from the string "7", whose
            // quotes stay in the view.
            std::size_t Start = Pos;
            SkipValue(0);
            Reply.Id = Text.substr(Start, Pos - Start);
        } else if (Key == "result") {
            Once(Reply.HasResult, Key);
            SkipValue(0);
        } else if (Key == "error") {
            Once(Reply.HasError, Key);
            ReadError(Reply);
        } else {
            SkipValue(0);
        }
    }

    void ReadError(TReply& Reply)
    {
        // An error that is not an object still counts as an error, because HasError is already
        // set; it just has no message or code.
        if (Peek() != '{') {
            SkipValue(0);
            return;
        }
        ++Pos;
        SkipBlanks();
        if (Take('}'))
            return;
        for (;;) {
            SkipBlanks();
            std::string Key = ReadString();
            SkipBlanks();
            Expect(':');
            SkipBlanks();
            std::size_t Start = Pos;
            if (Key == "message" && Peek() == '"') {
                Reply.ErrorMessage = ReadString();
            } else {
                SkipValue(1);
                if (Key == "code")
                    Reply.ErrorCode = std::string(Text.substr(Start, Pos - Start));
            }
            SkipBlanks();
            if (Take(','))
                continue;
            Expect('}');
            return;
        }
    }

    void SkipValue(int Depth)
    {
        if (Depth > MaxDepth)
            Fail("values nested too deeply");
        char C = Peek();
        if (C == '"') {
            ReadString();
        } else if (C == '{' || C == '[') {
            const char Close = C == '{' ? '}' : ']';
            ++Pos;
            SkipBlanks();
            if (Take(Close))
                return;
            for (;;) {
                SkipBlanks();
                // Objects and arrays share this loop; an object additionally needs a key and ':'
                // before each value.
                if (C == '{') {
                    ReadString();
                    SkipBlanks();
                    Expect(':');
                    SkipBlanks();
                }
                SkipValue(Depth + 1);
                SkipBlanks();
                if (Take(','))
                    continue;
                Expect(Close);
                return;
            }
        } else if (C == '-' || IsDigit(C)) {
            SkipNumber();
        } else if (!SkipWord("true") && !SkipWord("false") && !SkipWord("null")) {
            Fail("expected a value");
        }
    }

    bool SkipWord(std::string_view Word)
    {
        // Pos moves only on a full match, so the caller can try one word after another from the
        // same place.
        if (Text.substr(Pos, Word.size()) != Word)
            return false;
        Pos += Word.size();
        return true;
    }

    void SkipDigits()
    {
        if (!IsDigit(Peek()))
            Fail("expected a digit");
        while (IsDigit(Peek()))
            ++Pos;
    }

    void SkipNumber()
    {
        Take('-');
        // A leading 0 stands alone: in "01" the number ends after the 0, and the caller fails on
        // the 1 where it expects ',' or a closing bracket.
        if (!Take('0'))
            SkipDigits();
        if (Take('.'))
            SkipDigits();
        if (Take('e') || Take('E')) {
            if (!Take('+'))
                Take('-');
            SkipDigits();
        }
    }

    unsigned ReadHex4()
    {
        unsigned Code = 0;
        for (int K = 0; K < 4; ++K) {
            char C = Peek();
            if (!IsHexDigit(C))
                Fail("bad \\u escape");
            ++Pos;
            // Setting bit 0x20 turns 'A' to 'F' into lower case, so 'C' and 'c' both give 12.
            Code = Code * 16 + static_cast<unsigned>(IsDigit(C) ? C - '0' : (C | 0x20) - 'a' + 10);
        }
        return Code;
    }

    std::string ReadString()
    {
        Expect('"');
        std::string Out;
        for (;;) {
            if (AtEnd())
                Fail("unterminated string");
            char C = Text[Pos++];
            if (C == '"')
                return Out;
            if (static_cast<unsigned char>(C) < 0x20)
                Fail("control character in a string");
            if (C != '\\') {
                Out += C;
                continue;
            }
            char E = Peek();
            // May step past the end when the text stops after the backslash; the default case
            // steps back before it reports.
            ++Pos;
            switch (E) {
            case '"': Out += '"'; break;
            case '\\': Out += '\\'; break;
            case '/': Out += '/'; break;
            case 'b': Out += '\b'; break;
            case 'f': Out += '\f'; break;
            case 'n': Out += '\n'; break;
            case 'r': Out += '\r'; break;
            case 't': Out += '\t'; break;
            case 'u': {
                unsigned Code = ReadHex4();
                if (Code >= 0xDC00 && Code <= 0xDFFF)
                    Fail("lone low surrogate");
                if (Code >= 0xD800 && Code <= 0xDBFF) {
                    // A high surrogate counts only with the escaped low one right behind it, as
                    // the pair encodes one character.
                    if (!SkipWord("\\u"))
                        Fail("lone high surrogate");
                    unsigned Low = ReadHex4();
                    if (Low < 0xDC00 || Low > 0xDFFF)
                        Fail("lone high surrogate");
                    // Joins ten bits from each half: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    Code = 0x10000 + ((Code - 0xD800) << 10) + (Low - 0xDC00);
                }
                AppendUtf8(Out, Code);
                break;
            }
            default: --Pos; Fail("bad escape");
            }
        }
    }
};

// The server's text as part of our message: one line, not overly long, whole characters.
std::string Printable(std::string Text)
{
    constexpr std::size_t Limit = 200;
    for (char& C : Text)
        if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F)
            C = ' ';
    if (Text.size() > Limit) {
        std::size_t Cut = Limit;
        // Text[Cut] is the first byte dropped; while it is a follower, the cut moves back to the
        // start of its character. A three-byte character at 199 to 201 thus goes as a whole and
        // 199 bytes remain before the dots.
        while (Cut > 0 && (static_cast<unsigned char>(Text[Cut]) & 0xC0) == 0x80)
            --Cut;
        Text.resize(Cut);
        Text += "...";
    }
    return Text;
}

std::chrono::milliseconds Left(std::chrono::steady_clock::time_point Deadline)
{
    // Rounding up turns a rest of 0.4 ms into 1 ms, so time that is left is not passed on as 0;
    // past the deadline the result is 0, not negative.
    auto Rest = std::chrono::ceil<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    return std::max(Rest, std::chrono::milliseconds(0));
}

// What is wrong with a reply line, or nullopt when it is the success reply to request Id.
std::optional<std::string> ReplyFault(std::string_view Line, int64_t Id)
{
    const std::string NotJsonRpc = "the reply is not JSON-RPC 2.0: ";
    if (!ValidUtf8(Line))
        return NotJsonRpc + "not UTF-8";
    TReply Reply;
    try {
        Reply = TReplyReader(Line).Read();
    } catch (const TSyntaxError& Error) {
        return NotJsonRpc + Error.Why;
    }
    // An empty Version also differs from "2.0", so a missing or non-string version ends here.
    if (Reply.Version != "2.0")
        return NotJsonRpc + "no \"jsonrpc\":\"2.0\"";
    if (!Reply.HasId)
        return NotJsonRpc + "no \"id\"";
    const std::string Expected = std::to_string(Id);
    // Compared as text, so 7.0 or "7" does not match request 7.
    if (Reply.Id != Expected)
        return "the reply has id " + Printable(std::string(Reply.Id)) + ", the request had " + Expected;
    if (Reply.HasResult == Reply.HasError)
        return NotJsonRpc + "it must hold exactly one of \"result\" and \"error\"";
    if (Reply.HasError) {
        std::string Text = MethodName + " failed";
        if (!Reply.ErrorMessage.empty())
            Text += ": " + Printable(Reply.ErrorMessage);
        if (!Reply.ErrorCode.empty())
            Text += " (code " + Printable(Reply.ErrorCode) + ")";
        return Text;
    }
    return std::nullopt;
}

} // namespace

TAppServerClient::TAppServerClient()
{
    // getenv gives null for an unset variable, and a std::string must not be assigned from null.
    // The address is not checked until ParseAddress runs.
    if (const char* Value = std::getenv(AddressVariable))
        Address_ = Value;
}

TAppServerClient::TAppServerClient(std::string Address) : Address_(std::move(Address)) {}

std::string TAppServerClient::CommandTrkEx3Request(int64_t Id, uint8_t Post)
{
    // to_string promotes Post to int, so post 5 is written as the digit 5 and not as a control
    // character. The closing line feed ends the request.
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(Id) + R"(,"method":")" + MethodName +
           R"(","params":[11,)" + std::to_string(Post) + ",1,10,0,0,null,[0,0,false]]}\n";
}

TAppServerAddress TAppServerClient::ParseAddress(std::string_view Address)
{
    auto Malformed = [&](const char* Why) {
        return EAppServerError("application server: malformed address \"" + Printable(std::string(Address)) + "\" (" +
                               Why + "; " + AddressVariable + " takes host:port or [v6]:port)");
    };
    if (Address.empty())
        throw EAppServerError(std::string("application server: no address configured (") + AddressVariable +
                              " is unset or empty)");
    TAppServerAddress Result;
    std::string_view PortText;
    if (Address.front() == '[') {
        std::size_t Close = Address.find(']');
        // Requires ':' right after the bracket. Close + 2 is then at most Address.size(), so the
        // substr below cannot throw; an empty port is refused later.
        if (Close == std::string_view::npos || Close + 1 >= Address.size() || Address[Close + 1] != ':')
            throw Malformed("no port after the bracketed address");
        std::string_view Host = Address.substr(1, Close - 1);
        // The zone starts at '%'; without one, Zone is the length of Host and the character check
        // covers all of it. Zone + 1 equals the size when '%' comes last, that is, when the zone
        // is empty.
        std::size_t Zone = std::min(Host.find('%'), Host.size());
        bool Numeric = Host.substr(0, Zone).find(':') != std::string_view::npos &&
                       std::all_of(Host.begin(), Host.begin() + static_cast<std::ptrdiff_t>(Zone),
                                   [](char C) { return IsHexDigit(C) || C == ':' || C == '.'; });
        if (!Numeric || Zone + 1 == Host.size())
            throw Malformed("not a numeric IPv6 address");
        Result.Host = std::string(Host);
        PortText = Address.substr(Close + 2);
    } else {
        std::size_t Colon = Address.find(':');
        if (Colon == std::string_view::npos)
            throw Malformed("no port");
        if (Address.find(':', Colon + 1) != std::string_view::npos)
            throw Malformed("an IPv6 address must be in brackets");
        std::string_view Host = Address.substr(0, Colon);
        bool Numeric = !Host.empty() && std::all_of(Host.begin(), Host.end(), [](char C) { return IsDigit(C) || C == '.'; });
        if (!Numeric && !SameAscii(Host, "localhost"))
            throw Malformed("the host must be a numeric address or localhost");
        Result.Host = std::string(Host);
        PortText = Address.substr(Colon + 1);
    }
    unsigned Port = 0;
    // Five digits at most keep the number below 100000, so it cannot overflow before the range
    // check.
    if (PortText.empty() || PortText.size() > 5 || !std::all_of(PortText.begin(), PortText.end(), IsDigit))
        throw Malformed("the port must be a number");
    for (char C : PortText)
        Port = Port * 10 + static_cast<unsigned>(C - '0');
    if (Port < 1 || Port > 65535)
        throw Malformed("the port must be 1 to 65535");
    Result.Port = static_cast<uint16_t>(Port);
    return Result;
}

void TAppServerClient::CheckReply(std::string_view Line, int64_t Id)
{
    if (std::optional<std::string> Fault = ReplyFault(Line, Id))
        throw EAppServerError("application server: " + *Fault);
}

void TAppServerClient::CommandTrkEx3(uint8_t Post)
{
    // Done first, so a bad address costs neither an id nor a connection.
    const TAppServerAddress Target = ParseAddress(Address_);
    const int64_t Id = NextId.fetch_add(1);
    // The three steps share this moment: if connecting uses 300 ms, sending and receiving get 300
    // ms less.
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    const std::string Where = "application server at " + Address_ + ": ";
    // Declared outside the block because the reply is judged after the stream is gone.
    std::optional<std::string> Line;
    try {
        // The stream closes when it leaves this block, whatever happened.
        TTcpStream Stream(Cancelling);
        Stream.Connect(Target.Host, Target.Port, Left(Deadline));
        Stream.SendAll(CommandTrkEx3Request(Id, Post), Left(Deadline));
        Line = Stream.ReceiveLine(MaxReplyLength, Left(Deadline));
    } catch (const ESocketTimeout&) {
        throw EAppServerError(Where + "no reply within " + std::to_string(Timeout.count()) + " ms");
    } catch (const ESocketCancelled&) {
        throw EAppServerError(Where + "the call was cancelled");
    } catch (const ESocketError& Error) {
        throw EAppServerError(Where + Error.what());
    }
    if (!Line)
        throw EAppServerError(Where + "the connection was closed without a reply");
    if (std::optional<std::string> Fault = ReplyFault(*Line, Id))
        throw EAppServerError(Where + *Fault);
}

} // namespace Korvane
