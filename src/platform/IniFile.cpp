#include "platform/IniFile.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Codepage.h"
#include "platform/TextNumbers.h"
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

inline std::size_t SkipBlanks(std::string_view Text, std::size_t Pos)
{
    while (Pos < Text.size() && IsBlank(Text[Pos]))
        ++Pos;
    return Pos;
}

// End of Text[Begin, End) without its trailing blanks.
inline std::size_t TrimEnd(std::string_view Text, std::size_t Begin, std::size_t End)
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

// Text[Begin, End), for spans the caller has found inside Text.
inline std::string_view Span(std::string_view Text, std::size_t Begin, std::size_t End)
{
    return std::string_view(Text.data() + Begin, End - Begin);
}

// A value in a matching pair of double or single quotes loses them.
inline std::string_view Unquote(std::string_view Value)
{
    if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') && Value.back() == Value.front())
        return Span(Value, 1, Value.size() - 1);
    return Value;
}

// Names compare without regard to case, Cyrillic letters included.
std::string NameKey(std::string_view Name)
{
    return AnsiUpperCase(Name);
}

bool IsAscii(std::string_view Text)
{
    return std::all_of(Text.begin(), Text.end(), [](char Ch) { return static_cast<unsigned char>(Ch) < 0x80; });
}

char AsciiUpper(char Ch)
{
    return Ch >= 'a' && Ch <= 'z' ? static_cast<char>(Ch - 'a' + 'A') : Ch;
}

// The end of the line that starts at Pos (its '\n', or Size) and its first '=' (npos
// when there is none), a word at a time: lines are short, and a search call per
// character class, or a test per byte, would cost more than the line itself.
struct TLineScan {
    std::size_t Lf;
    std::size_t Eq;
};

inline TLineScan ScanLine(const char* Data, std::size_t Pos, std::size_t Size)
{
    std::size_t Eq = std::string_view::npos;
    if constexpr (std::endian::native == std::endian::little) {
        using TWord = std::size_t;
        constexpr TWord Ones = ~TWord {0} / 0xFF;
        constexpr TWord Highs = Ones * 0x80;
        // The high bit of each byte that equals Ch; the lowest one set is exact (borrows
        // can only mark bytes above a match), which is all that is needed here.
        auto Matches = [](TWord Word, char Ch) {
            const TWord X = Word ^ (Ones * static_cast<unsigned char>(Ch));
            return (X - Ones) & ~X & Highs;
        };
        for (; Pos + sizeof(TWord) <= Size; Pos += sizeof(TWord)) {
            TWord Word;
            std::memcpy(&Word, Data + Pos, sizeof Word);
            const TWord Lf = Matches(Word, '\n');
            if (const TWord Equals = Matches(Word, '='); Equals != 0 && Eq == std::string_view::npos) {
                const std::size_t At = Pos + static_cast<std::size_t>(std::countr_zero(Equals)) / 8;
                if (Lf == 0 || (Equals & (Lf - 1)) != 0)
                    Eq = At;
            }
            if (Lf != 0)
                return {Pos + static_cast<std::size_t>(std::countr_zero(Lf)) / 8, Eq};
        }
    }
    for (; Pos < Size && Data[Pos] != '\n'; ++Pos)
        if (Data[Pos] == '=' && Eq == std::string_view::npos)
            Eq = Pos;
    return {Pos, Eq};
}

// A header line's name (its first non-blank character at Start is '['), or nullopt
// without a ']' after it.
std::optional<std::string_view> HeaderName(std::string_view Line, std::size_t Start)
{
    const std::size_t Close = Line.rfind(']');
    if (Close == std::string_view::npos)
        return std::nullopt;
    return Trim(Line.substr(Start + 1, Close - Start - 1));
}

std::optional<int32_t> ReadNumber(const std::optional<std::string>& Value)
{
    int32_t Number = 0;
    if (!Value || ParseInt32(*Value, Number) != TDecimalParse::Ok)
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

// The file's bytes are kept as they were read, in one buffer, and nothing is copied out
// of them line by line: the index holds 8 bytes per key (a hash and where the key's name
// starts), and a value is decoded when it is asked for. Writes are kept beside the
// buffer, as values replaced in place and lines added after a section's last key or at
// the end, and are laid over the buffer when the file is written.
struct TIniFile::TImpl {
    // Where a key of the file starts: the first non-blank character of its line.
    struct TKeyEntry {
        uint32_t Hash;
        uint32_t Name;
    };
    // The spans of one key line, as offsets into Bytes.
    struct TKeyLine {
        std::size_t NameBegin, NameEnd;
        std::size_t ValueBegin, ValueEnd;  // the value as written, blanks around it left out
    };
    // A key that was written.
    struct TWritten {
        std::string Value;     // UTF-8, as it reads back
        std::size_t AddedLine;  // its line in the section's Added, or NoLine for a key of the file
        std::size_t ValueBegin;  // span of the value as written: in Bytes for a key of the
        std::size_t ValueEnd;    // file (replaced by Raw), in the added line otherwise
        std::string Raw;        // the written value's bytes, for a key of the file
    };
    struct TSection {
        uint32_t Order = NotInFile;  // counted sections of the file in file order; NotInFile for an added one
        std::size_t InsertAt = 0;    // offset where new keys go: after the last key line (or the header)
        std::vector<std::string> Added;  // new lines in file order; an added section's header first
        std::unordered_map<std::string, TWritten> Written;
    };
    static constexpr uint32_t NotInFile = std::numeric_limits<uint32_t>::max();

    std::string FileName;
    std::string Bytes;  // the file as read, never changed
    std::size_t BodyBegin = 0;  // after a byte-order mark
    bool Utf8File = false;  // a UTF-8 byte-order mark came first: the text is UTF-8
    TEol NewEol = TEol::CrLf;
    std::unordered_map<std::string, TSection> Sections;  // first occurrence of each name
    std::vector<uint32_t> SectionStarts;                  // header offsets of the counted sections
    std::vector<uint32_t> SectionLines;                   // and their line numbers, from 1
    mutable std::vector<TKeyEntry> Keys;  // sorted by hash, then position; made for the first lookup
    mutable std::once_flag KeysSorted;
    std::vector<TSection*> AddedSections;                 // in the order they were added
    bool Modified = false;

    std::string Decode(std::string_view Text) const
    {
        return Utf8File ? std::string(Text) : Codepage::ToUtf8(Text);
    }
    std::string Encode(std::string_view Text) const
    {
        return Utf8File ? std::string(Text) : Codepage::ToCp1251(Text);
    }

    // A line that is neither blank nor a comment, as offsets into Bytes.
    struct TLine {
        std::string_view Text;   // without its line end
        std::size_t Begin = 0;   // of the line
        std::size_t Next = 0;    // of the line after it
        uint32_t Number = 0;     // counted from 1
        std::size_t Start = 0;   // of its first non-blank character, in Text
        std::optional<std::string_view> Header;  // a header line's name
        std::size_t Eq = std::string_view::npos;  // of a key line's '=', in Text
    };
    template <typename TVisit>
    void WalkLines(std::size_t Begin, uint32_t Number, TVisit&& Visit) const;
    static TKeyText KeyText(const TLine& Line);
    static TLineText LineText(const TLine& Line, bool Counted);
    void Parse(std::string Content, TKeyReader* Reader);
    void SortKeys() const;
    static uint32_t KeyHash(uint32_t Section, std::string_view Name);
    // The hash of NameKey(Decode(Name)) and whether NameKey(Decode(Name)) equals Key,
    // without the copies for the ASCII names that most files hold.
    uint32_t FileNameHash(uint32_t Section, std::string_view Name) const;
    bool SameFileName(std::string_view Name, const std::string& Key) const;
    std::size_t TextEnd(std::size_t From) const;
    TKeyLine KeyLineAt(std::size_t NameBegin) const;
    const TSection* FindSection(const std::string& Section) const;
    std::optional<std::size_t> FindFileKey(const TSection& Section, const std::string& Name) const;
    std::optional<std::string> FindValue(const std::string& Section, const std::string& Key) const;
    void Write(const std::string& Section, const std::string& Key, const std::string& Value);
    std::string Serialize() const;
    [[noreturn]] void Fail(const std::string& What) const;
};

namespace {

// FNV-1a over the section's order and the name's bytes, as Byte(I) gives them.
template <typename TByte>
uint32_t Fnv(uint32_t Section, std::size_t Size, TByte&& Byte)
{
    uint32_t Hash = 2166136261u;
    auto Mix = [&Hash](unsigned char Value) {
        Hash ^= Value;
        Hash *= 16777619u;
    };
    for (int Shift = 0; Shift < 32; Shift += 8)
        Mix(static_cast<unsigned char>(Section >> Shift));
    for (std::size_t I = 0; I < Size; ++I)
        Mix(static_cast<unsigned char>(Byte(I)));
    return Hash;
}

} // namespace

uint32_t TIniFile::TImpl::KeyHash(uint32_t Section, std::string_view Name)
{
    return Fnv(Section, Name.size(), [Name](std::size_t I) { return Name[I]; });
}

// Decoding leaves ASCII as it is, and upper-casing it is the ASCII upper case.
uint32_t TIniFile::TImpl::FileNameHash(uint32_t Section, std::string_view Name) const
{
    if (!IsAscii(Name))
        return KeyHash(Section, NameKey(Decode(Name)));
    return Fnv(Section, Name.size(), [Name](std::size_t I) { return AsciiUpper(Name[I]); });
}

bool TIniFile::TImpl::SameFileName(std::string_view Name, const std::string& Key) const
{
    if (!IsAscii(Name))
        return NameKey(Decode(Name)) == Key;
    return Name.size() == Key.size() &&
           std::equal(Name.begin(), Name.end(), Key.begin(), [](char A, char B) { return AsciiUpper(A) == B; });
}

// End of the line's text that starts at or before From, without its line end: a CR
// before the LF belongs to the line end, and the last line has none.
std::size_t TIniFile::TImpl::TextEnd(std::size_t From) const
{
    std::size_t Lf = Bytes.find('\n', From);
    if (Lf == std::string::npos)
        return Bytes.size();
    return Lf > From && Bytes[Lf - 1] == '\r' ? Lf - 1 : Lf;
}

TIniFile::TImpl::TKeyLine TIniFile::TImpl::KeyLineAt(std::size_t NameBegin) const
{
    const std::size_t End = TextEnd(NameBegin);
    const std::string_view Text(Bytes.data(), End);
    const std::size_t Eq = Text.find('=', NameBegin);
    TKeyLine Line {};
    Line.NameBegin = NameBegin;
    Line.NameEnd = TrimEnd(Text, NameBegin, Eq);
    Line.ValueBegin = SkipBlanks(Text, Eq + 1);
    Line.ValueEnd = TrimEnd(Text, Line.ValueBegin, End);
    return Line;
}

// Walks the lines from the one that starts at Begin: Visit(Line) gets every line that is
// neither blank nor a comment, and stops the walk by returning false.
template <typename TVisit>
void TIniFile::TImpl::WalkLines(std::size_t Begin, uint32_t Number, TVisit&& Visit) const
{
    const std::string_view All = Bytes;
    const char* const Data = All.data();
    const std::size_t Size = All.size();
    while (Begin < Size) {
        const auto [Lf, FirstEq] = ScanLine(Data, Begin, Size);
        std::size_t End = Lf;
        if (Lf < Size && End > Begin && Data[End - 1] == '\r')
            --End;
        TLine Line;
        Line.Text = Span(All, Begin, End);
        Line.Begin = Begin;
        Line.Next = Lf < Size ? Lf + 1 : Size;
        Line.Number = Number++;
        Line.Start = SkipBlanks(Line.Text, 0);
        Begin = Line.Next;
        if (Line.Start == Line.Text.size() || Line.Text[Line.Start] == ';')
            continue;
        if (Line.Text[Line.Start] == '[')
            Line.Header = HeaderName(Line.Text, Line.Start);
        if (!Line.Header && FirstEq != std::string_view::npos)
            Line.Eq = FirstEq - Line.Begin;
        if (!Visit(Line))
            return;
    }
}

// A key line's name and value as a reader gets them.
inline TIniFile::TKeyText TIniFile::TImpl::KeyText(const TLine& Line)
{
    const std::string_view& Text = Line.Text;
    const std::size_t ValueBegin = SkipBlanks(Text, Line.Eq + 1);
    return TKeyText {Span(Text, Line.Start, TrimEnd(Text, Line.Start, Line.Eq)),
                     Unquote(Span(Text, ValueBegin, TrimEnd(Text, ValueBegin, Text.size()))), Line.Number};
}

// A line as ForEachLine gives it; Counted tells whether the section it is in counts.
TIniFile::TLineText TIniFile::TImpl::LineText(const TLine& Line, bool Counted)
{
    if (Line.Header)
        return TLineText {TLineText::TKind::Header, *Line.Header, {}, Line.Number, Counted};
    if (Line.Eq != std::string_view::npos) {
        const TKeyText Key = KeyText(Line);
        return TLineText {TLineText::TKind::Key, Key.Name, Key.Value, Line.Number, Counted};
    }
    return TLineText {TLineText::TKind::Other, Trim(Line.Text), {}, Line.Number, false};
}

void TIniFile::TImpl::Parse(std::string Content, TKeyReader* Reader)
{
    if (Content.size() >= NotInFile)
        Fail("cannot read: too large");
    Bytes = std::move(Content);
    const std::string_view All = Bytes;
    if (All.substr(0, Utf8Bom.size()) == Utf8Bom) {
        Utf8File = true;
        BodyBegin = Utf8Bom.size();
    }
    // New lines end the way the first line does (CR LF when it has no line end).
    if (const std::size_t Lf = All.find('\n', BodyBegin); Lf != std::string_view::npos)
        NewEol = Lf > BodyBegin && All[Lf - 1] == '\r' ? TEol::CrLf : TEol::Lf;

    // The sections, and the key lines for a reader; the index of keys is made for the
    // first lookup. The section that the following key lines belong to is null before the
    // first header and under a repeated header, whose keys count for nothing.
    TSection* Current = nullptr;
    TSectionReader* Taker = nullptr;
    WalkLines(BodyBegin, 1, [&](const TLine& Line) {
        if (Line.Header) {
            auto [It, Inserted] = Sections.try_emplace(NameKey(Decode(*Line.Header)));
            Current = Inserted ? &It->second : nullptr;
            Taker = nullptr;
            if (Current != nullptr) {
                Current->Order = static_cast<uint32_t>(SectionStarts.size());
                Current->InsertAt = Line.Next;
                SectionStarts.push_back(static_cast<uint32_t>(Line.Begin));
                SectionLines.push_back(Line.Number);
            }
            if (Reader != nullptr) {
                Reader->Other(LineText(Line, Current != nullptr));
                if (Current != nullptr)
                    Taker = Reader->Section(It->first);
            }
        } else if (Line.Eq != std::string_view::npos && Current != nullptr && Taker != nullptr) {
            Current->InsertAt = Line.Next;
            Taker->Key(KeyText(Line));
        } else {
            if (Line.Eq != std::string_view::npos && Current != nullptr)
                Current->InsertAt = Line.Next;
            if (Reader != nullptr)
                Reader->Other(LineText(Line, Current != nullptr));
        }
        return true;
    });
}

// A lookup needs the index of keys in order; a reader that only walks sections never does.
void TIniFile::TImpl::SortKeys() const
{
    std::call_once(KeysSorted, [this] {
        std::vector<TKeyEntry> Index;
        // The counted section a line belongs to, by the order of its header.
        uint32_t Order = NotInFile;
        std::size_t NextHeader = 0;
        WalkLines(BodyBegin, 1, [&](const TLine& Line) {
            if (Line.Header) {
                const bool Counted = NextHeader < SectionStarts.size() && SectionStarts[NextHeader] == Line.Begin;
                Order = Counted ? static_cast<uint32_t>(NextHeader++) : NotInFile;
            } else if (Line.Eq != std::string_view::npos && Order != NotInFile) {
                const std::string_view Name = Line.Text.substr(Line.Start, TrimEnd(Line.Text, Line.Start, Line.Eq) - Line.Start);
                // Repeated keys stay in the index; a lookup takes the first, as reading must.
                Index.push_back(TKeyEntry {FileNameHash(Order, Name), static_cast<uint32_t>(Line.Begin + Line.Start)});
            }
            return true;
        });
        std::sort(Index.begin(), Index.end(), [](const TKeyEntry& A, const TKeyEntry& B) {
            return A.Hash != B.Hash ? A.Hash < B.Hash : A.Name < B.Name;
        });
        Keys = std::move(Index);
    });
}

const TIniFile::TImpl::TSection* TIniFile::TImpl::FindSection(const std::string& Section) const
{
    auto It = Sections.find(NameKey(Trim(Section)));
    return It == Sections.end() ? nullptr : &It->second;
}

// The first key of the file named Name (a name key) in Section: where its name starts.
std::optional<std::size_t> TIniFile::TImpl::FindFileKey(const TSection& Section, const std::string& Name) const
{
    if (Section.Order == NotInFile)
        return std::nullopt;
    SortKeys();
    const uint32_t Hash = KeyHash(Section.Order, Name);
    auto It = std::lower_bound(Keys.begin(), Keys.end(), Hash,
                               [](const TKeyEntry& Entry, uint32_t Wanted) { return Entry.Hash < Wanted; });
    for (; It != Keys.end() && It->Hash == Hash; ++It) {
        // The section a key belongs to is the last counted one that starts before it.
        const auto Header = std::upper_bound(SectionStarts.begin(), SectionStarts.end(), It->Name);
        if (static_cast<uint32_t>(Header - SectionStarts.begin()) != Section.Order + 1)
            continue;
        const TKeyLine Line = KeyLineAt(It->Name);
        if (SameFileName(std::string_view(Bytes).substr(Line.NameBegin, Line.NameEnd - Line.NameBegin), Name))
            return It->Name;
    }
    return std::nullopt;
}

std::optional<std::string> TIniFile::TImpl::FindValue(const std::string& Section, const std::string& Key) const
{
    const TSection* Found = FindSection(Section);
    if (Found == nullptr)
        return std::nullopt;
    const std::string Name = NameKey(Trim(Key));
    if (auto It = Found->Written.find(Name); It != Found->Written.end())
        return It->second.Value;
    const std::optional<std::size_t> At = FindFileKey(*Found, Name);
    if (!At)
        return std::nullopt;
    const TKeyLine Line = KeyLineAt(*At);
    return Decode(Unquote(std::string_view(Bytes).substr(Line.ValueBegin, Line.ValueEnd - Line.ValueBegin)));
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
        SectionIt = Sections.try_emplace(NameKey(SectionName)).first;
        SectionIt->second.Added.push_back("[" + Encode(SectionName) + "]");
        AddedSections.push_back(&SectionIt->second);
    }
    TSection& Target = SectionIt->second;
    std::string Name = NameKey(KeyName);
    auto KeyIt = Target.Written.find(Name);
    if (KeyIt != Target.Written.end()) {
        TWritten& Found = KeyIt->second;
        if (Found.AddedLine == NoLine) {
            if (Found.Raw == Raw)
                return;
            Found.Raw = Raw;
        } else {
            std::string& Text = Target.Added[Found.AddedLine];
            if (Text.compare(Found.ValueBegin, Found.ValueEnd - Found.ValueBegin, Raw) == 0)
                return;
            Text.replace(Found.ValueBegin, Found.ValueEnd - Found.ValueBegin, Raw);
            Found.ValueEnd = Found.ValueBegin + Raw.size();
        }
        Found.Value = Decode(Unquote(Raw));
    } else if (std::optional<std::size_t> At = FindFileKey(Target, Name)) {
        // The first occurrence in the file is replaced in place.
        const TKeyLine Line = KeyLineAt(*At);
        if (std::string_view(Bytes).substr(Line.ValueBegin, Line.ValueEnd - Line.ValueBegin) == Raw)
            return;
        std::string Read = Decode(Unquote(Raw));
        Target.Written.try_emplace(std::move(Name),
                                   TWritten {std::move(Read), NoLine, Line.ValueBegin, Line.ValueEnd, std::move(Raw)});
    } else {
        std::string Text = Encode(KeyName) + "=";
        const std::size_t ValueBegin = Text.size();
        Text += Raw;
        const std::size_t ValueEnd = Text.size();
        Target.Added.push_back(std::move(Text));
        Target.Written.try_emplace(std::move(Name),
                                   TWritten {Decode(Unquote(Raw)), Target.Added.size() - 1, ValueBegin, ValueEnd, {}});
    }
    Modified = true;
}

std::string TIniFile::TImpl::Serialize() const
{
    // The changes in file order: values replaced in place, and lines added after a line
    // of the file (a replacement comes first where both fall on one offset, at the end of
    // a last line without a line end).
    struct TChange {
        std::size_t At;
        std::size_t End;  // of the replaced span; At for added lines
        const std::string* Raw;
        const std::vector<std::string>* Lines;
    };
    std::vector<TChange> Changes;
    std::size_t Size = Bytes.size();
    auto LinesSize = [](const std::vector<std::string>& Lines) {
        std::size_t Total = 0;
        for (const std::string& Line : Lines)
            Total += Line.size() + 2;
        return Total;
    };
    for (const auto& [Name, Section] : Sections) {
        for (const auto& [Key, Written] : Section.Written) {
            if (Written.AddedLine == NoLine) {
                Changes.push_back(TChange {Written.ValueBegin, Written.ValueEnd, &Written.Raw, nullptr});
                Size += Written.Raw.size();
            }
        }
        if (Section.Order != NotInFile && !Section.Added.empty()) {
            Changes.push_back(TChange {Section.InsertAt, Section.InsertAt, nullptr, &Section.Added});
            Size += LinesSize(Section.Added);
        }
    }
    for (const TSection* Section : AddedSections)
        Size += LinesSize(Section->Added);
    std::sort(Changes.begin(), Changes.end(), [](const TChange& A, const TChange& B) {
        return A.At != B.At ? A.At < B.At : A.Raw != nullptr && B.Raw == nullptr;
    });

    // A last line without a line end gets one before anything follows it.
    bool Ended = Bytes.size() == BodyBegin || Bytes.back() == '\n';
    std::string Out;
    Out.reserve(Size + 2);
    auto AddLines = [&](const std::vector<std::string>& Lines, std::size_t At) {
        if (At == Bytes.size() && !Ended) {
            Out += EolText(NewEol);
            Ended = true;
        }
        for (const std::string& Line : Lines) {
            Out += Line;
            Out += EolText(NewEol);
        }
    };
    std::size_t Copied = 0;
    for (const TChange& Change : Changes) {
        Out.append(Bytes, Copied, Change.At - Copied);
        Copied = Change.End;
        if (Change.Raw != nullptr)
            Out += *Change.Raw;
        else
            AddLines(*Change.Lines, Change.At);
    }
    Out.append(Bytes, Copied, std::string::npos);
    for (const TSection* Section : AddedSections)
        AddLines(Section->Added, Bytes.size());
    return Out;
}

TIniFile::TIniFile(std::string FileName) : TIniFile(std::move(FileName), nullptr)
{
}

TIniFile::TIniFile(std::string FileName, TKeyReader& Reader) : TIniFile(std::move(FileName), &Reader)
{
}

TIniFile::TIniFile(std::string FileName, TKeyReader* Reader) : Impl(std::make_unique<TImpl>())
{
    Impl->FileName = std::move(FileName);
    std::optional<std::string> Bytes;
    try {
        Bytes = FileSystem::ReadFile(Impl->FileName);
    } catch (const EFileError& Error) {
        Impl->Fail("cannot read: " + PlatformMessage(Error, Impl->FileName));
    }
    if (Bytes)
        Impl->Parse(std::move(*Bytes), Reader);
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
    return Impl->FindValue(Section, Key).has_value();
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key, const std::string& Default) const
{
    return Impl->FindValue(Section, Key).value_or(Default);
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

void TIniFile::ForEachKey(const std::string& Section, const std::function<void(const TKeyText&)>& Visit) const
{
    const TImpl::TSection* Found = Impl->FindSection(Section);
    if (Found == nullptr || Found->Order == TImpl::NotInFile)
        return;
    // The lines after the header, up to the next header of any section.
    bool Own = true;
    Impl->WalkLines(Impl->SectionStarts[Found->Order], Impl->SectionLines[Found->Order], [&](const TImpl::TLine& Line) {
        if (Line.Header) {
            if (!Own)
                return false;
            Own = false;
            return true;
        }
        if (Line.Eq != std::string_view::npos)
            Visit(TImpl::KeyText(Line));
        return true;
    });
}

void TIniFile::ForEachLine(const std::function<void(const TLineText&)>& Visit) const
{
    bool Counted = false;
    std::size_t NextHeader = 0;
    Impl->WalkLines(Impl->BodyBegin, 1, [&](const TImpl::TLine& Line) {
        if (Line.Header) {
            Counted = NextHeader < Impl->SectionStarts.size() && Impl->SectionStarts[NextHeader] == Line.Begin;
            if (Counted)
                ++NextHeader;
        }
        Visit(TImpl::LineText(Line, Counted));
        return true;
    });
}

bool TIniFile::IsUtf8() const
{
    return Impl->Utf8File;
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
