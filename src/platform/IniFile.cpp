#include "platform/IniFile.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Codepage.h"
#include "platform/Decimal.h"
#include "platform/FileSystem.h"
#include "platform/TextCase.h"

namespace Korvane {

EIniFileError::~EIniFileError() = default;

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
constexpr std::size_t NoLine = std::numeric_limits<std::size_t>::max();

enum class TEol : unsigned char { None, Lf, CrLf };

std::string_view EolText(TEol Eol)
{
    switch (Eol) {
    case TEol::Lf: return "\n";
    case TEol::CrLf: return "\r\n";
    case TEol::None: break;
    }
    return {};
}

bool IsBlank(char Ch)
{
    return Ch == ' ' || Ch == '\t' || Ch == '\r' || Ch == '\v' || Ch == '\f';
}

std::size_t SkipBlanks(std::string_view Text, std::size_t Pos)
{
    while (Pos < Text.size() && IsBlank(Text[Pos]))
        ++Pos;
    return Pos;
}

// End of Text[Begin, End) without its trailing blanks.
std::size_t TrimEnd(std::string_view Text, std::size_t Begin, std::size_t End)
{
    while (End > Begin && IsBlank(Text[End - 1]))
        --End;
    return End;
}

std::string_view Trim(std::string_view Text)
{
    std::size_t Begin = SkipBlanks(Text, 0);
    return Text.substr(Begin, TrimEnd(Text, Begin, Text.size()) - Begin);
}

// A value in a matching pair of double or single quotes loses them.
std::string_view Unquote(std::string_view Value)
{
    if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') && Value.back() == Value.front())
        return Value.substr(1, Value.size() - 2);
    return Value;
}

// Names compare without regard to case, Cyrillic letters included.
std::string NameKey(std::string_view Name)
{
    return AnsiUpperCase(Name);
}

std::optional<int32_t> ReadNumber(const std::string* Value)
{
    int32_t Number = 0;
    if (Value == nullptr || ParseInt32(*Value, Number) != TDecimalParse::Ok)
        return std::nullopt;
    return Number;
}

// The platform's message of a file error, without the path that FileSystem puts in front.
std::string PlatformMessage(const EFileError& Error, const std::string& Path)
{
    std::string_view Text = Error.what();
    std::string Prefix = Path + ": ";
    if (Text.substr(0, Prefix.size()) == Prefix)
        Text.remove_prefix(Prefix.size());
    return std::string(Text);
}

} // namespace

struct TIniFile::TImpl {
    // One line of the file as it is on disk (without its line end), linked in file order
    // so that lines can be inserted without moving the others.
    struct TLine {
        std::string Text;
        TEol Eol;
        std::size_t Next;
    };
    struct TKey {
        std::size_t Line;
        std::size_t ValueBegin;  // span of the value as written, in the line's text
        std::size_t ValueEnd;
        std::string Value;       // UTF-8, as read
    };
    struct TSection {
        std::size_t LastKeyLine;  // where a new key goes after; the header when there is none
        std::unordered_map<std::string, TKey> Keys;
    };

    std::string FileName;
    bool Utf8File = false;  // a UTF-8 byte-order mark came first: the text is UTF-8
    TEol NewEol = TEol::CrLf;
    std::vector<TLine> Lines;
    std::size_t FirstLine = NoLine;
    std::size_t LastLine = NoLine;
    std::unordered_map<std::string, TSection> Sections;  // first occurrence of each name
    bool Modified = false;

    std::string Decode(std::string_view Bytes) const
    {
        return Utf8File ? std::string(Bytes) : Codepage::ToUtf8(Bytes);
    }
    std::string Encode(std::string_view Text) const
    {
        return Utf8File ? std::string(Text) : Codepage::ToCp1251(Text);
    }

    void Parse(std::string_view Bytes);
    void ParseLine(std::size_t Index, TSection*& Current);
    const TSection* FindSection(const std::string& Section) const;
    const std::string* FindValue(const std::string& Section, const std::string& Key) const;
    std::size_t InsertAfter(std::size_t Anchor, std::string Text);
    std::size_t Append(std::string Text);
    void Write(const std::string& Section, const std::string& Key, const std::string& Value);
    std::string Serialize() const;
    [[noreturn]] void Fail(const std::string& What) const;
};

void TIniFile::TImpl::Parse(std::string_view Bytes)
{
    if (Bytes.substr(0, Utf8Bom.size()) == Utf8Bom) {
        Utf8File = true;
        Bytes.remove_prefix(Utf8Bom.size());
    }
    Lines.reserve(static_cast<std::size_t>(std::count(Bytes.begin(), Bytes.end(), '\n')) + 1);
    TSection* Current = nullptr;
    while (!Bytes.empty()) {
        std::size_t Lf = Bytes.find('\n');
        std::string_view Text = Bytes.substr(0, Lf);
        TEol Eol = TEol::None;
        if (Lf != std::string_view::npos) {
            Eol = TEol::Lf;
            if (!Text.empty() && Text.back() == '\r') {
                Text.remove_suffix(1);
                Eol = TEol::CrLf;
            }
            Bytes.remove_prefix(Lf + 1);
        } else {
            Bytes = {};
        }
        // New lines end the way the first line does (CR LF when it has no line end).
        if (Lines.empty() && Eol != TEol::None)
            NewEol = Eol;
        std::size_t Index = Lines.size();
        Lines.push_back(TLine {std::string(Text), Eol, Index + 1});
        ParseLine(Index, Current);
    }
    if (!Lines.empty()) {
        FirstLine = 0;
        LastLine = Lines.size() - 1;
        Lines.back().Next = NoLine;
    }
}

// Current is the section that the following key lines belong to: null before the first
// header and under a repeated header, whose keys count for nothing.
void TIniFile::TImpl::ParseLine(std::size_t Index, TSection*& Current)
{
    std::string_view Text = Lines[Index].Text;
    std::size_t Start = SkipBlanks(Text, 0);
    if (Start == Text.size() || Text[Start] == ';')
        return;
    if (Text[Start] == '[') {
        std::size_t Close = Text.rfind(']');
        if (Close != std::string_view::npos) {
            std::string_view Name = Trim(Text.substr(Start + 1, Close - Start - 1));
            auto [It, Inserted] = Sections.try_emplace(NameKey(Decode(Name)));
            Current = Inserted ? &It->second : nullptr;
            if (Current != nullptr)
                Current->LastKeyLine = Index;
            return;
        }
    }
    std::size_t Eq = Text.find('=', Start);
    if (Eq == std::string_view::npos || Current == nullptr)
        return;
    Current->LastKeyLine = Index;
    std::string_view Name = Text.substr(Start, TrimEnd(Text, Start, Eq) - Start);
    auto [It, Inserted] = Current->Keys.try_emplace(NameKey(Decode(Name)));
    if (!Inserted)
        return;  // of repeated keys the first wins
    std::size_t ValueBegin = SkipBlanks(Text, Eq + 1);
    std::size_t ValueEnd = TrimEnd(Text, ValueBegin, Text.size());
    It->second = TKey {Index, ValueBegin, ValueEnd, Decode(Unquote(Text.substr(ValueBegin, ValueEnd - ValueBegin)))};
}

const TIniFile::TImpl::TSection* TIniFile::TImpl::FindSection(const std::string& Section) const
{
    auto It = Sections.find(NameKey(Trim(Section)));
    return It == Sections.end() ? nullptr : &It->second;
}

const std::string* TIniFile::TImpl::FindValue(const std::string& Section, const std::string& Key) const
{
    const TSection* Found = FindSection(Section);
    if (Found == nullptr)
        return nullptr;
    auto It = Found->Keys.find(NameKey(Trim(Key)));
    return It == Found->Keys.end() ? nullptr : &It->second.Value;
}

std::size_t TIniFile::TImpl::InsertAfter(std::size_t Anchor, std::string Text)
{
    std::size_t Index = Lines.size();
    Lines.push_back(TLine {std::move(Text), NewEol, Lines[Anchor].Next});
    TLine& Before = Lines[Anchor];
    if (Before.Eol == TEol::None)
        Before.Eol = NewEol;
    Before.Next = Index;
    if (LastLine == Anchor)
        LastLine = Index;
    return Index;
}

std::size_t TIniFile::TImpl::Append(std::string Text)
{
    if (LastLine != NoLine)
        return InsertAfter(LastLine, std::move(Text));
    Lines.push_back(TLine {std::move(Text), NewEol, NoLine});
    FirstLine = LastLine = Lines.size() - 1;
    return LastLine;
}

void TIniFile::TImpl::Fail(const std::string& What) const
{
    throw EIniFileError("INI file " + FileName + ": " + What);
}

void TIniFile::TImpl::Write(const std::string& Section, const std::string& Key, const std::string& Value)
{
    // Names and value as they will read back from the file's bytes.
    std::string SectionName = Decode(Encode(Trim(Section)));
    std::string KeyName = Decode(Encode(Trim(Key)));
    auto BreaksLine = [](std::string_view Text) { return Text.find_first_of("\r\n") != std::string_view::npos; };
    if (SectionName.empty() || BreaksLine(SectionName))
        Fail("cannot write a section named '" + SectionName + "'");
    if (KeyName.empty() || BreaksLine(KeyName) || KeyName.find('=') != std::string::npos || KeyName[0] == ';' ||
        KeyName[0] == '[')
        Fail("cannot write a key named '" + KeyName + "'");
    if (BreaksLine(Value))
        Fail("cannot write a value with a line break to key '" + KeyName + "'");

    std::string Raw = Encode(Value);
    // A value that reading would change (surrounding blanks, a pair of quotes) goes in
    // double quotes, which reading takes off again.
    if (Unquote(Trim(Raw)) != Raw)
        Raw = '"' + Raw + '"';

    auto SectionIt = Sections.find(NameKey(SectionName));
    if (SectionIt == Sections.end()) {
        std::size_t Header = Append("[" + Encode(SectionName) + "]");
        SectionIt = Sections.try_emplace(NameKey(SectionName), TSection {Header, {}}).first;
    }
    TSection& Target = SectionIt->second;
    std::string Name = NameKey(KeyName);
    auto KeyIt = Target.Keys.find(Name);
    if (KeyIt != Target.Keys.end()) {
        TKey& Found = KeyIt->second;
        std::string& Text = Lines[Found.Line].Text;
        if (Text.compare(Found.ValueBegin, Found.ValueEnd - Found.ValueBegin, Raw) == 0)
            return;
        Text.replace(Found.ValueBegin, Found.ValueEnd - Found.ValueBegin, Raw);
        Found.ValueEnd = Found.ValueBegin + Raw.size();
        Found.Value = Decode(Unquote(Raw));
    } else {
        std::string Text = Encode(KeyName) + "=";
        std::size_t ValueBegin = Text.size();
        Text += Raw;
        std::size_t ValueEnd = Text.size();
        std::size_t Line = InsertAfter(Target.LastKeyLine, std::move(Text));
        Target.LastKeyLine = Line;
        Target.Keys.try_emplace(std::move(Name), TKey {Line, ValueBegin, ValueEnd, Decode(Unquote(Raw))});
    }
    Modified = true;
}

std::string TIniFile::TImpl::Serialize() const
{
    std::size_t Size = Utf8File ? Utf8Bom.size() : 0;
    for (const TLine& Line : Lines)
        Size += Line.Text.size() + 2;
    std::string Bytes;
    Bytes.reserve(Size);
    if (Utf8File)
        Bytes += Utf8Bom;
    for (std::size_t I = FirstLine; I != NoLine; I = Lines[I].Next) {
        Bytes += Lines[I].Text;
        Bytes += EolText(Lines[I].Eol);
    }
    return Bytes;
}

TIniFile::TIniFile(std::string FileName) : Impl(std::make_unique<TImpl>())
{
    Impl->FileName = std::move(FileName);
    std::optional<std::string> Bytes;
    try {
        Bytes = FileSystem::ReadFile(Impl->FileName);
    } catch (const EFileError& Error) {
        Impl->Fail("cannot read: " + PlatformMessage(Error, Impl->FileName));
    }
    if (Bytes)
        Impl->Parse(*Bytes);
}

TIniFile::~TIniFile() = default;

const std::string& TIniFile::FileName() const
{
    return Impl->FileName;
}

bool TIniFile::SectionExists(const std::string& Section) const
{
    return Impl->FindSection(Section) != nullptr;
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Key) const
{
    return Impl->FindValue(Section, Key) != nullptr;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key, const std::string& Default) const
{
    const std::string* Value = Impl->FindValue(Section, Key);
    return Value != nullptr ? *Value : Default;
}

int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Key, int32_t Default) const
{
    return ReadNumber(Impl->FindValue(Section, Key)).value_or(Default);
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Key, bool Default) const
{
    std::optional<int32_t> Number = ReadNumber(Impl->FindValue(Section, Key));
    return Number ? *Number != 0 : Default;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Key, const std::string& Value)
{
    Impl->Write(Section, Key, Value);
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Key, int32_t Value)
{
    Impl->Write(Section, Key, std::to_string(Value));
}

void TIniFile::WriteBool(const std::string& Section, const std::string& Key, bool Value)
{
    Impl->Write(Section, Key, Value ? "1" : "0");
}

void TIniFile::UpdateFile()
{
    if (!Impl->Modified)
        return;
    try {
        FileSystem::WriteFileAtomic(Impl->FileName, Impl->Serialize());
    } catch (const EFileError& Error) {
        Impl->Fail("cannot write: " + PlatformMessage(Error, Impl->FileName));
    }
    Impl->Modified = false;
}

} // namespace Korvane
