/*
 * Turns snapshots and writes into lines of blank-separated key=value words and back. The encoders
 * fix the key names and number bases, and the decoders have to ask for the same ones: Fields cuts
 * a line into a map, then Number and SignedNumber look up one key and convert its text strictly.
 * Byte strings travel as hex text, times as signed nanosecond counts. A missing or malformed
 * number ends the decoding with an exception.
 */
#include "ControlProtocol.h"

#include <charconv>
#include <map>
#include <sstream>
#include <stdexcept>

namespace Korvane::Panel {

namespace {

// Base has to match what the encoder wrote: the text "10" is 16 for a hex key and 10 for a decimal
// one. Value is unsigned, so from_chars refuses a minus sign.
uint64_t Number(const std::map<std::string, std::string>& Fields, const std::string& Key, int Base = 10)
{
    const auto It = Fields.find(Key);
    if (It == Fields.end())
        throw std::runtime_error("the panel's answer has no " + Key);
    uint64_t Value = 0;
    const std::string& Text = It->second;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, Base);
    // from_chars stops quietly at the first character it can't use, so the end is checked too:
    // "12x" yields 12 without an error but leaves End at the x. Empty text and values beyond 64
    // bits do report an error.
    if (Error != std::errc() || End != Text.data() + Text.size())
        throw std::runtime_error("the panel's answer has a bad " + Key + ": '" + Text + "'");
    return Value;
}

// Times need this signed reader, as a time before the clock's epoch is negative and Number would
// refuse it.
int64_t SignedNumber(const std::map<std::string, std::string>& Fields, const std::string& Key)
{
    const auto It = Fields.find(Key);
    if (It == Fields.end())
        throw std::runtime_error("the panel's answer has no " + Key);
    int64_t Value = 0;
    const std::string& Text = It->second;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Error != std::errc() || End != Text.data() + Text.size())
        throw std::runtime_error("the panel's answer has a bad " + Key + ": '" + Text + "'");
    return Value;
}

// Words without '=' are skipped, and emplace keeps the first value when a key occurs twice.
std::map<std::string, std::string> Fields(const std::string& Text)
{
    std::map<std::string, std::string> Result;
    for (const std::string& Word : Words(Text)) {
        const std::size_t Eq = Word.find('=');
        if (Eq != std::string::npos)
            Result.emplace(Word.substr(0, Eq), Word.substr(Eq + 1));
    }
    return Result;
}

std::string Hex(uint64_t Value)
{
    // std::hex sticks to a stream, so a local one keeps the caller's decimal fields decimal.
    std::ostringstream Out;
    Out << std::hex << Value;
    return Out.str();
}

} // namespace

int64_t TimeToNanos(TMonoTime Time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Time.time_since_epoch()).count();
}

// The inverse of TimeToNanos; duration_cast cuts toward zero if TDuration is coarser than a
// nanosecond.
TMonoTime NanosToTime(int64_t Nanos)
{
    return TMonoTime(std::chrono::duration_cast<TDuration>(std::chrono::nanoseconds(Nanos)));
}

std::string HexBytes(const uint8_t* Bytes, std::size_t Count)
{
    static const char* Digits = "0123456789abcdef";
    std::string Text;
    for (std::size_t I = 0; I < Count; ++I) {
        Text += Digits[Bytes[I] >> 4];
        Text += Digits[Bytes[I] & 0xF];
    }
    // "-" stands for no bytes, and BytesFromHex turns it back into an empty vector.
    return Text.empty() ? "-" : Text;
}

std::vector<uint8_t> BytesFromHex(const std::string& Hex)
{
    std::vector<uint8_t> Bytes;
    if (Hex == "-")
        return Bytes;
    if (Hex.size() % 2 != 0)
        throw std::runtime_error("odd hex text '" + Hex + "'");
    for (std::size_t I = 0; I < Hex.size(); I += 2) {
        unsigned Value = 0;
        // Both digits of a pair must be used up: "0a1f" gives 10 and 31, while "1g" stops after
        // one digit and throws.
        const auto [End, Error] = std::from_chars(Hex.data() + I, Hex.data() + I + 2, Value, 16);
        if (Error != std::errc() || End != Hex.data() + I + 2)
            throw std::runtime_error("bad hex text '" + Hex + "'");
        Bytes.push_back(static_cast<uint8_t>(Value));
    }
    return Bytes;
}

std::vector<std::string> Words(const std::string& Line)
{
    std::vector<std::string> Result;
    std::istringstream In(Line);
    std::string Word;
    while (In >> Word)
        Result.push_back(Word);
    return Result;
}

std::string EncodeSnapshot(const Sim::TShieldSnapshot& S)
{
    std::string Signals;
    for (bool On : S.Signals)
        Signals += On ? '1' : '0';
    // A new field or a changed base has to go into DecodeSnapshot as well; the masks and modes are
    // hex, but lw is decimal. unsigned{} is needed because a stream prints a uint8_t as a
    // character.
    std::ostringstream Out;
    Out << "t=" << TimeToNanos(S.Time) << " vc=" << Hex(S.ValveCommand) << " vo=" << Hex(S.ValveOpen)
        << " vm=" << Hex(S.ValveMoving) << " ac=" << Hex(S.AggregateCommand) << " ar=" << Hex(S.AggregateRunning)
        << " man=" << S.Manual << " m0=" << Hex(S.Mode0) << " m1=" << Hex(S.Mode1) << " cnt=" << S.Counter
        << " snd=" << unsigned{S.Sound} << " down=" << S.LinkDown << " open=" << S.PortOpen << " r32=" << S.Reads32
        << " r40=" << S.Reads40 << " wait=" << S.ReadsWaiting << " seq=" << S.LastSequence
        << " lw=" << S.LastLevelWord << " block=" << HexBytes(S.Block.data(), S.Block.size()) << " sig=" << Signals;
    return Out.str();
}

Sim::TShieldSnapshot DecodeSnapshot(const std::string& Text)
{
    const auto F = Fields(Text);
    Sim::TShieldSnapshot S;
    S.Time = NanosToTime(SignedNumber(F, "t"));
    S.ValveCommand = Number(F, "vc", 16);
    S.ValveOpen = Number(F, "vo", 16);
    S.ValveMoving = Number(F, "vm", 16);
    S.AggregateCommand = static_cast<uint8_t>(Number(F, "ac", 16));
    S.AggregateRunning = static_cast<uint8_t>(Number(F, "ar", 16));
    S.Manual = Number(F, "man") != 0;
    S.Mode0 = static_cast<uint8_t>(Number(F, "m0", 16));
    S.Mode1 = static_cast<uint8_t>(Number(F, "m1", 16));
    S.Counter = static_cast<uint32_t>(Number(F, "cnt"));
    S.Sound = static_cast<uint8_t>(Number(F, "snd"));
    S.LinkDown = Number(F, "down") != 0;
    S.PortOpen = Number(F, "open") != 0;
    S.Reads32 = Number(F, "r32");
    S.Reads40 = Number(F, "r40");
    S.ReadsWaiting = static_cast<int>(Number(F, "wait"));
    S.LastSequence = Number(F, "seq");
    S.LastLevelWord = static_cast<uint32_t>(Number(F, "lw"));
    const std::vector<uint8_t> Block = BytesFromHex(F.at("block"));
    // Checked before the copy, since std::copy would run past the end of S.Block if the text held
    // more bytes.
    if (Block.size() != S.Block.size())
        throw std::runtime_error("the panel's answer has a block of " + std::to_string(Block.size()) + " bytes");
    std::copy(Block.begin(), Block.end(), S.Block.begin());
    const std::string& Signals = F.at("sig");
    if (Signals.size() != S.Signals.size())
        throw std::runtime_error("the panel's answer has " + std::to_string(Signals.size()) + " signals");
    // One character per signal in index order; anything but '1' reads as off.
    for (std::size_t I = 0; I < Signals.size(); ++I)
        S.Signals[I] = Signals[I] == '1';
    return S;
}

// The error text goes last, as it may hold blanks.
std::string EncodeWrite(const Sim::TShieldWrite& W)
{
    std::ostringstream Out;
    Out << "seq=" << W.Sequence << " t=" << TimeToNanos(W.Time) << " op=" << static_cast<unsigned>(W.Operation)
        << " code=" << unsigned{W.Code} << " bytes=" << HexBytes(W.Bytes.data(), W.Bytes.size())
        << " ok=" << W.Accepted << " error=" << W.Error;
    return Out.str();
}

Sim::TShieldWrite DecodeWrite(const std::string& Text)
{
    // The error text is cut off before the split, or its words could pass for fields. The first
    // match is the right one, because no earlier value holds a blank. Without a match, npos makes
    // substr take the whole text.
    const std::size_t ErrorAt = Text.find(" error=");
    const auto F = Fields(Text.substr(0, ErrorAt));
    Sim::TShieldWrite W;
    W.Sequence = Number(F, "seq");
    W.Time = NanosToTime(SignedNumber(F, "t"));
    W.Operation = static_cast<Sim::TWriteOperation>(Number(F, "op"));
    W.Code = static_cast<uint8_t>(Number(F, "code"));
    W.Bytes = BytesFromHex(F.at("bytes"));
    W.Accepted = Number(F, "ok") != 0;
    // 7 is the length of " error=", so the rest is kept with its blanks.
    if (ErrorAt != std::string::npos)
        W.Error = Text.substr(ErrorAt + 7);
    return W;
}

} // namespace Korvane::Panel
