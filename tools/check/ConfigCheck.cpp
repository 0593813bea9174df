/*
 * Checks a folder of configuration files and reports what the plug-in would skip, cut, overwrite
 * or misread in them. CheckFolder calls ReadConfiguration, which takes the settings, the two text
 * libraries and the valve scheme in turn. For each file ReadBytes fetches the raw bytes,
 * CheckBytes judges encoding and line ends, and a parser then runs with a notes object whose
 * callbacks turn events into findings. The same callbacks fill TConfiguration with values and the
 * lines they came from, for CheckConfiguration to use afterwards. Findings count lines from 1,
 * with 0 for the file as a whole; the text library callbacks count from 0, hence their Line + 1.
 */
#include "ConfigCheck.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "korvane/PanelContract.h"
#include "panel/TextLibraryParse.h"
#include "platform/Codepage.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/TextCase.h"
#include "platform/TextNumbers.h"
#include "platform/Tokens.h"
#include "platform/Utf8.h"
#include "storage/SchemeObserver.h"

namespace Korvane::Check {

namespace {

// The end-of-file mark of old DOS editors. CheckBytes warns of it once; the line checks pass over
// lines that hold nothing else, so that it does not bring a second finding.
constexpr char CtrlZ = '\x1A';
constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

// The names in KnownUpper, Headers, TSettingsNotes::Keys and SettingLines are stored in this form,
// so a lookup in them has to fold its argument the same way.
std::string Upper(std::string_view Text)
{
    return AnsiUpperCase(Text);
}

// Text from a file, for a message: Windows-1251 unless the reader took it as UTF-8.
std::string Shown(std::string_view Bytes, bool Utf8File = false)
{
    // Converted before it is measured, so that the limit counts characters and the cut cannot
    // split one. A text of more than 60 becomes 57 characters and three dots.
    std::string Text = Utf8File ? std::string(Bytes) : Codepage::ToUtf8(Bytes);
    if (Utf8::Length(Text) > 60)
        Text = std::string(Utf8::Prefix(Text, 57)) + "...";
    std::string Out;
    // Control characters would break a finding over several lines. The cast matters where char is
    // signed: without it the bytes of a Cyrillic letter would be negative, count as below 0x20 and
    // turn into question marks.
    for (char C : Text)
        Out += static_cast<unsigned char>(C) < 0x20 ? '?' : C;
    return Out;
}

std::size_t Distance(const std::string& A, const std::string& B)
{
    std::vector<std::size_t> Row(B.size() + 1);
    for (std::size_t J = 0; J <= B.size(); ++J)
        Row[J] = J;
    for (std::size_t I = 1; I <= A.size(); ++I) {
        std::size_t Diagonal = Row[0];
        Row[0] = I;
        for (std::size_t J = 1; J <= B.size(); ++J) {
            // The old Row[J] is saved before it is overwritten, because the next column needs it
            // as its diagonal neighbour.
            const std::size_t Up = Row[J];
            Row[J] = std::min({Row[J] + 1, Row[J - 1] + 1, Diagonal + (A[I - 1] == B[J - 1] ? 0 : 1)});
            Diagonal = Up;
        }
    }
    return Row[B.size()];
}

// Raw bytes: the encodings and line ends the readers do not expect. False when the file
// says nothing the readers could use (UTF-16).
bool CheckBytes(const std::string& File, const std::string& Bytes, bool Ini, TReport& Report)
{
    // Comes before the NUL count, because UTF-16 text is full of NUL bytes and would otherwise be
    // reported as binary.
    if (Bytes.size() >= 2 && ((Bytes[0] == '\xFF' && Bytes[1] == '\xFE') || (Bytes[0] == '\xFE' && Bytes[1] == '\xFF'))) {
        Report.Error(File, 0, "utf16", "saved as UTF-16: the plug-in reads nothing of it; save it as Windows-1251");
        return false;
    }
    // For each oddity the loop keeps a count and the line of its first occurrence, so a file with
    // thousands of them yields one finding instead of thousands.
    std::size_t Line = 1, LoneCr = 0, FirstLoneCr = 0, Nul = 0, FirstNul = 0, Undefined = 0, FirstUndefined = 0;
    for (std::size_t I = 0; I < Bytes.size(); ++I) {
        const char C = Bytes[I];
        if (C == '\n')
            ++Line;
        else if (C == '\r' && (I + 1 == Bytes.size() || Bytes[I + 1] != '\n')) {
            // Reached for a CR at the very end or one not followed by LF. The line is noted before
            // it is advanced, so the finding names the line that this CR ends or lies in.
            if (LoneCr++ == 0)
                FirstLoneCr = Line;
            // The text libraries end a line here; the INI reader does not.
            if (!Ini)
                ++Line;
        } else if (C == '\0') {
            if (Nul++ == 0)
                FirstNul = Line;
        } else if (C == '\x98') {
            if (Undefined++ == 0)
                FirstUndefined = Line;
        }
    }
    // From a quarter of NUL bytes on, the file is taken as binary and not parsed: 25 in 100 bytes
    // stop here, while 24 bring the error below and the check goes on. The test for more than 0
    // keeps an empty file from counting as binary.
    if (Nul > 0 && Nul * 4 >= Bytes.size()) {
        Report.Error(File, FirstNul, "binary", "not a text file (" + std::to_string(Nul) + " NUL bytes)");
        return false;
    }
    if (Nul > 0)
        Report.Error(File, FirstNul, "nul-byte", std::to_string(Nul) + " NUL bytes: not text the plug-in can use");
    if (LoneCr > 0) {
        if (Ini)
            Report.Error(File, FirstLoneCr, "lone-cr",
                         std::to_string(LoneCr) + " lone CR line ends: the plug-in ends a line only at LF, so the lines they separate read as one");
        else
            Report.Warning(File, FirstLoneCr, "lone-cr",
                           std::to_string(LoneCr) + " lone CR line ends: the plug-in ends a line there, other tools may not");
    }
    if (Undefined > 0)
        Report.Warning(File, FirstUndefined, "not-cp1251",
                       std::to_string(Undefined) + " bytes 0x98, which Windows-1251 leaves undefined");
    const bool Bom = Bytes.starts_with(Utf8Bom);
    // Plain ASCII is valid UTF-8 as well, so a warning also needs at least one byte from 0x80 up.
    // INI files are left out, since their reader tells UTF-8 by the byte-order mark.
    if (!Bom && !Ini) {
        // Cyrillic saved as UTF-8 is valid Windows-1251 too, but reads as "РљР»1".
        const bool NonAscii = std::any_of(Bytes.begin(), Bytes.end(), [](char C) { return static_cast<unsigned char>(C) >= 0x80; });
        if (NonAscii && Utf8::IsValid(Bytes))
            Report.Warning(File, 0, "utf8",
                           "looks like UTF-8: the plug-in reads Windows-1251, so its Cyrillic texts would read as garbage");
    }
    if (Bom && !Ini)
        Report.Warning(File, 1, "utf8-bom",
                       "starts with a UTF-8 byte-order mark: the plug-in reads Windows-1251, so line 1 loses its number and the texts read as garbage");
    // Steps back over the final line ends, so that a Ctrl-Z followed by a line end is found too.
    std::size_t End = Bytes.size();
    while (End > 0 && (Bytes[End - 1] == '\n' || Bytes[End - 1] == '\r'))
        --End;
    if (End > 0 && Bytes[End - 1] == CtrlZ)
        Report.Warning(File, Line - (Bytes.back() == '\n' ? 1 : 0), "ctrl-z",
                       "ends with Ctrl-Z: the plug-in reads it as a character of the last line");
    return true;
}

// The bytes of File in Root as the readers get them, or nothing (a finding says why).
std::optional<std::string> ReadBytes(const std::string& Root, const std::string& File, bool Required, TReport& Report)
{
    // An empty result from ReadFile means there is no such file, and an exception means that it
    // could not be read. Callers see nothing in both cases and leave the configuration as it was;
    // the difference is in the finding. Required decides whether absence is an error or a warning.
    try {
        std::optional<std::string> Bytes = FileSystem::ReadFile(FileSystem::Join(Root, File));
        if (!Bytes) {
            if (Required)
                Report.Error(File, 0, "missing", "missing: the plug-in runs with its defaults");
            else
                Report.Warning(File, 0, "missing", "missing: the plug-in runs with its defaults");
        }
        return Bytes;
    } catch (const std::exception& E) {
        Report.Error(File, 0, "unreadable", std::string("cannot be read, the plug-in takes it as missing: ") + E.what());
        return std::nullopt;
    }
}

// The lines that no reading gives a meaning: before any section, under a repeated
// section, without '='; and sections that are not looked up (Known: their names;
// Foreign: sections of others may be there). Told the lines one by one, in file order.
class TIniLineCheck {
public:
    // Known is copied, while File and Report are kept as references and have to outlive this
    // object. The known names are folded once here, so that each header costs one lookup.
    TIniLineCheck(const std::string& FileIn, const std::vector<std::string>& KnownIn, bool ForeignIn, bool Utf8In,
                  TReport& Out)
        : File(FileIn), Known(KnownIn), Foreign(ForeignIn), Utf8(Utf8In), Report(Out)
    {
        for (const std::string& Name : Known)
            KnownUpper.insert(Upper(Name));
    }

    void Line(const TIniFile::TLineText& Line)
    {
        using TKind = TIniFile::TLineText::TKind;
        // Relies on getting the lines in file order: the line of the first header must be in
        // Headers before a repeat of it arrives, and SeenHeader must tell whether a key stands
        // before all sections.
        if (Line.Kind == TKind::Header) {
            const std::string Name = Utf8 ? std::string(Line.Name) : Codepage::ToUtf8(Line.Name);
            // Set for repeated and unknown headers too, since a key below one of those does stand
            // in a section.
            SeenHeader = true;
            if (!Line.Counted) {
                Report.Warning(File, Line.Line, "repeated-section",
                               "section [" + Name + "] repeats the one on line " + std::to_string(Headers[Upper(Name)]) +
                                   ": the plug-in reads only the first, and none of the keys below");
                return;
            }
            Headers[Upper(Name)] = Line.Line;
            // A known section needs no finding. For others a near miss is reported even when
            // Foreign is set, because it is more likely a slip than another program's section;
            // Foreign silences just the names that resemble nothing.
            if (KnownUpper.count(Upper(Name)) != 0)
                return;
            const std::optional<std::string> Near = Nearest(Name, Known);
            if (Near)
                Report.Warning(File, Line.Line, "unknown-section",
                               "section [" + Name + "] is not read by the plug-in; did you mean [" + *Near + "]?");
            else if (!Foreign)
                Report.Warning(File, Line.Line, "unknown-section", "section [" + Name + "] is not read by the plug-in");
        } else if (Line.Kind == TKind::Key) {
            if (!SeenHeader)
                Report.Warning(File, Line.Line, "key-outside-section",
                               "key " + Shown(Line.Name, Utf8) + " stands before any section: the plug-in never reads it");
        } else if (Line.Name.find_first_not_of(CtrlZ) != std::string_view::npos) {
            // For lines of this kind Name holds the text of the line. An empty text or one of
            // nothing but Ctrl-Z does not get here.
            Report.Warning(File, Line.Line, "skipped-line",
                           "'" + Shown(Line.Name, Utf8) + "' is neither a section, a key=value line nor a comment: the plug-in skips it");
        }
    }

private:
    // A reference, so a temporary string passed to the constructor would be gone by the first call
    // of Line.
    const std::string& File;
    std::vector<std::string> Known;
    bool Foreign;
    bool Utf8;
    TReport& Report;
    std::set<std::string> KnownUpper;
    // Upper-case section name to the line of its first header, for the finding on a repeat.
    std::map<std::string, std::size_t> Headers;
    bool SeenHeader = false;
};

// Describes the keys of a table for a message: sizes 32 and 3 give "a_b with a 0..31, b 0..2".
// There are three letters, so a table may have at most three levels, and each size must be above
// 0.
std::string Join(std::span<const std::size_t> Sizes)
{
    static const char* const Letters[] = {"a", "b", "c"};
    std::string Form, Ranges;
    for (std::size_t I = 0; I < Sizes.size(); ++I) {
        Form += (I ? "_" : "") + std::string(Letters[I]);
        Ranges += (I ? ", " : "") + std::string(Letters[I]) + " 0.." + std::to_string(Sizes[I] - 1);
    }
    return Form + " with " + Ranges;
}

// The key a likely slip meant: digits kept, any other separators made '_', leading
// zeros dropped; when it names an element.
std::optional<std::string> MeantKey(std::string_view Name, std::span<const std::size_t> Sizes)
{
    // Collects the runs of digits and treats everything between them as a separator. With sizes 32
    // and 3, "05-2" gives the parts 5 and 2 and so the key "5_2".
    std::vector<std::size_t> Parts;
    std::size_t I = 0;
    while (I < Name.size()) {
        if (Name[I] < '0' || Name[I] > '9') {
            ++I;
            continue;
        }
        std::size_t Value = 0, Digits = 0;
        // Nine digits fit into 32 bits, so Value cannot overflow. A longer run is not rejected
        // here but goes on as a further part, which normally makes the number of parts wrong.
        while (I < Name.size() && Name[I] >= '0' && Name[I] <= '9' && Digits < 9) {
            Value = Value * 10 + static_cast<std::size_t>(Name[I++] - '0');
            ++Digits;
        }
        Parts.push_back(Value);
    }
    if (Parts.size() != Sizes.size())
        return std::nullopt;
    std::string Key;
    for (std::size_t L = 0; L < Parts.size(); ++L) {
        // A suggestion that lies beyond the table would be no help, so one index out of range
        // drops the whole key.
        if (Parts[L] >= Sizes[L])
            return std::nullopt;
        Key += (L ? "_" : "") + std::to_string(Parts[L]);
    }
    // A name that already has the proper form gets no suggestion, as the message would propose the
    // very key it complains about.
    return Key == Name ? std::nullopt : std::optional<std::string>(Key);
}

// Listens to the scheme reader. Section comes first for each table and sets up its notes; Ignored
// and Stored then refer to the table by its number and to the element by its flat index, and Other
// passes the remaining lines to a TIniLineCheck.
class TSchemeNotes final : public TSchemeObserver {
public:
    TSchemeNotes(TConfiguration& Target, TReport& Out, bool Utf8File) : Config(Target), Report(Out), Utf8(Utf8File) {}

    std::vector<std::string> Sections;  // in the reader's order

    void Section(std::size_t Table, const std::string& Name, std::span<const std::size_t> Sizes) override
    {
        // Tables and Sections grow together, so one table number is valid in both.
        if (Tables.size() <= Table) {
            Tables.resize(Table + 1);
            Sections.resize(Table + 1);
        }
        Sections[Table] = Name;
        TTable& Notes = Tables[Table];
        Notes.Sizes.assign(Sizes.begin(), Sizes.end());
        std::size_t Count = 1;
        for (std::size_t Size : Sizes)
            Count *= Size;
        // The line numbers live in Config, where later checks can use them, and the notes keep a
        // pointer to them; Config must therefore outlive the notes. There is one slot per element,
        // with 0 for an element no key has named: a table of 32 by 3 gets 96.
        Notes.Lines = &Config.SchemeLines[Name];
        Notes.Lines->assign(Count, 0);
        // These four tables hold integers or booleans. Integers are not cut, and a boolean differs
        // from the number in the file without being truncated, so Stored must not report either.
        Notes.Bytes = Name != "SiloClapan" && Name != "AggregateClapan" && Name != "MapState" &&
                      Name != "MapStateControlClapan";
    }
    void Ignored(std::size_t Table, const TIniFile::TKeyText& Key, TIgnored Why, std::size_t Flat) override
    {
        const std::string& Section = Sections[Table];
        std::vector<std::size_t>& Lines = *Tables[Table].Lines;
        const std::string Name = Shown(Key.Name, Utf8);
        const std::string Value = Shown(Key.Value, Utf8);
        const std::span<const std::size_t> Sizes(Tables[Table].Sizes);
        switch (Why) {
        case TIgnored::Shape:
        case TIgnored::LeadingZero: {
            // Works on the key as it stands in the file, not on Name, which Shown may have
            // shortened or altered.
            const std::optional<std::string> Meant = MeantKey(Key.Name, Sizes);
            Report.Warning(SchemeFile, Key.Line, "unknown-key",
                           "key " + Name + " in [" + Section + "] is never looked up (keys here are " + Join(Sizes) +
                               (Why == TIgnored::LeadingZero ? ", without leading zeros" : "") + ")" +
                               (Meant ? "; did you mean " + *Meant + "?" : ""));
            break;
        }
        case TIgnored::BeyondTable:
            Report.Warning(SchemeFile, Key.Line, "beyond-table",
                           "key " + Name + " in [" + Section + "] lies beyond the table (" + Join(Sizes) + "): never read");
            break;
        // Flat is used for repeats and for values that are no number, where the key names an
        // element; the cases above do without it.
        case TIgnored::Repeated:
            Report.Warning(SchemeFile, Key.Line, "duplicate-key",
                           "key " + Name + " in [" + Section + "] repeats line " + std::to_string(Lines[Flat]) +
                               ": the first wins, this " + Value + " has no effect");
            break;
        case TIgnored::NotANumber:
            // The line is recorded although its value is refused, so that a repeat of the same key
            // can point back to it.
            Lines[Flat] = Key.Line;
            Report.Error(SchemeFile, Key.Line, "not-a-number",
                         "value '" + Value + "' of " + Name + " in [" + Section + "] is not a number: the element stays 0");
            break;
        }
    }
    // The line check is made at the first call and not in the constructor, where Sections is still
    // empty and every header would look unknown. False for Foreign means that each unknown section
    // in the scheme brings a warning.
    void Other(const TIniFile::TLineText& Line) override
    {
        // The reader has told the notes of every table before the first line.
        if (!LineCheck)
            LineCheck.emplace(SchemeFile, Sections, false, Utf8, Report);
        LineCheck->Line(Line);
    }
    void Stored(std::size_t Table, const TIniFile::TKeyText& Key, std::size_t Flat, int32_t Number, int32_t Kept) override
    {
        // The line is noted before the early return, since a repeat may follow whether or not the
        // value was cut. In a byte table 300 arrives with Kept 44 and is reported.
        const TTable& Notes = Tables[Table];
        (*Notes.Lines)[Flat] = Key.Line;
        if (Number == Kept || !Notes.Bytes)
            return;
        const std::string Name = Shown(Key.Name, Utf8);
        Report.Error(SchemeFile, Key.Line, "truncated",
                     Name + "=" + std::to_string(Number) + " in [" + Sections[Table] + "] is kept as " +
                         std::to_string(Kept) + " (its low 8 bits)");
    }

private:
    // What the notes keep of each table: the sizes of its levels, the line of each
    // element's first key, and whether it holds bytes (which keep their low 8 bits).
    struct TTable {
        std::vector<std::size_t> Sizes;
        std::vector<std::size_t>* Lines = nullptr;
        bool Bytes = false;
    };
    TConfiguration& Config;
    TReport& Report;
    bool Utf8;
    std::vector<TTable> Tables;
    std::optional<TIniLineCheck> LineCheck;
};

// Loads the scheme into the storage control of Config.Rig through the plug-in's own reader.
// SchemeRead becomes true only when that reader returns normally; after an exception the findings
// made so far remain and one more is added.
void ReadScheme(const std::string& Root, TConfiguration& Config, TReport& Report)
{
    const std::optional<std::string> Bytes = ReadBytes(Root, SchemeFile, true, Report);
    if (!Bytes || !CheckBytes(SchemeFile, *Bytes, true, Report))
        return;
    try {
        // The notes hear of the keys while the file is parsed, before it can tell whether
        // it is UTF-8: that is the byte-order mark it starts with.
        TSchemeNotes Notes(Config, Report, Bytes->starts_with(Utf8Bom));
        Config.Rig->Storage.ReadValveScheme(FileSystem::Join(Root, SchemeFile), &Notes);
        Config.SchemeRead = true;
    } catch (const std::exception& E) {
        Report.Error(SchemeFile, 0, "unreadable", std::string("cannot be read, the plug-in takes it as empty: ") + E.what());
    }
}

// Records each setting that ReadShieldSettings asks for, with its default and the value kept. The
// list of known keys thus comes from the reading code itself and needs no second copy here.
class TSettingsNotes final : public TSettingsObserver {
public:
    struct TLooked {
        std::string Key;
        int32_t Default, Kept;
    };
    std::map<std::string, TLooked> Keys;  // by upper-case name
    void Looked(const std::string&, const std::string& Key, int32_t Default, int32_t Kept) override
    {
        Keys.emplace(Upper(Key), TLooked{Key, Default, Kept});
    }
};

void ReadSettings(const std::string& Root, TConfiguration& Config, TReport& Report)
{
    const std::optional<std::string> Bytes = ReadBytes(Root, SettingsFile, false, Report);
    if (!Bytes || !CheckBytes(SettingsFile, *Bytes, true, Report))
        return;
    try {
        const TIniFile Ini(FileSystem::Join(Root, SettingsFile));
        TSettingsNotes Notes;
        // Has to run before the keys are walked below, because this call fills Notes.Keys. If the
        // file is missing or refused, Config.Settings is left as it was.
        Config.Settings = ReadShieldSettings(&Ini, &Notes);
        // True for Foreign: this file may hold sections of other programs, so a section is
        // reported only when its name comes close to the one read here.
        TIniLineCheck Lines(SettingsFile, {ShieldSettingsSection}, true, Ini.IsUtf8(), Report);
        Ini.ForEachLine([&Lines](const TIniFile::TLineText& Line) { Lines.Line(Line); });
        std::vector<std::string> Names;
        // The map's keys are in upper case, so the suggestions take the spelling the reader used.
        for (const auto& [Upper_, Looked] : Notes.Keys)
            Names.push_back(Looked.Key);
        Ini.ForEachKey(ShieldSettingsSection, [&](const TIniFile::TKeyText& Key) {
            const std::string Name = Shown(Key.Name, Ini.IsUtf8());
            const std::string Value = Shown(Key.Value, Ini.IsUtf8());
            const auto Found = Notes.Keys.find(Upper(Name));
            if (Found == Notes.Keys.end()) {
                const std::optional<std::string> Near = Nearest(Name, Names);
                Report.Warning(SettingsFile, Key.Line, "unknown-key",
                               "key " + Name + " in [Shield] is not read by the plug-in" + (Near ? "; did you mean " + *Near + "?" : ""));
                return;
            }
            // emplace leaves an existing entry alone, so SettingLines keeps the line of the first
            // key and New is false for a repeat. The value of a repeat is not judged, as it has no
            // effect.
            if (auto [It, New] = Config.SettingLines.emplace(Upper(Name), Key.Line); !New) {
                Report.Warning(SettingsFile, Key.Line, "duplicate-key",
                               "key " + Name + " repeats line " + std::to_string(It->second) + ": the first wins, this " + Value +
                                   " has no effect");
                return;
            }
            // Needs the raw value, since Shown may have cut it. If it is no number, the comparison
            // with Kept below would be meaningless, hence the return.
            const std::optional<int32_t> Number = DecimalInt32(Key.Value);
            if (!Number) {
                Report.Error(SettingsFile, Key.Line, "not-a-number",
                             "value '" + Value + "' of " + Name + " is not a number: the default " +
                                 std::to_string(Found->second.Default) + " holds");
                return;
            }
            // Keys with this prefix are treated as booleans, for which Kept may differ from the
            // number without any loss. For the others a difference means a cut to 8 bits, as when
            // 300 is kept as 44.
            const bool Boolean = Upper(Name).starts_with("SHIELDSILO");
            if (!Boolean && *Number != Found->second.Kept)
                Report.Error(SettingsFile, Key.Line, "truncated",
                             Name + "=" + std::to_string(*Number) + " is kept as " + std::to_string(Found->second.Kept) +
                                 " (its low 8 bits)");
        });
    } catch (const std::exception& E) {
        Report.Error(SettingsFile, 0, "unreadable", std::string("cannot be read, the plug-in takes it as missing: ") + E.what());
    }
}

// Blank lines count as comments too, and a single slash is enough. The test for npos must stay
// first, because First is used as an index right after it.
bool IsComment(std::string_view Line)
{
    const std::size_t First = Line.find_first_not_of(" \t");
    return First == std::string_view::npos || Line[First] == ';' || Line[First] == '/' || Line[First] == '#' ||
           Line.substr(First).find_first_not_of(CtrlZ) == std::string_view::npos;
}

// Lines as the plug-in's text reader gives them.
void TextLines(const std::string& Bytes, TStringList& Lines)
{
    // Split first and converted line by line afterwards, so positions in Lines match the lines the
    // parser sees. The lines are UTF-8 from here on, which is why later calls of Shown pass true.
    TextLibrary::SplitLines(Bytes, [&Lines](std::string_view Line) { Lines.Add(Codepage::ToUtf8(Line)); });
}

// Fields taken in part: a name or number that ends at a blank, a field that repeats the
// previous one, a text cut to 255 characters.
void CheckFields(const std::string& File, std::size_t Line, const TextLibrary::TLineFields& Fields, int Last,
                 bool HasRest, TReport& Report)
{
    // Starts at 2, since field 1 is the number at the start of the line. The first missing field
    // ends the check, as the fields after it cannot be present either way one could judge them.
    for (int N = 2; N <= Last; ++N) {
        if (!Fields.Present(N)) {
            // A missing second field is reported only if the line has no semicolon at all; from
            // the third field on it is always reported.
            if (N > 2 || Fields.Line().find(';') == std::string_view::npos)
                Report.Warning(File, Line, "missing-field",
                               "field " + std::to_string(N) + " is missing: the plug-in reads it from the text of field " +
                                   std::to_string(N - 1));
            return;
        }
        const std::string_view Raw = Fields.Raw(N);
        const std::size_t End = Raw.find_last_not_of(" \t");
        const std::string_view Trimmed = End == std::string_view::npos ? std::string_view() : Raw.substr(0, End + 1);
        if (Trimmed.empty())
            continue;
        // Trailing blanks are already off, so a token shorter than the field means that text
        // follows a blank: "12 abc" is taken as "12" and reported. An empty field is passed over
        // above.
        const std::string Token = FirstToken(Trimmed);
        if (Token.size() < Trimmed.size() && !(HasRest && N >= 3))
            Report.Warning(File, Line, "partial-field",
                           "field " + std::to_string(N) + " '" + Shown(Trimmed, true) + "' is taken as '" + Token +
                               "' (a field ends at its first blank)");
    }
    // Measured in characters and not in bytes, since a Cyrillic letter takes two bytes in UTF-8
    // and would reach the limit at half the length.
    if (HasRest && Utf8::Length(Fields.Line().substr(Fields.RestStart())) > TextLibrary::MaxRestLength)
        Report.Warning(File, Line, "text-cut", "the text is cut to 255 characters");
}

// Option compares with these spellings exactly, and they also serve as candidates for suggestions.
// An option added to the plug-in has to be added here as well, or it is reported as unknown.
const std::vector<std::string> OptionKeys = {"NasosPriem", "OtkachkaNasos", "OtkachkaCMD", "FireToClose", "RezervuarAll",
                                             "ShieldModeDisable", "ShieldModeHandDisable", "PrihodCounter", "ManyPrx",
                                             "HandNasos"};

// Listens to the parser of the device file and keeps the signals and the two pump options that
// later checks need. Callbacks with an empty body are events that call for no finding.
class TControlNotes final : public TextLibrary::TControlHandler {
public:
    TControlNotes(TConfiguration& Target, TReport& Out) : Config(Target), Report(Out) {}

    void Fields(std::size_t Line, const TextLibrary::TLineFields& Fields) override
    {
        int32_t Code = 0;
        ParseInt32(FirstToken(Fields.Line()), Code);
        // Codes 97 and 98 have two fields and then free text, 99 has three fields, and other codes
        // have four. The free text may hold blanks and is checked for its length instead.
        const bool Text = Code == 97 || Code == 98;
        CheckFields(DeviceFile, Line + 1, Fields, Text ? 2 : Code == 99 ? 3 : 4, Text, Report);
    }
    void ModeText(std::size_t, uint32_t, std::string) override {}
    void NamedText(std::size_t Line, const std::string& Name, const TextLibrary::TLineFields&) override
    {
        if (Name != "ConfigPrim")
            Report.Warning(DeviceFile, Line + 1, "unknown-text",
                           "named text " + Name + " is not one the plug-in knows" +
                               (Nearest(Name, {"ConfigPrim"}) ? "; did you mean ConfigPrim?" : ""));
    }
    void OutOfRange(std::size_t Line, int32_t Code) override
    {
        Report.Warning(DeviceFile, Line + 1, "out-of-range",
                       "number " + std::to_string(Code) + " is outside 0..200: the plug-in skips the line");
    }
    void OutsideTable(std::size_t Line, std::string_view Message, std::string_view) override
    {
        // The parser tells these cases apart only by the wording of its message, so the phrases
        // searched for here must follow any change to that wording. What matches neither test is
        // reported as a wrong bit.
        const std::string What = Message.find("текста") != std::string_view::npos ? "the mode code lies outside 00..FF"
                                 : Message.find("байта управления") != std::string_view::npos && Message.find("бита в") == std::string_view::npos
                                     ? "the byte lies outside the state block (0..39)"
                                     : "the bit lies outside 0..7";
        Report.Error(DeviceFile, Line + 1, "outside-table", What + ": the plug-in skips the line");
    }
    void OptionEntry(std::size_t, const std::string&, std::optional<uint8_t>, std::optional<uint8_t>) override {}
    void Option(std::size_t Line, const std::string& Key, uint8_t Value) override
    {
        if (std::find(OptionKeys.begin(), OptionKeys.end(), Key) == OptionKeys.end()) {
            const std::optional<std::string> Near = Nearest(Key, OptionKeys);
            Report.Warning(DeviceFile, Line + 1, "unknown-option",
                           "option " + Key + " is not one the plug-in knows" + (Near ? "; did you mean " + *Near + "?" : ""));
            return;
        }
        if (Key == "NasosPriem") {
            // A later line with the same option overwrites the value and its line together, so
            // both always belong to the last one.
            Config.NasosPriem = Value;
            Config.NasosPriemLine = Line + 1;
        } else if (Key == "OtkachkaNasos") {
            Config.OtkachkaNasos = Value;
            Config.OtkachkaNasosLine = Line + 1;
        } else if ((Key == "ShieldModeDisable" || Key == "ShieldModeHandDisable") && Value > 10) {
            // Comes before the test for mode 1, but the two cannot meet: this one needs a value
            // above 10. For ShieldModeHandDisable a value of 1 brings no finding.
            Report.Warning(DeviceFile, Line + 1, "no-such-mode", Key + " " + std::to_string(Value) + " names no mode 0..10: no effect");
        } else if (Key == "ShieldModeDisable" && Value == 1) {
            Report.Error(DeviceFile, Line + 1, "mode-impossible",
                         "ShieldModeDisable 1 forbids mode 1, the only mode in which the storage control opens valves");
        }
    }
    void Signal(std::size_t Line, int32_t Code, const std::string& Name, std::optional<uint8_t> Byte,
                std::optional<uint8_t> Bit) override
    {
        // An entry without a bit defines no signal to keep. Past this point Byte is read without a
        // test, so the parser must supply it whenever it supplies Bit.
        if (!Bit)
            return;
        if (const auto It = Config.Signals.find(Code); It != Config.Signals.end())
            Report.Warning(DeviceFile, Line + 1, "duplicate-signal",
                           "signal " + std::to_string(Code) + " was defined on line " + std::to_string(It->second.Line) +
                               ": the last wins");
        // Assignment and not emplace: here the last definition wins, unlike in the INI files,
        // where the first one does. The finding above must come first, while the earlier line is
        // still stored.
        Config.Signals[Code] = TSignalDef{Name, *Byte, *Bit, Line + 1};
    }
    void LineFailure(std::size_t Line, const std::exception& Error) override
    {
        Report.Error(DeviceFile, Line + 1, "bad-line", std::string("the plug-in gives up on this line: ") + Error.what());
    }

private:
    TConfiguration& Config;
    TReport& Report;
};

// Listens to the parser of the message file. Fields looks at the form of a line, and Alarm records
// number, line and text for the later checks.
class TAlarmNotes final : public TextLibrary::TAlarmHandler {
public:
    TAlarmNotes(TConfiguration& Target, TReport& Out) : Config(Target), Report(Out) {}

    void Fields(std::size_t Line, const TextLibrary::TLineFields& Fields) override
    {
        CheckFields(MessageFile, Line + 1, Fields, 2, true, Report);
        // If the second field is absent, the class stays empty and is not judged below, as
        // CheckFields has already dealt with that case. A field that is present but empty does get
        // the class warning unless its token is one of the three letters.
        const std::string Class = Fields.Present(2) ? FirstToken(Fields.Raw(2).empty() ? std::string_view(" ") : Fields.Raw(2)) : "";
        if (Fields.Present(2) && Class != "Y" && Class != "V" && Class != "N")
            Report.Warning(MessageFile, Line + 1, "alarm-class",
                           "class '" + Class + "' is neither Y, V nor N: the alarm is logged and not shown");
    }
    void Alarm(std::size_t Line, int32_t Number, bool, bool, std::string Text) override
    {
        if (const auto It = Config.AlarmLines.find(Number); It != Config.AlarmLines.end())
            Report.Warning(MessageFile, Line + 1, "duplicate-alarm",
                           "alarm " + std::to_string(Number) + " was given on line " + std::to_string(It->second) + ": the last wins");
        // Line and text are overwritten together after the test for a repeat, so both come from
        // the last line with this number.
        Config.AlarmLines[Number] = Line + 1;
        Config.AlarmTexts[Number] = Text;
        if (Text.find_first_not_of(" \t") == std::string::npos)
            Report.Warning(MessageFile, Line + 1, "alarm-without-text", "alarm " + std::to_string(Number) + " has no text");
    }
    void OutOfRange(std::size_t Line, int32_t Number) override
    {
        Report.Warning(MessageFile, Line + 1, "out-of-range",
                       "alarm number " + std::to_string(Number) + " is outside 0..121: the plug-in skips the line");
    }
    void LineFailure(std::size_t Line, const std::exception& Error) override
    {
        Report.Error(MessageFile, Line + 1, "bad-line", std::string("the plug-in gives up on this line: ") + Error.what());
    }

private:
    TConfiguration& Config;
    TReport& Report;
};

// Finds the lines that are neither comments nor begin with a number. Only the success of the parse
// counts; the number itself is dropped, and its range is a matter for the handlers.
void SkippedTextLines(const std::string& File, const TStringList& Lines, TReport& Report)
{
    for (std::size_t I = 0; I < Lines.Count(); ++I) {
        const std::string& Line = Lines[I];
        int32_t Number = 0;
        if (IsComment(Line) || (!Line.empty() && ParseInt32(FirstToken(Line), Number) == TDecimalParse::Ok))
            continue;
        Report.Warning(File, I + 1, "skipped-line", "'" + Shown(Line, true) + "' has no leading number: the plug-in skips it");
    }
}

// The device file is required and the message file is not, so absence is an error for the first
// and a warning for the second. A file that is missing or refused by CheckBytes does not keep the
// other from being read.
void ReadTextLibraries(const std::string& Root, TConfiguration& Config, TReport& Report)
{
    if (const std::optional<std::string> Bytes = ReadBytes(Root, DeviceFile, true, Report);
        Bytes && CheckBytes(DeviceFile, *Bytes, false, Report)) {
        TStringList Lines;
        TextLines(*Bytes, Lines);
        SkippedTextLines(DeviceFile, Lines, Report);
        TControlNotes Notes(Config, Report);
        TextLibrary::ParseControlLines(Lines, Notes);
    }
    if (const std::optional<std::string> Bytes = ReadBytes(Root, MessageFile, false, Report);
        Bytes && CheckBytes(MessageFile, *Bytes, false, Report)) {
        TStringList Lines;
        TextLines(*Bytes, Lines);
        SkippedTextLines(MessageFile, Lines, Report);
        TAlarmNotes Notes(Config, Report);
        TextLibrary::ParseAlarmLines(Lines, Notes);
    }
}

} // namespace

int TConfiguration::ReceiptUnit() const
{
    // The option from the device file takes precedence over the setting. Without it the sign of
    // ShieldSN is dropped, so -3 and 3 both give 3.
    return NasosPriem ? *NasosPriem : std::abs(static_cast<int>(Settings.ShieldSN));
}

std::optional<std::string> Nearest(const std::string& Name, const std::vector<std::string>& Candidates)
{
    // A name of hundreds of characters is no typo, and comparing it would cost its length
    // squared.
    constexpr std::size_t LongestTypo = 64;
    if (Name.size() > LongestTypo)
        return std::nullopt;
    std::optional<std::string> Best;
    std::size_t BestDistance = 0;
    const std::string Wanted = Upper(Name);
    for (const std::string& Candidate : Candidates) {
        const std::size_t D = Distance(Wanted, Upper(Candidate));
        // Strictly less, so of several candidates at the same distance the first in the list is
        // suggested.
        if (!Best || D < BestDistance) {
            Best = Candidate;
            BestDistance = D;
        }
    }
    // A typo, not another word: a few edits, fewer than half the name.
    if (!Best || BestDistance == 0 || BestDistance > 3 || BestDistance * 2 >= std::max<std::size_t>(Wanted.size(), 2))
        return std::nullopt;
    return Best;
}

void ReadConfiguration(const std::string& Root, TConfiguration& Config, TReport& Report)
{
    // Without the folder each file would be reported as missing in turn, so a single finding
    // replaces them all.
    if (!FileSystem::Exists(Root)) {
        Report.Error(Root, 0, "no-folder", "the configuration folder does not exist");
        return;
    }
    ReadSettings(Root, Config, Report);
    ReadTextLibraries(Root, Config, Report);
    ReadScheme(Root, Config, Report);
}

TReport CheckFolder(const std::string& Root)
{
    TReport Report;
    TConfiguration Config;
    ReadConfiguration(Root, Config, Report);
    // With no folder nothing was read, and checking the untouched configuration would only add
    // misleading findings. That finding is then the sole one, so looking at the first is enough;
    // the test for an empty list keeps front() valid.
    if (Report.Findings().empty() || Report.Findings().front().Code != "no-folder")
        CheckConfiguration(Config, Report);
    // Runs on both paths, after the last finding has been added.
    Report.Finish();
    return Report;
}

} // namespace Korvane::Check
