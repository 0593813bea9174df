/*
 * Checks how the storage control turns request words, tank states, tank levels and lookup tables
 * into a 64-bit set of wanted valves, a byte of commanded aggregates and the next valve to open.
 * One fixture runs the control on a fake host view. The other puts the production view over
 * AnswerHost, which reads file-level tables that SetUp has to empty before each test. A case fills
 * tanks, tables and requests, calls UpdateMasks or one of the smaller mask methods, then compares
 * masks, journal lines and recorded host questions. Valve N is bit N-1 of a mask, and table
 * entries of 0 or past 64 add no valve.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/HostCallbacks.h"
#include "journal/Logger.h"
#include "platform/Codepage.h"
#include "korvane/StringList.h"
#include "storage/HostQueryView.h"
#include "storage/StorageControl.h"
#include "support/StorageRig.h"
#include "support/TempDir.h"
#include "support/UnitHooks.h"
#include "support/Valves.h"

namespace Korvane {
namespace {

using Korvane::Test::Valves;

using Korvane::Test::TWords;
using TLine = std::pair<int, std::string>;  // level, text
using TCall = std::pair<int32_t, int32_t>;  // id, index

using TTank = Korvane::Test::TTestHost::TTank;

// The host behind the production view, for the cases about what the host is asked and
// what it answers: tank data from a static table, answers replaced or made to fail per
// (id, index), and a record of every question.
std::vector<TTank> Tanks;
// Zero or more overrides the size of Tanks, so a case can report 3 tanks after naming 2.
int32_t ReportedTanks = -1;  // -1: as many as named
// These win over ReportedTanks. UseTanks asks id 79 too and would take the first entry, so the
// queue is filled after that call.
std::deque<int32_t> LaterCounts;  // the answers to the next questions of id 79, in turn
// A pair listed here throws even if Replaced holds an answer for it, because AnswerHost looks here
// first.
std::set<TCall> Failing;
std::map<TCall, Variant> Replaced;
// A question is recorded before it is answered, so one that throws is counted too.
std::vector<TCall> Calls;

// Element 2 holds the limit rows, element 3 the rows the base class takes names from.
Variant TankTable(std::size_t Rows)
{
    Variant::TArray Limits;
    // Rows can cut the table short: TankTable(3) with four tanks gives rows 0 to 2 and nothing for
    // tank 3. A larger number is capped at the tanks there are. Minimum and maximum sit at
    // positions 2 and 3 of a row.
    for (std::size_t T = 0; T < Rows && T < Tanks.size(); ++T)
        Limits.push_back(Variant::Array({Variant(Codepage::ToCp1251(Tanks[T].Name)), Variant(0),
                                         Variant(Tanks[T].Minimum), Variant(Tanks[T].Maximum)}));
    return Variant::Array({Variant(0), Variant(0), Variant::Array(Limits), Variant::Array({})});
}

// Handed to Query.Set as a plain function, this has no fixture object to read from, so its data
// lives at file level.
Variant AnswerHost(int32_t Id, int32_t Index)
{
    Calls.emplace_back(Id, Index);
    if (Failing.count({Id, Index}) != 0)
        throw std::runtime_error("host fails id " + std::to_string(Id));
    if (auto It = Replaced.find({Id, Index}); It != Replaced.end())
        return It->second;
    // A tank the host counts but never named answers with defaults.
    static const TTank Unnamed;
    // The tank is looked up only by the ids that need one. An index outside the table, negative
    // included, gives Unnamed, so a case with more tanks reported than named never reads past the
    // end of Tanks.
    const auto Tank = [Index]() -> const TTank& {
        return Index >= 0 && static_cast<std::size_t>(Index) < Tanks.size() ? Tanks[static_cast<std::size_t>(Index)]
                                                                             : Unnamed;
    };
    switch (Id) {
    case 76:
        return TankTable(Tanks.size());
    case 79:
        if (!LaterCounts.empty()) {
            const int32_t Count = LaterCounts.front();
            LaterCounts.pop_front();
            return Variant(Count);
        }
        return Variant(ReportedTanks >= 0 ? ReportedTanks : static_cast<int>(Tanks.size()));
    case 90:
        return Variant(Tank().State);
    case 91:
        return Variant(Codepage::ToCp1251(Tank().Name));
    case 99:
        return Variant(Tank().Level);
    default:
        // An id outside the five handled above throws, so a new question from the view needs its
        // own case here first.
        throw std::runtime_error("unexpected id " + std::to_string(Id));
    }
}

// The storage control alone with the fake host view.
class ValveMasks : public ::testing::Test {
protected:
    // Journal lines (level and text, without the timestamp) and host messages since the
    // previous call.
    std::vector<TLine> NewJournal() { return Reports.NewJournal(); }
    std::vector<TLine> NewLogged() { return Reports.NewHostLog(); }

    void UseTanks(std::vector<TTank> Table)
    {
        Host.Tanks = std::move(Table);
        // Leaves in Host.Calls only what is asked after the tanks were set. The panel keeps its
        // tables, masks and armed limits across this call, so cases run in a loop reset what they
        // depend on.
        Host.Calls.clear();
    }

    void SetWords(const TWords& Values) { Rig.SetWords(Values); }

    // Every table the tests need is set by hand.
    Korvane::Test::TTempDir Dir;
    Korvane::Test::TTestHost Host;
    Korvane::Test::TTestWriter Writer;
    // Members are built in declaration order: Host and Writer must stay above Rig, Rig above the
    // Panel reference, and Dir above Reports.
    Korvane::Test::TStorageRig Rig{Host, Writer};
    TStorageControl& Panel = Rig.Storage;
    Korvane::Test::TReportHooks Reports{Dir.File("journal.log")};
};

// The storage control with the production host view over the host's query function and
// the names it gave, as the panel object hands them.
class ValveMasksHostQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tables outlive the fixture object; a failure or count left by one test would change
        // the answers in the next.
        Tanks.clear();
        ReportedTanks = -1;
        LaterCounts.clear();
        Failing.clear();
        Replaced.clear();
        Calls.clear();
    }

    std::vector<TLine> NewJournal() { return Reports.NewJournal(); }
    std::vector<TLine> NewLogged() { return Reports.NewHostLog(); }

    // As SetHostQuery does: the query function, and the names from ids 79 and 91.
    void UseTanks(std::vector<TTank> Table)
    {
        // The table must be in place before the queries below, which are answered from it. Entries
        // in Failing or Replaced already apply to those queries, so cases break the host after
        // this call, not before.
        Tanks = std::move(Table);
        Query.Set(&AnswerHost);
        std::lock_guard<std::mutex> Guard(NamesLock);
        Names.Clear();
        const int32_t Count = Query.Integer(79, 0);
        for (int32_t T = 0; T < Count; ++T)
            Names.Add(Query.String(91, T));
        // The counter moves once per refill, after the last name is in and with the lock still
        // held, so a new number stands for a complete list.
        NameRefills.fetch_add(1);
        // Naming asks ids 79 and 91 itself; dropping those leaves just the questions of the update
        // under test.
        Calls.clear();
    }

    Korvane::Test::TTempDir Dir;
    THostQuery Query;
    TStringList Names;
    std::mutex NamesLock;
    std::atomic<uint32_t> NameRefills{0};
    // Takes the query, the names, their lock and the refill counter, so these four must be
    // declared above it, and the view above Panel.
    THostQueryView HostView{Query, Names, NamesLock, NameRefills};
    Korvane::Test::TTestSignals Signals;
    Korvane::Test::TTestWriter Writer;
    Korvane::Test::TTestTrk Trk;
    TStorageControl::TRequestWords Requests{};
    TStorageControl Panel{Requests, Signals, Signals.PanelValveMask, HostView, Writer, Trk};
    Korvane::Test::TReportHooks Reports{Dir.File("journal.log")};
};

// Followed by the valve mask as 16 upper-case hex digits, highest valve first.
const std::string CreatedMask = "Создана маска клапанов: ";
// Followed by the aggregate byte as two upper-case hex digits.
const std::string AggregateMask = "Обновлена маска агрегатов: ";
// Followed by the tank's index counted from 0, not by its name.
const std::string DataError = "Ошибка при запросе данных по состоянию ГСМ в резервуаре ";

// A unit has a request when its word is not zero, in either half. Its map entry N, from 1 to 3,
// then sets bit N-1: map {1, 2, 3, 0} with words {1, 0x10000, 4, 0} gives 1 + 2 + 4 = 7. Units
// sharing a bit are combined with OR, not added, so two units on bit 3 still give 4.
TEST_F(ValveMasks, AggregateStateIndexTakesTheBitsOfUnitsWithRequests)
{
    struct TCase {
        const char* Name;
        std::array<uint8_t, 4> Map;
        TWords Words;
        uint8_t Expected;
    };
    const TCase Cases[] = {
        {"no requests", {1, 2, 3, 1}, {}, 0},
        {"each unit its bit", {1, 2, 3, 0}, {1, 0x10000, 4, 0}, 7},
        {"only units with a request", {1, 2, 3, 0}, {0, 2, 0, 0}, 2},
        {"two units on one bit", {3, 0, 0, 3}, {1, 1, 1, 1}, 4},
        {"bit number 0 sets nothing", {0, 0, 0, 0}, {1, 1, 1, 1}, 0},
        {"bit numbers past 3 set nothing", {4, 8, 9, 255}, {1, 1, 1, 1}, 0},
    };
    for (const TCase& Case : Cases) {
        Panel.MapNasosStateForSilo = Case.Map;
        SetWords(Case.Words);
        EXPECT_EQ(Panel.AggregateStateIndex(), Case.Expected) << Case.Name;
    }
}

TEST_F(ValveMasks, WithoutTanksOnlyControlPostStartedAndAlignmentValvesAreWanted)
{
    UseTanks({});
    Panel.MapNasosStateForSilo = {1, 0, 0, 0};
    Panel.ControlClapan = {0, 0, 7, 0, 0, 0, 0, 0};
    // Indices are combined tank state, aggregate state index and position in ControlClapan. With
    // no tanks the state is 0, unit 1 gives index 1, and position 2 holds valve 7.
    Panel.MapStateControlClapan[0][1][2] = true;  // state 0 with unit 1 asked for
    Panel.TRK[0] = 9;
    Panel.StartedValves = Valves({40});
    Panel.AlignmentValves.store(Valves({64}));
    SetWords({1, 0, 0, 0});

    Panel.UpdateMasks();
    EXPECT_EQ(Panel.WantedValves, Valves({7, 9, 40, 64}));
    // Valves 7 and 9 give 0x40 + 0x100 = 0x140, valve 40 gives 0x8000000000 and valve 64 the top
    // bit.
    EXPECT_EQ(NewJournal(), (std::vector<TLine>{{1, CreatedMask + "8000008000000140"}}));
    // The count is asked twice even with no tanks: once for the tank valves and once for the
    // combined state.
    EXPECT_EQ(Host.Calls, (std::vector<TCall>{{79, 0}, {79, 0}}));

    // The same mask again is not journalled; a changed one is.
    Panel.UpdateMasks();
    EXPECT_TRUE(NewJournal().empty());
    Panel.AlignmentValves.store(0);
    Panel.UpdateMasks();
    EXPECT_EQ(Panel.WantedValves, Valves({7, 9, 40}));
    EXPECT_EQ(NewJournal(), (std::vector<TLine>{{1, CreatedMask + "0000008000000140"}}));
    EXPECT_TRUE(NewLogged().empty());
}

// For each tank come its state, the limit table and its level, then a second count and a second
// round of states for the control valves. Two tanks make 1 + 6 + 1 + 2 = 10 questions; the limit
// table is fetched anew for each tank.
TEST_F(ValveMasksHostQuery, TheHostIsAskedTwoPlusFourTimesPerTankInAFixedOrder)
{
    UseTanks({{"Р1"}, {"Р2"}});
    Panel.UpdateMasks();
    const std::vector<TCall> Expected = {{79, 0}, {90, 0}, {76, 0}, {99, 0}, {90, 1}, {76, 0},
                                         {99, 1}, {79, 0}, {90, 0}, {90, 1}};
    EXPECT_EQ(Calls, Expected);
}

// The view keeps its own copy of the names for the poll thread: names given again are the
// ones the next update goes by, and a tank that lost its name ends the update.
TEST_F(ValveMasksHostQuery, NamesGivenAgainAreTheOnesTheNextUpdateGoesBy)
{
    Panel.SiloClapan[0] = {1, 0, 0};
    Panel.SiloClapan[1] = {2, 0, 0};
    Panel.MapState[2][0] = {true, false, false};  // only a tank a post draws from
    // Tanks of a post are matched by name. Р1 is tank 1 under the first list, which opens valve 2,
    // and tank 0 after the swap, which opens valve 1.
    Panel.SetDispenseSilos(0, {"Р1"});
    Requests[0].store(1);
    UseTanks({{"Р0"}, {"Р1"}});
    Panel.UpdateMasks();
    EXPECT_EQ(Panel.WantedValves, Valves({2}));
    UseTanks({{"Р1"}, {"Р0"}});
    Panel.UpdateMasks();
    EXPECT_EQ(Panel.WantedValves, Valves({1}));
    // The same count with one name fewer: tank 1 is no longer named.
    UseTanks({{"Р1"}});
    // Set after UseTanks, which would otherwise have asked for and added a second name.
    ReportedTanks = 2;
    EXPECT_THROW(Panel.UpdateMasks(), std::runtime_error);
}

// The tanks of an update are those of the host's first answer: a count that grows before
// the second question (a table being filled, or a count of the wrong shape that reads as
// two thousand million) must not send the combined state over tanks nobody named.
TEST_F(ValveMasksHostQuery, OneUpdateWalksTheTanksOfTheFirstCountOnly)
{
    UseTanks({{"Р1"}, {"Р2"}});
    // The update's first count gets 2 and its second gets 5. The second answer must not widen the
    // last round, so no state is asked for tanks 2 to 4.
    LaterCounts = {2, 5};
    Panel.UpdateMasks();
    const std::vector<TCall> Expected = {{79, 0}, {90, 0}, {76, 0}, {99, 0}, {90, 1}, {76, 0},
                                         {99, 1}, {79, 0}, {90, 0}, {90, 1}};
    EXPECT_EQ(Calls, Expected);
}

// Tank 32 has no row in the scheme: it is asked like any other tank and adds nothing.
TEST_F(ValveMasks, TanksPastTheSchemeAreAskedButAddNoValveAndNoMessage)
{
    std::vector<TTank> Table(33);
    for (std::size_t T = 0; T < Table.size(); ++T)
        Table[T].Name = "T" + std::to_string(T);
    // Limits and state would give a minimum message for a tank inside the scheme; here the
    // expected log is empty.
    Table[32] = {"T32", 2, 50, 300, 0};  // at its minimum while a post draws from it
    Table[31].State = 5;
    UseTanks(Table);
    Panel.SetDispenseSilos(0, {"T32"});
    // Vapour tanks are numbered from 1, so 33 means index 32; 0 means none.
    Panel.SetVapourSilo(1, 33);
    SetWords({1, 0, 0, 0});
    Panel.SiloClapan[31] = {60, 61, 62};
    Panel.MapState[5][0] = {true, false, true};
    Panel.MapState[2][0] = {true, true, true};

    Panel.UpdateMasks();
    EXPECT_EQ(Panel.WantedValves, Valves({60, 62}));
    EXPECT_EQ(Host.Calls.size(), 2u + 4u * 33u);
    // The last 33 questions are the second round of states, so the one before them, at index 1 + 3
    // * 33 = 100, is the second count.
    EXPECT_EQ(Host.Calls[Host.Calls.size() - 34], (TCall{79, 0}));
    EXPECT_TRUE(NewLogged().empty());
}

// State value 2 brings in the minimum and value 1 the maximum, both with the limit itself
// included. Reaching a limit closes the tank and logs once; the message is armed again only when
// the level comes back inside. With a minimum of 20, the levels 20, 20, 5, 21, 20 log at the first
// and the last.
TEST_F(ValveMasks, ALimitIsReportedOnceEachTimeItIsReachedAndTheTankClosed)
{
    struct TStep {
        double Level;
        bool Open;
        bool Message;
    };
    struct TCase {
        const char* Name;
        int32_t State;
        std::string Message;
        std::vector<TStep> Steps;
    };
    const std::string Min = "Достигнут минимум в резервуаре Р1. Резервуар закрыт";
    const std::string Max = "Достигнут максимум в резервуаре Р1. Резервуар закрыт";
    const TCase Cases[] = {
        {"minimum",
         2,
         Min,
         {{50, true, false}, {20, false, true}, {20, false, false}, {5, false, false}, {21, true, false}, {20, false, true}}},
        {"maximum",
         1,
         Max,
         {{200, true, false}, {250, false, true}, {260, false, false}, {249.5, true, false}, {250, false, true}}},
        {"both bits, the minimum side", 3, Min, {{20, false, true}, {100, true, false}, {20, false, true}}},
    };
    for (const TCase& Case : Cases) {
        UseTanks({{"Р1", Case.State, 20, 250, 0}});
        Panel.SiloClapan[0] = {1, 2, 3};
        Panel.MapState[static_cast<std::size_t>(Case.State)][0] = {true, true, true};
        // The minimum case ends on its limit with the message already given. Without arming again,
        // the third case, which starts at 20, would stay silent.
        Panel.MinArmed.fill(true);
        Panel.MaxArmed.fill(true);
        // Throws away host messages gathered so far, so step 0 is compared with its own output
        // only.
        NewLogged();
        for (std::size_t S = 0; S < Case.Steps.size(); ++S) {
            const TStep& Step = Case.Steps[S];
            Host.Tanks[0].Level = Step.Level;
            Panel.UpdateMasks();
            const std::string Where = std::string(Case.Name) + " step " + std::to_string(S);
            EXPECT_EQ(Panel.WantedValves, Step.Open ? Valves({1, 2, 3}) : 0u) << Where;
            const std::vector<TLine> Expected = Step.Message ? std::vector<TLine>{{1, Case.Message}} : std::vector<TLine>{};
            EXPECT_EQ(NewLogged(), Expected) << Where;
        }
    }
}

// The whole state byte, with the dispensing post's mark, picks the row of MapState; the
// aggregate state picks the column.
TEST_F(ValveMasks, TheTankStateAndTheRequestsSelectTheMapStateEntry)
{
    struct TCase {
        const char* Name;
        // Only the low byte reaches the row: 0x104 gives 4 and -1 gives 255.
        int32_t HostState;
        double Level;  // limits 20..250
        TWords Words;
        std::vector<std::string> Silos1, Silos2;
        std::size_t Row, Column;
    };
    // In the post 2 case, word 3 holds 2, which is post 2, so host state 1 gains the value 2 and
    // selects row 3. The same word is a request for unit 4, mapped to bit 3, hence column 4. The
    // high half of a word counts for the column but marks no tank: 0x10000 in word 0 gives row 0,
    // column 1.
    const TCase Cases[] = {
        {"state 1 at its minimum follows the map", 1, 5, {}, {}, {}, 1, 0},
        {"a tank post 1 draws from, in any letter case", 0, 100, {0, 0, 1, 0}, {"р1"}, {}, 2, 0},
        {"post 2's tank while only post 1 asks", 0, 100, {0, 0, 1, 0}, {}, {"Р1"}, 0, 0},
        {"post 2's tank while post 2 asks", 1, 100, {0, 0, 0, 2}, {}, {"Р1"}, 3, 4},
        {"a receiving post raises nothing", 0, 100, {0x10000, 0, 0, 0}, {"Р1"}, {"Р1"}, 0, 1},
        {"only the low 8 bits of the host's state", 0x104, 100, {}, {}, {}, 4, 0},
        {"a negative state", -1, 100, {}, {}, {}, 255, 0},
        {"the aggregate state index", 8, 100, {1, 0, 0, 4}, {}, {}, 8, 5},
    };
    Panel.MapNasosStateForSilo = {1, 0, 0, 3};
    Panel.SiloClapan[0] = {1, 2, 3};
    for (const TCase& Case : Cases) {
        UseTanks({{"Р1", Case.HostState, 20, 250, Case.Level}});
        SetWords(Case.Words);
        Panel.SetDispenseSilos(0, Case.Silos1);
        Panel.SetDispenseSilos(1, Case.Silos2);
        // Emptied for each case so that a single entry can open valves; picking any other row or
        // column would give an empty mask. Valve 2 stays shut because each of the three flags goes
        // with its own valve.
        Panel.MapState = {};
        Panel.MapState[Case.Row][Case.Column] = {true, false, true};
        Panel.UpdateMasks();
        EXPECT_EQ(Panel.WantedValves, Valves({1, 3})) << Case.Name;
    }
    EXPECT_TRUE(NewLogged().empty());
}

// A tank closed by its limit loses its three valves, yet a request for the compressor tied to it
// adds back the first one, valve 4. Compressor 1 follows word 0 and compressor 2 word 1; requests
// in the other words do not count.
TEST_F(ValveMasks, TheVapourTankOfACompressorKeepsItsVapourValveWhateverItsLimits)
{
    struct TCase {
        const char* Name;
        uint8_t Compressor;
        TWords Words;
        uint64_t Expected;
    };
    const TCase Cases[] = {
        {"compressor 1 asked for", 1, {1, 0, 0, 0}, Valves({4})},
        {"compressor 2 asked for", 2, {0, 0x10000, 0, 0}, Valves({4})},
        {"compressor 1 not asked for", 1, {0, 1, 1, 1}, 0},
    };
    for (const TCase& Case : Cases) {
        // Tank 1 in state 1 at its maximum: closed.
        UseTanks({{"Р1"}, {"Р2", 1, 20, 250, 250}});
        Panel.SiloClapan[1] = {4, 5, 6};
        // The request changes the aggregate state index, so the whole row is opened and the limit
        // alone is what closes the tank.
        for (auto& Column : Panel.MapState[1])
            Column = {true, true, true};
        // Both compressors are released first, or the tank given in an earlier case would still be
        // tied to one.
        Panel.SetVapourSilo(1, 0);
        Panel.SetVapourSilo(2, 0);
        Panel.SetVapourSilo(Case.Compressor, 2);
        SetWords(Case.Words);
        Panel.UpdateMasks();
        EXPECT_EQ(Panel.WantedValves, Case.Expected) << Case.Name;
    }
    // One line for three cases: the level stays at 250 throughout and the message is not armed
    // again between them.
    EXPECT_EQ(NewLogged(), (std::vector<TLine>{{1, "Достигнут максимум в резервуаре Р2. Резервуар закрыт"}}));
}

// A failure in the limit table or the level is caught per tank and logged at level 2, and the walk
// goes on. The table is fetched for each tank, so a broken one gives four lines, in tank order and
// ahead of the mask line. The tank then opens by its state as if no limit were reached.
TEST_F(ValveMasksHostQuery, FailedTankDataIsJournalledAndCountsAsInsideTheLimits)
{
    struct TCase {
        const char* Name;
        std::function<void()> Break;
        std::vector<int> Failed;
    };
    const TCase Cases[] = {
        {"the level of tank 3 fails", [] { Failing.insert({99, 3}); }, {3}},
        {"the level of tank 3 is no number", [] { Replaced[{99, 3}] = Variant("много"); }, {3}},
        {"the tank table ends before tank 3", [] { Replaced[{76, 0}] = TankTable(3); }, {3}},
        {"the tank table fails", [] { Failing.insert({76, 0}); }, {0, 1, 2, 3}},
        {"the tank table is no table", [] { Replaced[{76, 0}] = Variant(76); }, {0, 1, 2, 3}},
    };
    for (const TCase& Case : Cases) {
        // Tank 3 is below its minimum while a post draws from it: only the fallback opens it.
        std::vector<TTank> Table = {{"Р0"}, {"Р1"}, {"Р2"}, {"Р3", 2, 50, 250, 0}};
        UseTanks(Table);
        Panel.SiloClapan[3] = {7, 8, 9};
        Panel.MapState[2][0] = {false, true, false};
        // Comes after UseTanks because TankTable(3) is built from the tanks at the moment of this
        // call.
        Case.Break();
        NewJournal();
        Panel.UpdateMasks();
        EXPECT_EQ(Panel.WantedValves, Valves({8})) << Case.Name;
        std::vector<TLine> Expected;
        for (int T : Case.Failed)
            Expected.emplace_back(2, DataError + std::to_string(T));
        Expected.emplace_back(1, CreatedMask + "0000000000000080");
        EXPECT_EQ(NewJournal(), Expected) << Case.Name;
        EXPECT_TRUE(NewLogged().empty()) << Case.Name;
        Failing.clear();
        Replaced.clear();
        // The next case builds the same mask, 0x80 for valve 8, and an unchanged mask is not
        // journalled; clearing both values makes it count as new.
        Panel.WantedValves = 0;
        Panel.BuiltValves = 0;
    }
}

// Unlike limits and levels, these have no fallback: the exception leaves UpdateMasks, and the
// earlier valve mask and aggregates stay as they were, with nothing journalled.
TEST_F(ValveMasksHostQuery, FailuresOfTheCountTheStatesOrTheNamesEndTheUpdate)
{
    struct TCase {
        const char* Name;
        std::function<void()> Break;
    };
    const TCase Cases[] = {
        {"the tank count", [] { Failing.insert({79, 0}); }},
        {"the state of tank 1", [] { Failing.insert({90, 1}); }},
        {"the state is no number", [] { Replaced[{90, 0}] = Variant("?"); }},
        {"more tanks than named", [] { ReportedTanks = 3; }},
    };
    for (const TCase& Case : Cases) {
        UseTanks({{"Р0"}, {"Р1"}});
        Panel.WantedValves = Valves({33});
        // No unit has a request here, so an update that ran to its end would bring this to 0;
        // staying at 3 shows it stopped earlier.
        Panel.CommandedAggregates = 3;
        // Must follow UseTanks, which asks id 79 itself and would throw outside the checked call.
        Case.Break();
        NewJournal();
        EXPECT_ANY_THROW(Panel.UpdateMasks()) << Case.Name;
        EXPECT_EQ(Panel.WantedValves, Valves({33})) << Case.Name;
        EXPECT_EQ(Panel.CommandedAggregates, 3) << Case.Name;
        EXPECT_TRUE(NewJournal().empty()) << Case.Name;
        Failing.clear();
        Replaced.clear();
        ReportedTanks = -1;
    }
}

TEST_F(ValveMasks, ControlValvesFollowTheHostsCombinedStates)
{
    // States 1 and 4 combine to 5; tank 0's dispensing mark must not turn it into 7.
    UseTanks({{"Р0", 1}, {"Р1", 4}});
    Panel.SetDispenseSilos(0, {"Р0"});
    SetWords({1, 0, 0, 0});
    Panel.MapNasosStateForSilo = {2, 0, 0, 0};
    Panel.ControlClapan = {11, 12, 0, 70, 15, 16, 17, 64};
    // Row 5 is 1 | 4, and column 2 is the argument passed below. Positions 0, 2, 3 and 7 are set,
    // holding 11, 0, 70 and 64; the 0 and the 70 drop out.
    Panel.MapStateControlClapan[5][2] = {true, false, true, true, false, false, false, true};
    // This entry and the one after it set the opposite positions, so a wrong row or column would
    // bring in valves 12, 15, 16 and 17.
    Panel.MapStateControlClapan[7][2] = {false, true, false, false, true, true, true, false};
    Panel.MapStateControlClapan[5][0] = {false, true, false, false, true, true, true, false};
    Host.Calls.clear();
    EXPECT_EQ(Panel.ControlValveMask(2), Valves({11, 64}));
    EXPECT_EQ(Host.Calls, (std::vector<TCall>{{79, 0}, {90, 0}, {90, 1}}));
}

// Post P is bit P-1 of the low half of a word. The four words are combined and each post adds its
// entry from TRK; the high half is ignored, so 0x1FFFF raises the same 16 posts as 0xFFFF.
TEST_F(ValveMasks, PostAndAggregateValvesComeFromTheirTables)
{
    for (std::size_t I = 0; I < Panel.TRK.size(); ++I)
        Panel.TRK[I] = static_cast<uint8_t>(I + 1);
    // Posts 6 and 7, the bits of 0x60, get entries that name no valve, and are therefore missing
    // from the full set as well.
    Panel.TRK[5] = 0;
    Panel.TRK[6] = 65;
    const std::pair<TWords, uint64_t> Posts[] = {
        {{}, 0},
        {{1, 0, 0, 0}, Valves({1})},
        {{0, 0x8000, 0, 0x10}, Valves({16, 5})},
        {{0xFFFF0000, 0, 0, 0}, 0},
        {{0x60, 0, 0, 0}, 0},  // posts whose valve is 0 or past 64
        {{0, 0, 0x1FFFF, 0}, Valves({1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
    };
    for (const auto& [Words, Expected] : Posts) {
        SetWords(Words);
        EXPECT_EQ(Panel.TrkValveMask(), Expected) << std::hex << Words[0] << " " << Words[1] << " " << Words[2];
    }

    Panel.AggregateClapan[0] = {3, 64};
    Panel.AggregateClapan[1] = {0, 5};
    Panel.AggregateClapan[2] = {-1, 65};
    Panel.AggregateClapan[7] = {1, 2};
    // A row past the end of the table gives 0 instead of reading beyond it; a negative entry is
    // skipped like a 0.
    const std::pair<std::size_t, uint64_t> Rows[] = {
        {0, Valves({3, 64})}, {1, Valves({5})}, {2, 0}, {3, 0}, {7, Valves({1, 2})}, {8, 0}, {1000, 0},
    };
    for (const auto& [Row, Expected] : Rows)
        EXPECT_EQ(Panel.AggregateValveMask(Row), Expected) << Row;
}

// The update only clears bits among the lowest four, one per unit whose word is zero, and journals
// only a change. From 0x0F with words {1, 0, 0, 0x10000}, units 1 and 4 keep theirs: 0x01 + 0x08 =
// 0x09.
TEST_F(ValveMasks, AggregatesNobodyAsksForStopAndNoneStartsHere)
{
    struct TCase {
        const char* Name;
        uint8_t Before;
        TWords Words;
        uint8_t After;
        std::vector<TLine> Journal;
    };
    const TCase Cases[] = {
        {"every word zero", 0x0F, {}, 0, {{1, AggregateMask + "00"}}},
        {"already stopped", 0, {}, 0, {}},
        {"units 2 and 3 lose their posts", 0x0F, {1, 0, 0, 0x10000}, 0x09, {{1, AggregateMask + "09"}}},
        {"requests switch nothing on", 0x01, {1, 1, 1, 1}, 0x01, {}},
        {"bits past unit 4 stay", 0xF1, {}, 0xF0, {{1, AggregateMask + "F0"}}},
    };
    UseTanks({});
    for (const TCase& Case : Cases) {
        Panel.CommandedAggregates = Case.Before;
        SetWords(Case.Words);
        Panel.WantedValves = 0;  // as UpdateMasks rebuilds it: no valve mask line
        NewJournal();
        Panel.UpdateMasks();
        EXPECT_EQ(Panel.CommandedAggregates, Case.After) << Case.Name;
        EXPECT_EQ(NewJournal(), Case.Journal) << Case.Name;
    }
}

// Walks ClapanPriority from its start and returns the first valve that is wanted and not open; 255
// means there is none. The order in the table decides, not the valve number.
TEST_F(ValveMasks, TheNextValveIsTheFirstMissingOneInPriorityOrder)
{
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Priority;
        uint64_t Wanted, Open;
        uint8_t Expected;
    };
    std::vector<uint8_t> LastOnly(TStorageControl::ValveCount, 0);
    // Puts valve 1 in the very last slot behind zeros, so a walk that stopped at the first empty
    // entry or one slot early would miss it.
    LastOnly.back() = 1;
    const TCase Cases[] = {
        {"5 before 3", {5, 3}, Valves({3, 5}), 0, 5},
        {"5 already open", {5, 3}, Valves({3, 5}), Valves({5, 9}), 3},
        {"nothing missing", {5, 3}, Valves({3, 5}), Valves({3, 5}), 255},
        {"a wanted valve outside the order is never chosen", {5, 3}, Valves({7}), 0, 255},
        {"empty entries and numbers past 64 are skipped", {0, 65, 200, 64}, Valves({64}), 0, 64},
        {"an open valve that is not wanted is not chosen", {2, 1}, Valves({1}), Valves({2}), 1},
        {"the last entry counts", LastOnly, Valves({1}), 0, 1},
    };
    for (const TCase& Case : Cases) {
        Panel.ClapanPriority = {};
        for (std::size_t I = 0; I < Case.Priority.size(); ++I)
            Panel.ClapanPriority[I] = Case.Priority[I];
        Panel.WantedValves = Case.Wanted;
        // The open valves are read from this signal, while WantedValves is set directly, so no
        // update is needed.
        Rig.Signals.PanelValveMask.store(Case.Open);
        NewJournal();
        EXPECT_EQ(Panel.NextValveToOpen(), Case.Expected) << Case.Name;
        // The call writes a journal line when it chooses a valve and stays silent on 255.
        const std::vector<TLine> Expected =
            Case.Expected == 255 ? std::vector<TLine>{}
                                 : std::vector<TLine>{{1, "Открыть клапан: " + std::to_string(Case.Expected)}};
        EXPECT_EQ(NewJournal(), Expected) << Case.Name;
    }
}

} // namespace
} // namespace Korvane
