// TShieldThread: the panel text libraries "device.dll" and "message.dll".
//
// Both are plain Windows-1251 text files, read line by line. A line is split only at its
// ';' characters: field 2 starts after the first ';' (at the line's start when there is
// none), each further field after the next ';' from there (at the same place when there
// is none, so a missing field repeats the previous one), and a field ends at its first
// blank. A bad line is reported once and skipped; loading never fails as a whole.
#include "panel/ShieldState.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "journal/Logger.h"
#include "panel/AlarmTable.h"
#include "platform/TextNumbers.h"
#include "platform/Tokens.h"
#include "platform/Utf8.h"
#include "platform/Codepage.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace Korvane {

namespace {

constexpr std::size_t MaxRestLength = 255;  // characters, not bytes
constexpr int32_t LastAlarmLine = 121;
constexpr int ModeTextLine = 97;
constexpr int NamedTextLine = 98;
constexpr int OptionLine = 99;
constexpr uint8_t LastStateByte = 39;
constexpr uint8_t LastBit = 7;
constexpr uint8_t LastMode = 10;

constexpr std::string_view AlarmFailurePrefix = "Ошибка при загрузке библиотеки ошибок щита(";
constexpr std::string_view ControlFailurePrefix = "Ошибка при загрузке библиотеки управления щитом(";
constexpr std::string_view BadAlarmLine = "Недопустимый номер строки ошибок щита: ";
constexpr std::string_view BadControlLine = "Недопустимый номер бита управления щитом: ";
// Lines that would address outside a table; reported in the style of the two above,
// with the line's text (cut to MaxRestLength characters), since their number is valid.
constexpr std::string_view BadModeTextIndex = "Недопустимый номер текста режима щита: ";
constexpr std::string_view BadByteIndex = "Недопустимый номер байта управления щитом: ";
constexpr std::string_view BadBitIndex = "Недопустимый номер бита в байте управления щитом: ";

// A malformed line: an empty field or a field that is not a number.
class ELineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string NotANumber(std::string_view Text)
{
    return "'" + std::string(Text) + "' не является допустимым целым числом";
}

// A field read as a decimal number; only its low 8 bits are kept.
uint8_t ReadByteField(const std::string& Field)
{
    int32_t Value = 0;
    if (ParseInt32(Field, Value) != TDecimalParse::Ok)
        throw ELineError(NotANumber(Field));
    return static_cast<uint8_t>(static_cast<uint32_t>(Value) & 0xFFu);
}

// The leading number of a line; false when there is none to read.
bool LeadingNumber(std::string_view Line, int32_t& Number)
{
    return !Line.empty() && ParseInt32(FirstToken(Line), Number) == TDecimalParse::Ok;
}

// The field positions of one line.
class TLineFields {
public:
    explicit TLineFields(std::string_view Line) : Line_(Line)
    {
        Starts[0] = NextStart(0);
        Starts[1] = NextStart(Starts[0]);
        Starts[2] = NextStart(Starts[1]);
    }

    // Field 2, 3 or 4; an empty field is a malformed line.
    std::string Field(int Number) const
    {
        std::string_view From = Line_.substr(Starts[static_cast<std::size_t>(Number - 2)]);
        if (From.empty())
            throw ELineError("Пустое поле " + std::to_string(Number));
        return FirstToken(From);
    }

    // The line from field 3 on, blanks kept, at most MaxRestLength characters.
    std::string Rest() const { return std::string(Utf8::Prefix(Line_.substr(Starts[1]), MaxRestLength)); }

private:
    std::size_t NextStart(std::size_t From) const
    {
        const std::size_t Semicolon = Line_.find(';', From);
        return Semicolon == std::string_view::npos ? From : Semicolon + 1;
    }

    std::string_view Line_;
    std::size_t Starts[3]{};
};

std::string ReplaceAll(std::string Text, std::string_view From, std::string_view To)
{
    for (std::size_t At = Text.find(From); At != std::string::npos; At = Text.find(From, At + To.size()))
        Text.replace(At, From.size(), To);
    return Text;
}

void ReportOutsideTable(std::string_view Message, std::string_view Line)
{
    WriteJournal(2, std::string(Message) + std::string(Utf8::Prefix(Line, MaxRestLength)));
}

void ReportLineFailure(std::string_view Prefix, std::size_t Index, const std::exception& E)
{
    HostLog(2, std::string(Prefix) + std::to_string(Index) + ")" + E.what());
}

} // namespace

void TShieldThread::ReadTextLines(const std::string& FileName, TStringList& Lines)
{
    std::vector<std::string> Read;
    try {
        // FileSystem refuses a file that is not a regular one or is larger than its limit.
        std::optional<std::string> Bytes = FileSystem::ReadFile(FileName);
        if (!Bytes)
            return;
        // Line by line, so that no second copy of the whole text is made.
        const std::string_view Text = *Bytes;
        std::size_t Start = 0;
        while (Start < Text.size()) {
            std::size_t End = Text.find_first_of("\r\n", Start);
            if (End == std::string_view::npos) {
                Read.push_back(Codepage::ToUtf8(Text.substr(Start)));
                break;
            }
            Read.push_back(Codepage::ToUtf8(Text.substr(Start, End - Start)));
            Start = End + (Text[End] == '\r' && End + 1 < Text.size() && Text[End + 1] == '\n' ? 2 : 1);
        }
    } catch (const std::exception& E) {
        // A file that cannot be read counts as missing; the journal keeps the reason.
        std::string Message = E.what();
        const std::string OwnPrefix = FileName + ": ";
        if (Message.starts_with(OwnPrefix))
            Message.erase(0, OwnPrefix.size());
        WriteJournal(2, "Ошибка чтения файла " + FileName + ": " + Message);
        return;
    }
    for (std::string& Line : Read)
        Lines.Add(std::move(Line));
}

void TShieldThread::LoadControlLibrary()
{
    TStringList Lines;
    ReadTextLines(Paths::CurrentDirectoryFile("device.dll"), Lines);
    ParseControlLines(Lines);
}

void TShieldThread::LoadAlarmLibrary()
{
    TStringList Lines;
    ReadTextLines(Paths::CurrentDirectoryFile("message.dll"), Lines);
    ParseAlarmLines(Lines);
}

void TShieldThread::ParseAlarmLines(const TStringList& Lines)
{
    for (std::size_t I = 0; I < Lines.Count(); ++I) {
        const std::string& Line = Lines[I];
        int32_t Number = 0;
        if (!LeadingNumber(Line, Number))
            continue;
        if (Number < 0 || Number > LastAlarmLine) {
            WriteJournal(2, std::string(BadAlarmLine) + std::to_string(Number));
            continue;
        }
        try {
            const TLineFields Fields(Line);
            const std::string Class = Fields.Field(2);
            TErrorMessage Entry;
            Entry.Shown = Class == "Y" || Class == "V";
            Entry.Logged = Class != "V";
            Entry.Text = Fields.Rest();
            AlarmTable::Set(static_cast<std::size_t>(Number), std::move(Entry));
        } catch (const std::exception& E) {
            ReportLineFailure(AlarmFailurePrefix, I, E);
        }
    }
}

void TShieldThread::ParseControlLines(const TStringList& Lines)
{
    // The signal table is shared with the host's readers: every store takes the lock,
    // and nothing is called out while it is held.
    auto Store = [this](auto&& Change) {
        std::lock_guard<std::mutex> Guard(StateLock);
        Change(Signals);
    };

    auto ApplyOption = [this](const std::string& Key, uint8_t Value) {
        if (Key == "NasosPriem")
            ShieldSN = static_cast<int8_t>(-static_cast<int>(Value));
        else if (Key == "OtkachkaNasos")
            ShieldSSlivN = static_cast<int8_t>(-static_cast<int>(Value));
        else if (Key == "OtkachkaCMD")
            OtkachkaCMD = Value;
        else if (Key == "FireToClose")
            FireToClose = Value > 0;
        else if (Key == "RezervuarAll")
            RezervuarAll = Value > 0;
        else if (Key == "ShieldModeDisable") {
            if (Value <= LastMode)
                ModeAllowed[Value] = false;
        } else if (Key == "ShieldModeHandDisable") {
            if (Value <= LastMode)
                HandModeAllowed[Value] = false;
        } else if (Key == "PrihodCounter") {
            HasReceiptCounter = true;
            CounterByte = Value;
        } else if (Key == "ManyPrx")
            ManyPrx = Value > 0;
        else if (Key == "HandNasos")
            HandNasos = Value > 0;
    };

    for (std::size_t I = 0; I < Lines.Count(); ++I) {
        const std::string& Line = Lines[I];
        int32_t Code = 0;
        if (!LeadingNumber(Line, Code))
            continue;
        try {
            const TLineFields Fields(Line);
            if (Code == ModeTextLine) {
                const std::string Index = Fields.Field(2);
                uint32_t Mode = 0;
                if (!ParseHex32(Index, Mode))
                    throw ELineError("'" + Index + "' не является допустимым шестнадцатеричным числом");
                if (Mode >= ModeTexts.size()) {
                    ReportOutsideTable(BadModeTextIndex, Line);
                    continue;
                }
                ModeTexts[Mode] = Fields.Rest();
            } else if (Code == NamedTextLine) {
                if (Fields.Field(2) == "ConfigPrim")
                    ConfigPrim = ReplaceAll(Fields.Rest(), "##", "\r\n");
            } else if (Code < 0 || Code > TManualState::Last) {
                WriteJournal(2, std::string(BadControlLine) + std::to_string(Code));
            } else if (Code == OptionLine) {
                // The scratch entry carries the option; it knows no byte or bit limits.
                const std::string Key = Fields.Field(2);
                Store([&](TManualState& S) { S[TManualState::First].Name = Key; });
                const uint8_t Value = ReadByteField(Fields.Field(3));
                Store([&](TManualState& S) { S[TManualState::First].ByteIndex = Value; });
                try {
                    const uint8_t Bit = ReadByteField(Fields.Field(4));
                    Store([&](TManualState& S) {
                        S[TManualState::First].BitIndex = Bit;
                        S[TManualState::First].Number = 255;
                    });
                } catch (const ELineError&) {
                    // An option line needs no bit.
                }
                ApplyOption(Key, Value);
            } else {
                // A bit definition. The fields are stored in order, so a field that does
                // not parse keeps those before it; a byte or bit outside the state block
                // is found before anything is stored and changes nothing.
                const std::string Name = Fields.Field(2);
                uint8_t Byte = 0;
                try {
                    Byte = ReadByteField(Fields.Field(3));
                } catch (const ELineError&) {
                    Store([&](TManualState& S) { S[Code].Name = Name; });
                    throw;
                }
                if (Byte > LastStateByte) {
                    ReportOutsideTable(BadByteIndex, Line);
                    continue;
                }
                uint8_t Bit = 0;
                try {
                    Bit = ReadByteField(Fields.Field(4));
                } catch (const ELineError&) {
                    Store([&](TManualState& S) {
                        S[Code].Name = Name;
                        S[Code].ByteIndex = Byte;
                    });
                    throw;
                }
                if (Bit > LastBit) {
                    ReportOutsideTable(BadBitIndex, Line);
                    continue;
                }
                Store([&](TManualState& S) {
                    S[Code].Name = Name;
                    S[Code].ByteIndex = Byte;
                    S[Code].BitIndex = Bit;
                    S[Code].Number = static_cast<uint8_t>(Code);
                });
            }
        } catch (const std::exception& E) {
            ReportLineFailure(ControlFailurePrefix, I, E);
        }
    }
}

} // namespace Korvane
