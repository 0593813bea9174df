/*
 * Pins down how TIniFile parses, looks up, edits and saves an INI file, comparing both the values
 * it returns and the exact bytes left on disk. A typical test writes raw bytes into its own
 * temporary directory, builds a TIniFile from that path and queries the object. The file is parsed
 * during construction; later writes change the object in memory, and UpdateFile carries them to
 * disk. Tables of cases drive the reading, number and writing rules, while single tests cover
 * walks, failures and the moment at which the disk changes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Codepage.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/TextCase.h"
#include "support/TempDir.h"

namespace Korvane {
namespace {

using ::testing::HasSubstr;
using Test::ReadBytes;
using Test::TTempDir;
using Test::WriteBytes;

// Windows-1251 bytes of a UTF-8 text, for fixtures.
std::string Cp(const std::string& Utf8)
{
    // The Cyrillic literals here are UTF-8, but a file without a byte-order mark is read as
    // Windows-1251. A fixture that is meant to be readable Cyrillic without a mark must therefore
    // be converted first.
    return Codepage::ToCp1251(Utf8);
}

// The message of the EIniFileError that Fn throws ("" when it throws none).
template <typename TFn>
std::string ErrorOf(TFn Fn)
{
    // Other exception types are not caught, so they end the test as a failure. When nothing is
    // thrown, the empty result fails the callers' comparisons, so they need no separate check for
    // a throw.
    try {
        Fn();
    } catch (const EIniFileError& Error) {
        return Error.what();
    }
    return "";
}

// --- Reading ---------------------------------------------------------------------------

struct TReadCase {
    // Becomes the last part of the GoogleTest case name, so it must be unique within its table and
    // made of letters, digits or underscores.
    const char* Name;
    std::string Content;  // the file's bytes
    // The name as the caller asks for it, in UTF-8; it may differ from the file's spelling in case
    // and in outer blanks.
    std::string Section;
    std::string Key;
    std::optional<std::string> Expected;  // nullopt: the key is not there
};

// Carries no shared state: every case makes its own directory and object in the test body, so the
// cases can run in any order.
class IniFileRead : public ::testing::TestWithParam<TReadCase> {};

TEST_P(IniFileRead, Reads)
{
    // Two questions are asked of each case because neither is enough alone. For "k=" the key
    // exists and reads as "", while for a line "k" it does not exist and the read gives
    // "<default>".
    const TReadCase& Case = GetParam();
    TTempDir Dir;
    WriteBytes(Dir.File("a.ini"), Case.Content);
    TIniFile Ini(Dir.File("a.ini"));
    EXPECT_EQ(Ini.ValueExists(Case.Section, Case.Key), Case.Expected.has_value());
    EXPECT_EQ(Ini.ReadString(Case.Section, Case.Key, "<default>"), Case.Expected.value_or("<default>"));
}

// Names match without regard to case or outer blanks, and the first match wins. Values lose outer
// blanks first and then at most one matching pair of quotes: ""x"" becomes "x" with its inner
// quotes kept, and 'x" stays whole because its ends differ. A semicolon starts a comment only as
// the first non-blank character, so "k=5 ; five" reads as "5 ; five". A second section of the same
// name is ignored even for keys the first one lacks.
INSTANTIATE_TEST_SUITE_P(
    IniFile, IniFileRead,
    ::testing::Values(
        TReadCase {"Plain", "[Shield]\r\nShieldNC=1\r\n", "Shield", "ShieldNC", "1"},
        TReadCase {"SectionCase", "[Shield]\r\nShieldNC=1\r\n", "SHIELD", "ShieldNC", "1"},
        TReadCase {"KeyCase", "[Shield]\r\nShieldNC=1\r\n", "shield", "shieldnc", "1"},
        TReadCase {"CyrillicNamesCase", Cp("[Ёмкости]\r\nКлапан=Открыт\r\n"), "ёМКОСТИ", "кЛАПАН", "Открыт"},
        TReadCase {"UkrainianNamesCase", Cp("[Ґанок]\r\nЇжак=1\r\n"), "ґАНОК", "їЖАК", "1"},
        TReadCase {"Cp1251Value", Cp("[S]\r\nName=Станция №1\r\n"), "S", "Name", "Станция №1"},
        TReadCase {"BlanksAroundSectionName", "  [  Shield  ]  \r\nk=1\r\n", "Shield", "k", "1"},
        TReadCase {"BlanksInsideSectionName", "[My Section]\nk=1\n", "my section", "k", "1"},
        TReadCase {"BlanksAroundKeyAndValue", "[S]\n  Key \t=  some value \t\n", "S", "Key", "some value"},
        TReadCase {"BlanksAroundRequestedNames", "[S]\nKey=1\n", " S ", " Key ", "1"},
        TReadCase {"DoubleQuotes", "[S]\nk=\"  quoted  \"\n", "S", "k", "  quoted  "},
        TReadCase {"SingleQuotes", "[S]\nk='x y'\n", "S", "k", "x y"},
        TReadCase {"QuotesAfterBlanks", "[S]\nk =  \"x\"  \n", "S", "k", "x"},
        TReadCase {"EmptyQuotes", "[S]\nk=\"\"\n", "S", "k", ""},
        TReadCase {"OnlyOnePairGoes", "[S]\nk=\"\"x\"\"\n", "S", "k", "\"x\""},
        TReadCase {"UnmatchedDouble", "[S]\nk=\"x\n", "S", "k", "\"x"},
        TReadCase {"UnmatchedSingle", "[S]\nk=x'\n", "S", "k", "x'"},
        TReadCase {"MixedQuotes", "[S]\nk='x\"\n", "S", "k", "'x\""},
        TReadCase {"SingleQuoteCharacter", "[S]\nk=\"\n", "S", "k", "\""},
        TReadCase {"QuotesInside", "[S]\nk=a \"b\" c\n", "S", "k", "a \"b\" c"},
        TReadCase {"CommentAtLineStart", "[S]\n;k=1\n", "S", ";k", std::nullopt},
        TReadCase {"CommentedKeyIsNotThere", "[S]\n;k=1\n", "S", "k", std::nullopt},
        TReadCase {"CommentAfterBlanks", "[S]\n   ;k=1\n", "S", "k", std::nullopt},
        TReadCase {"SemicolonAfterValue", "[S]\nk=5 ; five\n", "S", "k", "5 ; five"},
        TReadCase {"SemicolonInsideKey", "[S]\na;b=1\n", "S", "a;b", "1"},
        TReadCase {"LineWithoutEquals", "[S]\nk\n", "S", "k", std::nullopt},
        TReadCase {"EmptyValue", "[S]\nk=\n", "S", "k", ""},
        TReadCase {"EqualsInValue", "[S]\nk=a=b\n", "S", "k", "a=b"},
        TReadCase {"BomSkipped", "\xEF\xBB\xBF[S]\r\nk=v\r\n", "S", "k", "v"},
        TReadCase {"BomMakesTheTextUtf8", "\xEF\xBB\xBF[Ёмкость]\nk=Привет\n", "ЁМКОСТЬ", "k", "Привет"},
        TReadCase {"CrLfEnds", "[S]\r\na=1\r\nb=2\r\n", "S", "b", "2"},
        TReadCase {"LfEnds", "[S]\na=1\nb=2\n", "S", "a", "1"},
        TReadCase {"MixedEnds", "[S]\r\na=1\nb=2\r\n", "S", "a", "1"},
        TReadCase {"LastLineWithoutEnd", "[S]\r\nk=last", "S", "k", "last"},
        TReadCase {"RepeatedKeyFirstWins", "[S]\nk=1\nk=2\n", "S", "k", "1"},
        TReadCase {"RepeatedKeyOtherCase", "[S]\nKey=1\nKEY=2\n", "S", "key", "1"},
        TReadCase {"RepeatedSectionFirstOnly", "[S]\na=1\n[T]\nx=0\n[s]\na=2\nb=3\n", "S", "a", "1"},
        TReadCase {"KeyOnlyInRepeatedSection", "[S]\na=1\n[T]\nx=0\n[s]\na=2\nb=3\n", "S", "b", std::nullopt},
        TReadCase {"KeyBeforeAnySection", "k=1\n[S]\n", "S", "k", std::nullopt},
        TReadCase {"KeyInOtherSection", "[S]\n[T]\nk=1\n", "S", "k", std::nullopt},
        TReadCase {"MissingSection", "[S]\nk=1\n", "T", "k", std::nullopt},
        TReadCase {"EmptyFile", "", "S", "k", std::nullopt}),
    [](const ::testing::TestParamInfo<TReadCase>& Info) { return std::string(Info.param.Name); });

TEST(IniFile, SectionExists)
{
    TTempDir Dir;
    // This text is written without Cp on purpose, so the last header holds UTF-8 bytes in a file
    // that has no mark. The k=0 above the first header belongs to no section.
    WriteBytes(Dir.File("a.ini"), "k=0\n[Empty]\n[ Shield ]\nx=1\n; [Commented]\n[Ёмкость]\n");
    TIniFile Ini(Dir.File("a.ini"));
    // A header alone is enough for a section to exist; it needs no keys.
    EXPECT_TRUE(Ini.SectionExists("Empty"));
    EXPECT_TRUE(Ini.SectionExists("shield"));
    EXPECT_FALSE(Ini.SectionExists("Commented"));
    EXPECT_FALSE(Ini.SectionExists("Missing"));
    // The key that stands before the first header must not bring a section with an empty name into
    // being.
    EXPECT_FALSE(Ini.SectionExists(""));
    // Without a byte-order mark the bytes are Windows-1251, so these UTF-8 bytes do not spell it.
    EXPECT_FALSE(Ini.SectionExists("Ёмкость"));
}

TEST(IniFile, MissingFileReadsAsEmpty)
{
    TTempDir Dir;
    // A missing file is a normal start, not an error: construction succeeds and lookups give their
    // defaults. A path that exists but cannot be read throws instead.
    TIniFile Ini(Dir.File("none.ini"));
    EXPECT_EQ(Ini.FileName(), Dir.File("none.ini"));
    EXPECT_FALSE(Ini.SectionExists("Shield"));
    EXPECT_EQ(Ini.ReadString("Shield", "k", "d"), "d");
    EXPECT_EQ(Ini.ReadInteger("Shield", "k", 7), 7);
    EXPECT_TRUE(Ini.ReadBool("Shield", "k", true));
    Ini.UpdateFile();  // nothing was written: no file appears
    EXPECT_FALSE(std::filesystem::exists(Dir.File("none.ini")));
}

TEST(IniFile, FileIsReadOnceAtConstruction)
{
    TTempDir Dir;
    WriteBytes(Dir.File("a.ini"), "[S]\nk=1\n");
    TIniFile Ini(Dir.File("a.ini"));
    // The new content must stay unseen: the object goes on answering 1 from what it read at
    // construction.
    WriteBytes(Dir.File("a.ini"), "[S]\nk=2\n");
    EXPECT_EQ(Ini.ReadInteger("S", "k", 0), 1);
    // With the file gone, a lookup that went back to the disk could no longer find the key, so the
    // second check proves that none does.
    std::filesystem::remove(Dir.File("a.ini"));
    EXPECT_EQ(Ini.ReadInteger("S", "k", 0), 1);
}

struct TNumberCase {
    const char* Name;
    std::string Value;
    // No case holds -7 as its text, so a result of -7 shows that the default was used.
    int32_t Integer;  // ReadInteger with the default -7
    // With true as the default, false can come only from text that was parsed as zero; true alone
    // does not tell a parsed number from the default.
    bool Boolean;     // ReadBool with the default true
};

class IniFileNumbers : public ::testing::TestWithParam<TNumberCase> {};

TEST_P(IniFileNumbers, Reads)
{
    TTempDir Dir;
    // The text goes into the file as it stands, so it passes through blank trimming and quote
    // removal before it is read as a number: both "  42  " and "\"42\"" give 42.
    WriteBytes(Dir.File("a.ini"), "[S]\r\nk=" + GetParam().Value + "\r\n");
    TIniFile Ini(Dir.File("a.ini"));
    EXPECT_EQ(Ini.ReadInteger("S", "k", -7), GetParam().Integer);
    EXPECT_EQ(Ini.ReadBool("S", "k", true), GetParam().Boolean);
}

// The whole value must be a decimal number in the int32_t range, with an optional sign; otherwise
// the default comes back, so "17abc" gives -7 and not 17. 2147483647 is accepted and 2147483648,
// one more, is not. ReadBool follows the same parse, with zero as false and other numbers as true,
// so the word "false" still yields the default true. The lowest value is spelled -2147483647 - 1
// because 2147483648 does not fit an int before the minus is applied.
INSTANTIATE_TEST_SUITE_P(
    IniFile, IniFileNumbers,
    ::testing::Values(TNumberCase {"Plain", "17", 17, true}, TNumberCase {"Zero", "0", 0, false},
                      TNumberCase {"TrailingLetters", "17abc", -7, true}, TNumberCase {"Hex", "0x10", -7, true},
                      TNumberCase {"Word", "yes", -7, true}, TNumberCase {"WordFalse", "false", -7, true},
                      TNumberCase {"Empty", "", -7, true}, TNumberCase {"Plus", "+5", 5, true},
                      TNumberCase {"MinusZero", "-0", 0, false}, TNumberCase {"Negative", "-3", -3, true},
                      TNumberCase {"LeadingZeros", "007", 7, true},
                      TNumberCase {"Int32Max", "2147483647", 2147483647, true},
                      TNumberCase {"Int32Min", "-2147483648", -2147483647 - 1, true},
                      TNumberCase {"AboveInt32", "2147483648", -7, true},
                      TNumberCase {"BelowInt32", "-2147483649", -7, true},
                      TNumberCase {"Huge", "99999999999999999999999", -7, true},
                      TNumberCase {"BlanksAroundAreNotPartOfTheValue", "  42  ", 42, true},
                      TNumberCase {"Quoted", "\"42\"", 42, true}, TNumberCase {"BlankInside", "4 2", -7, true},
                      TNumberCase {"Decimal", "1.5", -7, true}, TNumberCase {"SignOnly", "-", -7, true},
                      TNumberCase {"SemicolonAfter", "5 ; five", -7, true}),
    [](const ::testing::TestParamInfo<TNumberCase>& Info) { return std::string(Info.param.Name); });

// The walk a reader makes instead of looking up every name: the first section of its
// name only, its keys in file order with repeats, as the file holds them.
TEST(IniFile, ForEachKeyWalksTheFirstSectionOfItsNameAsTheFileHoldsIt)
{
    TTempDir Dir;
    WriteBytes(Dir.File("a.ini"), "x=0\r\n[Map]\r\n 1 = 'a' \r\n;2=b\r\nno key\r\n1=c\r\n[Other]\r\n3=d\r\n"
                                  "[MAP]\r\n4=e\r\n[map]\n5=\"f\"\n");
    const TIniFile Ini(Dir.File("a.ini"));
    struct TSeen {
        std::string Name, Value;
        std::size_t Line;
        bool operator==(const TSeen&) const = default;
    };
    auto Walk = [&Ini](const std::string& Section) {
        std::vector<TSeen> Seen;
        Ini.ForEachKey(Section, [&Seen](const TIniFile::TKeyText& Key) {
            // Name and value are copied into strings, so the collected list does not depend on how
            // long the text handed to the callback lives.
            Seen.push_back({std::string(Key.Name), std::string(Key.Value), Key.Line});
        });
        return Seen;
    };
    // Both lines named 1 are visited, with blanks and quotes already removed. Keys 4 and 5 are
    // left out because their sections repeat the name Map.
    EXPECT_EQ(Walk("map"), (std::vector<TSeen>{{"1", "a", 3}, {"1", "c", 6}}));
    EXPECT_EQ(Walk("Other"), (std::vector<TSeen>{{"3", "d", 8}}));
    EXPECT_TRUE(Walk("None").empty());
    EXPECT_EQ(Ini.ReadString("Map", "1", ""), "a") << "the first of a name is the one a lookup finds";
}

// The one pass that a key reader takes instead of the walks: the sections it wants get
// exactly the key lines ForEachKey visits, and every other line comes as ForEachLine
// gives it, all in file order; what the lookups find stays the same.
TEST(IniFile, AKeyReaderGetsWhatTheWalksVisitInOnePass)
{
    TTempDir Dir;
    // The text mixes line ends, repeated and odd headers, an empty key name and a last line
    // without an end. The expected result comes from a second parse of the same file, so the point
    // of the odd lines is that both routes treat them alike.
    WriteBytes(Dir.File("a.ini"), "\xEF\xBB\xBFx=0\n[Map]\r\n 1 = 'a' \r\n;2=b\r\nno key\r\n1=c\r\n=5\n\t[ Other ] junk\n3=d\r"
                                  "\n[MAP]\n4=e\r4b=x\n[Ёмкость]\nk==v\n  \f\n[Skipped]\nz=9\n[map\n5=\"f\"");
    struct TSeen {
        std::string Section, Name, Value;
        std::size_t Line;
        bool operator==(const TSeen&) const = default;
    };
    // Records what the parser hands over. Lines given to a section's reader carry the section name
    // and lines given to Other carry an empty one, so the record shows which route each line took.
    class TRecorder final : public TIniFile::TKeyReader {
    public:
        std::vector<TSeen> Seen;
        // The name arrives in upper case, ready to compare. Returning nullptr declines the
        // section, and its key lines then come through Other.
        TIniFile::TSectionReader* Section(const std::string& NameKey) override
        {
            // Set before the reader is returned, because the key lines that follow carry no
            // section name and are labelled from this field.
            Current = NameKey;
            return NameKey == "SKIPPED" ? nullptr : &Keys;
        }
        void Other(const TIniFile::TLineText& Line) override
        {
            // Goes into the same vector as the section keys, so the order between the two routes
            // is recorded too.
            Seen.push_back({"", std::string(Line.Name), std::string(Line.Value), Line.Line});
        }

    private:
        // One reader serves all accepted sections and reports back through a reference to its
        // recorder. The recorder is still being constructed when that reference is bound, which is
        // fine because it is only stored at that point and not used.
        struct TKeys final : TIniFile::TSectionReader {
            explicit TKeys(TRecorder& R) : Owner(R) {}
            void Key(const TIniFile::TKeyText& Key) override
            {
                Owner.Seen.push_back({Owner.Current, std::string(Key.Name), std::string(Key.Value), Key.Line});
            }
            TRecorder& Owner;
        } Keys {*this};
        std::string Current;
    } Reader;
    // The callbacks run inside this constructor, so Reader must exist before it, and the record is
    // complete when it returns.
    const TIniFile OnePass(Dir.File("a.ini"), Reader);

    // The same from the walks of a file read without a reader.
    const TIniFile Walked(Dir.File("a.ini"));
    std::vector<TSeen> Expected;
    std::string Section;
    Walked.ForEachLine([&](const TIniFile::TLineText& Line) {
        using TKind = TIniFile::TLineText::TKind;
        // A header decides the label for the key lines below it, in upper case as the reader
        // receives it. One that is not counted clears the label, so the keys of a repeated section
        // are expected to come through Other.
        if (Line.Kind == TKind::Header)
            Section = Line.Counted ? AnsiUpperCase(std::string(Line.Name)) : "";
        // A line is expected from the section reader only if it is a key, counts for lookups and
        // is not in the declined section. The rest are expected with an empty section name but
        // with the same name, value and line number.
        const bool Taken = Line.Kind == TKind::Key && Line.Counted && Section != "SKIPPED";
        Expected.push_back({Taken ? Section : "", std::string(Line.Name), std::string(Line.Value), Line.Line});
    });
    // Comparing whole vectors checks the order as well as the content, so a line that is lost,
    // doubled or moved fails here.
    EXPECT_EQ(Reader.Seen, Expected);
    std::vector<TSeen> MapKeys;
    Walked.ForEachKey("Map", [&](const TIniFile::TKeyText& Key) {
        MapKeys.push_back({"MAP", std::string(Key.Name), std::string(Key.Value), Key.Line});
    });
    std::vector<TSeen> TakenMapKeys;
    // The label MAP can come only from the section reader, so this picks out the accepted keys and
    // leaves out those of the repeated [MAP].
    for (const TSeen& Line : Reader.Seen)
        if (Line.Section == "MAP")
            TakenMapKeys.push_back(Line);
    EXPECT_EQ(TakenMapKeys, MapKeys);
    // Fixes the count, since two empty lists would also have compared equal above.
    ASSERT_EQ(MapKeys.size(), 3u);  // 1 = 'a', 1=c and the empty name of =5
    // Taking the keys through a reader must not change what the object itself can find. The pairs
    // include the declined section, the empty key name and keys written below a repeated header.
    const std::pair<const char*, const char*> Lookups[] = {{"Map", "1"}, {"Map", ""},     {"Other", "3"}, {"Map", "4"},
                                                           {"Ёмкость", "k"}, {"Skipped", "z"}, {"Map", "5"}};
    for (const auto& [In, Key] : Lookups)
        EXPECT_EQ(OnePass.ReadString(In, Key, "<none>"), Walked.ReadString(In, Key, "<none>")) << In << " " << Key;
}

TEST(IniFile, MissingKeyGivesTheDefaults)
{
    TTempDir Dir;
    WriteBytes(Dir.File("a.ini"), "[S]\nk=1\n");
    TIniFile Ini(Dir.File("a.ini"));
    EXPECT_EQ(Ini.ReadInteger("S", "x", 99), 99);
    // Both defaults are tried, so an implementation that returned a fixed value could not pass.
    EXPECT_FALSE(Ini.ReadBool("S", "x", false));
    EXPECT_TRUE(Ini.ReadBool("S", "x", true));
}

TEST(IniFile, FileThatExistsButCannotBeReadThrows)
{
    TTempDir Dir;
    // A directory where the file should be: it exists, and reading it fails (as root too).
    std::filesystem::create_directory(Dir.File("a.ini"));
    // Reading such a path as empty would hide the failure, and a later save could then replace
    // content that was never seen.
    EXPECT_THROW(TIniFile Ini(Dir.File("a.ini")), EIniFileError);
    // EXPECT_THROW discards the exception, so the object is constructed a second time to get its
    // message.
    std::string Message = ErrorOf([&] { TIniFile Ini(Dir.File("a.ini")); });
    EXPECT_THAT(Message, HasSubstr(Dir.File("a.ini")));
    EXPECT_THAT(Message, HasSubstr("cannot read"));
}

TEST(IniFile, FileAboveTheReadLimitThrowsAndIsNotWrittenOver)
{
    TTempDir Dir;
    const std::string Path = Dir.File("a.ini");
    // Valid keys, then zeros up to one byte past the limit (a sparse file).
    WriteBytes(Path, "[S]\r\nk=1\r\n");
    // Growing the file fills the new part with zeros, with no need to hold that much data in
    // memory. One byte over is the smallest size that must be refused.
    std::filesystem::resize_file(Path, FileSystem::MaxReadFileSize + 1);
    std::string Message = ErrorOf([&] { TIniFile Ini(Path); });
    // The valid key at the start must not be accepted from a partly read file; the whole
    // construction fails, and the message names the path and the limit.
    EXPECT_EQ(Message, "INI file " + Path + ": cannot read: too large to read (more than " +
                           std::to_string(FileSystem::MaxReadFileSize) + " bytes)");
    // The refused file keeps its full length.
    EXPECT_EQ(std::filesystem::file_size(Path), FileSystem::MaxReadFileSize + 1);
}

// --- Writing ---------------------------------------------------------------------------

// A settings file as a person and the host left it: comments, odd spacing, a repeated
// key, blank lines, another section after it and no line end at the very end.
const std::string Fixture = Cp(
    "; Настройки станции\r\n"
    "[Host]\r\n"
    "  Name =  Станция  \r\n"
    "Other=1\r\n"
    "\r\n"
    "[Shield]\r\n"
    "ShieldSilo0 = 1 \r\n"
    "  ShieldTN0=2\r\n"
    ";ShieldTN1=9\r\n"
    "ShieldTN0=7\r\n"
    "\r\n"
    "\r\n"
    "[Tail]\r\n"
    "x=1");

TEST(IniFile, WritingChangesOnlyTheLinesOfTheKeysWritten)
{
    TTempDir Dir;
    std::string Path = Dir.File("cnf.INI");
    WriteBytes(Path, Fixture);
    TIniFile Ini(Path);
    Ini.WriteInteger("SHIELD", "shieldtn0", 3);       // first occurrence, in place
    Ini.WriteBool("Shield", "ShieldSilo0", false);    // spacing around the value stays
    // The last key line of [Shield] is the repeated ShieldTN0=7, so the new line goes below that
    // and above the two blank lines.
    Ini.WriteInteger("Shield", "ShieldSN", 1);        // new: after the last key line
    Ini.WriteString("Host", "Name", "Касса");         // Cyrillic, through the code page
    // This write creates the section, and the next one must add to it instead of starting another.
    Ini.WriteString("Новый", "Ключ", "Значение");     // new section at the end
    Ini.WriteBool("Новый", "Флаг", true);
    Ini.UpdateFile();
    // The second ShieldTN0 keeps its 7 and the commented key its 9, since neither is the line a
    // lookup finds. The old last line x=1 had no line end and is given one, because the new header
    // would otherwise be joined to it.
    EXPECT_EQ(ReadBytes(Path), Cp("; Настройки станции\r\n"
                                  "[Host]\r\n"
                                  "  Name =  Касса  \r\n"
                                  "Other=1\r\n"
                                  "\r\n"
                                  "[Shield]\r\n"
                                  "ShieldSilo0 = 0 \r\n"
                                  "  ShieldTN0=3\r\n"
                                  ";ShieldTN1=9\r\n"
                                  "ShieldTN0=7\r\n"
                                  "ShieldSN=1\r\n"
                                  "\r\n"
                                  "\r\n"
                                  "[Tail]\r\n"
                                  "x=1\r\n"
                                  "[Новый]\r\n"
                                  "Ключ=Значение\r\n"
                                  "Флаг=1\r\n"));

    // A new object parses the saved bytes, so these checks do not lean on anything the first
    // object still holds in memory.
    TIniFile Again(Path);
    EXPECT_EQ(Again.ReadInteger("Shield", "ShieldTN0", 0), 3);
    EXPECT_FALSE(Again.ReadBool("Shield", "ShieldSilo0", true));
    EXPECT_EQ(Again.ReadInteger("Shield", "ShieldSN", 0), 1);
    EXPECT_EQ(Again.ReadString("Host", "Name", ""), "Касса");
    EXPECT_EQ(Again.ReadString("новый", "КЛЮЧ", ""), "Значение");
    EXPECT_TRUE(Again.ReadBool("Новый", "Флаг", false));
}

TEST(IniFile, WritesAreReadBackFromMemoryAndReachTheDiskOnlyOnUpdate)
{
    TTempDir Dir;
    std::string Path = Dir.File("a.ini");
    WriteBytes(Path, Fixture);
    TIniFile Ini(Path);
    Ini.WriteString("Shield", "ShieldTN0", "12");
    Ini.WriteString("Added", "k", "v");
    // Values are kept as text, so what WriteString stored can be read as an integer before any
    // save.
    EXPECT_EQ(Ini.ReadInteger("Shield", "ShieldTN0", 0), 12);
    EXPECT_EQ(Ini.ReadString("Added", "K", ""), "v");
    EXPECT_TRUE(Ini.SectionExists("added"));
    // Until UpdateFile is called, the file must equal the fixture byte for byte.
    EXPECT_EQ(ReadBytes(Path), Fixture);
    Ini.UpdateFile();
    EXPECT_NE(ReadBytes(Path), Fixture);
}

TEST(IniFile, NoWriteOrAnUnchangedValueLeavesTheFileAlone)
{
    TTempDir Dir;
    std::string Path = Dir.File("a.ini");
    WriteBytes(Path, Fixture);
    TIniFile Ini(Path);
    Ini.UpdateFile();
    // Writing the value that is already there does not count as a change. ShieldTN0 is 2 on its
    // first line, which is the one compared; the later 7 plays no part.
    Ini.WriteInteger("Shield", "ShieldTN0", 2);  // the value it has
    Ini.WriteString("Host", "Other", "1");
    // Changing the file behind the object shows whether UpdateFile wrote.
    WriteBytes(Path, "changed");
    Ini.UpdateFile();
    EXPECT_EQ(ReadBytes(Path), "changed");
}

struct TWriteCase {
    const char* Name;
    // Empty means that no file is created, so the object starts from a missing path.
    std::string Before;
    std::string Section;
    std::string Key;
    std::string Value;
    // The complete file after saving, so untouched lines, spacing and line ends are checked along
    // with the new value.
    std::string After;
};

class IniFileWrite : public ::testing::TestWithParam<TWriteCase> {};

TEST_P(IniFileWrite, Writes)
{
    const TWriteCase& Case = GetParam();
    TTempDir Dir;
    std::string Path = Dir.File("a.ini");
    if (!Case.Before.empty())
        WriteBytes(Path, Case.Before);
    {
        // The object goes out of scope before the disk is checked, and what follows sees only what
        // UpdateFile saved.
        TIniFile Ini(Path);
        Ini.WriteString(Case.Section, Case.Key, Case.Value);
        // The value must read back unchanged from memory here and from the saved file below.
        // Quotes added for the file must therefore be removed again on reading.
        EXPECT_EQ(Ini.ReadString(Case.Section, Case.Key, "<default>"), Case.Value);
        Ini.UpdateFile();
    }
    EXPECT_EQ(ReadBytes(Path), Case.After);
    TIniFile Again(Path);
    EXPECT_EQ(Again.ReadString(Case.Section, Case.Key, "<default>"), Case.Value);
}

// The first line end found decides the one for added lines: after "[S]\n" a new key ends in \n
// even if the line before it ends in \r\n, and a new file uses \r\n. Quotes are added only where
// reading would alter the value: "  padded " would lose its blanks and 'q' its own quotes, while a
// "b" is written as it is. A new key goes after the last key line of the first matching section,
// or right after the header when that section has no keys.
INSTANTIATE_TEST_SUITE_P(
    IniFile, IniFileWrite,
    ::testing::Values(
        TWriteCase {"NewFileUsesCrLf", "", "S", "k", "v", "[S]\r\nk=v\r\n"},
        TWriteCase {"LfFileGetsLfLines", "[S]\na=1\n", "T", "k", "v", "[S]\na=1\n[T]\nk=v\n"},
        TWriteCase {"LfFileNewKey", "[S]\na=1\n\n[T]\n", "S", "b", "2", "[S]\na=1\nb=2\n\n[T]\n"},
        TWriteCase {"FirstLineDecidesTheLineEnd", "[S]\na=1\r\n", "S", "b", "2", "[S]\na=1\r\nb=2\n"},
        TWriteCase {"CrLfFileNewKey", "[S]\r\na=1\r\n", "S", "b", "2", "[S]\r\na=1\r\nb=2\r\n"},
        TWriteCase {"NewSectionAfterALineEnd", "[S]\r\na=1\r\n", "T", "k", "v", "[S]\r\na=1\r\n[T]\r\nk=v\r\n"},
        TWriteCase {"NewSectionWithoutALineEnd", "[S]\r\na=1", "T", "k", "v", "[S]\r\na=1\r\n[T]\r\nk=v\r\n"},
        TWriteCase {"NewKeyAfterAnUnendedLastLine", "[S]\r\na=1", "S", "b", "2", "[S]\r\na=1\r\nb=2\r\n"},
        TWriteCase {"NewKeyInASectionWithoutKeys", "[S]\r\n\r\n[T]\r\nx=1\r\n", "S", "k", "v",
                    "[S]\r\nk=v\r\n\r\n[T]\r\nx=1\r\n"},
        TWriteCase {"NewKeyBeforeTrailingBlankLines", "[S]\r\na=1\r\n\r\n\r\n", "S", "b", "2",
                    "[S]\r\na=1\r\nb=2\r\n\r\n\r\n"},
        TWriteCase {"NewKeyBeforeACommentThatFollowsTheKeys", "[S]\na=1\n; about T\n[T]\n", "S", "b", "2",
                    "[S]\na=1\nb=2\n; about T\n[T]\n"},
        TWriteCase {"NewKeyGoesIntoTheFirstOfRepeatedSections", "[S]\na=1\n[S]\nb=2\n", "s", "b", "3",
                    "[S]\na=1\nb=3\n[S]\nb=2\n"},
        TWriteCase {"ReplacesTheFirstOfRepeatedKeys", "[S]\nk=1\nk=2\n", "S", "k", "3", "[S]\nk=3\nk=2\n"},
        TWriteCase {"KeepsTheKeySpelling", "[Shield]\r\n ShieldNC = 1\r\n", "SHIELD", "shieldnc", "5",
                    "[Shield]\r\n ShieldNC = 5\r\n"},
        TWriteCase {"KeepsTheCyrillicKeySpelling", Cp("[S]\nКлюч=1\n"), "S", "КЛЮЧ", "2", Cp("[S]\nКлюч=2\n")},
        TWriteCase {"ReplacesAQuotedValue", "[S]\nk = \"old\" \n", "S", "k", "new", "[S]\nk = new \n"},
        TWriteCase {"ReplacesAnEmptyValue", "[S]\nk=\n", "S", "k", "v", "[S]\nk=v\n"},
        TWriteCase {"EmptyValue", "[S]\nk=v\n", "S", "k", "", "[S]\nk=\n"},
        // A section without key lines gets its first key right after the header.
        TWriteCase {"KeyWithoutEqualsIsNotReplaced", "[S]\nk\n", "S", "k", "v", "[S]\nk=v\nk\n"},
        TWriteCase {"CommentedKeyIsNotReplaced", "[S]\n;k=1\n", "S", "k", "v", "[S]\nk=v\n;k=1\n"},
        TWriteCase {"BlanksAroundTheValueAreQuoted", "", "S", "k", "  padded ", "[S]\r\nk=\"  padded \"\r\n"},
        TWriteCase {"QuotedValueIsQuotedAgain", "", "S", "k", "'q'", "[S]\r\nk=\"'q'\"\r\n"},
        TWriteCase {"InnerQuotesStay", "", "S", "k", "a \"b\"", "[S]\r\nk=a \"b\"\r\n"},
        TWriteCase {"SemicolonInValue", "", "S", "k", "a;b", "[S]\r\nk=a;b\r\n"},
        TWriteCase {"Utf8FileStaysUtf8", "\xEF\xBB\xBF[S]\nk=1\n", "S", "Имя", "Значение",
                    "\xEF\xBB\xBF[S]\nk=1\nИмя=Значение\n"}),
    [](const ::testing::TestParamInfo<TWriteCase>& Info) { return std::string(Info.param.Name); });

TEST(IniFile, CharactersWithoutAWindows1251FormBecomeQuestionMarks)
{
    TTempDir Dir;
    std::string Path = Dir.File("a.ini");
    TIniFile Ini(Path);
    Ini.WriteString("S", "k", "日本 Ёж");
    // What is kept is what the file holds.
    EXPECT_EQ(Ini.ReadString("S", "k", ""), "?? Ёж");
    Ini.UpdateFile();
    EXPECT_EQ(ReadBytes(Path), Cp("[S]\r\nk=?? Ёж\r\n"));
}

TEST(IniFile, WriteIntegerAndWriteBoolWriteDecimalText)
{
    TTempDir Dir;
    std::string Path = Dir.File("a.ini");
    TIniFile Ini(Path);
    // The lowest int32_t value has no positive counterpart, so it catches a conversion that
    // negates the number first. The keys are saved in the order in which they were written.
    Ini.WriteInteger("S", "Negative", -2147483647 - 1);
    Ini.WriteInteger("S", "Positive", 260);
    Ini.WriteBool("S", "Yes", true);
    Ini.WriteBool("S", "No", false);
    Ini.UpdateFile();
    EXPECT_EQ(ReadBytes(Path), "[S]\r\nNegative=-2147483648\r\nPositive=260\r\nYes=1\r\nNo=0\r\n");
}

TEST(IniFile, NamesAndValuesThatCannotBeWrittenThrow)
{
    TTempDir Dir;
    TIniFile Ini(Dir.File("a.ini"));
    // Such names would not read back as the same key: "a=b" would split at its first equals sign,
    // ";k" would become a comment and "[k]" a header. They are refused when written, not when
    // saved.
    EXPECT_THROW(Ini.WriteString("S", "a=b", "v"), EIniFileError);
    EXPECT_THROW(Ini.WriteString("S", "", "v"), EIniFileError);
    EXPECT_THROW(Ini.WriteString("S", "  ", "v"), EIniFileError);
    EXPECT_THROW(Ini.WriteString("S", ";k", "v"), EIniFileError);
    EXPECT_THROW(Ini.WriteString("S", "[k]", "v"), EIniFileError);
    EXPECT_THROW(Ini.WriteString("S", "a\nb", "v"), EIniFileError);
    EXPECT_THROW(Ini.WriteString("", "k", "v"), EIniFileError);
    EXPECT_THROW(Ini.WriteString("a\r\nb", "k", "v"), EIniFileError);
    // A line break of either kind would end the value early and turn the rest into a line of its
    // own.
    EXPECT_THROW(Ini.WriteString("S", "k", "line\nbreak"), EIniFileError);
    EXPECT_THROW(Ini.WriteString("S", "k", "line\rbreak"), EIniFileError);
    // The checks must come before any change: a refused key leaves no section S behind and nothing
    // pending, so UpdateFile creates no file.
    EXPECT_FALSE(Ini.SectionExists("S"));
    Ini.UpdateFile();
    EXPECT_FALSE(std::filesystem::exists(Dir.File("a.ini")));
}

TEST(IniFile, WriteFailureInAMissingDirectoryThrows)
{
    TTempDir Dir;
    std::string Path = Dir.File("missing/cnf.INI");
    TIniFile Ini(Path);  // reads as empty
    Ini.WriteInteger("Shield", "ShieldNC", 1);
    // The missing directory goes unnoticed at construction and during the write to memory. It
    // surfaces only here, because UpdateFile does not create the directory.
    std::string Message = ErrorOf([&] { Ini.UpdateFile(); });
    EXPECT_THAT(Message, HasSubstr(Path));
    EXPECT_THAT(Message, HasSubstr("cannot write"));
    // The platform's own text follows the file name.
    EXPECT_GT(Message.size(), Message.find(Path) + Path.size() + 2);
}

TEST(IniFile, WriteFailureLeavesWhatIsThereAndKeepsTheChangesPending)
{
    TTempDir Dir;
    std::string Path = Dir.File("cnf.INI");
    TIniFile Ini(Path);
    Ini.WriteInteger("Shield", "ShieldNC", 1);
    // A directory where the file should be.
    std::filesystem::create_directory(Path);
    // The file cannot take the place of a directory, so the save fails and the directory must
    // survive it.
    EXPECT_THROW(Ini.UpdateFile(), EIniFileError);
    EXPECT_TRUE(std::filesystem::is_directory(Path));
    // Nothing but the directory is left behind.
    int Entries = 0;
    // Counting the entries would reveal a temporary file left over from the failed save.
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator(Dir.Path()))
        ++Entries;
    EXPECT_EQ(Entries, 1);

    // With the obstacle gone, UpdateFile alone must succeed. No value is written again, so the
    // bytes below show that the failure did not drop the pending change.
    std::filesystem::remove(Path);
    Ini.UpdateFile();
    EXPECT_EQ(ReadBytes(Path), "[Shield]\r\nShieldNC=1\r\n");
}

} // namespace
} // namespace Korvane
