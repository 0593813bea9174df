// TShieldThread: the panel text libraries "device.dll" and "message.dll".
//
// Both are plain Windows-1251 text files, read line by line. A line is split only at its
// ';' characters: field 2 starts after the first ';' (at the line's start when there is
// none), each further field after the next ';' from there (at the same place when there
// is none, so a missing field repeats the previous one), and a field ends at its first
// blank. A bad line is reported once and skipped; loading never fails as a whole.
#include "panel/ShieldState.h"
#include "panel/TextLibraryParse.h"

#include <cstdint>
#include <functional>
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

namespace TextLibrary {

namespace {

// Turns the lines of two text files into stored settings, signal definitions and alarm texts. A
// file's bytes are read and split, each line is converted to UTF-8 and collected in a list, and a
// parser cuts the listed lines into fields and passes the values to a handler. The parsers know
// nothing of the panel: the local TStore classes decide where a value goes, the alarm table or the
// TShieldThread object. An exception raised while one line is handled ends in LineFailure, and the
// loop goes on with the next line.
constexpr int32_t LastAlarmLine = 121;
// The leading number selects the kind of a control line: 97 a mode text, 98 a named text, 99 an
// option, other codes up to TManualState::Last a signal. 97 and 98 are tested before the range
// check, so they never reach the signal table.
constexpr int ModeTextLine = 97;
constexpr int NamedTextLine = 98;
constexpr int OptionLine = 99;
constexpr uint8_t LastStateByte = 39;
constexpr uint8_t LastBit = 7;
// Bounds the hexadecimal index into ModeTexts: FF (255) is the last one taken, 100 (256) is
// reported.
constexpr std::size_t ModeTextCount = 256;

// Lines that would address outside a table; reported in the style of the journal's other
// lines, with the line's text (cut to MaxRestLength characters), since their number is valid.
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
    // Going through uint32_t keeps the masking defined for a negative number: 300 becomes 44 and
    // -1 becomes 255.
    return static_cast<uint8_t>(static_cast<uint32_t>(Value) & 0xFFu);
}

// The leading number of a line; false when there is none to read.
bool LeadingNumber(std::string_view Line, int32_t& Number)
{
    // The emptiness test comes first, so FirstToken is not called for an empty line. Both parsers
    // skip a line that fails here without a report, so blank lines may stand between the entries.
    return !Line.empty() && ParseInt32(FirstToken(Line), Number) == TDecimalParse::Ok;
}

} // namespace

TLineFields::TLineFields(std::string_view Line) : Line_(Line)
{
    // Each search begins at the previous start. "7;AB;12;3" gives the starts 2, 5 and 8; "7;AB"
    // gives 2 three times. Line_ is a view, so the text of the line must outlive this object.
    Starts[0] = NextStart(0);
    Starts[1] = NextStart(Starts[0]);
    Starts[2] = NextStart(Starts[1]);
}

std::string TLineFields::Field(int Number) const
{
    std::string_view From = Line_.substr(Starts[static_cast<std::size_t>(Number - 2)]);
    // A start may equal the line's length, as after the final ';' of "7;"; substr then gives an
    // empty view, which is refused here.
    if (From.empty())
        throw ELineError("Пустое поле " + std::to_string(Number));
    return FirstToken(From);
}

std::string TLineFields::Rest() const
{
    // The cut is made at the second ';' and not at later ones, so the text may hold ';' itself:
    // "5;Y;Pump; left" gives "Pump; left".
    return std::string(Utf8::Prefix(Line_.substr(Starts[1]), MaxRestLength));
}

bool TLineFields::Present(int Number) const
{
    const std::size_t I = static_cast<std::size_t>(Number - 2);
    const std::size_t Before = I == 0 ? 0 : Starts[I - 1];
    // NextStart moves at least one place when it finds a ';' and stays put otherwise, so a changed
    // start shows a ';' of the field's own. For "7;AB" field 2 is present, while 3 and 4 are not.
    return Starts[I] != Before || (I == 0 && Starts[0] != 0);
}

std::string_view TLineFields::Raw(int Number) const
{
    const std::string_view From = Line_.substr(Starts[static_cast<std::size_t>(Number - 2)]);
    return From.substr(0, From.find(';'));
}

std::size_t TLineFields::NextStart(std::size_t From) const
{
    const std::size_t Semicolon = Line_.find(';', From);
    return Semicolon == std::string_view::npos ? From : Semicolon + 1;
}

void SplitLines(std::string_view Text, const std::function<void(std::string_view)>& Visit)
{
    std::size_t Start = 0;
    while (Start < Text.size()) {
        std::size_t End = Text.find_first_of("\r\n", Start);
        if (End == std::string_view::npos) {
            Visit(Text.substr(Start));
            break;
        }
        Visit(Text.substr(Start, End - Start));
        // CR LF counts as one end: "A\r\n\nB" gives A, an empty line and B. The bound is checked
        // before Text[End + 1] is read, since a CR may be the last byte.
        Start = End + (Text[End] == '\r' && End + 1 < Text.size() && Text[End + 1] == '\n' ? 2 : 1);
    }
}

void ParseAlarmLines(const TStringList& Lines, TAlarmHandler& Handler)
{
    for (std::size_t I = 0; I < Lines.Count(); ++I) {
        const std::string& Line = Lines[I];
        int32_t Number = 0;
        if (!LeadingNumber(Line, Number))
            continue;
        // The number later indexes the alarm table, so values outside 0 to 121 stop here.
        if (Number < 0 || Number > LastAlarmLine) {
            Handler.OutOfRange(I, Number);
            continue;
        }
        try {
            const TLineFields Fields(Line);
            Handler.Fields(I, Fields);
            const std::string Class = Fields.Field(2);
            // The class letter gives two flags: Y is shown and logged, V is shown but not logged,
            // and any other class is logged but not shown.
            Handler.Alarm(I, Number, Class == "Y" || Class == "V", Class != "V", Fields.Rest());
        } catch (const std::exception& E) {
            Handler.LineFailure(I, E);
        }
    }
}

void ParseControlLines(const TStringList& Lines, TControlHandler& Handler)
{
    for (std::size_t I = 0; I < Lines.Count(); ++I) {
        const std::string& Line = Lines[I];
        int32_t Code = 0;
        if (!LeadingNumber(Line, Code))
            continue;
        try {
            const TLineFields Fields(Line);
            if (Code == ModeTextLine) {
                Handler.Fields(I, Fields);
                const std::string Index = Fields.Field(2);
                uint32_t Mode = 0;
                // The mode index is hexadecimal, unlike the other numbers of a line: 1F selects
                // entry 31.
                if (!ParseHex32(Index, Mode))
                    throw ELineError("'" + Index + "' не является допустимым шестнадцатеричным числом");
                if (Mode >= ModeTextCount) {
                    Handler.OutsideTable(I, BadModeTextIndex, Line);
                    continue;
                }
                Handler.ModeText(I, Mode, Fields.Rest());
            } else if (Code == NamedTextLine) {
                Handler.Fields(I, Fields);
                Handler.NamedText(I, Fields.Field(2), Fields);
            } else if (Code < 0 || Code > TManualState::Last) {
                Handler.OutOfRange(I, Code);
            } else if (Code == OptionLine) {
                Handler.Fields(I, Fields);
                // The scratch entry carries the option; it knows no byte or bit limits.
                const std::string Key = Fields.Field(2);
                uint8_t Value = 0;
                try {
                    Value = ReadByteField(Fields.Field(3));
                } catch (const ELineError&) {
                    // The key is kept in the scratch entry although the value failed; the rethrow
                    // then leads to LineFailure, and Option is not called.
                    Handler.OptionEntry(I, Key, std::nullopt, std::nullopt);
                    throw;
                }
                std::optional<uint8_t> Bit;
                try {
                    // A line without a fourth field reads the third again, so "99;ManyPrx;1" gives
                    // bit 1 as well as value 1.
                    Bit = ReadByteField(Fields.Field(4));
                } catch (const ELineError&) {
                    // An option line needs no bit.
                }
                Handler.OptionEntry(I, Key, Value, Bit);
                Handler.Option(I, Key, Value);
            } else {
                Handler.Fields(I, Fields);
                // A byte or bit outside the state block is found before anything is
                // stored and changes nothing.
                const std::string Name = Fields.Field(2);
                uint8_t Byte = 0;
                try {
                    Byte = ReadByteField(Fields.Field(3));
                } catch (const ELineError&) {
                    Handler.Signal(I, Code, Name, std::nullopt, std::nullopt);
                    throw;
                }
                // Checked before the bit is read, so such a line is reported without a Signal call
                // and leaves the old entry as it was.
                if (Byte > LastStateByte) {
                    Handler.OutsideTable(I, BadByteIndex, Line);
                    continue;
                }
                uint8_t Bit = 0;
                try {
                    Bit = ReadByteField(Fields.Field(4));
                } catch (const ELineError&) {
                    // Name and byte are passed on without a bit, so the store updates them and
                    // leaves the entry's Number alone.
                    Handler.Signal(I, Code, Name, Byte, std::nullopt);
                    throw;
                }
                if (Bit > LastBit) {
                    Handler.OutsideTable(I, BadBitIndex, Line);
                    continue;
                }
                Handler.Signal(I, Code, Name, Byte, Bit);
            }
        } catch (const std::exception& E) {
            Handler.LineFailure(I, E);
        }
    }
}

} // namespace TextLibrary

namespace {

constexpr uint8_t LastMode = 10;
constexpr std::string_view AlarmFailurePrefix = "Ошибка при загрузке библиотеки ошибок щита(";
constexpr std::string_view ControlFailurePrefix = "Ошибка при загрузке библиотеки управления щитом(";
constexpr std::string_view BadAlarmLine = "Недопустимый номер строки ошибок щита: ";
constexpr std::string_view BadControlLine = "Недопустимый номер бита управления щитом: ";

std::string ReplaceAll(std::string Text, std::string_view From, std::string_view To)
{
    // The search resumes behind the inserted text, so a To that contains From is not replaced
    // again. From must not be empty, or find would match without end. "a###" with CR LF for "##"
    // becomes a, CR LF and "#".
    for (std::size_t At = Text.find(From); At != std::string::npos; At = Text.find(From, At + To.size()))
        Text.replace(At, From.size(), To);
    return Text;
}

void ReportLineFailure(std::string_view Prefix, std::size_t Index, const std::exception& E)
{
    HostLog(2, std::string(Prefix) + std::to_string(Index) + ")" + E.what());
}

} // namespace

void TShieldThread::ReadTextLines(const std::string& FileName, TStringList& Lines)
{
    // Lines are collected here first, so a failure half way through the conversion leaves the
    // caller's list untouched.
    std::vector<std::string> Read;
    try {
        // FileSystem refuses a file that is not a regular one or is larger than its limit.
        std::optional<std::string> Bytes = FileSystem::ReadFile(FileName);
        // No bytes means a quiet return; the journal is written for exceptions only.
        if (!Bytes)
            return;
        // Line by line, so that no second copy of the whole text is made.
        TextLibrary::SplitLines(*Bytes, [&Read](std::string_view Line) { Read.push_back(Codepage::ToUtf8(Line)); });
    } catch (const std::exception& E) {
        // A file that cannot be read counts as missing; the journal keeps the reason.
        std::string Message = E.what();
        // Drops the file name when the error text already starts with it, so the journal line
        // names it once.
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
    // With no file the list is empty and the parser changes nothing, so the members keep the
    // values they had.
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
    class TStore final : public TextLibrary::TAlarmHandler {
    public:
        void Alarm(std::size_t, int32_t Number, bool Shown, bool Logged, std::string Text) override
        {
            TErrorMessage Entry;
            Entry.Shown = Shown;
            Entry.Logged = Logged;
            Entry.Text = std::move(Text);
            // The parser has limited Number to 0 to 121, so the cast cannot wrap. When a number
            // occurs twice, Set is called again with the later line.
            AlarmTable::Set(static_cast<std::size_t>(Number), std::move(Entry));
        }
        void OutOfRange(std::size_t, int32_t Number) override
        {
            WriteJournal(2, std::string(BadAlarmLine) + std::to_string(Number));
        }
        void LineFailure(std::size_t Line, const std::exception& Error) override
        {
            ReportLineFailure(AlarmFailurePrefix, Line, Error);
        }
    } Store;
    TextLibrary::ParseAlarmLines(Lines, Store);
}

void TShieldThread::ParseControlLines(const TStringList& Lines)
{
    // The signal table is shared with the host's readers: every store takes the lock,
    // and nothing is called out while it is held.
    class TStore final : public TextLibrary::TControlHandler {
    public:
        explicit TStore(TShieldThread& Owner) : Panel(Owner) {}

        void ModeText(std::size_t, uint32_t Mode, std::string Text) override { Panel.ModeTexts[Mode] = std::move(Text); }
        void NamedText(std::size_t, const std::string& Name, const TextLibrary::TLineFields& Fields) override
        {
            // Names other than ConfigPrim are ignored. "##" in the text stands for a line break.
            if (Name == "ConfigPrim")
                Panel.ConfigPrim = ReplaceAll(Fields.Rest(), "##", "\r\n");
        }
        void OutOfRange(std::size_t, int32_t Code) override
        {
            WriteJournal(2, std::string(BadControlLine) + std::to_string(Code));
        }
        void OutsideTable(std::size_t, std::string_view Message, std::string_view Text) override
        {
            WriteJournal(2, std::string(Message) + std::string(Utf8::Prefix(Text, TextLibrary::MaxRestLength)));
        }
        void OptionEntry(std::size_t, const std::string& Key, std::optional<uint8_t> Value,
                         std::optional<uint8_t> Bit) override
        {
            Store([&](TManualState& S) {
                // Each option line writes this same entry, so it holds the last one; 255 as Number
                // is set only together with a bit.
                TManualConfigItem& Entry = S[TManualState::First];
                Entry.Name = Key;
                if (Value)
                    Entry.ByteIndex = *Value;
                if (Bit) {
                    Entry.BitIndex = *Bit;
                    Entry.Number = 255;
                }
            });
        }
        void Option(std::size_t, const std::string& Key, uint8_t Value) override
        {
            // This value and the next are stored negated: 3 becomes -3. Up to 128 the result fits
            // int8_t.
            if (Key == "NasosPriem")
                Panel.ShieldSN = static_cast<int8_t>(-static_cast<int>(Value));
            else if (Key == "OtkachkaNasos")
                Panel.ShieldSSlivN = static_cast<int8_t>(-static_cast<int>(Value));
            else if (Key == "OtkachkaCMD")
                Panel.OtkachkaCMD = Value;
            else if (Key == "FireToClose")
                Panel.FireToClose = Value > 0;
            else if (Key == "RezervuarAll")
                Panel.RezervuarAll = Value > 0;
            else if (Key == "ShieldModeDisable") {
                // The value is an index here, so one above 10 is ignored without a report.
                if (Value <= LastMode)
                    Panel.ModeAllowed[Value] = false;
            } else if (Key == "ShieldModeHandDisable") {
                if (Value <= LastMode)
                    Panel.HandModeAllowed[Value] = false;
            } else if (Key == "PrihodCounter") {
                Panel.HasReceiptCounter = true;
                Panel.CounterByte = Value;
            } else if (Key == "ManyPrx")
                Panel.ManyPrx = Value > 0;
            else if (Key == "HandNasos")
                Panel.HandNasos = Value > 0;
        }
        void Signal(std::size_t, int32_t Code, const std::string& Name, std::optional<uint8_t> Byte,
                    std::optional<uint8_t> Bit) override
        {
            Store([&](TManualState& S) {
                TManualConfigItem& Entry = S[Code];
                Entry.Name = Name;
                if (Byte)
                    Entry.ByteIndex = *Byte;
                // Number changes only together with the bit, so a line whose bit cannot be read
                // does not turn an undefined signal into a defined one.
                if (Bit) {
                    Entry.BitIndex = *Bit;
                    Entry.Number = static_cast<uint8_t>(Code);
                }
            });
        }
        void LineFailure(std::size_t Line, const std::exception& Error) override
        {
            ReportLineFailure(ControlFailurePrefix, Line, Error);
        }

    private:
        void Store(const std::function<void(TManualState&)>& Change)
        {
            // Taken for one entry at a time, not for the whole load, so a reader holding the lock
            // never meets a half-changed entry but may see a table that is still being filled.
            std::lock_guard<std::mutex> Guard(Panel.StateLock);
            Change(Panel.Signals);
        }
        TShieldThread& Panel;
    } Store(*this);
    TextLibrary::ParseControlLines(Lines, Store);
}

} // namespace Korvane
