/*
 * Turns a station's configuration folder into one TStationConfig and stops with an exception at
 * the first thing wrong. LoadStationConfig goes through the files in the order ConfigFiles lists
 * them: the two text libraries are checked line by line, the INI files through TIniScan. The valve
 * scheme is checked entry by entry before its tables are read, because the readers take an absent
 * key as 0 and would not notice a misspelt one. Settings and station values go into the same
 * object, which reaches the caller only when all the files have passed.
 */
#include "StationConfig.h"

#include <cstdlib>
#include <map>
#include <optional>

#include "IniScan.h"
#include "platform/TextNumbers.h"
#include "platform/Utf8.h"
#include "platform/FileSystem.h"

namespace Korvane::Station {

namespace {

const std::string DeviceFile = "device.dll";
const std::string MessageFile = "message.dll";
const std::string SchemeFile = "Ini/ShemaDevice.ini";
const std::string SettingsFile = "cnf.INI";
const std::string StationFile = "station.ini";

constexpr int LastSignal = 200;
constexpr int LastAlarm = 121;
constexpr int LastStateByte = 39;
// The numbers 97 to 99 lie inside 0..LastSignal but do not mean signals, so CheckControlLibrary
// has to test for them before its signal branch.
constexpr int ModeTextLine = 97;
constexpr int NamedTextLine = 98;
constexpr int OptionLine = 99;
constexpr int MaxTanks = 32;
constexpr int ValveCount = 64;

std::string Where(const std::string& File, int Line)
{
    return Line > 0 ? File + ":" + std::to_string(Line) : File;
}

// The plug-in's token rule: up to the first TAB, LF, FF, CR, blank or ';'.
std::string Token(const std::string& Text)
{
    // With no separator End is npos and substr returns the whole text; a text that begins with a
    // separator gives an empty token.
    const std::size_t End = Text.find_first_of("\t\n\f\r ;");
    return Text.substr(0, End);
}

// The fields of a text-library line: what stands after each ';', as tokens.
std::vector<std::string> Fields(const std::string& Line)
{
    std::vector<std::string> Result;
    // What precedes the first ';' is the line's number and not a field: "12;Pump;3;5" gives
    // "Pump", "3", "5", and a line without ';' gives an empty list.
    std::size_t At = Line.find(';');
    while (At != std::string::npos) {
        const std::size_t Next = Line.find(';', At + 1);
        // A ';' at the very end still yields an empty field, so callers must test a field's
        // content as well as the count.
        Result.push_back(Token(Line.substr(At + 1, Next == std::string::npos ? std::string::npos : Next - At - 1)));
        At = Next;
    }
    return Result;
}

// The text of an alarm line: from the second field on, where a missing ';' makes a
// field start where the previous one did; at most 255 characters.
std::string RestText(const std::string& Line)
{
    std::size_t P1 = Line.find(';');
    P1 = P1 == std::string::npos ? 0 : P1 + 1;
    const std::size_t Next = Line.find(';', P1);
    // For "5;A;Gas leak" P1 is 2 and P2 is 4, leaving "Gas leak". For "5;Gas" there is no second
    // ';', P2 stays at 2 and the text is "Gas". Any later ';' remains part of the text.
    const std::size_t P2 = Next == std::string::npos ? P1 : Next + 1;
    // Counted in characters, not UTF-8 bytes.
    return std::string(Utf8::Prefix(std::string_view(Line).substr(P2), 255));
}

std::optional<int> HexByte(const std::string& Text)
{
    uint32_t Value = 0;
    // The length limit keeps the value within 00..FF; "1F" gives 31.
    if (Text.size() > 2 || !ParseHex32(Text, Value))
        return std::nullopt;
    return static_cast<int>(Value);
}

// Both bounds are inclusive. Text that is no number and a number out of range give the same empty
// result, so callers word one message for both.
std::optional<int> NumberIn(const std::string& Text, int Min, int Max)
{
    const std::optional<int32_t> Value = ParseInteger(Text);
    if (!Value || *Value < Min || *Value > Max)
        return std::nullopt;
    return *Value;
}

// Compared with == in CheckControlLibrary, so the letter case of an option must match exactly.
const std::vector<std::string> OptionKeys = {"NasosPriem",  "OtkachkaNasos",         "OtkachkaCMD",   "FireToClose",
                                             "RezervuarAll", "ShieldModeDisable",     "ShieldModeHandDisable",
                                             "PrihodCounter", "ManyPrx",              "HandNasos"};

// The scheme's sections: the size of each level of the table's index and the values
// an element may take.
struct TSchemeSection {
    std::string Name;
    // One entry per index level: {32, 3} admits the keys "0_0" to "31_2".
    std::vector<int> Sizes;
    int Min, Max;
};

// Wider than TSchemeValves on purpose of checking: [TRK] may have 33 elements and
// [AggregateClapan] 8 rows, of which ReadScheme takes 16 and 4, and the Map sections are checked
// without being stored. A section absent from this table makes the whole scheme fail.
const std::vector<TSchemeSection> SchemeSections = {
    {"SiloClapan", {32, 3}, 0, ValveCount},
    {"MapNasosStateForSilo", {4}, 0, 3},
    {"ControlClapan", {8}, 0, ValveCount},
    {"AggregateClapan", {8, 2}, 0, ValveCount},
    {"ClapanPriority", {64}, 0, ValveCount},
    // Any number is a Boolean: 0 false, everything else true.
    {"MapState", {256, 8, 3}, INT32_MIN, INT32_MAX},
    {"MapStateControlClapan", {256, 8, 8}, INT32_MIN, INT32_MAX},
    {"SlivPF", {2}, 0, ValveCount},
    {"AlarmClose", {11}, 0, LastSignal},
    {"TRK", {33}, 0, ValveCount},
};

// A key of nested indices ("3_1_0"): decimal, no leading zeros, each within its level.
bool SchemeKeyFits(const std::string& Key, const std::vector<int>& Sizes)
{
    std::size_t Start = 0;
    for (std::size_t Level = 0; Level < Sizes.size(); ++Level) {
        // The last level takes all that is left of the key, so a surplus level ends up in Part and
        // fails the digit test: "3_1_0" against {32, 3} leaves "1_0". A key with too few levels
        // finds no '_' and is refused below.
        const std::size_t End = Level + 1 < Sizes.size() ? Key.find('_', Start) : Key.size();
        if (End == std::string::npos)
            return false;
        const std::string Part = Key.substr(Start, End - Start);
        // The length and digit tests stand before std::stoi, which therefore sees one to three
        // digits and cannot throw. Leading zeros are refused because the readers build their keys
        // with std::to_string and would never find "03".
        if (Part.empty() || Part.size() > 3 || (Part.size() > 1 && Part[0] == '0') ||
            Part.find_first_not_of("0123456789") != std::string::npos || std::stoi(Part) >= Sizes[Level])
            return false;
        Start = End + 1;
    }
    return true;
}

std::string ReadWhole(const std::string& Path)
{
    std::optional<std::string> Bytes;
    try {
        Bytes = FileSystem::ReadFile(Path);
    } catch (const std::exception& E) {
        throw EConfigError(Path, 0, std::string("cannot be read: ") + E.what());
    }
    if (!Bytes)
        throw EConfigError(Path, 0, "missing from the configuration folder");
    return *Bytes;
}

void CheckScheme(const TIniScan& Scan)
{
    for (const TIniEntry& Entry : Scan.Entries()) {
        const TSchemeSection* Section = nullptr;
        for (const TSchemeSection& Candidate : SchemeSections)
            if (SameName(Candidate.Name, Entry.Section))
                Section = &Candidate;
        // The code below depends on Fail not returning, as Section is dereferenced next.
        if (Section == nullptr)
            Scan.Fail(Entry.Line, "[" + Entry.Section + "] is not a section of the valve scheme");
        if (!SchemeKeyFits(Entry.Key, Section->Sizes))
            Scan.Fail(Entry.Line, "key " + Entry.Key + " names no element of [" + Section->Name + "]");
        // Called for its range check alone; the value is dropped here and read again by
        // ReadScheme.
        Scan.Integer(Entry.Section, Entry.Key, std::nullopt, Section->Min, Section->Max);
    }
}

// N comes from the table, so the table's size decides how many keys are read: "0" to "15" for TRK.
// An absent key leaves 0.
template <std::size_t N>
void ReadList(const TIniScan& Scan, const std::string& Section, std::array<int, N>& Table, int Max)
{
    for (std::size_t I = 0; I < N; ++I)
        Table[I] = Scan.Integer(Section, std::to_string(I), 0, 0, Max);
}

template <std::size_t N, std::size_t K>
void ReadRows(const TIniScan& Scan, const std::string& Section, std::array<std::array<int, K>, N>& Table)
{
    // Table[3][1] comes from the key "3_1"; absent elements become 0, which stands for no valve.
    for (std::size_t I = 0; I < N; ++I)
        for (std::size_t J = 0; J < K; ++J)
            Table[I][J] = Scan.Integer(Section, std::to_string(I) + "_" + std::to_string(J), 0, 0, ValveCount);
}

// Expects CheckScheme to have passed the same scan, since it looks up only the keys it knows and
// would miss stray ones.
TSchemeValves ReadScheme(const TIniScan& Scan)
{
    TSchemeValves Scheme;
    ReadRows(Scan, "SiloClapan", Scheme.SiloClapan);
    ReadRows(Scan, "AggregateClapan", Scheme.AggregateClapan);
    ReadList(Scan, "ControlClapan", Scheme.ControlClapan, ValveCount);
    ReadList(Scan, "ClapanPriority", Scheme.ClapanPriority, ValveCount);
    ReadList(Scan, "SlivPF", Scheme.SlivPF, ValveCount);
    // These elements are bounded by the last signal number, not by the valve count; the limit has
    // to agree with the one in SchemeSections.
    ReadList(Scan, "AlarmClose", Scheme.AlarmClose, LastSignal);
    ReadList(Scan, "TRK", Scheme.TRK, ValveCount);
    return Scheme;
}

// The first pass only checks that every entry of the section is a number in -128..255. The second
// fetches the posts' units from ShieldTN0 and ShieldTN1, with unit 1 where the key is absent.
void ReadSettings(const TIniScan& Scan, TStationConfig& Config)
{
    // Only the panel's own section; the others belong to the host.
    for (const TIniEntry& Entry : Scan.Entries())
        if (SameName(Entry.Section, "Shield"))
            Scan.Integer(Entry.Section, Entry.Key, std::nullopt, -128, 255);
    for (std::size_t Post = 0; Post < Config.PostUnits.size(); ++Post)
        Config.PostUnits[Post] =
            static_cast<uint8_t>(Scan.Integer("Shield", "ShieldTN" + std::to_string(Post), 1, 0, 4));
}

void ReadStation(const TIniScan& Scan, TStationConfig& Config)
{
    Config.Port = Scan.Integer("Station", "Port", 1, 0, 255);
    const int Tanks = Scan.Integer("Station", "Tanks", std::nullopt, 0, MaxTanks);
    Config.DispenseRate = Scan.Real("Station", "DispenseRate", std::nullopt, 0, 100);
    Config.ReceiptRate = Scan.Real("Station", "ReceiptRate", std::nullopt, 0, 100);
    Config.AccessLevel = Scan.Integer("Station", "AccessLevel", 1, -1000, 1000);
    Config.Weighing = Scan.Integer("Station", "Weighing", 1, 0, 1) != 0;
    for (int T = 0; T < Tanks; ++T) {
        const std::string Section = "Tank" + std::to_string(T);
        // A section line of 0 means the section is absent. The error then points at [Station],
        // where the tank count was given.
        if (Scan.SectionLine(Section) == 0)
            Scan.Fail(Scan.SectionLine("Station"), "Tanks=" + std::to_string(Tanks) + " but there is no [" + Section + "]");
        TTankConfig Tank;
        Tank.Name = Scan.Text(Section, "Name");
        Tank.Product = Scan.Text(Section, "Product");
        Tank.Minimum = Scan.Integer(Section, "Minimum", std::nullopt, 0, 100000);
        // The minimum just read is the lower bound here, so it must be read first: Minimum=500
        // with Maximum=400 is refused.
        Tank.Maximum = Scan.Integer(Section, "Maximum", std::nullopt, Tank.Minimum, 100000);
        Tank.Level = Scan.Real(Section, "Level", std::nullopt, 0, 100000);
        Tank.Pressure = Scan.Integer(Section, "Pressure", 0, -100000, 100000);
        Tank.State = static_cast<uint8_t>(Scan.Integer(Section, "State", 0, 0, 255));
        Tank.Blocked = Scan.Integer(Section, "Blocked", 0, -1000, 1000);
        // Compares with the tanks accepted so far. This one is appended afterwards, so it never
        // meets itself, and the error names the line of the later duplicate.
        for (const TTankConfig& Other : Config.Tanks)
            if (SameName(Other.Name, Tank.Name))
                Scan.Fail(Scan.Find(Section, "Name")->Line, "two tanks are named " + Tank.Name);
        Config.Tanks.push_back(std::move(Tank));
    }
    // Three tanks allow 0..2. Without tanks the bound would be -1, below the default 0, so it is
    // held at 0; index 0 then names no element of Config.Tanks.
    const int LastTank = std::max(0, Tanks - 1);
    Config.DispenseTank = Scan.Integer("Scenario", "DispenseTank", 0, 0, LastTank);
    Config.ReceiptTank = Scan.Integer("Scenario", "ReceiptTank", 0, 0, LastTank);
    Config.GasAlarm = Scan.Integer("Scenario", "GasAlarm", 0, 0, 111);
    Config.Tanker = Scan.Real("Scenario", "Tanker", 40.0, 0, 100000);
}

} // namespace

// The location goes into what(), as in "station.ini:12: ...", and is also kept apart for File()
// and Line().
EConfigError::EConfigError(const std::string& File, int Line, const std::string& Message)
    : std::runtime_error(Where(File, Line) + ": " + Message), File_(File), Line_(Line)
{
}

const std::vector<std::string>& ConfigFiles()
{
    // Built on the first call and shared afterwards. The order is kept in step with
    // LoadStationConfig by hand.
    static const std::vector<std::string> Files = {DeviceFile, MessageFile, SchemeFile, SettingsFile, StationFile};
    return Files;
}

void CheckControlLibrary(const std::string& File, const std::string& Bytes)
{
    const std::vector<std::string> Lines = SplitLines(Bytes);
    std::map<int, int> Defined;  // signal -> line
    for (std::size_t I = 0; I < Lines.size(); ++I) {
        // Counted from 1, because EConfigError reads 0 as the whole file.
        const int Number = static_cast<int>(I + 1);
        const std::string& Line = Lines[I];
        // Always throws, so each check may build on the one before: F[1] is read only after the
        // field count has been tested.
        auto Fail = [&](const std::string& Message) { throw EConfigError(File, Number, Message); };
        if (Line.empty())
            continue;
        // A line without a leading number is passed over by the plug-in as well.
        const std::optional<int32_t> Code = ParseInteger(Token(Line));
        if (!Code)
            continue;
        if (*Code < 0 || *Code > LastSignal)
            Fail("line number " + std::to_string(*Code) + " is outside 0.." + std::to_string(LastSignal));
        const std::vector<std::string> F = Fields(Line);
        if (*Code == ModeTextLine) {
            if (F.empty() || !HexByte(F[0]))
                Fail("a mode text line needs a mode code 00..FF in hexadecimal after the first ';'");
        } else if (*Code == NamedTextLine) {
            if (F.empty() || F[0].empty())
                Fail("a named text line needs a name after the first ';'");
        } else if (*Code == OptionLine) {
            if (F.size() < 2 || F[0].empty())
                Fail("an option line reads 99;Key;value");
            bool Known = false;
            for (const std::string& Key : OptionKeys)
                Known = Known || Key == F[0];
            if (!Known)
                Fail("unknown option " + F[0]);
            if (!NumberIn(F[1], 0, 255))
                Fail("the value of option " + F[0] + " is not a number 0..255: '" + F[1] + "'");
        } else {
            // "12;Pump;3;5" puts signal 12 at byte 3, bit 5. Further fields are ignored.
            if (F.size() < 3 || F[0].empty())
                Fail("a signal line reads number;name;byte;bit");
            if (!NumberIn(F[1], 0, LastStateByte))
                Fail("signal " + std::to_string(*Code) + ": byte '" + F[1] + "' is not a number 0..39");
            if (!NumberIn(F[2], 0, 7))
                Fail("signal " + std::to_string(*Code) + ": bit '" + F[2] + "' is not a number 0..7");
            // On a duplicate emplace keeps the first entry, so It->second is the line of the
            // earlier definition. Only signals are entered; text and option lines may repeat.
            if (auto [It, Inserted] = Defined.emplace(*Code, Number); !Inserted)
                Fail("signal " + std::to_string(*Code) + " is already defined on line " + std::to_string(It->second));
        }
    }
}

std::map<int, std::string> CheckAlarmLibrary(const std::string& File, const std::string& Bytes)
{
    const std::vector<std::string> Lines = SplitLines(Bytes);
    std::map<int, int> Defined;  // alarm -> line
    std::map<int, std::string> Texts;
    for (std::size_t I = 0; I < Lines.size(); ++I) {
        const int Number = static_cast<int>(I + 1);
        const std::string& Line = Lines[I];
        if (Line.empty())
            continue;
        const std::optional<int32_t> Alarm = ParseInteger(Token(Line));
        if (!Alarm)
            continue;
        if (*Alarm < 0 || *Alarm > LastAlarm)
            throw EConfigError(File, Number, "alarm number " + std::to_string(*Alarm) + " is outside 0..121");
        if (auto [It, Inserted] = Defined.emplace(*Alarm, Number); !Inserted)
            throw EConfigError(File, Number,
                               "alarm " + std::to_string(*Alarm) + " is already defined on line " + std::to_string(It->second));
        // No ';' is required here: for a line of just "5" the stored text is "5" itself.
        Texts[*Alarm] = RestText(Line);
    }
    return Texts;
}

TStationConfig LoadStationConfig(const std::string& Root)
{
    // Tested first, so that a wrong folder is reported as such and not as a missing device.dll.
    if (!FileSystem::Exists(Root))
        throw EConfigError(Root, 0, "the configuration folder does not exist");
    TStationConfig Config;
    Config.Root = Root;

    auto Path = [&Root](const std::string& Name) { return FileSystem::Join(Root, Name); };
    CheckControlLibrary(Path(DeviceFile), ReadWhole(Path(DeviceFile)));
    Config.AlarmTexts = CheckAlarmLibrary(Path(MessageFile), ReadWhole(Path(MessageFile)));

    const TIniScan Scheme(Path(SchemeFile), ReadWhole(Path(SchemeFile)));
    // Must come before ReadScheme, whose defaults would turn a misspelt key into a missing valve.
    CheckScheme(Scheme);
    Config.Scheme = ReadScheme(Scheme);

    const TIniScan Settings(Path(SettingsFile), ReadWhole(Path(SettingsFile)));
    ReadSettings(Settings, Config);

    const TIniScan Station(Path(StationFile), ReadWhole(Path(StationFile)));
    ReadStation(Station, Config);
    return Config;
}

} // namespace Korvane::Station
