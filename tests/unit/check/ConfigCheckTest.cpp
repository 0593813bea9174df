// The commissioning check on the embedded example with one file replaced by a small
// broken one: each must give exactly its findings, and the example none.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "ConfigCheck.h"
#include "support/TempDir.h"
#include "platform/Codepage.h"
#include "platform/FileSystem.h"

namespace Korvane::Check {
namespace {

// Must stay above Cases, whose initializer reads the example's files through it: objects of one
// source file are initialized in the order they are defined.
const std::string Example = KORVANE_EXAMPLES_DIR "/station";

// A private copy of the example's four files, which a test overwrites or removes before it runs
// the check, so the example itself stays as it is.
class TFolder {
public:
    TFolder()
    {
        // The scheme file lies in Ini, so the folder has to be there before the copying starts.
        FileSystem::CreateDirectories(Dir.File("Ini"));
        for (const std::string& Name : {SchemeFile, SettingsFile, DeviceFile, MessageFile})
            Put(Name, *FileSystem::ReadFile(FileSystem::Join(Example, Name)));
    }
    void Put(const std::string& Name, const std::string& Bytes) { FileSystem::WriteFileAtomic(Dir.File(Name), Bytes); }
    void Remove(const std::string& Name) { FileSystem::Remove(Dir.File(Name)); }
    // The findings as formatted text in the report's order, so comparing the list checks wording,
    // line numbers and order at once.
    std::vector<std::string> Findings() const
    {
        std::vector<std::string> Lines;
        const TReport Report = CheckFolder(Dir.Path());
        for (const TFinding& Finding : Report.Findings())
            Lines.push_back(FormatFinding(Finding));
        return Lines;
    }
    Test::TTempDir Dir;
};

std::string Cp1251(const std::string& Utf8)
{
    return Codepage::ToCp1251(Utf8);
}

// The example's scheme with Text added at the end of its last section, [TRK].
std::string SchemeWith(const std::string& Text)
{
    return *FileSystem::ReadFile(FileSystem::Join(Example, SchemeFile)) + Text;
}

std::string DeviceWith(const std::string& Text)
{
    return *FileSystem::ReadFile(FileSystem::Join(Example, DeviceFile)) + Cp1251(Text);
}

// The example's device.dll without its line that starts with Prefix.
std::string DeviceWithout(const std::string& Prefix)
{
    const std::string Bytes = *FileSystem::ReadFile(FileSystem::Join(Example, DeviceFile));
    // The LF in front ties the match to a line start, so "78;" does not match inside "178;". It
    // also means that the file's first line cannot be taken out this way.
    const std::size_t At = Bytes.find("\n" + Prefix);
    // Keeps everything through the LF before the line and goes on after the LF that ends it: with
    // "a\n78;x\nb" At is 1, the first part is "a\n", the second starts at 7, and "a\nb" remains.
    return Bytes.substr(0, At + 1) + Bytes.substr(Bytes.find('\n', At + 1) + 1);
}

struct TCase {
    // Becomes the last part of the test's name, so it has to be unique and made of letters and
    // digits.
    const char* Name;
    std::string File;
    std::string Bytes;
    std::vector<std::string> Expected;
};

class ConfigCheckCases : public testing::TestWithParam<TCase> {};

TEST_P(ConfigCheckCases, GivesExactlyItsFindings)
{
    TFolder Folder;
    Folder.Put(GetParam().File, GetParam().Bytes);
    // Equality of the whole lists: an additional finding fails the case just as a missing one
    // does.
    EXPECT_EQ(Folder.Findings(), GetParam().Expected);
}

// Numbers kept in one byte lose multiples of 256: 266 is kept as 10 and 259 as 3. Keys of [TRK]
// count from 0 and posts from 1, so 2=30 speaks of post 3. Texts with NUL bytes are given their
// length, 6 for the UTF-16 start and 12 for the binary one, because a plain literal would end at
// the first NUL. "\x7F" stands apart from "ELF" because E is a hex digit and would be drawn into
// the escape.
const std::vector<TCase> Cases = {
    {"TruncatedPriority", SchemeFile, SchemeWith("[ClapanPriority]\n"),
     {"Ini/ShemaDevice.ini:132: warning: section [ClapanPriority] repeats the one on line 45: the plug-in reads only the first, and none of the keys below"}},
    {"LeadingZeroKey", SchemeFile, SchemeWith("01=5\n"),
     {"Ini/ShemaDevice.ini:132: warning: key 01 in [TRK] is never looked up (keys here are a with a 0..32, without leading zeros); did you mean 1?"}},
    {"RepeatedKeyFirstWins", SchemeFile, SchemeWith("0=9\n"),
     {"Ini/ShemaDevice.ini:132: warning: key 0 in [TRK] repeats line 130: the first wins, this 9 has no effect"}},
    {"ValueCutToLowByte", SchemeFile, SchemeWith("5=266\n"),
     {"Ini/ShemaDevice.ini:132: error: 5=266 in [TRK] is kept as 10 (its low 8 bits)"}},
    {"KeyBeyondTable", SchemeFile, SchemeWith("33=1\n"),
     {"Ini/ShemaDevice.ini:132: warning: key 33 in [TRK] lies beyond the table (a with a 0..32): never read"}},
    {"NotANumber", SchemeFile, SchemeWith("3=yes\n"),
     {"Ini/ShemaDevice.ini:132: error: value 'yes' of 3 in [TRK] is not a number: the element stays 0"}},
    {"SectionTypo", SchemeFile, SchemeWith("[SlivPf2]\n0=1\n"),
     {"Ini/ShemaDevice.ini:132: warning: section [SlivPf2] is not read by the plug-in; did you mean [SlivPF]?"}},
    {"LineWithoutEquals", SchemeFile, SchemeWith("2 23\n"),
     {"Ini/ShemaDevice.ini:132: warning: '2 23' is neither a section, a key=value line nor a comment: the plug-in skips it"}},
    {"WantedValveNeverOpened", SchemeFile, SchemeWith("2=30\n"),
     {"Ini/ShemaDevice.ini: error: valve 30 (the valve of dispensing post 3) can be wanted but is not in ClapanPriority: it is never opened"}},
    {"StartUndefinedInDevice", DeviceFile, DeviceWithout("78;"),
     {"device.dll: error: signal 78 (START at the dispensing post) is not defined: the plug-in reads bit 0 of byte 0 for it"}},
    {"Utf16", SchemeFile, std::string("\xFF\xFE[\0S\0", 6),
     {"Ini/ShemaDevice.ini: error: saved as UTF-16: the plug-in reads nothing of it; save it as Windows-1251"}},
    {"LoneCr", SettingsFile, "[Shield]\rShieldTN0=3\rShieldTN1=4\r",
     {"cnf.INI:1: error: 3 lone CR line ends: the plug-in ends a line only at LF, so the lines they separate read as one",
      }},
    {"SettingsTypoAndCut", SettingsFile, "[Shield]\nShieldTN0=259\nShieldTN1=4\nShieldTM2=1\nShieldSN=3\nShieldSN=4\nShieldSSlivN=4\n",
     {"cnf.INI:2: error: ShieldTN0=259 is kept as 3 (its low 8 bits)",
      "cnf.INI:4: warning: key ShieldTM2 in [Shield] is not read by the plug-in; did you mean ShieldTN2?",
      "cnf.INI:6: warning: key ShieldSN repeats line 5: the first wins, this 4 has no effect"}},
    {"PostWithoutUnit", SettingsFile, "[Shield]\nShieldTN0=0\nShieldTN1=4\nShieldSN=3\nShieldSSlivN=4\n",
     {"cnf.INI:2: error: dispensing post 1 is served by unit 0, which does not exist (1..4): it cannot dispense"}},
    {"CtrlZ", DeviceFile, DeviceWith("\x1A"),
     {"device.dll:110: warning: ends with Ctrl-Z: the plug-in reads it as a character of the last line"}},
    {"SignalOnSharedBit", DeviceFile, DeviceWith("150;Лишний;24;3\n"),
     {"device.dll:110: error: signal 150 sits on byte 24 bit 3 like signal 3 (line 4)"}},
    {"NameCutAtBlank", DeviceFile, DeviceWith("150;Дверь щита;34;0\n"),
     {"device.dll:110: warning: field 2 'Дверь щита' is taken as 'Дверь' (a field ends at its first blank)"}},
    {"BadByte", DeviceFile, DeviceWith("150;Дверь;x;0\n"),
     {"device.dll:110: error: the plug-in gives up on this line: 'x' не является допустимым целым числом"}},
    {"OptionTypo", DeviceFile, DeviceWith("99;HandNasoss;0\n"),
     {"device.dll:110: warning: option HandNasoss is not one the plug-in knows; did you mean HandNasos?"}},
    {"Utf8Text", MessageFile, "0;Y;Загазованность\n",
     {"message.dll: warning: looks like UTF-8: the plug-in reads Windows-1251, so its Cyrillic texts would read as garbage"}},
    {"AlarmWithoutText", MessageFile, "0;Y;\n1;Y;x\n1;Q;y\n",
     {"message.dll:1: warning: alarm 0 has no text",
      "message.dll:3: warning: class 'Q' is neither Y, V nor N: the alarm is logged and not shown",
      "message.dll:3: warning: alarm 1 was given on line 2: the last wins"}},
    {"Binary", MessageFile, std::string("\x7F" "ELF\0\0\0\0\0\0\0\0", 12),
     {"message.dll:1: error: not a text file (8 NUL bytes)"}},
};

// Names each run after its row, as in Broken/ConfigCheckCases.GivesExactlyItsFindings/CtrlZ,
// instead of a bare index that shifts when a row is inserted.
INSTANTIATE_TEST_SUITE_P(Broken, ConfigCheckCases, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TCase>& Info) { return std::string(Info.param.Name); });

TEST(ConfigCheck, TheEmbeddedExampleGivesNone)
{
    const TReport Report = CheckFolder(Example);
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(Report.Findings().empty()) << FormatFinding(Report.Findings().front());
    EXPECT_EQ(Report.ExitCode(), 0);
}

TEST(ConfigCheck, TheJsonDocumentCarriesEachFindingAndTheExitCode)
{
    TFolder Folder;
    // Byte FF is a letter in Windows-1251, so alarm 1 has a text and alarm 0 alone is reported.
    // The same byte cannot occur in UTF-8, so the file does not look like that either.
    Folder.Put(MessageFile, std::string("0;Y;\n") + "1;Y;\xFF\n");
    const nlohmann::json Document = nlohmann::json::parse(JsonReport("R", CheckFolder(Folder.Dir.Path())));
    EXPECT_EQ(Document["version"], 1);
    // The root is the label handed to JsonReport, not the folder checked, whose random name could
    // not be compared.
    EXPECT_EQ(Document["root"], "R");
    EXPECT_EQ(Document["errors"], 0);
    EXPECT_EQ(Document["warnings"], 1);
    // Warnings alone give 1; the tests here expect 0 for no findings and 2 once there is an error.
    EXPECT_EQ(Document["exit"], 1);
    ASSERT_EQ(Document["findings"].size(), 1u);
    EXPECT_EQ(Document["findings"][0],
              nlohmann::json({{"file", "message.dll"}, {"line", 1}, {"severity", "warning"}, {"code", "alarm-without-text"},
                              {"text", "alarm 0 has no text"}}));
}

TEST(ConfigCheck, TheObserverLeavesTheSchemeTablesAsThePlugInReadsThem)
{
    // A scheme with every kind of line the observer hears about.
    TFolder Folder;
    // The first five lines continue [TRK], where SchemeWith appends: an odd key, a repeated key, a
    // cut value, a key beyond the table and a value that is no number.
    Folder.Put(SchemeFile, SchemeWith("01=5\n0=9\n5=266\n33=1\n3=yes\n[MapState]\n1_2_0=7\n[SiloClapan]\n0_0=9\n"));
    TRig Plain;
    // The same file is loaded twice, here by the storage control directly and below through
    // ReadConfiguration, and then the tables are compared one by one.
    Plain.Storage.LoadValveScheme(Folder.Dir.File(SchemeFile));
    TReport Report;
    TConfiguration Observed;
    ReadConfiguration(Folder.Dir.Path(), Observed, Report);
    const TStorageControl& A = Plain.Storage;
    const TStorageControl& B = Observed.Rig->Storage;
    EXPECT_EQ(A.SiloClapan, B.SiloClapan);
    EXPECT_EQ(A.AggregateClapan, B.AggregateClapan);
    EXPECT_EQ(A.MapNasosStateForSilo, B.MapNasosStateForSilo);
    EXPECT_EQ(A.ControlClapan, B.ControlClapan);
    EXPECT_EQ(A.ClapanPriority, B.ClapanPriority);
    EXPECT_EQ(A.MapState, B.MapState);
    EXPECT_EQ(A.MapStateControlClapan, B.MapStateControlClapan);
    EXPECT_EQ(A.SlivPF, B.SlivPF);
    EXPECT_EQ(A.AlarmClose, B.AlarmClose);
    EXPECT_EQ(A.TRK, B.TRK);
    // Shows that the added lines were really read (266 - 256 = 10); two sets of untouched tables
    // would also pass the comparisons above.
    EXPECT_EQ(B.TRK[5], 10);
}

TEST(ConfigCheck, AMissingFolderIsOneError)
{
    const TReport Report = CheckFolder("/nonexistent/korvane");
    // An assertion rather than an expectation, because the next line reads element 0.
    ASSERT_EQ(Report.Findings().size(), 1u);
    EXPECT_EQ(FormatFinding(Report.Findings()[0]), "/nonexistent/korvane: error: the configuration folder does not exist");
    EXPECT_EQ(Report.ExitCode(), 2);
}

TEST(ConfigCheck, AMissingSchemeLeavesEveryWantedValveUnknown)
{
    TFolder Folder;
    Folder.Remove(SchemeFile);
    const std::vector<std::string> Findings = Folder.Findings();
    ASSERT_FALSE(Findings.empty());
    // Pins the first finding only: the missing file has to be named ahead of whatever follows from
    // its absence.
    EXPECT_EQ(Findings[0], "Ini/ShemaDevice.ini: error: missing: the plug-in runs with its defaults");
}

TEST(ConfigCheck, EveryByteValueAndLongLinesGiveFindingsNotACrash)
{
    TFolder Folder;
    std::string Bytes;
    // 1024 bytes in which each value occurs four times, among them NUL, LF, CR and Ctrl-Z.
    for (int Round = 0; Round < 4; ++Round)
        for (int B = 0; B < 256; ++B)
            Bytes += static_cast<char>(B);
    // Two lines of 1 MiB each, one all field separators and one all equals signs; the last has no
    // LF, so the end of the file has to close it.
    Bytes += std::string(1 << 20, ';') + "\n" + std::string(1 << 20, '=');
    for (const std::string& Name : {SchemeFile, SettingsFile, DeviceFile, MessageFile})
        Folder.Put(Name, Bytes);
    const TReport Report = CheckFolder(Folder.Dir.Path());
    EXPECT_EQ(Report.ExitCode(), 2);
    // Room for PerFileLimit findings and one more for each of the four files, plus 64 for the
    // rest: the report must not grow with the size of the input.
    EXPECT_LE(Report.Findings().size(), 4 * (TReport::PerFileLimit + 1) + 64);
}

TEST(ConfigCheck, AKeyOfAMegabyteIsNoTypoOfAnyKnownKey)
{
    TFolder Folder;
    Folder.Put(SettingsFile, "[Shield]\n" + std::string(1 << 20, 'S') + "=1\n");
    const std::vector<std::string> Findings = Folder.Findings();
    ASSERT_EQ(Findings.size(), 1u);
    // Ending right after "plug-in" rules out a "did you mean" suggestion, which would follow
    // there. The failure text is cut to 80 characters because the finding may carry the megabyte
    // key.
    EXPECT_TRUE(Findings[0].ends_with(" in [Shield] is not read by the plug-in")) << Findings[0].substr(0, 80);
}

TEST(ConfigCheck, AFileAboveTheReadersLimitIsRefused)
{
    TFolder Folder;
    // One byte over the limit, the smallest size that has to be refused.
    Folder.Put(DeviceFile, std::string(FileSystem::MaxReadFileSize + 1, '1'));
    const std::vector<std::string> Findings = Folder.Findings();
    ASSERT_FALSE(Findings.empty());
    // Compares only the start, which leaves the wording of the reader's own reason after the colon
    // open.
    EXPECT_TRUE(Findings[0].starts_with("device.dll: error: cannot be read, the plug-in takes it as missing: ")) << Findings[0];
}

} // namespace
} // namespace Korvane::Check
