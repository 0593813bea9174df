/*
 * Exercises the pump, tank and signal-mask methods of a TShieldThread by calling them directly,
 * between a scripted driver and a scripted host function. Requests from posts set or clear bits in
 * one word per unit and may queue a text command, which FlushPumpCommands later turns into driver
 * calls. What the host answers, and what it was asked, lives in the global Host, so a test fills
 * Host before it calls SetHostQuery. The fixture starts each test with a fresh Host and an empty
 * log. Tables of cases reuse one panel, so their loops reset the state that the previous case left
 * behind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "drivers/ScriptedDriver.h"
#include "host/HostCallbacks.h"
#include "panel/ShieldState.h"
#include "platform/Codepage.h"
#include "support/HostLogTexts.h"
#include "support/UnitHooks.h"

namespace Korvane {
namespace {

using Korvane::Test::TDriverCall;
using Korvane::Test::THostLogText;
using Korvane::Test::THostLogTexts;
using Korvane::Test::TScriptedDriverControl;

// Makes the listed members public, so a test can preset the queue, words and lists and inspect
// them without going through the methods under test. The unnamed namespace keeps this type apart
// from the TProbe in PollLoopTest.cpp.
class TProbe : public TShieldThread {
public:
    using TShieldThread::AggregateRequests;
    using TShieldThread::HostQuery;
    using TShieldThread::HostSiloItems;
    using TShieldThread::Link;
    using TShieldThread::PanelDriver;
    using TShieldThread::PumpCommands;
    using TShieldThread::ShieldSilo;
    using TShieldThread::SiloNameList;
};

// What the test host answers and what it was asked.
struct THostScript {
    // The answer to id 79. It is independent of the size of Names and may be negative.
    int32_t Tanks = 0;
    std::vector<std::string> Names;  // UTF-8; tank i gets Names[i] or "T" + i
    // A default Variant is no array, so a test that leaves this alone gets an empty item list and
    // no error.
    Variant Table76;
    // 0 stands for no failure, as the host answers no such id.
    int32_t FailId = 0;              // this id throws ...
    int32_t FailIndex = 0;           // ... at this index
    // The id and index of each query in the order asked, failed ones included.
    std::vector<std::pair<int32_t, int32_t>> Asked;
    std::function<void()> OnName;    // runs when a tank's name is asked
};
// Global because the query is installed as a plain function, which cannot carry state of its own.
THostScript Host;

Variant AnswerHost(int32_t Id, int32_t Index)
{
    // Recorded before the failure check, so a query that throws still shows up in Asked.
    Host.Asked.emplace_back(Id, Index);
    if (Id == Host.FailId && Index == Host.FailIndex)
        throw std::runtime_error("host failure");
    switch (Id) {
    case 76:
        return Host.Table76;
    case 79:
        return Variant(Host.Tanks);
    case 91: {
        // Calling an empty std::function would throw, so the hook has to be optional.
        if (Host.OnName)
            Host.OnName();
        // A negative index turns into a huge one here and so falls back to the "T" name instead of
        // reading outside Names.
        const auto I = static_cast<std::size_t>(Index);
        // The host side speaks CP1251 while the tests compare UTF-8, so a matching list also
        // proves that the panel converted the text.
        return Variant(Codepage::ToCp1251(I < Host.Names.size() ? Host.Names[I] : "T" + std::to_string(Index)));
    }
    default:
        // An id the tests do not foresee fails loudly instead of passing as a null answer.
        throw std::runtime_error("unexpected id " + std::to_string(Id));
    }
}

// Tank rows as the host's id 76 holds them: element [3][j][0] names row j.
Variant TankTable(const std::vector<Variant>& Rows)
{
    // Only element [3] carries data; the ones before it are there to put the rows at the right
    // index.
    return Variant::Array({Variant(0), Variant(0), Variant::Array({}), Variant::Array(Rows)});
}

// The name goes in as CP1251, like the answers to id 91; the second element is filler.
Variant Row(const std::string& Name)
{
    return Variant::Array({Variant(Codepage::ToCp1251(Name)), Variant(1)});
}

// Copies the list into a vector, so that one EXPECT_EQ compares length, order and text together.
std::vector<std::string> Texts(const TStringList& List)
{
    std::vector<std::string> Result;
    for (std::size_t I = 0; I < List.Count(); ++I)
        Result.push_back(List[I]);
    return Result;
}

class PumpCommands : public Korvane::Test::TScriptedPanelTest<TProbe> {
protected:
    void SetUp() override
    {
        // Host and the collected log lines outlive a single test, so leftovers must go before
        // anything else runs.
        Host = THostScript{};
        THostLogTexts::Clear();
        TScriptedPanelTest::SetUp();
        // Installed last, after the base fixture is set up.
        SetHostLog(&THostLogTexts::Callback);
    }

    // Removes the callback so that it does not stay installed for later tests in the same process.
    void TearDown() override { SetHostLog(nullptr); }

    static std::vector<THostLogText> Logged() { return THostLogTexts::Lines(); }
    // Writes the mode straight into byte 0 of the state block, so no driver read is needed to
    // change mode.
    void SetMode(uint8_t Code) { Panel.Link.StateBlock[0] = Code; }
    // Units count from 1 and the words from 0: Word(3) reads AggregateRequests[2].
    uint32_t Word(int Unit) { return Panel.AggregateRequests[static_cast<std::size_t>(Unit - 1)].load(); }
    std::vector<std::string> Queue() { return Texts(Panel.PumpCommands); }
    void ClearPostUnits()
    {
        // Unit 0 means that the post serves no unit.
        for (uint8_t I = 0; I < TShieldThread::PostCount; ++I)
            Panel.SetPostUnit(I, 0);
    }
};

TEST_F(PumpCommands, SwitchAggregateOnQueuesByModeAndAlwaysRecordsThePost)
{
    struct TCase {
        uint8_t Mode;
        std::size_t First, Second;  // commands queued by the first and the second request
        bool Result;
        const char* Refusal;        // the level-3 text, "" for none
    };
    // Modes 195 and 202 queue for the first request only, 201 queues for each request, and 218
    // accepts without queueing. The remaining modes refuse, and the text ends in the mode as two
    // hex digits: 192 gives C0.
    const TCase Cases[] = {
        {195, 1, 0, true, ""},
        {202, 1, 0, true, ""},
        {201, 1, 1, true, ""},
        {218, 0, 0, true, ""},
        {192, 0, 0, false, "Неверное состояние щита. Включение насоса невозможно(C0)"},
        {0, 0, 0, false, "Неверное состояние щита. Включение насоса невозможно(00)"},
        {0xAF, 0, 0, false, "Неверное состояние щита. Включение насоса невозможно(AF)"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(static_cast<int>(Case.Mode));
        Panel.PumpCommands.Clear();
        Panel.AggregateRequests[2] = 0;
        THostLogTexts::Clear();
        SetMode(Case.Mode);
        // Posts 1 and 2 ask for unit 3.
        EXPECT_EQ(Panel.SwitchAggregateOn(1, 0, 3), Case.Result);
        // The parentheses matter: they build a vector of Case.First copies, none when it is 0.
        EXPECT_EQ(Queue(), std::vector<std::string>(Case.First, "NasosEnable 3"));
        EXPECT_EQ(Panel.SwitchAggregateOn(2, 7, 3), Case.Result);
        EXPECT_EQ(Queue(), std::vector<std::string>(Case.First + Case.Second, "NasosEnable 3"));
        // Bits 1 and 2, for posts 1 and 2. The word is the same in the refusing modes, so a
        // refusal does not lose the request.
        EXPECT_EQ(Word(3), 0b110u);
        std::vector<THostLogText> Refusals;
        // Each of the two refused requests logs its own line, with no merging of repeats.
        if (*Case.Refusal != '\0')
            Refusals.assign(2, {3, Case.Refusal});
        EXPECT_EQ(Logged(), Refusals);
        EXPECT_EQ(Word(1) | Word(2) | Word(4), 0u);
    }
}

TEST_F(PumpCommands, TheUnitComesFromThePostWhenNoneIsGiven)
{
    ClearPostUnits();
    Panel.SetPostUnit(4, 2);  // post 5
    // Mode 201 queues for each request that reaches a unit, so a wrongly resolved one would show
    // as an extra command.
    SetMode(201);
    EXPECT_TRUE(Panel.SwitchAggregateOn(5, 0, 0));
    EXPECT_EQ(Queue(), std::vector<std::string>{"NasosEnable 2"});
    // The bit is the post number 5, not the post index 4 that SetPostUnit takes.
    EXPECT_EQ(Word(2), 1u << 5);

    // Switching off finds unit 2 through the post in the same way. Its result is false although
    // the bit is cleared.
    EXPECT_FALSE(Panel.SwitchAggregateOff(5, 0, 0));
    EXPECT_EQ(Word(2), 0u);
    // Post 0 has no post unit: the request is accepted and does nothing.
    EXPECT_TRUE(Panel.SwitchAggregateOn(0, 0, 0));
    // Post 6 was left at unit 0 by ClearPostUnits, so it behaves like post 0: accepted, with
    // nothing queued.
    EXPECT_TRUE(Panel.SwitchAggregateOn(6, 0, 0));
    EXPECT_EQ(Queue(), std::vector<std::string>{"NasosEnable 2"});
}

TEST_F(PumpCommands, RequestsOutsideTheWordsTouchNothing)
{
    struct TCase {
        int32_t Post;
        uint8_t Unit;
        bool OnResult;
    };
    // A unit without a word is accepted even in a mode that refuses pumps, while a post outside
    // 0..15 is turned down without a log line.
    const TCase Cases[] = {
        {1, 5, true},    // no word for units above 4: like unit 0
        {1, 255, true},
        {16, 1, false},  // a word keeps posts 0..15 only
        {31, 1, false},
        {32, 1, false},
        {-1, 1, false},
    };
    SetMode(192);  // a mode that would log a refusal
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(testing::Message() << Case.Post << " " << static_cast<int>(Case.Unit));
        EXPECT_EQ(Panel.SwitchAggregateOn(Case.Post, 0, Case.Unit), Case.OnResult);
        EXPECT_FALSE(Panel.SwitchAggregateOff(Case.Post, 0, Case.Unit));
    }
    // In mode 195 a valid pair of calls would queue an enable and then a disable, so the empty
    // queue below shows that the range checks come first.
    SetMode(195);
    for (const TCase& Case : Cases) {
        Panel.SwitchAggregateOn(Case.Post, 0, Case.Unit);
        Panel.SwitchAggregateOff(Case.Post, 0, Case.Unit);
    }
    for (int Unit = 1; Unit <= 4; ++Unit)
        EXPECT_EQ(Word(Unit), 0u);
    EXPECT_TRUE(Queue().empty());
    EXPECT_TRUE(Logged().empty());

    // Post 0 is bit 0, post 15 bit 15.
    SetMode(218);
    EXPECT_TRUE(Panel.SwitchAggregateOn(0, 0, 4));
    EXPECT_TRUE(Panel.SwitchAggregateOn(15, 0, 4));
    // 1 << 15 | 1 << 0; mode 218 records both posts without queueing.
    EXPECT_EQ(Word(4), 0x8001u);
}

TEST_F(PumpCommands, SwitchAggregateOffDisablesWhenTheLastPostLetsGoInAPumpMode)
{
    struct TCase {
        uint8_t Mode;
        bool Disables;
    };
    // The bits are cleared in each of these modes; only 195 and 202 also queue the disable
    // command.
    const TCase Cases[] = {{195, true}, {202, true}, {201, false}, {218, false}, {192, false}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(static_cast<int>(Case.Mode));
        Panel.PumpCommands.Clear();
        // Posts 1 and 2 both hold unit 3, so the first release leaves 1 << 2 and must not stop the
        // pump.
        Panel.AggregateRequests[2] = (1u << 1) | (1u << 2);
        SetMode(Case.Mode);
        EXPECT_FALSE(Panel.SwitchAggregateOff(1, 0, 3));
        EXPECT_TRUE(Queue().empty());
        EXPECT_EQ(Word(3), 1u << 2);
        EXPECT_FALSE(Panel.SwitchAggregateOff(2, 0, 3));
        EXPECT_EQ(Word(3), 0u);
        EXPECT_EQ(Queue(), Case.Disables ? std::vector<std::string>{"NasosDisable 3"} : std::vector<std::string>{});
    }
}

TEST_F(PumpCommands, FlushSendsTheFirstCommandByDriverVersion)
{
    struct TCase {
        const char* Version;
        const char* Command;
        std::vector<TDriverCall> Calls;
    };
    // Below 1.3 the driver gets only on or off; from 1.3 it also gets the unit as a bit, 1 <<
    // (unit - 1), so unit 3 is 4 and unit 8 is 0x80. The version is read only once the text is
    // known to be a pump command, hence no calls at all for "Other 3". 4294967297 is 2^32 + 1,
    // which would pass for unit 1 if it were cut to 32 bits.
    const TCase Cases[] = {
        {"1.2", "NasosEnable 3", {{"GetVersionString", {}}, {"SwitchPump", {1}}}},
        {"1,1", "NasosDisable 2", {{"GetVersionString", {}}, {"SwitchPump", {0}}}},
        {"1.3", "NasosEnable 3", {{"GetVersionString", {}}, {"SwitchPumpUnit", {1, 4}}}},
        {"1.5", "NasosDisable 1", {{"GetVersionString", {}}, {"SwitchPumpUnit", {0, 1}}}},
        {"2.0", "NasosEnable 8", {{"GetVersionString", {}}, {"SwitchPumpUnit", {1, 0x80}}}},
        // Dropped without a pump call: not a pump command, or no unit 1..8.
        {"1.3", "Other 3", {}},
        {"1.3", "NasosEnable", {{"GetVersionString", {}}}},
        {"1.3", "NasosEnable x", {{"GetVersionString", {}}}},
        {"1.3", "NasosEnable 9", {{"GetVersionString", {}}}},
        {"1.3", "NasosEnable 0", {{"GetVersionString", {}}}},
        {"1.3", "NasosEnable 4294967297", {{"GetVersionString", {}}}},
        {"1.2", "nasosenable 3", {}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Command);
        SCOPED_TRACE(Case.Version);
        Script->Reset();
        Script->Version = Case.Version;
        Panel.PumpCommands.Add(Case.Command);
        // A second command that must still be queued after the flush.
        Panel.PumpCommands.Add("NasosEnable 1");
        // True means that a command was taken from the queue, even one that was dropped without a
        // pump call.
        EXPECT_TRUE(Panel.FlushPumpCommands());
        const std::vector<TDriverCall> Calls = Script->CallsCopy();
        // Has to be an ASSERT: the loop below indexes Case.Calls by the size of Calls.
        ASSERT_EQ(Calls.size(), Case.Calls.size());
        for (std::size_t I = 0; I < Calls.size(); ++I) {
            EXPECT_EQ(Calls[I].Operation, Case.Calls[I].Operation);
            EXPECT_EQ(Calls[I].Bytes, Case.Calls[I].Bytes);
        }
        // One command per call.
        EXPECT_EQ(Queue(), std::vector<std::string>{"NasosEnable 1"});
        Panel.PumpCommands.Clear();
    }
    Script->Reset();
    // An empty queue returns false without even asking the driver for its version.
    EXPECT_FALSE(Panel.FlushPumpCommands());
    EXPECT_TRUE(Script->CallsCopy().empty());
}

TEST_F(PumpCommands, AFailedDriverCallKeepsTheCommandForTheNextPass)
{
    for (int FailAt : {1, 2}) {  // the version read, then the pump call
        SCOPED_TRACE(FailAt);
        Script->Reset();
        Script->Version = "1.3";
        Panel.PumpCommands.Add("NasosEnable 2");
        // Only the call with this number fails, so the second flush below goes through without
        // another reset.
        Script->FailAt = FailAt;
        EXPECT_THROW(Panel.FlushPumpCommands(), std::runtime_error);
        // The command leaves the queue only after the driver call has succeeded; removing it
        // earlier would lose it here.
        EXPECT_EQ(Queue(), std::vector<std::string>{"NasosEnable 2"});
        EXPECT_TRUE(Panel.FlushPumpCommands());
        EXPECT_TRUE(Queue().empty());
        // On, and unit 2 as the bit 1 << 1.
        EXPECT_EQ(Script->CallsCopy().back().Bytes, (std::vector<uint8_t>{1, 2}));
    }
    Script->Reset();
    // A version that does not parse throws just like a failed call, and likewise keeps the
    // command.
    Script->Version = "x.y";
    Panel.PumpCommands.Add("NasosDisable 2");
    EXPECT_THROW(Panel.FlushPumpCommands(), std::runtime_error);
    EXPECT_EQ(Queue(), std::vector<std::string>{"NasosDisable 2"});
}

TEST_F(PumpCommands, SiloEnableMaskCountsTheHostsFirstEightTanks)
{
    EXPECT_THROW(Panel.GetSiloEnableMask(), EHostQueryMissing);
    // Host still has no tanks here, so this installs the query without reading any names.
    Panel.SetHostQuery(&AnswerHost);
    struct TCase {
        int32_t Tanks;
        std::vector<std::size_t> Disabled;
        uint8_t Mask;
    };
    // Bit i is set when tank i is below both the host's count and 8 and is enabled in ShieldSilo.
    // Three tanks with tank 1 disabled give 0b101; a count of 12 is cut to 8, and a negative one
    // counts as none.
    const TCase Cases[] = {
        {12, {}, 0xFF}, {3, {1}, 0b101}, {0, {}, 0}, {-2, {}, 0}, {8, {7}, 0x7F}, {12, {8, 9}, 0xFF}, {1, {}, 1},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Tanks);
        Panel.ShieldSilo.fill(true);
        for (std::size_t I : Case.Disabled)
            Panel.ShieldSilo[I] = false;
        Host.Tanks = Case.Tanks;
        // Drops the queries made by SetHostQuery and by the previous case.
        Host.Asked.clear();
        EXPECT_EQ(Panel.GetSiloEnableMask(), Case.Mask);
        // The count is asked afresh on each call, and just once within it.
        EXPECT_EQ(Host.Asked, (std::vector<std::pair<int32_t, int32_t>>{{79, 0}}));
    }
}

TEST_F(PumpCommands, PostUnitMaskHasABitPerServingUnitUpToEight)
{
    struct TCase {
        std::vector<std::pair<uint8_t, uint8_t>> Units;  // post index, unit
        uint8_t Mask;
    };
    // Unit u sets bit u - 1, so posts with units 3, 3 and 1 give 0b101. Units above 8 have no bit:
    // of 9, 255 and 4 only unit 4 counts.
    const TCase Cases[] = {
        {{{0, 3}, {5, 3}, {7, 1}}, 0b101},
        {{}, 0},
        {{{31, 8}}, 0x80},
        {{{2, 9}, {3, 255}, {4, 4}}, 0b1000},
    };
    for (const TCase& Case : Cases) {
        ClearPostUnits();
        for (const auto& [Post, Unit] : Case.Units)
            Panel.SetPostUnit(Post, Unit);
        EXPECT_EQ(Panel.GetPostUnitMask(), Case.Mask);
    }
}

TEST_F(PumpCommands, SetHostQueryReadsTheTankListsAndReplacesThemOnARepeat)
{
    Host.Tanks = 3;
    Host.Names = {"Резервуар 1", "Р2"};
    Host.Table76 = TankTable({Row("СУГ-1"), Row("СУГ-2")});
    Panel.SetHostQuery(&AnswerHost);
    EXPECT_EQ(Texts(Panel.HostSiloItems), (std::vector<std::string>{"СУГ-1", "СУГ-2"}));
    EXPECT_EQ(Texts(Panel.SiloNameList), (std::vector<std::string>{"Резервуар 1", "Р2", "T2"}));
    // The table is read first, then the count, then one name per tank. The names follow the count
    // and not the table's rows, hence three names beside two items.
    EXPECT_EQ(Host.Asked, (std::vector<std::pair<int32_t, int32_t>>{{76, 0}, {79, 0}, {91, 0}, {91, 1}, {91, 2}}));

    // Shorter lists than before, so anything appended or left over would show.
    Host.Tanks = 1;
    Host.Names = {"Новый"};
    Host.Table76 = TankTable({Row("A")});
    Panel.SetHostQuery(&AnswerHost);
    EXPECT_EQ(Texts(Panel.HostSiloItems), std::vector<std::string>{"A"});
    EXPECT_EQ(Texts(Panel.SiloNameList), std::vector<std::string>{"Новый"});

    // A failing host leaves the lists as they were and reaches the caller.
    Host.Tanks = 2;
    Host.FailId = 91;
    // The first name is read successfully before the second fails, so a list filled in place would
    // be left half replaced.
    Host.FailIndex = 1;
    EXPECT_THROW(Panel.SetHostQuery(&AnswerHost), std::runtime_error);
    EXPECT_EQ(Texts(Panel.SiloNameList), std::vector<std::string>{"Новый"});
    EXPECT_EQ(Texts(Panel.HostSiloItems), std::vector<std::string>{"A"});
    Host.FailId = 76;
    Host.FailIndex = 0;
    EXPECT_THROW(Panel.SetHostQuery(&AnswerHost), std::runtime_error);

    // Without a function nothing is asked and nothing is listed.
    Host.FailId = 0;
    Host.Asked.clear();
    // A null function clears both lists and makes later queries fail as if none had ever been set.
    Panel.SetHostQuery(nullptr);
    EXPECT_TRUE(Host.Asked.empty());
    EXPECT_TRUE(Panel.SiloNameList.Empty());
    EXPECT_TRUE(Panel.HostSiloItems.Empty());
    EXPECT_THROW(Panel.GetSiloEnableMask(), EHostQueryMissing);
}

// A poll while the names are read must find no host yet, not a tank without a name.
TEST_F(PumpCommands, TheQueryBecomesCurrentOnlyOnceTheTanksAreNamed)
{
    Host.Tanks = 2;
    Host.Table76 = TankTable({});
    std::vector<bool> CurrentWhileNaming;
    // Samples the panel's state from inside the name query, once per tank.
    Host.OnName = [&] { CurrentWhileNaming.push_back(Panel.HostQuery.Assigned()); };
    Panel.SetHostQuery(&AnswerHost);
    EXPECT_EQ(CurrentWhileNaming, (std::vector<bool>{false, false}));
    EXPECT_TRUE(Panel.HostQuery.Assigned());
    EXPECT_EQ(Texts(Panel.SiloNameList), (std::vector<std::string>{"T0", "T1"}));

    // A host that fails while naming still gets its function set, as it asked.
    TProbe Other;
    // The hook watches Panel, not Other, so it is taken out before the second panel is used.
    Host.OnName = nullptr;
    Host.FailId = 91;
    EXPECT_THROW(Other.SetHostQuery(&AnswerHost), std::runtime_error);
    EXPECT_TRUE(Other.HostQuery.Assigned());
}

TEST_F(PumpCommands, AMalformedTankTableListsNoItemsButTheNamesAreRead)
{
    // One bad row discards the whole item list, even when a good row such as "A" comes before it.
    const Variant Tables[] = {
        Variant(),                                                         // not an array
        Variant::Array({Variant(0), Variant(0), Variant(0)}),              // no element [3]
        Variant::Array({Variant(0), Variant(0), Variant(0), Variant(5)}),  // [3] not an array
        TankTable({Row("A"), Variant(1)}),                                 // a row that is no array
        TankTable({Row("A"), Variant::Array({})}),                         // a row without [0]
        TankTable({Variant::Array({Variant()})}),                          // a name that is null
    };
    Host.Tanks = 2;
    for (const Variant& Table : Tables) {
        Host.Table76 = Table;
        Panel.SetHostQuery(&AnswerHost);
        EXPECT_TRUE(Panel.HostSiloItems.Empty());
        EXPECT_EQ(Texts(Panel.SiloNameList), (std::vector<std::string>{"T0", "T1"}));
    }
    // An empty [3] is simply no rows; numbers read as their text.
    Host.Table76 = TankTable({Variant::Array({Variant(42)})});
    Panel.SetHostQuery(&AnswerHost);
    EXPECT_EQ(Texts(Panel.HostSiloItems), std::vector<std::string>{"42"});
}

TEST_F(PumpCommands, BuildSignalMaskForcesTheNamedSignals)
{
    auto Define = [this](int Position, const std::string& Name, bool State, uint8_t Number) {
        // A reference into the link's own table, so the assignments below change what
        // BuildSignalMask reads.
        TManualConfigItem& Item = Panel.Link.Signals[Position];
        Item.Name = Name;
        Item.State = State;
        Item.Number = Number;
    };
    Define(3, "V4", true, 3);
    Define(4, "V5", true, 4);
    Define(40, "V41", true, 40);
    Define(63, "V64", true, 63);
    Define(10, "Pair", false, 10);
    Define(11, "Pair", true, 11);
    Define(12, "V13", true, 255);  // undefined: never counts
    Define(13, "V14", true, 70);   // a number past the word sets nothing
    Define(64, "V65", true, 64);   // beyond the valve signals
    Define(0, "V1", false, 0);
    // The mask with nothing forced: the bit comes from Number, for defined valve signals whose
    // State is true. Signals 0 and 10 are missing because they are off.
    const uint64_t Plain = (1ull << 3) | (1ull << 4) | (1ull << 11) | (1ull << 40) | (1ull << 63);

    struct TCase {
        const char* Name;
        int32_t Value;
        uint64_t Mask;
    };
    // A value above 0 forces the named signals on, 0 or less forces them off. A shared name
    // affects each entry that has it: "Pair" with 1 adds bit 10 beside bit 11. Each case starts
    // again from Plain, so the forcing must not be written back to State.
    const TCase Cases[] = {
        {"V4", 0, Plain & ~(1ull << 3)},
        {"V4", -5, Plain & ~(1ull << 3)},
        {"V4", 1, Plain},
        {"V1", 1, Plain | 1},
        {"V1", 2147483647, Plain | 1},
        {"Pair", 1, Plain | (1ull << 10)},
        {"Pair", 0, Plain & ~(1ull << 11)},
        {"v4", 0, Plain},  // names compare case-sensitively
        {"V13", 1, Plain},
        {"V14", 1, Plain},
        {"V65", 0, Plain},
        {"", 1, Plain},    // undefined entries have empty names, yet never count
        {"None", 1, Plain},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(testing::Message() << Case.Name << " " << Case.Value);
        EXPECT_EQ(Panel.BuildSignalMask(Case.Name, Case.Value), Case.Mask);
    }
}

} // namespace
} // namespace Korvane
