/*
 * These tests cover the two text libraries of the panel: device.dll, which sets signals, mode
 * texts and switches of one panel, and message.dll, which changes the alarm table shared by the
 * whole process. Most cases pass lines straight to the parsers, then compare the complete state
 * with the expected one and the reports with the lines expected in the journal and the HostLog.
 * Because reports pile up and the alarm table outlives a panel, a case clears or restores them
 * before it parses. The later tests go through real files to check line ends, Windows-1251 text
 * and unreadable input.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "journal/Logger.h"
#include "panel/AlarmTable.h"
#include "panel/ShieldState.h"
#include "platform/FileSystem.h"
#include "support/HostLogTexts.h"
#include "support/JournalLines.h"
#include "support/Sandbox.h"
#include "support/TempDir.h"

namespace Korvane {
namespace {

using Korvane::Test::THostLogTexts;
using Korvane::Test::WriteBytes;

// Opens what the text libraries fill.
class TProbe : public TShieldThread {
public:
    using TShieldThread::ConfigPrim;
    using TShieldThread::CounterByte;
    using TShieldThread::FireToClose;
    using TShieldThread::HandModeAllowed;
    using TShieldThread::HandNasos;
    using TShieldThread::HasReceiptCounter;
    using TShieldThread::LoadAlarmLibrary;
    using TShieldThread::LoadControlLibrary;
    using TShieldThread::ManyPrx;
    using TShieldThread::ModeAllowed;
    using TShieldThread::ModeTexts;
    using TShieldThread::OtkachkaCMD;
    using TShieldThread::ParseAlarmLines;
    using TShieldThread::ParseControlLines;
    using TShieldThread::ReadTextLines;
    using TShieldThread::RezervuarAll;
    using TShieldThread::ShieldSN;
    using TShieldThread::ShieldSSlivN;
    using TShieldThread::Signals;
};

// A plain copy of one signal entry, comparable as a whole; a Number of 255 marks an entry that is
// not defined.
struct TSignal {
    std::string Name;
    int Byte = 0;
    int Bit = 0;
    int Number = 0;
    bool operator==(const TSignal&) const = default;
};

// Everything the control library may change, apart from the scratch entry.
struct TPanelSnapshot {
    std::array<std::string, 256> ModeTexts;
    std::string ConfigPrim;
    bool FireToClose, RezervuarAll, HasReceiptCounter, ManyPrx, HandNasos;
    int CounterByte, OtkachkaCMD, ShieldSN, ShieldSSlivN;
    std::array<bool, TShieldThread::ModeCount> ModeAllowed, HandModeAllowed;
    std::array<TSignal, TManualState::Last + 1> Signals;

    explicit TPanelSnapshot(const TProbe& P)
        : ModeTexts(P.ModeTexts), ConfigPrim(P.ConfigPrim), FireToClose(P.FireToClose), RezervuarAll(P.RezervuarAll),
          HasReceiptCounter(P.HasReceiptCounter), ManyPrx(P.ManyPrx), HandNasos(P.HandNasos),
          CounterByte(P.CounterByte), OtkachkaCMD(P.OtkachkaCMD), ShieldSN(P.ShieldSN), ShieldSSlivN(P.ShieldSSlivN),
          ModeAllowed(P.ModeAllowed), HandModeAllowed(P.HandModeAllowed)
    {
        // Last is a valid index, so the loop includes it and the array has Last + 1 elements.
        for (int I = 0; I <= TManualState::Last; ++I) {
            const TManualConfigItem& Item = P.Signals[I];
            Signals[static_cast<std::size_t>(I)] = {Item.Name, Item.ByteIndex, Item.BitIndex, Item.Number};
        }
    }
};

// Uses only non-fatal checks, so one run reports every field that differs and not just the first.
void ExpectSame(const TPanelSnapshot& Expected, const TPanelSnapshot& Actual)
{
    for (std::size_t I = 0; I < Expected.ModeTexts.size(); ++I)
        EXPECT_EQ(Actual.ModeTexts[I], Expected.ModeTexts[I]) << "mode text " << I;
    EXPECT_EQ(Actual.ConfigPrim, Expected.ConfigPrim);
    EXPECT_EQ(Actual.FireToClose, Expected.FireToClose);
    EXPECT_EQ(Actual.RezervuarAll, Expected.RezervuarAll);
    EXPECT_EQ(Actual.HasReceiptCounter, Expected.HasReceiptCounter);
    EXPECT_EQ(Actual.ManyPrx, Expected.ManyPrx);
    EXPECT_EQ(Actual.HandNasos, Expected.HandNasos);
    EXPECT_EQ(Actual.CounterByte, Expected.CounterByte);
    EXPECT_EQ(Actual.OtkachkaCMD, Expected.OtkachkaCMD);
    EXPECT_EQ(Actual.ShieldSN, Expected.ShieldSN);
    EXPECT_EQ(Actual.ShieldSSlivN, Expected.ShieldSSlivN);
    EXPECT_EQ(Actual.ModeAllowed, Expected.ModeAllowed);
    EXPECT_EQ(Actual.HandModeAllowed, Expected.HandModeAllowed);
    for (std::size_t I = 0; I < Expected.Signals.size(); ++I) {
        const TSignal& E = Expected.Signals[I];
        const TSignal& A = Actual.Signals[I];
        // TSignal has no stream operator, so the message spells out its fields to keep a failure
        // readable.
        if (!(A == E))
            ADD_FAILURE() << "signal " << I << ": got {" << A.Name << "," << A.Byte << "," << A.Bit << ","
                          << A.Number << "}, expected {" << E.Name << "," << E.Byte << "," << E.Bit << ","
                          << E.Number << "}";
    }
}

// "Ж" takes two bytes in UTF-8, so 300 copies are 600 bytes. The cases expect 255 copies to
// remain, which shows that the length limit counts characters and not bytes.
std::string Repeat(const std::string& Text, int Times)
{
    std::string Result;
    for (int I = 0; I < Times; ++I)
        Result += Text;
    return Result;
}

// HostLog lines as "<level> <text>".
std::vector<std::string> HostLogLines()
{
    std::vector<std::string> Lines;
    for (const auto& [Level, Text] : THostLogTexts::Lines())
        Lines.push_back(std::to_string(Level) + " " + Text);
    return Lines;
}

// Gives each test its own directory, journal and HostLog capture. The built-in alarm table is
// restored both before and after a test, because a change to it would otherwise reach the next
// one.
class TextLibraries : public ::testing::Test {
protected:
    void SetUp() override
    {
        AlarmTable::RestoreBuiltIn();
        InitJournal(JournalPath());
        SetHostLog(&THostLogTexts::Callback);
    }

    void TearDown() override
    {
        // The callback is detached first, so closing the journal and restoring the table can no
        // longer reach the capture.
        SetHostLog(nullptr);
        CloseJournal();
        AlarmTable::RestoreBuiltIn();
    }

    std::string JournalPath() const { return Dir.File("journal-of-the-test.log"); }

    // Forgets what construction or earlier cases reported.
    void ClearReports()
    {
        // Only the file is removed and the journal is not initialised again; the cases rely on
        // later messages still arriving under the same path.
        FileSystem::Remove(JournalPath());
        THostLogTexts::Clear();
    }

    // Journal lines as "<level mark> <text>".
    std::vector<std::string> JournalLines() const
    {
        std::vector<std::string> Lines;
        for (const auto& [Level, Text] : Korvane::Test::ReadJournal(JournalPath()))
            Lines.push_back(Korvane::Test::JournalMark(Level) + std::string(" ") + Text);
        return Lines;
    }

    static void ParseControl(TProbe& Panel, const std::vector<std::string>& Texts)
    {
        TStringList Lines;
        for (const std::string& Text : Texts)
            Lines.Add(Text);
        Panel.ParseControlLines(Lines);
    }

    // Needs no panel, since the parser is static and writes to the shared alarm table.
    static void ParseAlarms(const std::vector<std::string>& Texts)
    {
        TStringList Lines;
        for (const std::string& Text : Texts)
            Lines.Add(Text);
        TProbe::ParseAlarmLines(Lines);
    }

    // Turns "" into an empty list. Comparing whole lists then proves both that the expected line
    // came and that no further one did.
    static std::vector<std::string> Expected(const std::string& Line)
    {
        return Line.empty() ? std::vector<std::string>{} : std::vector<std::string>{Line};
    }

    // Must be declared before CurrentDir, which is built from its path. Members are destroyed in
    // reverse order, so the guard also goes before the directory does.
    Korvane::Test::TSandboxDir Dir;
    Korvane::Test::TCurrentDirGuard CurrentDir{Dir.Path()};
};

// The leading 2 is the HostLog level. The text stops at the bracket because the cases append the
// zero-based line index, a closing bracket and the reason, as in "(0)Пустое поле 2".
const std::string ControlFailure = "2 Ошибка при загрузке библиотеки управления щитом(";
const std::string AlarmFailure = "2 Ошибка при загрузке библиотеки ошибок щита(";

TEST_F(TextLibraries, EachControlLineHasItsEffectAndNoOther)
{
    using TChange = std::function<void(TPanelSnapshot&)>;
    // The lambda captures by copy because Entry and Value are gone by the time the change is
    // applied.
    auto SignalIs = [](int Entry, TSignal Value) -> TChange {
        return [=](TPanelSnapshot& S) { S.Signals[static_cast<std::size_t>(Entry)] = Value; };
    };
    const TSignal Undefined{"", 0, 0, 255};
    struct TCase {
        std::string Line;
        TChange Change;           // from the defaults to the expected state
        std::string Journal;      // the one journal line expected, "" for none
        std::string Log;          // the one HostLog line expected, "" for none
    };
    // A leading 97 takes a hexadecimal mode number, 98 and 99 take a case-sensitive setting name,
    // and other numbers from 0 to 200 define a signal. Byte values keep their low 8 bits: 257
    // becomes byte 1, and 256 switches HandNasos off. The entry number is not cut: 268 is 256 + 12
    // but is rejected instead of changing entry 12. When fields are missing the last one is used
    // again, so "5" gives name, byte and bit 5. A failing field leaves the earlier ones stored,
    // with Number at 255.
    const TCase Cases[] = {
        {"97;C3;Filling", [](TPanelSnapshot& S) { S.ModeTexts[0xC3] = "Filling"; }, "", ""},
        {"97;0a;Налив  СУГ", [](TPanelSnapshot& S) { S.ModeTexts[0x0A] = "Налив  СУГ"; }, "", ""},
        {"97;ff;" + Repeat("Ж", 300), [](TPanelSnapshot& S) { S.ModeTexts[0xFF] = Repeat("Ж", 255); }, "", ""},
        {"97;100;x", {}, "? Недопустимый номер текста режима щита: 97;100;x", ""},
        {"97;0x1;x", {}, "", ControlFailure + "0)'0x1' не является допустимым шестнадцатеричным числом"},
        {"98;ConfigPrim;a##b", [](TPanelSnapshot& S) { S.ConfigPrim = "a\r\nb"; }, "", ""},
        {"98;configprim;a", {}, "", ""},
        {"99;HandNasos;0", [](TPanelSnapshot& S) { S.HandNasos = false; }, "", ""},
        {"99;HandNasos;256", [](TPanelSnapshot& S) { S.HandNasos = false; }, "", ""},
        {"99;HandNasos;x", {}, "", ControlFailure + "0)'x' не является допустимым целым числом"},
        {"99;ManyPrx;3", [](TPanelSnapshot& S) { S.ManyPrx = true; }, "", ""},
        {"99;FireToClose;0", [](TPanelSnapshot& S) { S.FireToClose = false; }, "", ""},
        {"99;RezervuarAll;1", [](TPanelSnapshot& S) { S.RezervuarAll = true; }, "", ""},
        {"99;OtkachkaCMD;200", [](TPanelSnapshot& S) { S.OtkachkaCMD = 200; }, "", ""},
        {"99;NasosPriem;3", [](TPanelSnapshot& S) { S.ShieldSN = -3; }, "", ""},
        {"99;OtkachkaNasos;200", [](TPanelSnapshot& S) { S.ShieldSSlivN = 56; }, "", ""},  // -200 in 8 bits
        {"99;PrihodCounter;17;x", [](TPanelSnapshot& S) {
             S.HasReceiptCounter = true;
             S.CounterByte = 17;
         }, "", ""},
        {"99;ShieldModeDisable;10", [](TPanelSnapshot& S) { S.ModeAllowed[10] = false; }, "", ""},
        {"99;ShieldModeDisable;11", {}, "", ""},
        {"99;ShieldModeHandDisable;3", [](TPanelSnapshot& S) { S.HandModeAllowed[3] = false; }, "", ""},
        {"99;Other;1", {}, "", ""},
        {"99;handnasos;0", {}, "", ""},
        {"12;V13;1;4", SignalIs(12, {"V13", 1, 4, 12}), "", ""},
        {"12;V13;1", SignalIs(12, {"V13", 1, 1, 12}), "", ""},
        {"12;Valve 13;1;4", SignalIs(12, {"Valve", 1, 4, 12}), "", ""},
        {"12;V13;257;4", SignalIs(12, {"V13", 1, 4, 12}), "", ""},
        {"0;Кэ1;39;7", SignalIs(0, {"Кэ1", 39, 7, 0}), "", ""},
        {"200;Last;8;0", SignalIs(200, {"Last", 8, 0, 200}), "", ""},
        {"5", SignalIs(5, {"5", 5, 5, 5}), "", ""},
        {"12;V13;x;4", SignalIs(12, {"V13", 0, 0, 255}), "",
         ControlFailure + "0)'x' не является допустимым целым числом"},
        {"12;V13;1;-", SignalIs(12, {"V13", 1, 0, 255}), "",
         ControlFailure + "0)'-' не является допустимым целым числом"},
        {"12;V13;0x1;4", SignalIs(12, {"V13", 0, 0, 255}), "",
         ControlFailure + "0)'0x1' не является допустимым целым числом"},
        {"12;V13;1;", SignalIs(12, {"V13", 1, 0, 255}), "", ControlFailure + "0)Пустое поле 4"},
        {"12;", {}, "", ControlFailure + "0)Пустое поле 2"},
        {"12;V13;40;4", {}, "? Недопустимый номер байта управления щитом: 12;V13;40;4", ""},
        {"12;V13;1;8", {}, "? Недопустимый номер бита в байте управления щитом: 12;V13;1;8", ""},
        {"-1;A;0;0", {}, "? Недопустимый номер бита управления щитом: -1", ""},
        {"201;A;0;0", {}, "? Недопустимый номер бита управления щитом: 201", ""},
        {"268;A;0;0", {}, "? Недопустимый номер бита управления щитом: 268", ""},
        {"abc;1;2", {}, "", ""},
        {"4294967308;A;1;1", {}, "", ""},  // 12 in the low 32 bits, yet no 32-bit number
        {" 12;A;1;1", {}, "", ""},
        {"", {}, "", ""},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Line);
        // Each case gets a new panel, so the expected state can start from its defaults. No
        // device.dll is in the directory that could change them.
        TProbe Panel;
        TPanelSnapshot Want(Panel);
        for (int I = 0; I <= TManualState::Last; ++I)
            ASSERT_EQ(Want.Signals[static_cast<std::size_t>(I)], Undefined);
        // Cases without an effect carry an empty function, and calling one would throw.
        if (Case.Change)
            Case.Change(Want);
        // Comes after the construction, so that only reports of the parsing are left to compare.
        ClearReports();
        ParseControl(Panel, {Case.Line});
        ExpectSame(Want, TPanelSnapshot(Panel));
        EXPECT_EQ(JournalLines(), Expected(Case.Journal));
        EXPECT_EQ(HostLogLines(), Expected(Case.Log));
    }
}

TEST_F(TextLibraries, EachAlarmLineOverwritesOneWholeEntry)
{
    struct TCase {
        std::string Line;
        int Index;  // the entry that changes, -1 for none
        TErrorMessage Entry;
        std::string Journal;
        std::string Log;
    };
    // V sets Shown only, Y sets Shown and Logged, and anything else, such as N, a small y or an
    // empty mark, sets Logged only. An empty text is accepted after a mark ("6;V;"), but a line
    // that ends right after the number ("6;") is reported. Entry 121 is accepted and 122 is not.
    const TCase Cases[] = {
        {"6;V;Leak", 6, {true, false, "Leak"}, "", ""},
        {"6;N;Leak", 6, {false, true, "Leak"}, "", ""},
        {"6;Y;Leak", 6, {true, true, "Leak"}, "", ""},
        {"6;y;Leak", 6, {false, true, "Leak"}, "", ""},
        {"6;;Leak", 6, {false, true, "Leak"}, "", ""},
        {"6;V;", 6, {true, false, ""}, "", ""},
        {"5", 5, {false, true, "5"}, "", ""},
        {"121;Y;Нет связи со щитом", 121, {true, true, "Нет связи со щитом"}, "", ""},
        {"7;Y;Gas  at post 2", 7, {true, true, "Gas  at post 2"}, "", ""},
        {"8;Y;" + Repeat("Ж", 300), 8, {true, true, Repeat("Ж", 255)}, "", ""},
        {"130;Y;x", -1, {}, "? Недопустимый номер строки ошибок щита: 130", ""},
        {"122;Y;x", -1, {}, "? Недопустимый номер строки ошибок щита: 122", ""},
        {"-1;Y;x", -1, {}, "? Недопустимый номер строки ошибок щита: -1", ""},
        {"abc;Y;x", -1, {}, "", ""},
        {"6;", -1, {}, "", AlarmFailure + "0)Пустое поле 2"},
        {"", -1, {}, "", ""},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Line);
        // The previous case may have changed an entry, so the table is reset before its content is
        // copied as the expectation.
        AlarmTable::RestoreBuiltIn();
        std::array<TErrorMessage, AlarmTable::Count> Want;
        for (std::size_t I = 0; I < AlarmTable::Count; ++I)
            Want[I] = AlarmTable::Get(I);
        if (Case.Index >= 0)
            Want[static_cast<std::size_t>(Case.Index)] = Case.Entry;
        ClearReports();
        ParseAlarms({Case.Line});
        // Walks the whole table, so a line that also touched a neighbouring entry would be
        // noticed.
        for (std::size_t I = 0; I < AlarmTable::Count; ++I) {
            const TErrorMessage Got = AlarmTable::Get(I);
            EXPECT_EQ(Got.Shown, Want[I].Shown) << I;
            EXPECT_EQ(Got.Logged, Want[I].Logged) << I;
            EXPECT_EQ(Got.Text, Want[I].Text) << I;
        }
        EXPECT_EQ(JournalLines(), Expected(Case.Journal));
        EXPECT_EQ(HostLogLines(), Expected(Case.Log));
    }
}

TEST_F(TextLibraries, LinesAreCountedFromZeroAndTheLastOneWins)
{
    TProbe Panel;
    ClearReports();
    // The bad line "12;B;x;1" is fourth in the list and is reported as 3: blank and ignored lines
    // count too. The load goes on after it, so "12;C;2;3" still replaces the entry completely and
    // the second text for C3 wins.
    ParseControl(Panel, {"", "abc", "12;A;1;1", "12;B;x;1", "12;C;2;3", "97;C3;a", "97;C3;b"});
    EXPECT_EQ(Panel.Signals[12].Name, "C");
    EXPECT_EQ(Panel.Signals[12].ByteIndex, 2);
    EXPECT_EQ(Panel.Signals[12].BitIndex, 3);
    EXPECT_EQ(Panel.Signals[12].Number, 12);
    EXPECT_EQ(Panel.ModeTexts[0xC3], "b");
    EXPECT_EQ(HostLogLines(), Expected(ControlFailure + "3)'x' не является допустимым целым числом"));

    // The control failure has to go first, or it would still stand in front of the alarm failure
    // expected below.
    THostLogTexts::Clear();
    ParseAlarms({"6;Y;A", "", "6;", "6;V;B"});
    EXPECT_EQ(AlarmTable::Get(6).Text, "B");
    EXPECT_FALSE(AlarmTable::Get(6).Logged);
    EXPECT_EQ(HostLogLines(), Expected(AlarmFailure + "2)Пустое поле 2"));
}

// Arbitrary bytes never escape a table or stop the load: each line is reported at most once.
TEST_F(TextLibraries, GarbageNeitherFailsTheLoadNorReportsALineTwice)
{
    // Separators, spaces and digits are frequent, so that many lines get past the first field. The
    // bytes at the end add a control character, a two-byte UTF-8 letter and FF, which is never
    // valid in UTF-8.
    const char Alphabet[] = "0123456789;;;;  -+xYVF\t\r\x01\xD0\x96\xFF";
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 Random(7);
    // sizeof also counts the terminating zero and the upper bound is inclusive, so the last usable
    // index is sizeof - 2.
    std::uniform_int_distribution<std::size_t> Pick(0, sizeof Alphabet - 2);
    std::uniform_int_distribution<std::size_t> Length(0, 40);
    std::vector<std::string> Lines;
    for (int I = 0; I < 400; ++I) {
        // Lines begin in turn with 1, 9 and a minus sign, which leads them towards entry numbers,
        // the 97 to 99 settings and negative numbers.
        std::string Line(1, "19-"[I % 3]);
        for (std::size_t N = Length(Random); N > 0; --N)
            Line += Alphabet[Pick(Random)];
        Lines.push_back(Line);
    }
    // Two extremes follow: 100000 empty fields, and a mode number of 100000 hexadecimal digits
    // that no integer type can hold.
    Lines.push_back(std::string(100000, ';'));
    Lines.push_back("97;" + std::string(100000, 'F') + ";x");

    TProbe Panel;
    ClearReports();
    ParseControl(Panel, Lines);
    ParseAlarms(Lines);
    // Both parsers get the same 402 lines, so one report per line and parser allows 804 at most.
    EXPECT_LE(JournalLines().size() + HostLogLines().size(), 2 * Lines.size());
    for (const TManualConfigItem& Item : Panel.Signals.Items) {
        // Entries with Number 255 are skipped because a failed line may leave a partial entry
        // behind. The one at TManualState::First is exempt as well; the rest must stay within
        // bytes 0 to 39 and bits 0 to 7.
        if (Item.Number != 255 && &Item != &Panel.Signals[TManualState::First]) {
            EXPECT_LE(Item.ByteIndex, 39);
            EXPECT_LE(Item.BitIndex, 7);
        }
    }
}

TEST_F(TextLibraries, ReadTextLinesSplitsEveryLineEndAndConvertsFromWindows1251)
{
    // "б" and "Жд" in Windows-1251.
    WriteBytes(Dir.File("lines.txt"), "a\r\xE1\nc\r\n\r\n\xC6\xE4\n\re");
    TStringList Lines;
    // An entry already in the list shows that reading appends and does not clear.
    Lines.Add("kept");
    TProbe::ReadTextLines(Dir.File("lines.txt"), Lines);
    // CR LF counts as one line end, but LF CR counts as two, which gives the empty line before
    // "e". The last line needs no line end.
    const std::vector<std::string> Want = {"kept", "a", "б", "c", "", "Жд", "", "e"};
    ASSERT_EQ(Lines.Count(), Want.size());
    for (std::size_t I = 0; I < Want.size(); ++I)
        EXPECT_EQ(Lines[I], Want[I]) << I;

    ClearReports();
    // A missing file is a normal case: the list stays as it is and nothing is journalled.
    TProbe::ReadTextLines(Dir.File("missing.txt"), Lines);
    EXPECT_EQ(Lines.Count(), Want.size());
    EXPECT_TRUE(JournalLines().empty());

    // A folder in the file's place exists but cannot be read.
    ASSERT_TRUE(FileSystem::CreateDirectories(Dir.File("folder.txt")));
    TProbe::ReadTextLines(Dir.File("folder.txt"), Lines);
    EXPECT_EQ(Lines.Count(), Want.size());
    const std::vector<std::string> Journal = JournalLines();
    ASSERT_EQ(Journal.size(), 1u);
    const std::string Prefix = "? Ошибка чтения файла " + Dir.File("folder.txt") + ": ";
    EXPECT_EQ(Journal[0].substr(0, Prefix.size()), Prefix);
    // The reason after the prefix is only required to be there, since its wording is not fixed by
    // this test.
    EXPECT_GT(Journal[0].size(), Prefix.size());
}

TEST_F(TextLibraries, ALibraryAboveTheReadLimitIsJournalledAndReadsAsMissing)
{
    // A valid first line, then zeros up to one byte past the limit (a sparse file).
    const std::string Path = Dir.File("device.dll");
    WriteBytes(Path, "12;Big;1;4\r\n");
    std::filesystem::resize_file(Path, FileSystem::MaxReadFileSize + 1);
    ClearReports();
    TStringList Lines;
    TProbe::ReadTextLines(Path, Lines);
    // The valid first line is not delivered either; the file is refused as a whole.
    EXPECT_EQ(Lines.Count(), 0u);
    const std::string Expected = "? Ошибка чтения файла " + Path + ": too large to read (more than " +
                                 std::to_string(FileSystem::MaxReadFileSize) + " bytes)";
    // The local string hides the fixture's helper of the same name, so the list is built directly.
    EXPECT_EQ(JournalLines(), std::vector<std::string> {Expected});
}

TEST_F(TextLibraries, BothLibrariesAreReadFromTheCurrentDirectory)
{
    {
        // Without the files everything keeps its defaults.
        TProbe Panel;
        const TPanelSnapshot Defaults(Panel);
        EXPECT_TRUE(Panel.FireToClose);
        EXPECT_TRUE(Panel.HandNasos);
        EXPECT_EQ(Panel.OtkachkaCMD, 4);
        Panel.LoadControlLibrary();
        Panel.LoadAlarmLibrary();
        // Loading again without the files must change nothing, neither resetting nor clearing a
        // value.
        ExpectSame(Defaults, TPanelSnapshot(Panel));
        EXPECT_EQ(AlarmTable::Get(6).Text, "Разгерметизация внутреннего резервуара СУГ");
    }

    // "Ва13", "Заправка", "Утечка" in Windows-1251, with CR, LF and CR LF line ends.
    WriteBytes(Dir.File("device.dll"), "12;\xC2\xE0" "13;1;4\r97;C3;\xC7\xE0\xEF\xF0\xE0\xE2\xEA\xE0\n"
                                       "99;HandNasos;0\r\n98;ConfigPrim;a##b");
    // A hex escape in C++ takes in all hex digits after it. That is why the name above is split
    // before "13"; here the \r already ends the escape before "40".
    WriteBytes(Dir.File("message.dll"), "6;V;\xD3\xF2\xE5\xF7\xEA\xE0\r40;Y;Stop\n");
    TProbe Panel;  // reads device.dll as the last step of its construction
    EXPECT_EQ(Panel.Signals[12].Name, "Ва13");
    EXPECT_EQ(Panel.Signals[12].ByteIndex, 1);
    EXPECT_EQ(Panel.Signals[12].BitIndex, 4);
    EXPECT_EQ(Panel.Signals[12].Number, 12);
    EXPECT_EQ(Panel.ModeTexts[0xC3], "Заправка");
    EXPECT_FALSE(Panel.HandNasos);
    // The file can hold a line break only as "##", because a real one would end the entry.
    EXPECT_EQ(Panel.ConfigPrim, "a\r\nb");

    // Called explicitly, since the construction above is relied on for device.dll only.
    Panel.LoadAlarmLibrary();
    EXPECT_EQ(AlarmTable::Get(6).Text, "Утечка");
    EXPECT_TRUE(AlarmTable::Get(6).Shown);
    EXPECT_FALSE(AlarmTable::Get(6).Logged);
    EXPECT_EQ(AlarmTable::Get(40).Text, "Stop");
    EXPECT_TRUE(AlarmTable::Get(40).Logged);
    EXPECT_EQ(AlarmTable::Get(7).Text, "Разгерметизация внешнего резервуара СУГ");  // not in the file
}

} // namespace
} // namespace Korvane
