/*
 * Checks how requests to switch pump units, alignment choices and dispensing lists are recorded in
 * the storage control. A request sets or clears one bit in one of four words, one word per unit:
 * bits 0 to 15 stand for dispensing posts 1 to 16, bits 16 to 31 for receiving posts 0 to 15.
 * AggregateRequests goes through the whole panel object, which can look up a post's unit and gets
 * tank names from a host function; StorageRequests drives the storage control alone with a test
 * host. Both compare the shared words with expected values, and the last test changes them from
 * two threads at once.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/HostCallbacks.h"
#include "journal/Logger.h"
#include "platform/Codepage.h"
#include "storage/KorvaneUnit.h"
#include "storage/StorageControl.h"
#include "support/HostLogTexts.h"
#include "support/Sandbox.h"
#include "support/StorageRig.h"
#include "support/TempDir.h"
#include "support/UnitHooks.h"
#include "support/Valves.h"

namespace Korvane {
namespace {

using Korvane::Test::Valves;

using Korvane::Test::TWords;

// Tank names the test host answers with when the panel object takes its query function
// (UTF-8 here, Windows-1251 on the wire).
std::vector<std::string> HostNames;

// Plays the host's query function: 79 gives the number of tanks and 91 the name at Index, so
// HostNames must be filled before the function is handed to the panel. An id not listed here
// throws, as does an index past the list, so an unexpected question does not go unnoticed.
Variant AnswerHost(int32_t Id, int32_t Index)
{
    switch (Id) {
    case 76:
        return Variant::Array({});
    case 79:
        return Variant(static_cast<int>(HostNames.size()));
    case 91:
        return Variant(Codepage::ToCp1251(HostNames.at(static_cast<std::size_t>(Index))));
    default:
        throw std::runtime_error("unexpected id " + std::to_string(Id));
    }
}

// The requests through the panel object's slots 17 and 18, which take a dispensing post's
// unit from PostUnits when the caller names none.
class AggregateRequests : public ::testing::Test {
protected:
    // Texts of the journal's level-1 lines written since the previous call, without the timestamp.
    std::vector<std::string> NewJournalTexts() { return Korvane::Test::TextsOf(Reports.NewJournal(), 1); }

    static std::vector<Korvane::Test::THostLogText> Logged() { return Korvane::Test::THostLogTexts::Lines(); }

    // The four words are read one after another, not as one snapshot. That is enough here because
    // the tests of this fixture make their requests from a single thread.
    TWords Words() const
    {
        TWords Result{};
        for (std::size_t I = 0; I < 4; ++I)
            Result[I] = Panel.Storage().AggregateRequests[I].load();
        return Result;
    }

    void SetWords(const TWords& Values)
    {
        for (std::size_t I = 0; I < 4; ++I)
            Panel.Storage().AggregateRequests[I].store(Values[I]);
    }

    // Clears every post first, so a unit left by the previous case cannot answer for a post this
    // case leaves without one. Indexes start at 0: dispensing post 2 is index 1.
    void SetPostUnits(const std::vector<std::pair<uint8_t, uint8_t>>& Entries)
    {
        for (uint8_t I = 0; I < TShieldThread::PostCount; ++I)
            Panel.SetPostUnit(I, 0);
        for (const auto& [Index, Unit] : Entries)
            Panel.SetPostUnit(Index, Unit);
    }

    // No scheme file and no driver there.
    Korvane::Test::TSandboxDir Dir;
    TKorvane Panel;
    // After the panel: what its construction reported is not the tests'.
    Korvane::Test::TReportHooks Reports{Dir.File("journal.log")};
};

// The storage control alone: the dispensing choices, the alignment and the requests as
// the part records them.
class StorageRequests : public ::testing::Test {
protected:
    void UseTanks(const std::vector<std::string>& Names)
    {
        Host.Tanks.clear();
        for (const std::string& Name : Names)
            Host.Tanks.push_back({Name});
    }

    Korvane::Test::TTempDir Dir;
    Korvane::Test::TTestHost Host;
    Korvane::Test::TTestWriter Writer;
    // Built on Host and Writer, so it must be declared after them; Panel below is only a shorter
    // name for the storage inside it.
    Korvane::Test::TStorageRig Rig{Host, Writer};
    TStorageControl& Panel = Rig.Storage;
    Korvane::Test::TReportHooks Reports{Dir.File("journal.log")};
};

// Post counts from 1, and 0 means none. ReceiptPost counts from 0 and matters only when Post is 0.
// Unit 0 asks for the unit set for the dispensing post. Empty braces for Before or After mean four
// zero words.
struct TRequestCase {
    const char* Name;
    int32_t Post;
    int32_t ReceiptPost;
    uint8_t Unit;
    std::vector<std::pair<uint8_t, uint8_t>> PostUnits;  // index, unit
    TWords Before;
    TWords After;
    std::vector<std::string> Journal;
};

TEST_F(AggregateRequests, SwitchAggregateOnRecordsThePostInItsUnitsWord)
{
    const std::string On = "Команда включения агрегата: ";
    // In the first case post 2 has no unit given, index 1 of the post units says 3, and so bit 1
    // (0x2) is set in the third word. Receiving post 1 takes bit 16 + 1 = 17. The limits guard the
    // layout: dispensing post 17 would land on bit 16, which belongs to receiving post 0, and
    // receiving post 16 would need bit 32.
    const TRequestCase Cases[] = {
        {"unit of dispensing post 2", 2, 0, 0, {{1, 3}}, {}, {0, 0, 0x2, 0}, {On + "03"}},
        {"receiving post 1 for pump 2", 0, 1, 4, {}, {}, {0, 0, 0, 1u << 17}, {On + "04"}},
        {"the last dispensing post", 16, 0, 1, {}, {}, {0x8000, 0, 0, 0}, {On + "01"}},
        {"the last receiving post", 0, 15, 2, {}, {}, {0, 1u << 31, 0, 0}, {On + "02"}},
        {"a dispensing post wins over the receiving post", 1, 9, 1, {}, {}, {1, 0, 0, 0}, {On + "01"}},
        {"the unit given wins over the post's unit", 3, 0, 2, {{2, 4}}, {}, {0, 0x4, 0, 0}, {On + "02"}},
        {"a repeated request is journalled again", 1, 0, 1, {}, {1, 0, 0, 0}, {1, 0, 0, 0}, {On + "01"}},
        {"other bits stay", 0, 0, 3, {}, {5, 6, 0x2, 8}, {5, 6, 0x10002, 8}, {On + "03"}},
        {"no post and no unit", 0, 0, 0, {}, {}, {}, {}},
        {"a post without a unit", 3, 0, 0, {}, {}, {}, {}},
        {"unit 5", 1, 0, 5, {}, {}, {}, {}},
        {"a post whose unit is past 4", 5, 0, 0, {{4, 7}}, {}, {}, {}},
        {"dispensing post 17 is refused", 17, 0, 0, {{16, 1}}, {}, {}, {}},
        {"dispensing post 17 with a unit is refused", 17, 0, 1, {}, {}, {}, {}},
        {"receiving post 16 is refused", 0, 16, 1, {}, {}, {}, {}},
        {"a negative dispensing post is refused", -1, 0, 1, {}, {}, {}, {}},
        {"a negative receiving post is refused", 0, -1, 1, {}, {}, {}, {}},
    };
    for (const TRequestCase& Case : Cases) {
        SetPostUnits(Case.PostUnits);
        SetWords(Case.Before);
        // Discards what earlier cases wrote, so the later call returns the lines of this request
        // alone.
        NewJournalTexts();
        // The call returns true even for a refused request; a refusal shows only in the unchanged
        // words and the empty journal.
        EXPECT_TRUE(Panel.SwitchAggregateOn(Case.Post, Case.ReceiptPost, Case.Unit)) << Case.Name;
        EXPECT_EQ(Words(), Case.After) << Case.Name;
        EXPECT_EQ(NewJournalTexts(), Case.Journal) << Case.Name;
    }
    // The base operation would queue pump commands or complain about the panel's mode.
    EXPECT_FALSE(Panel.FlushPumpCommands()) << "no pump command queued";
    EXPECT_TRUE(Logged().empty());
}

TEST_F(AggregateRequests, SwitchAggregateOffClearsThePostAndJournalsOnlyAChange)
{
    const std::string Off = "Команда выключения агрегата: ";
    // Post 4 owns bit 3, so 0x9 becomes 0x1 and post 1 stays on. The refused cases start with bits
    // already set, because clearing the wrong bit would not show in a zero word. Unlike switching
    // on, a request that changes nothing writes no journal line.
    const TRequestCase Cases[] = {
        {"dispensing post 2 of pump 1", 2, 0, 3, {}, {0, 0, 0x10002, 0}, {0, 0, 0x10000, 0}, {Off + "03"}},
        {"a bit that is not set", 2, 0, 3, {}, {0, 0, 0x10000, 0}, {0, 0, 0x10000, 0}, {}},
        {"receiving post 0 of pump 1", 0, 0, 3, {}, {0, 0, 0x10000, 0}, {}, {Off + "03"}},
        {"unit of dispensing post 4", 4, 0, 0, {{3, 1}}, {0x9, 0, 0, 0}, {0x1, 0, 0, 0}, {Off + "01"}},
        {"no post and no unit", 0, 0, 0, {}, {1, 1, 1, 1}, {1, 1, 1, 1}, {}},
        {"dispensing post 17 is refused", 17, 0, 1, {}, {0x10000, 0, 0, 0}, {0x10000, 0, 0, 0}, {}},
        {"receiving post 16 is refused", 0, 16, 1, {}, {0xFFFFFFFF, 0, 0, 0}, {0xFFFFFFFF, 0, 0, 0}, {}},
    };
    for (const TRequestCase& Case : Cases) {
        SetPostUnits(Case.PostUnits);
        SetWords(Case.Before);
        NewJournalTexts();
        EXPECT_TRUE(Panel.SwitchAggregateOff(Case.Post, Case.ReceiptPost, Case.Unit)) << Case.Name;
        EXPECT_EQ(Words(), Case.After) << Case.Name;
        EXPECT_EQ(NewJournalTexts(), Case.Journal) << Case.Name;
    }
    EXPECT_FALSE(Panel.FlushPumpCommands()) << "no pump command queued";
    EXPECT_TRUE(Logged().empty());
}

TEST_F(StorageRequests, PumpOnReceiptWhileAReceivingPostHoldsAPump)
{
    // Only the upper halves of the third and fourth words count. Dispensing posts fill the lower
    // halves, and receiving posts held by units 1 and 2 do not make the answer true.
    const std::pair<TWords, bool> Cases[] = {
        {{}, false},
        {{0, 0, 0x10000, 0}, true},
        {{0, 0, 0, 0x80000000}, true},
        {{0, 0, 0xFFFF, 0xFFFF}, false},
        {{0x10000, 0x10000, 0, 0}, false},
    };
    for (const auto& [Words, Expected] : Cases) {
        Rig.SetWords(Words);
        EXPECT_EQ(Panel.PumpOnReceipt(), Expected) << Words[0] << " " << Words[1] << " " << Words[2] << " " << Words[3];
    }
}

// Slot 37 reaches the storage control, which finds the tanks among the names the host
// gave when its query function was set.
TEST_F(AggregateRequests, SetAlignmentSilosTakesTheTankNamesTheHostGave)
{
    HostNames = {"Р1", "Резервуар 2"};
    Panel.SetHostQuery(&AnswerHost);
    // Index 1 is the second name the host gave, so choosing that tank opens valve 7. The zero in
    // SlivPF below adds no valve.
    Panel.Storage().SiloClapan[1][0] = 7;
    Panel.Storage().SlivPF = {20, 0};
    TStringList List;
    List.Add("резервуар 2");
    List.Add("SlivPF");
    Panel.SetAlignmentSilos(&List);
    EXPECT_EQ(Panel.Storage().AlignmentValves.load(), Valves({7, 20}));
    List.Add("Р3");
    // The two names already in the list are good, yet one unknown name rejects the whole list and
    // the earlier mask stays.
    EXPECT_THROW(Panel.SetAlignmentSilos(&List), EUnknownSilo);
    EXPECT_EQ(Panel.Storage().AlignmentValves.load(), Valves({7, 20}));
    Panel.SetAlignmentSilos(nullptr);
    EXPECT_EQ(Panel.Storage().AlignmentValves.load(), 0u);
}

// Adds a scheme whose valve numbers include the awkward ones. The mask has one bit per valve, 1 to
// 64, so the 0, 65 and -3 given to the fourth, fifth and sixth tanks have no bit, while 64 on the
// receiving line is the last that fits.
class AlignmentSilos : public StorageRequests {
protected:
    void SetUp() override
    {
        StorageRequests::SetUp();
        Panel.SiloClapan[0][0] = 1;
        Panel.SiloClapan[1][0] = 2;
        Panel.SiloClapan[2] = {9, 10, 11};
        Panel.SiloClapan[3][0] = 0;
        Panel.SiloClapan[4][0] = 65;
        Panel.SiloClapan[5][0] = -3;
        Panel.SlivPF = {20, 64};
        std::vector<std::string> Names = {"Р1", "Р2", "Резервуар 3", "Р4", "Р5", "Р6"};
        // Fills the list up to index 32. The size before each addition is the new tank's index, so
        // T31 is the last tank of a 32-tank scheme and T32 the first beyond it.
        while (Names.size() < 33)
            Names.push_back("T" + std::to_string(Names.size()));
        UseTanks(Names);
    }

    void Choose(const std::vector<const char*>& Names)
    {
        TStringList List;
        for (const char* Name : Names)
            List.Add(Name);
        Panel.SetAlignmentSilos(&List);
    }
};

TEST_F(AlignmentSilos, TheChoiceOpensTheVapourPhaseValves)
{
    struct TCase {
        const char* Name;
        std::vector<const char*> Choice;
        uint64_t Expected;
    };
    // The third tank has valves 9, 10 and 11, but choosing it opens only the first, 9. T31 is a
    // known name with no valve set up, so that choice comes to valve 2 alone.
    const TCase Cases[] = {
        {"the receiving line and tank 2", {"SlivPF", "Резервуар 3"}, Valves({20, 64, 9})},
        {"tank names in any letter case", {"резервуар 3", "р1"}, Valves({9, 1})},
        {"an empty choice", {}, 0},
        {"valves 0, past 64 and negative add nothing", {"Р4", "Р5", "Р6"}, 0},
        {"a tank past the scheme's 32 adds nothing", {"T32"}, 0},
        {"the last tank of the scheme", {"T31", "Р2"}, Valves({2})},
    };
    for (const TCase& Case : Cases) {
        // A leftover value that no case expects, so that a choice adding no valves must still
        // overwrite the mask with zero.
        Panel.AlignmentValves.store(0xDEAD);
        Choose(Case.Choice);
        EXPECT_EQ(Panel.AlignmentValves.load(), Case.Expected) << Case.Name;
    }
    Panel.SetAlignmentSilos(nullptr);
    EXPECT_EQ(Panel.AlignmentValves.load(), 0u);
}

TEST_F(AlignmentSilos, ANameThatIsNoTankFailsAndKeepsThePreviousChoice)
{
    Choose({"Р1"});
    const uint64_t Before = Panel.AlignmentValves.load();
    ASSERT_EQ(Before, Valves({1}));
    // Tank names match in any letter case, but SlivPF must match exactly, so "slivpf" and a
    // trailing space both fail. Each bad name stands between two good ones, so a mask changed
    // before the whole list was checked would show.
    for (const char* Bad : {"Нет такого", "slivpf", "SlivPF ", ""}) {
        EXPECT_THROW(Choose({"Р2", Bad, "SlivPF"}), EUnknownSilo) << Bad;
        EXPECT_EQ(Panel.AlignmentValves.load(), Before) << Bad;
    }
    try {
        Choose({"Нет такого"});
    } catch (const EUnknownSilo& Error) {
        EXPECT_NE(std::string(Error.what()).find("Нет такого"), std::string::npos) << Error.what();
    }
}

TEST_F(StorageRequests, DispensingChoicesAreCopiedWhole)
{
    Panel.SetDispenseSilos(0, {"Р1", "Р2"});
    Panel.SetDispenseSilos(1, {"Р3"});
    // Only lists 0 and 1 exist. Setting list 2 is ignored, and copying it below gives an empty
    // list.
    Panel.SetDispenseSilos(2, {"Р9"});
    Panel.SetDispenseSilos(0, {"Р4"});
    TStringList Copy;
    // Shows that copying replaces the target's contents and does not add to them.
    Copy.Add("stale");
    Panel.CopyDispenseSilos(0, Copy);
    ASSERT_EQ(Copy.Count(), 1u);
    EXPECT_EQ(Copy[0], "Р4");
    // The copy finds names in any letter case.
    EXPECT_EQ(Copy.IndexOf("р4"), 0);
    Panel.CopyDispenseSilos(1, Copy);
    ASSERT_EQ(Copy.Count(), 1u);
    EXPECT_EQ(Copy[0], "Р3");
    Panel.CopyDispenseSilos(2, Copy);
    EXPECT_TRUE(Copy.Empty());
    Panel.SetDispenseSilos(1, {});
    Panel.CopyDispenseSilos(1, Copy);
    EXPECT_TRUE(Copy.Empty());

    // The vapour choices are numbered from 1, unlike the dispensing lists. Number 3 matches
    // neither field and must leave both alone.
    Panel.SetVapourSilo(1, 3);
    Panel.SetVapourSilo(2, 7);
    Panel.SetVapourSilo(3, 9);
    EXPECT_EQ(Panel.VapourSilo1.load(), 3);
    EXPECT_EQ(Panel.VapourSilo2.load(), 7);
}

// Host calls and the poll thread's reads race on the shared words and lists; each change is
// one atomic read-modify-write or one locked replacement, so none is lost or torn.
TEST_F(StorageRequests, RequestsFromTwoThreadsLoseNoBit)
{
    CloseJournal();  // the lines would only slow the race down
    constexpr int Rounds = 300;
    std::atomic<bool> Done{false};
    // Each thread owns its bits, so between its own calls it must see them as it left them.
    auto Toggle = [this](auto On, auto Off, uint32_t Bit) {
        int Lost = 0;
        for (int R = 0; R < Rounds; ++R) {
            On();
            Lost += (Panel.AggregateRequests[0].load() & Bit) == 0 ? 1 : 0;
            Off();
            Lost += (Panel.AggregateRequests[0].load() & Bit) != 0 ? 1 : 0;
        }
        return Lost;
    };
    // Plain integers are enough: each is written by one thread and read only after that thread is
    // joined.
    int DispensingLost = 0;
    int ReceivingLost = 0;
    std::thread Dispensing([&] {
        for (int32_t P = 1; P <= 8; ++P)
            DispensingLost += Toggle([&] { Panel.SwitchAggregateOn(P, 0, 1); },
                                     [&] { Panel.SwitchAggregateOff(P, 0, 1); }, 1u << (P - 1));
        for (int32_t P : {1, 3, 5, 7})
            Panel.SwitchAggregateOn(P, 0, 1);
    });
    std::thread Receiving([&] {
        for (int32_t P = 0; P < 8; ++P)
            ReceivingLost += Toggle(
                [&] {
                    Panel.SwitchAggregateOn(0, P, 1);
                    // Each list set here has exactly two names, so the reader may find list 0
                    // empty, before the first call, or with two. Any other count would be a
                    // half-finished replacement.
                    Panel.SetDispenseSilos(static_cast<uint8_t>(P % 2), {"Р1", "Р" + std::to_string(P)});
                },
                [&] { Panel.SwitchAggregateOff(0, P, 1); }, 1u << (16 + P));
        for (int32_t P : {0, 2, 4, 6})
            Panel.SwitchAggregateOn(0, P, 1);
    });
    std::thread Reader([this, &Done] {
        TStringList Copy;
        while (!Done.load()) {
            Panel.CopyDispenseSilos(0, Copy);
            EXPECT_TRUE(Copy.Empty() || Copy.Count() == 2u);
            (void)Panel.PumpOnReceipt();
        }
    });
    Dispensing.join();
    Receiving.join();
    // Set only after both writers are done, so the reader overlaps all their work, and before its
    // own join, which would otherwise never return.
    Done.store(true);
    Reader.join();
    EXPECT_EQ(DispensingLost, 0);
    EXPECT_EQ(ReceivingLost, 0);
    // Posts 1, 3, 5 and 7 leave bits 0, 2, 4 and 6, which is 0x55; receiving posts 0, 2, 4 and 6
    // leave bits 16, 18, 20 and 22, which is 0x550000.
    EXPECT_EQ(Panel.AggregateRequests[0].load(), 0x00550055u);
}

} // namespace
} // namespace Korvane
