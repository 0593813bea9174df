/*
 * Parses INI text once, in the constructor, into a flat list of entries that each carry their
 * section, key, value and line number. SplitLines converts and cuts the bytes, then each line is
 * trimmed and classified, and the first malformed one ends the parse with an exception. Later
 * lookups are linear searches through that list with SameName, so they depend on file order.
 * Integer, Real and Text build on Find and Required, and report problems through Fail with the
 * line where the value stands.
 */
#include "IniScan.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "StationConfig.h"
#include "platform/Codepage.h"
#include "platform/TextNumbers.h"

namespace Korvane::Station {

namespace {

std::string Trim(const std::string& Text)
{
    const std::size_t First = Text.find_first_not_of(" \t");
    if (First == std::string::npos)
        return {};
    const std::size_t Last = Text.find_last_not_of(" \t");
    return Text.substr(First, Last - First + 1);
}

std::string Unquote(const std::string& Value)
{
    // The size check keeps a lone quote from serving as both opening and closing one. Only the
    // outer pair goes, and mismatched quotes stay: "abc' is returned unchanged.
    if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') && Value.back() == Value.front())
        return Value.substr(1, Value.size() - 2);
    return Value;
}

std::string Shown(double Value)
{
    // Stream formatting keeps limits short in messages: 0.5 is shown as 0.5, where std::to_string
    // would give 0.500000.
    std::ostringstream Out;
    Out << Value;
    return Out.str();
}

} // namespace

bool SameName(const std::string& A, const std::string& B)
{
    if (A.size() != B.size())
        return false;
    for (std::size_t I = 0; I < A.size(); ++I) {
        char X = A[I], Y = B[I];
        if (X >= 'A' && X <= 'Z')
            X = static_cast<char>(X - 'A' + 'a');
        if (Y >= 'A' && Y <= 'Z')
            Y = static_cast<char>(Y - 'A' + 'a');
        if (X != Y)
            return false;
    }
    return true;
}

std::optional<int32_t> ParseInteger(const std::string& Text)
{
    return DecimalInt32(Text);
}

std::optional<double> ParseReal(const std::string& Text)
{
    if (Text.empty())
        return std::nullopt;
    double Value = 0;
    const char* End = Text.data() + Text.size();
    // The fixed format takes no exponent, leading plus or blanks, and does not depend on the
    // locale. For 1e3 parsing stops at the e, so Ptr is not End and the text is refused. The
    // isfinite test is needed because from_chars accepts inf and nan.
    auto [Ptr, Error] = std::from_chars(Text.data(), End, Value, std::chars_format::fixed);
    if (Error != std::errc() || Ptr != End || !std::isfinite(Value))
        return std::nullopt;
    return Value;
}

std::vector<std::string> SplitLines(const std::string& Bytes)
{
    std::string Text = Codepage::ToUtf8(Bytes);
    // A byte-order mark read as Windows-1251 is "ï»¿".
    const std::string Bom = Codepage::ToUtf8("\xEF\xBB\xBF");
    if (Text.starts_with(Bom))
        Text.erase(0, Bom.size());
    std::vector<std::string> Lines;
    std::size_t Start = 0;
    // Blank lines are kept so that index + 1 remains the true line number. A final line end adds
    // no extra line: "a\n\nb\n" gives "a", "" and "b". Without a final line end, Start moves one
    // past the size and the loop ends.
    while (Start < Text.size()) {
        std::size_t End = Text.find('\n', Start);
        if (End == std::string::npos)
            End = Text.size();
        std::string Line = Text.substr(Start, End - Start);
        if (!Line.empty() && Line.back() == '\r')
            Line.pop_back();
        Lines.push_back(std::move(Line));
        Start = End + 1;
    }
    return Lines;
}

TIniScan::TIniScan(std::string File, const std::string& Bytes) : File_(std::move(File))
{
    const std::vector<std::string> Lines = SplitLines(Bytes);
    std::string Section;
    bool InSection = false;
    for (std::size_t I = 0; I < Lines.size(); ++I) {
        const int Number = static_cast<int>(I + 1);
        const std::string Line = Trim(Lines[I]);
        if (Line.empty() || Line[0] == ';')
            continue;
        if (Line[0] == '[') {
            if (Line.back() != ']')
                Fail(Number, "a section header must end with ']': " + Line);
            // The line has at least two characters here, because a lone '[' has already failed the
            // test for ']', so the subtraction cannot wrap.
            Section = Trim(Line.substr(1, Line.size() - 2));
            if (Section.empty())
                Fail(Number, "a section needs a name");
            InSection = true;
            // A repeated header is not recorded again, so SectionLine goes on naming the first
            // one.
            if (SectionLine(Section) == 0)
                Sections_.emplace_back(Section, Number);
            continue;
        }
        const std::size_t Equals = Line.find('=');
        if (Equals == std::string::npos)
            Fail(Number, "neither a section, a key=value line nor a comment: " + Line);
        if (!InSection)
            Fail(Number, "a key=value line before the first section");
        // The split is at the first '=', so "a = b=c" gives key "a" and value "b=c". Trimming
        // comes before unquoting, which keeps blanks inside quotes: " x " in quotes retains both.
        // An empty value is accepted here and refused only by the typed getters.
        TIniEntry Entry{Section, Trim(Line.substr(0, Equals)), Unquote(Trim(Line.substr(Equals + 1))), Number};
        if (Entry.Key.empty())
            Fail(Number, "a key=value line without a key");
        Entries_.push_back(std::move(Entry));
    }
}

int TIniScan::SectionLine(const std::string& Section) const
{
    for (const auto& [Name, Line] : Sections_)
        if (SameName(Name, Section))
            return Line;
    return 0;
}

const TIniEntry* TIniScan::Find(const std::string& Section, const std::string& Key) const
{
    // The pointer refers into Entries_, which does not change after construction, so it holds only
    // while this scan exists.
    for (const TIniEntry& Entry : Entries_)
        if (SameName(Entry.Section, Section) && SameName(Entry.Key, Key))
            return &Entry;
    return nullptr;
}

const TIniEntry& TIniScan::Required(const std::string& Section, const std::string& Key) const
{
    if (const TIniEntry* Entry = Find(Section, Key))
        return *Entry;
    Fail(SectionLine(Section), "missing " + Key + " in [" + Section + "]");
}

int32_t TIniScan::Integer(const std::string& Section, const std::string& Key, std::optional<int32_t> Default,
                          int32_t Min, int32_t Max) const
{
    const TIniEntry* Entry = Find(Section, Key);
    if (Entry == nullptr && Default)
        return *Default;
    // Without an entry or a default, Required repeats the search, finds nothing and throws, so
    // Found is bound to a real entry from here on.
    const TIniEntry& Found = Entry != nullptr ? *Entry : Required(Section, Key);
    const std::optional<int32_t> Value = ParseInteger(Found.Value);
    if (!Value)
        Fail(Found.Line, Key + " in [" + Found.Section + "] is not a whole number: '" + Found.Value + "'");
    // Both bounds are inclusive. A default has already been returned above and is not checked
    // against them.
    if (*Value < Min || *Value > Max)
        Fail(Found.Line, Key + " in [" + Found.Section + "] is " + std::to_string(*Value) + ", outside " +
                             std::to_string(Min) + ".." + std::to_string(Max));
    return *Value;
}

double TIniScan::Real(const std::string& Section, const std::string& Key, std::optional<double> Default, double Min,
                      double Max) const
{
    const TIniEntry* Entry = Find(Section, Key);
    if (Entry == nullptr && Default)
        return *Default;
    const TIniEntry& Found = Entry != nullptr ? *Entry : Required(Section, Key);
    const std::optional<double> Value = ParseReal(Found.Value);
    if (!Value)
        Fail(Found.Line, Key + " in [" + Found.Section + "] is not a number: '" + Found.Value + "'");
    // Inclusive bounds, as in Integer, and again a default bypasses them.
    if (*Value < Min || *Value > Max)
        Fail(Found.Line, Key + " in [" + Found.Section + "] is " + Shown(*Value) + ", outside " + Shown(Min) + ".." +
                             Shown(Max));
    return *Value;
}

std::string TIniScan::Text(const std::string& Section, const std::string& Key) const
{
    const TIniEntry& Found = Required(Section, Key);
    if (Found.Value.empty())
        Fail(Found.Line, Key + " in [" + Found.Section + "] is empty");
    return Found.Value;
}

void TIniScan::Fail(int Line, const std::string& Message) const
{
    throw EConfigError(File_, Line, Message);
}

} // namespace Korvane::Station
