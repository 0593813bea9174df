/*
 * Tests how a valve scheme, an INI file of ten tables, is read into the storage control's arrays.
 * Tests write a scheme into a temporary folder, load it through a new TLoaded or TKorvane, and
 * hand the result to ExpectTables together with a TTables that starts out as zeros. Expected
 * values come from elements set by hand, from LookUpScheme, which asks TIniFile for the key of
 * each element, or from formulas over an element's flat index. The scheme must be on disk before
 * the control or panel object is made, because it is read during construction. Further tests cover
 * the defaults without a file, files that cannot be read, and which panel object ShieldObject
 * returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <type_traits>
#include <string>
#include <vector>

#include "journal/Logger.h"
#include "panel/ShieldGlobals.h"
#include "platform/Codepage.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "storage/KorvaneUnit.h"
#include "storage/StorageControl.h"
#include "support/JournalLines.h"
#include "support/Sandbox.h"
#include "support/StorageRig.h"
#include "support/TempDir.h"

namespace Korvane {
namespace {

using TStorage = TStorageControl;

// The ten scheme tables, as a test expects them.
struct TTables {
    // The empty braces zero every element, so a fresh TTables is also what an absent or unreadable
    // scheme must give. Tests set just the elements that differ from 0.
    TStorage::TSiloClapanTable SiloClapan{};
    std::array<uint8_t, 4> MapNasosStateForSilo{};
    std::array<uint8_t, 8> ControlClapan{};
    TStorage::TAggregateClapanTable AggregateClapan{};
    std::array<uint8_t, 64> ClapanPriority{};
    TStorage::TMapStateTable MapState{};
    TStorage::TMapStateControlTable MapStateControlClapan{};
    std::array<uint8_t, 2> SlivPF{};
    std::array<uint8_t, 11> AlarmClose{};
    std::array<uint8_t, 33> TRK{};
};

// Table by table, so that a failure names the table instead of printing all of them.
void ExpectTables(const TStorage& Panel, const TTables& Expected, const std::string& Case)
{
    // The comparisons are EXPECT, not ASSERT, so one wrong table does not hide the state of the
    // other nine. Case goes into each message because several tests call this in a loop.
    EXPECT_TRUE(Panel.SiloClapan == Expected.SiloClapan) << Case << ": SiloClapan";
    EXPECT_TRUE(Panel.MapNasosStateForSilo == Expected.MapNasosStateForSilo) << Case << ": MapNasosStateForSilo";
    EXPECT_TRUE(Panel.ControlClapan == Expected.ControlClapan) << Case << ": ControlClapan";
    EXPECT_TRUE(Panel.AggregateClapan == Expected.AggregateClapan) << Case << ": AggregateClapan";
    EXPECT_TRUE(Panel.ClapanPriority == Expected.ClapanPriority) << Case << ": ClapanPriority";
    EXPECT_TRUE(Panel.MapState == Expected.MapState) << Case << ": MapState";
    EXPECT_TRUE(Panel.MapStateControlClapan == Expected.MapStateControlClapan) << Case << ": MapStateControlClapan";
    EXPECT_TRUE(Panel.SlivPF == Expected.SlivPF) << Case << ": SlivPF";
    EXPECT_TRUE(Panel.AlarmClose == Expected.AlarmClose) << Case << ": AlarmClose";
    EXPECT_TRUE(Panel.TRK == Expected.TRK) << Case << ": TRK";
}

// The storage control alone, reading a scheme file of the test's.
class ValveScheme : public ::testing::Test {
protected:
    std::string SchemePath() const { return Dir.File("Ini/ShemaDevice.ini"); }

    // An ASSERT in a helper leaves the helper alone and not the test that called it. Loops call
    // this again for the same path, so the folder may already exist and the new text has to
    // replace the old.
    void WriteScheme(const std::string& Text)
    {
        ASSERT_TRUE(FileSystem::CreateDirectories(Dir.File("Ini")));
        Korvane::Test::WriteBytes(SchemePath(), Text);
    }

    // A storage control that has read the scheme file, if there is one.
    struct TLoaded {
        // The members below are built before this body runs, so Rig is complete when the scheme is
        // loaded into its storage control.
        explicit TLoaded(const std::string& Path) { Rig.Storage.LoadValveScheme(Path); }
        Korvane::Test::TTestHost Host;
        Korvane::Test::TTestWriter Writer;
        // Rig is given references to Host and Writer and therefore has to stay declared after
        // them: members are built in declaration order and destroyed in reverse.
        Korvane::Test::TStorageRig Rig{Host, Writer};
    };
    // Makes a new control on each call, so that elements set by one scheme cannot survive into the
    // comparison for the next one. Without a preceding WriteScheme the path names no file.
    std::unique_ptr<TLoaded> Load() const { return std::make_unique<TLoaded>(SchemePath()); }

    Korvane::Test::TTempDir Dir;
};

// The panel object, which reads the scheme at its fixed path while it is made.
class ValveSchemeFile : public ::testing::Test {
protected:
    // Has to be called before the panel object is made; a file written afterwards would come too
    // late for the constructor's reading.
    void WriteScheme(const std::string& Text)
    {
        ASSERT_TRUE(FileSystem::CreateDirectories(Dir.File("Ini")));
        Korvane::Test::WriteBytes(Dir.File("Ini/ShemaDevice.ini"), Text);
    }

    Korvane::Test::TSandboxDir Dir;
};

// The panel object in a sandbox without a scheme file.
class ValveSchemeObject : public ::testing::Test {
protected:
    Korvane::Test::TSandboxDir Dir;
};

// Gives public access to DispenseFrames through a using-declaration, so that a test can look at
// the frames without a change to TKorvane.
class TProbe : public TKorvane {
public:
    using TKorvane::DispenseFrames;
};

// The scheme as a lookup of every element's key reads it: the model the reader must
// agree with, whatever the file holds.
template <typename TElement, std::size_t N>
void LookUpTable(const TIniFile& File, std::array<TElement, N>& Table, const std::string& Section,
                 const std::string& Prefix)
{
    // Keys are built from the indices, one recursion per array level: for MapState[3][1][0] the
    // prefix grows from nothing to "3_" and "3_1_", and the key looked up is "3_1_0". A key in
    // another form, such as "03_1_0", is thus never asked for. The element's present value serves
    // as the default, so a key without a usable value leaves it alone.
    for (std::size_t I = 0; I < N; ++I) {
        const std::string Key = Prefix + std::to_string(I);
        // The branch must be chosen at compile time, because a nested array could not be passed to
        // the Read calls, nor a number to the recursion. Bytes keep the low 8 bits: 300 becomes 44
        // and -1 becomes 255. The last branch takes the 32-bit integer tables.
        if constexpr (!std::is_arithmetic_v<TElement>)
            LookUpTable(File, Table[I], Section, Key + "_");
        else if constexpr (std::is_same_v<TElement, bool>)
            Table[I] = File.ReadBool(Section, Key, Table[I]);
        else if constexpr (std::is_same_v<TElement, uint8_t>)
            Table[I] = static_cast<uint8_t>(File.ReadInteger(Section, Key, Table[I]) & 0xFF);
        else
            Table[I] = File.ReadInteger(Section, Key, Table[I]);
    }
}

// Section names are spelled out here because the lookup needs them, and they have to match the
// names the storage control reads. The file is parsed once and then asked for the keys of all ten
// tables.
TTables LookUpScheme(const std::string& Path)
{
    const TIniFile File(Path);
    TTables T;
    LookUpTable(File, T.SiloClapan, "SiloClapan", "");
    LookUpTable(File, T.MapNasosStateForSilo, "MapNasosStateForSilo", "");
    LookUpTable(File, T.ControlClapan, "ControlClapan", "");
    LookUpTable(File, T.AggregateClapan, "AggregateClapan", "");
    LookUpTable(File, T.ClapanPriority, "ClapanPriority", "");
    LookUpTable(File, T.MapState, "MapState", "");
    LookUpTable(File, T.MapStateControlClapan, "MapStateControlClapan", "");
    LookUpTable(File, T.SlivPF, "SlivPF", "");
    LookUpTable(File, T.AlarmClose, "AlarmClose", "");
    LookUpTable(File, T.TRK, "TRK", "");
    return T;
}

// Random files of every shape the reading rules care about: sections in any case and
// repeated, keys in and past their tables, with leading zeros, blanks, other shapes and
// repeated, values that are numbers, quoted, past 32 bits or no number at all; and lines
// from a table of tricky ones: comments and blanks of every kind, CR LF, LF and lone CR
// line ends, headers with text after them or without their ']', keys before any section,
// an empty name, a last line without an end.
TEST_F(ValveScheme, ReadsEveryRandomFileAsALookupOfEveryKeyWould)
{
    const char* const Sections[] = {"SiloClapan", "MapNasosStateForSilo", "ControlClapan", "AggregateClapan",
                                    "ClapanPriority", "MapState", "MapStateControlClapan", "SlivPF",
                                    "AlarmClose", "TRK"};
    // Runs parallel to Sections: the number of indices in a key of that table, so 2 for SiloClapan
    // ("5_2") and 3 for MapState ("3_1_0"). The same random index picks from both arrays, so their
    // order must stay in step.
    const int Depths[] = {2, 1, 1, 2, 1, 3, 3, 1, 1, 1};
    // The seed is fixed and the standard defines the sequence of mt19937, so the numbers drawn do
    // not change from run to run and a failing round can be repeated.
    std::mt19937 Random(20261218);
    // Gives 0 to Below - 1; Below must be above 0. A plain remainder is used since the standard
    // leaves the algorithm of its distributions open, and the slight bias does not matter here.
    auto Pick = [&Random](int Below) { return static_cast<int>(Random() % static_cast<unsigned>(Below)); };
    auto RandomKey = [&](int Depth) {
        std::string Key;
        for (int D = 0; D < Depth; ++D) {
            if (D > 0)
                Key += '_';
            const int Kind = Pick(20);
            // Of 20 parts on average, one has a leading zero ("00" to "04"), one is the letter x,
            // two run from 0 to 399 and the others from 0 to 8. The small range makes hits and
            // repeats frequent even in short tables, while 8 already lies one past an index of
            // size 8.
            Key += Kind == 0 ? "0" + std::to_string(Pick(5)) : Kind == 1 ? "x" : std::to_string(Pick(Kind < 4 ? 400 : 9));
        }
        return Key;
    };
    auto RandomValue = [&] {
        // Case 0 gives quoted numbers from -20 to 279 and the default plain ones from 0 to 299, so
        // byte tables also get values they must cut. Case 2 does not fit into 32 bits, and case 3
        // leaves nothing after the equals sign.
        switch (Pick(10)) {
        case 0: return "'" + std::to_string(Pick(300) - 20) + "'";
        case 1: return std::string("abc");
        case 2: return std::string("99999999999");
        case 3: return std::string();
        case 4: return "\"-" + std::to_string(Pick(9)) + "\"";
        case 5: return "\" " + std::to_string(Pick(9)) + " \"";  // blanks inside the quotes stay
        case 6: return "'" + std::to_string(Pick(9)) + "\"";       // quotes that do not pair
        default: return std::to_string(Pick(300));
        }
    };
    using TLine = std::function<std::string(const std::string& Key, const std::string& Value)>;
    // Each entry turns a key and a value into one line without its end. The entry that puts a
    // blank inside the key takes the first character off with substr, which relies on RandomKey
    // never returning an empty string: it is called with a depth of at least 1.
    const TLine Tricky[] = {
        [](const std::string& K, const std::string& V) { return "; " + K + "=" + V; },
        [](const std::string& K, const std::string& V) { return " \t;" + K + "=" + V; },
        [](const std::string& K, const std::string& V) { return K + V; },
        [](const std::string& K, const std::string& V) { return "  " + K + " =  " + V + " "; },
        [](const std::string& K, const std::string& V) { return "\t" + K + "\t=\t" + V + "\v\f"; },
        [](const std::string& K, const std::string& V) { return K + "=" + V + "=" + V; },
        [](const std::string&, const std::string& V) { return "=" + V; },
        [](const std::string& K, const std::string& V) { return K.substr(0, 1) + " " + K.substr(1) + "=" + V; },
        [](const std::string&, const std::string&) { return std::string(" \t\f "); },
        [](const std::string&, const std::string&) { return std::string("[TRK"); },
        [](const std::string& K, const std::string& V) { return "[" + K + "=" + V; },
        [](const std::string&, const std::string&) { return std::string("[MapState] after"); },
        [](const std::string&, const std::string&) { return std::string("[\xCA\xEB\xE0\xEF\xE0\xED\xFB]"); },
    };
    const char* const Ends[] = {"\r\n", "\n", "\r"};
    for (int Round = 0; Round < 80; ++Round) {
        SCOPED_TRACE("round " + std::to_string(Round));
        // About one file in eight starts with the UTF-8 byte-order mark, which stands directly
        // before the first key or header and must not spoil that line.
        std::string Text = Pick(8) == 0 ? "\xEF\xBB\xBF" : "";
        const std::string Eol = Pick(2) == 0 ? "\r\n" : "\n";
        // A quarter of the files draw a new line end for each line; the others keep Eol
        // throughout. Lone CR occurs in the mixed files alone, where it may join what look like
        // two lines.
        const bool MixedEnds = Pick(4) == 0;
        auto End = [&] { return MixedEnds ? std::string(Ends[Pick(3)]) : Eol; };
        // Up to two keys before any header. The start value is drawn once, when the loop begins,
        // and the same holds for the loop over the keys below.
        for (int K = Pick(3); K > 0; --K)
            Text += RandomKey(1) + "=" + RandomValue() + End();
        // Fourteen sections from ten names mean that at least four headers repeat an earlier name,
        // so the rule for repeated sections is put to use in every round.
        for (int S = 0; S < 14; ++S) {
            const int Which = Pick(10);
            std::string Name = Sections[Which];
            if (Pick(3) == 0)
                for (char& Ch : Name)
                    Ch = static_cast<char>(Pick(2) == 0 ? std::toupper(Ch) : std::tolower(Ch));
            Text += (Pick(4) == 0 ? " [ " : "[") + Name + (Pick(6) == 0 ? "] ; note" : "]") + End();
            for (int K = Pick(60); K > 0; --K) {
                // One key in ten gets a random depth from 1 to 4 instead of the table's own, which
                // yields keys with too few or too many indices, such as "4" in MapState.
                const std::string Key = RandomKey(Pick(10) == 0 ? 1 + Pick(4) : Depths[Which]);
                const std::string Value = RandomValue();
                Text += (Pick(4) == 0 ? Tricky[Pick(std::size(Tricky))](Key, Value) : Key + "=" + Value) + End();
            }
        }
        if (Pick(3) == 0)
            Text += "TRK=1";  // a last line without an end
        WriteScheme(Text);
        // The temporary returned by Load lives until the end of this full expression, so the
        // reference to its storage stays valid while ExpectTables runs. Both sides read the same
        // file from disk.
        ExpectTables(Load()->Rig.Storage, LookUpScheme(SchemePath()), "round " + std::to_string(Round));
    }
}

TEST_F(ValveScheme, WithoutAFileEveryMemberHasItsDefault)
{
    const auto Loaded = Load();
    const TStorage& Panel = Loaded->Rig.Storage;
    ExpectTables(Panel, TTables{}, "no file");
    // From here on the test looks at members that are no part of the scheme but get their start
    // values when the control is made.
    for (std::size_t T = 0; T < TStorage::SiloCount; ++T) {
        EXPECT_TRUE(Panel.MinArmed[T]) << T;
        EXPECT_TRUE(Panel.MaxArmed[T]) << T;
    }
    EXPECT_EQ(Panel.OpeningValve, 255);
    EXPECT_EQ(Panel.IdleDeadline, TStorage::LongPast);
    // A deadline of LongPast has to lie before the present, so that a comparison with the clock
    // sees it as already over.
    EXPECT_LT(Panel.IdleDeadline, Clock::Now());
    // The bound is inclusive: these arrays have an element at index ValveCount too, and it needs
    // the same default as the others.
    for (std::size_t V = 0; V <= TStorage::ValveCount; ++V) {
        EXPECT_EQ(Panel.ValveDeadline[V], TStorage::LongPast) << V;
        EXPECT_FALSE(Panel.ValveFault[V]) << V;
        EXPECT_FALSE(Panel.ClosePending[V]) << V;
    }
    EXPECT_EQ(Panel.ReceivedAggregates, 0);
    EXPECT_EQ(Panel.CommandedAggregates, 0);
    EXPECT_EQ(Panel.WantedValves, 0u);
    EXPECT_EQ(Panel.StartedValves, 0u);
    EXPECT_EQ(Panel.AlignmentValves.load(), 0u);
    EXPECT_EQ(Panel.VapourSilo1.load(), 0);
    EXPECT_EQ(Panel.VapourSilo2.load(), 0);
    EXPECT_TRUE(Panel.DispenseSilos1.Empty());
    EXPECT_TRUE(Panel.DispenseSilos2.Empty());
}

// The frames belong to the panel object, not to its storage control.
TEST_F(ValveSchemeObject, WithoutAFileTheObjectHasAnEmptySchemeAndNoFrames)
{
    auto Panel = std::make_unique<TProbe>();
    ExpectTables(Panel->Storage(), TTables{}, "no file");
    EXPECT_EQ(Panel->DispenseFrames[0], nullptr);
    EXPECT_EQ(Panel->DispenseFrames[1], nullptr);
}

// Uses 32, the last index of TRK, and a two-level key, to show that the panel object's own storage
// control got the tables.
TEST_F(ValveSchemeFile, TheObjectReadsTheSchemeAtItsFixedPath)
{
    WriteScheme("[SiloClapan]\r\n5_2=17\r\n[TRK]\r\n32=33\r\n");
    auto Panel = std::make_unique<TKorvane>();
    TTables Expected;
    Expected.SiloClapan[5][2] = 17;
    Expected.TRK[32] = 33;
    ExpectTables(Panel->Storage(), Expected, "fixed path");
}

TEST_F(ValveScheme, KeysValuesAndBoundsOfEachTable)
{
    // Expect receives a zeroed TTables and sets the elements the text should fill. A case with an
    // empty Expect therefore claims that its text changes nothing at all.
    struct TCase {
        const char* Name;
        const char* Text;
        std::function<void(TTables&)> Expect;
    };
    const TCase Cases[] = {
        {"the third valve of tank 5", "[SiloClapan]\r\n5_2=17\r\n", [](TTables& E) { E.SiloClapan[5][2] = 17; }},
        {"keys with leading zeros are never looked up", "[SiloClapan]\r\n05_2=17\r\n5_02=18\r\n[TRK]\r\n01=3\r\n",
         [](TTables&) {}},
        {"state 3, aggregate state 1, valve 0", "[MapState]\r\n3_1_0=1\r\n",
         [](TTables& E) { E.MapState[3][1][0] = true; }},
        {"any non-zero number is true", "[MapState]\r\n3_1_0=7\r\n4_0_2=-1\r\n[MapStateControlClapan]\r\n9_2_5=2\r\n",
         [](TTables& E) {
             // The values 7, -1 and 2 all give true, so the boolean is a test against 0 and not
             // against 1, and the sign plays no part.
             E.MapState[3][1][0] = true;
             E.MapState[4][0][2] = true;
             E.MapStateControlClapan[9][2][5] = true;
         }},
        {"a word is no boolean", "[MapState]\r\n3_1_0=yes\r\n3_1_1=true\r\n[MapStateControlClapan]\r\n0_0_0=on\r\n",
         [](TTables&) {}},
        {"byte tables keep the low 8 bits", "[ClapanPriority]\r\n0=300\r\n[TRK]\r\n0=-1\r\n[ControlClapan]\r\n7=257\r\n",
         [](TTables& E) {
             // 300 - 256 is 44, -1 has all of its low 8 bits set and gives 255, and 257 - 256 is
             // 1.
             E.ClapanPriority[0] = 44;
             E.TRK[0] = 255;
             E.ControlClapan[7] = 1;
         }},
        {"integer tables keep the whole number",
         "[SiloClapan]\r\n0_0=300\r\n0_1=-5\r\n[AggregateClapan]\r\n0_0=65\r\n",
         [](TTables& E) {
             // The same 300 that a byte table cuts to 44 stays whole here, and negative numbers
             // keep their sign.
             E.SiloClapan[0][0] = 300;
             E.SiloClapan[0][1] = -5;
             E.AggregateClapan[0][0] = 65;
         }},
        {"the last key of every table is read",
         "[SiloClapan]\r\n31_2=96\r\n[MapNasosStateForSilo]\r\n3=3\r\n[ControlClapan]\r\n7=8\r\n"
         "[AggregateClapan]\r\n7_1=16\r\n[ClapanPriority]\r\n63=64\r\n[MapState]\r\n255_7_2=1\r\n"
         "[MapStateControlClapan]\r\n255_7_7=1\r\n[SlivPF]\r\n1=2\r\n[AlarmClose]\r\n10=200\r\n[TRK]\r\n32=33\r\n",
         [](TTables& E) {
             // Each index is the size less one: SiloClapan is 32 by 3, so its last key is 31_2,
             // and MapStateControlClapan is 256 by 8 by 8, so its last is 255_7_7. The next case
             // steps one past these bounds, level by level.
             E.SiloClapan[31][2] = 96;
             E.MapNasosStateForSilo[3] = 3;
             E.ControlClapan[7] = 8;
             E.AggregateClapan[7][1] = 16;
             E.ClapanPriority[63] = 64;
             E.MapState[255][7][2] = true;
             E.MapStateControlClapan[255][7][7] = true;
             E.SlivPF[1] = 2;
             E.AlarmClose[10] = 200;
             E.TRK[32] = 33;
         }},
        {"keys past a table are never read",
         "[SiloClapan]\r\n32_0=5\r\n0_3=5\r\n[TRK]\r\n33=9\r\n[AlarmClose]\r\n11=9\r\n[SlivPF]\r\n2=9\r\n"
         "[MapState]\r\n256_0_0=1\r\n0_8_0=1\r\n0_0_3=1\r\n[AggregateClapan]\r\n8_0=1\r\n0_2=1\r\n"
         "[MapNasosStateForSilo]\r\n4=1\r\n[ControlClapan]\r\n8=1\r\n[ClapanPriority]\r\n64=1\r\n"
         "[MapStateControlClapan]\r\n0_0_8=1\r\n",
         [](TTables&) {}},
        {"values that are not numbers keep the default",
         "[SiloClapan]\r\n0_0=abc\r\n0_1=17abc\r\n0_2=0x10\r\n1_0=\r\n1_1=99999999999\r\n1_2=1.5\r\n"
         "[TRK]\r\n0=12;\r\n1= \r\n",
         [](TTables&) {}},
        {"a table's keys in another section do nothing", "[AggregateClapan]\r\n5_2=17\r\n[Foo]\r\n0=4\r\n0_0=4\r\n",
         [](TTables&) {}},
        {"of repeated keys and sections the first counts", "[TRK]\r\n0=5\r\n0=6\r\n[TRK]\r\n1=7\r\n",
         [](TTables& E) { E.TRK[0] = 5; }},
        {"names in any case, blanks around them", "[ siloclapan ]\r\n 2_1 = 9 \r\n[trk]\r\n4=\"11\"\r\n",
         [](TTables& E) {
             // Covers three allowances at once: the section name in lower case, blanks around the
             // name, key and value, and a number in paired double quotes.
             E.SiloClapan[2][1] = 9;
             E.TRK[4] = 11;
         }},
    };
    for (const TCase& Case : Cases) {
        WriteScheme(Case.Text);
        TTables Expected;
        Case.Expect(Expected);
        const auto Loaded = Load();
        ExpectTables(Loaded->Rig.Storage, Expected, Case.Name);
        // The second comparison ties the lookup model to the tables written by hand: if the
        // control agrees with both, the model agrees with the hand-written ones. The random test
        // rests on that model.
        ExpectTables(Loaded->Rig.Storage, LookUpScheme(SchemePath()), std::string(Case.Name) + ", as looked up");
    }
}

// The example installation's scheme, as the station ships it.
TEST_F(ValveScheme, TheExampleSchemeReadsAsALookupOfEveryKeyWould)
{
    const std::string Example = KORVANE_EXAMPLES_DIR "/station/Ini/ShemaDevice.ini";
    // TLoaded is made directly, because Load knows just the path in the temporary folder.
    const auto Loaded = std::make_unique<TLoaded>(Example);
    ExpectTables(Loaded->Rig.Storage, LookUpScheme(Example), "example");
    // Two empty results would also agree with each other, so one element that must not be 0 shows
    // that the file was found and read.
    EXPECT_NE(Loaded->Rig.Storage.ClapanPriority[0], 0) << "the example has an opening order";
}

// A value per position that no transposition of indices reproduces.
int32_t IntegerAt(std::size_t Flat)
{
    // Gives -100 to 896, so negative numbers and numbers above 255 both occur. With a 64-bit
    // size_t, position 0 gives -100, position 1 gives -70 and position 21 gives 530.
    return static_cast<int32_t>((Flat * 2654435761u) % 997u) - 100;
}

bool BooleanAt(std::size_t Flat, std::size_t Salt)
{
    // True for about a third of the positions. Salt shifts the pattern, so that MapState (0) and
    // MapStateControlClapan (1) do not carry the same one and a mix-up would show.
    return (((Flat + Salt) * 2654435761u) >> 7) % 3u == 0;
}

TEST_F(ValveScheme, AFullSchemeFillsEveryTable)
{
    std::string Text;
    std::size_t Keys = 0;
    auto Line = [&](const std::string& Key, long long Value) {
        Text += Key + "=" + std::to_string(Value) + "\r\n";
        ++Keys;
    };
    // The sum is made signed before 40 is taken off; in std::size_t it would wrap for the first
    // elements. Salt differs from table to table, so that no byte table can pass for another.
    auto Bytes = [&](const char* Section, std::size_t Count, std::size_t Salt) {
        Text += std::string("[") + Section + "]\r\n";
        for (std::size_t I = 0; I < Count; ++I)
            Line(std::to_string(I), static_cast<long long>(I * 37 + Salt) - 40);  // some below 0, some past 255
    };
    Text += "[SiloClapan]\r\n";
    for (std::size_t T = 0; T < 32; ++T)
        for (std::size_t K = 0; K < 3; ++K)
            Line(std::to_string(T) + "_" + std::to_string(K), IntegerAt(T * 3 + K));
    Bytes("MapNasosStateForSilo", 4, 1);
    Bytes("ControlClapan", 8, 2);
    Text += "[AggregateClapan]\r\n";
    // The offset of 500 keeps these positions clear of the 0 to 95 that SiloClapan uses.
    for (std::size_t A = 0; A < 8; ++A)
        for (std::size_t K = 0; K < 2; ++K)
            Line(std::to_string(A) + "_" + std::to_string(K), IntegerAt(500 + A * 2 + K));
    Bytes("ClapanPriority", 64, 3);
    Text += "[MapState]\r\n";
    // True is written as K + G + 1, which runs from 1 to 10, so the table is filled through many
    // non-zero numbers. The table after it writes -1 for true instead.
    for (std::size_t S = 0; S < 256; ++S)
        for (std::size_t G = 0; G < 8; ++G)
            for (std::size_t K = 0; K < 3; ++K)
                Line(std::to_string(S) + "_" + std::to_string(G) + "_" + std::to_string(K),
                     BooleanAt((S * 8 + G) * 3 + K, 0) ? static_cast<long long>(K + G + 1) : 0);
    Text += "[MapStateControlClapan]\r\n";
    for (std::size_t S = 0; S < 256; ++S)
        for (std::size_t G = 0; G < 8; ++G)
            for (std::size_t K = 0; K < 8; ++K)
                Line(std::to_string(S) + "_" + std::to_string(G) + "_" + std::to_string(K),
                     BooleanAt((S * 8 + G) * 8 + K, 1) ? -1 : 0);
    Bytes("SlivPF", 2, 4);
    Bytes("AlarmClose", 11, 5);
    Bytes("TRK", 33, 6);
    // 96 + 4 + 8 + 16 + 64 + 6144 + 16384 + 2 + 11 + 33 keys. The sum guards the loops above: a
    // section written short would otherwise weaken the test without a sign.
    ASSERT_EQ(Keys, 22762u);
    WriteScheme(Text);

    const auto Loaded = Load();
    const TStorage* Panel = &Loaded->Rig.Storage;

    // ASSERT stops at the first wrong element; a shifted table would otherwise print a message for
    // thousands of them.
    for (std::size_t T = 0; T < 32; ++T)
        for (std::size_t K = 0; K < 3; ++K)
            ASSERT_EQ(Panel->SiloClapan[T][K], IntegerAt(T * 3 + K)) << T << "_" << K;
    for (std::size_t A = 0; A < 8; ++A)
        for (std::size_t K = 0; K < 2; ++K)
            ASSERT_EQ(Panel->AggregateClapan[A][K], IntegerAt(500 + A * 2 + K)) << A << "_" << K;
    std::size_t Set = 0;
    for (std::size_t S = 0; S < 256; ++S)
        for (std::size_t G = 0; G < 8; ++G) {
            for (std::size_t K = 0; K < 3; ++K) {
                ASSERT_EQ(Panel->MapState[S][G][K], BooleanAt((S * 8 + G) * 3 + K, 0)) << S << "_" << G << "_" << K;
                Set += Panel->MapState[S][G][K] ? 1 : 0;
            }
            for (std::size_t K = 0; K < 8; ++K) {
                ASSERT_EQ(Panel->MapStateControlClapan[S][G][K], BooleanAt((S * 8 + G) * 8 + K, 1))
                    << S << "_" << G << "_" << K;
                Set += Panel->MapStateControlClapan[S][G][K] ? 1 : 0;
            }
        }
    // 22528 is 6144 + 16384, the booleans of both state tables. About a third should be set, some
    // 7500, and the bounds of 4505 and 11264 rule out a pattern that is nearly all false or all
    // true, against which the comparisons would prove little.
    EXPECT_GT(Set, 22528u / 5);
    EXPECT_LT(Set, 22528u / 2);
    auto ExpectBytes = [](auto& Table, std::size_t Salt, const char* Name) {
        for (std::size_t I = 0; I < Table.size(); ++I)
            EXPECT_EQ(Table[I], static_cast<uint8_t>(static_cast<long long>(I * 37 + Salt) - 40)) << Name << " " << I;
    };
    // The salts must be the ones given to Bytes when the text was written.
    ExpectBytes(Panel->MapNasosStateForSilo, 1, "MapNasosStateForSilo");
    ExpectBytes(Panel->ControlClapan, 2, "ControlClapan");
    ExpectBytes(Panel->ClapanPriority, 3, "ClapanPriority");
    ExpectBytes(Panel->SlivPF, 4, "SlivPF");
    ExpectBytes(Panel->AlarmClose, 5, "AlarmClose");
    ExpectBytes(Panel->TRK, 6, "TRK");
    // Sampled by hand, so that the check does not only restate the formulas above.
    EXPECT_EQ(Panel->ClapanPriority[0], 219);  // -37
    EXPECT_EQ(Panel->ClapanPriority[10], 77);  // 333
    EXPECT_EQ(Panel->TRK[32], 126);            // 1150
    // 7_0 lies at flat position 7 * 3 + 0 = 21; in the line after, 3_1_0 lies at (3 * 8 + 1) * 3 +
    // 0 = 75, written there as 3 * 24 + 3.
    EXPECT_EQ(Panel->SiloClapan[7][0], IntegerAt(21));
    EXPECT_TRUE(Panel->MapState[3][1][0] == BooleanAt(3 * 24 + 3, 0));
}

TEST_F(ValveScheme, AnUnreadableSchemeCountsAsEmptyAndIsJournalled)
{
    // A folder where the file should be: it exists, but reading it fails.
    ASSERT_TRUE(FileSystem::CreateDirectories(SchemePath()));
    // The journal is opened before the load, so that the failure finds it open, and closed before
    // the file is read back.
    InitJournal(Dir.File("journal.log"));
    std::unique_ptr<TLoaded> Panel;
    ASSERT_NO_THROW(Panel = Load());
    CloseJournal();
    ExpectTables(Panel->Rig.Storage, TTables{}, "unreadable file");
    // The journal's bytes are converted to UTF-8 first, since the text searched for is a UTF-8
    // literal.
    const std::string Journal = Codepage::ToUtf8(Korvane::Test::ReadBytes(Dir.File("journal.log")));
    EXPECT_NE(Journal.find("Схема клапанов не прочитана: "), std::string::npos) << Journal;
}

TEST_F(ValveScheme, ASchemeAboveTheReadLimitCountsAsEmptyAndIsJournalled)
{
    // A valid scheme, then zeros up to one byte past the limit (a sparse file).
    WriteScheme("[ControlClapan]\r\n0=20\r\n");
    std::filesystem::resize_file(SchemePath(), FileSystem::MaxReadFileSize + 1);
    InitJournal(Dir.File("journal.log"));
    std::unique_ptr<TLoaded> Panel;
    ASSERT_NO_THROW(Panel = Load());
    CloseJournal();
    // The valid start of the file would have put 20 into ControlClapan[0]. Zeros throughout show
    // that nothing of an oversized file is used, not even the part below the limit.
    ExpectTables(Panel->Rig.Storage, TTables{}, "file above the limit");
    // One level-2 line among what construction journals anyway.
    const std::string Expected = "Схема клапанов не прочитана: INI file " + SchemePath() +
                                 ": cannot read: too large to read (more than " +
                                 std::to_string(FileSystem::MaxReadFileSize) + " bytes)";
    const auto Journal = Korvane::Test::ReadJournal(Dir.File("journal.log"));
    // Compares level and whole text, and counts exactly one: a missing line fails the test, and so
    // does one journalled twice.
    EXPECT_EQ(std::count(Journal.begin(), Journal.end(), Korvane::Test::TJournalLine {2, Expected}), 1);
}

TEST_F(ValveSchemeObject, TheNewestObjectIsTheCurrentOneUntilItGoes)
{
    auto First = std::make_unique<TKorvane>();
    EXPECT_EQ(ShieldObject(), First.get());
    auto Second = std::make_unique<TKorvane>();
    EXPECT_EQ(ShieldObject(), Second.get());
    // The older object goes while the newer one is current, so its destructor must not clear a
    // pointer that no longer refers to it.
    First.reset();
    EXPECT_EQ(ShieldObject(), Second.get());
    Second.reset();
    EXPECT_EQ(ShieldObject(), nullptr);
}

} // namespace
} // namespace Korvane
