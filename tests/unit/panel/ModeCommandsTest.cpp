/*
 * Tests the queue of mode commands and the mask writes next to it, first alone and then inside the
 * panel object. PostModeCommand checks the permission table, appends a text with an optional
 * attached object and updates the manual block and the pending flag; FirstCommand looks at the
 * front, and DeleteFirstCommand removes it and frees its object. One mutex, CommandLock, guards
 * the list across threads. Mask writes bypass the queue: they add a journal line and then go
 * straight to the command writer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "drivers/ScriptedDriver.h"
#include "journal/Logger.h"
#include "panel/ModeCommands.h"
#include "panel/ShieldState.h"
#include "platform/FileSystem.h"
#include "support/JournalLines.h"
#include "support/TempDir.h"
#include "support/UnitHooks.h"

namespace Korvane {
namespace {

// An attached object that tells when it is freed.
class TTracked : public TObject {
public:
    explicit TTracked(std::function<void()> Callback) : OnFree(std::move(Callback)) {}
    ~TTracked() override
    {
        if (OnFree)
            OnFree();
    }

private:
    std::function<void()> OnFree;
};

// What reached the panel, with the journal as it stood at the moment of the write.
class TRecordingWriter : public TCommandWriter {
public:
    struct TWrite {
        std::vector<uint8_t> Bytes;  // code first
        std::size_t JournalLines;
    };

    explicit TRecordingWriter(std::string Journal) : JournalPath(std::move(Journal)) {}

    void WriteCommand(uint8_t Code, const uint8_t* Data, uint8_t High) override
    {
        // Throws before anything is recorded, so a failed write leaves no entry in Writes.
        if (Fail)
            throw std::runtime_error("write failed");
        std::vector<uint8_t> Bytes{Code};
        // High is the last index of Data and not its length: High = 7 sends 8 bytes, and 0 sends
        // one.
        Bytes.insert(Bytes.end(), Data, Data + High + 1);
        // Rereads the journal file at this moment; the line count is what later proves that the
        // line was written before the command.
        Writes.push_back({std::move(Bytes), Korvane::Test::ReadJournal(JournalPath).size()});
    }

    bool Fail = false;
    std::vector<TWrite> Writes;

private:
    std::string JournalPath;
};

// The queue alone, with a permission table and a writer that the test holds.
class ModeCommands : public ::testing::Test {
protected:
    ModeCommands() { Allowed.fill(true); }

    void SetUp() override { InitJournal(JournalPath()); }
    void TearDown() override { CloseJournal(); }

    std::string JournalPath() const { return Dir.File("journal.log"); }

    // Journal texts of the lines of one level, without the timestamp.
    std::vector<std::string> JournalTexts(int Level) const
    {
        return Korvane::Test::TextsOf(Korvane::Test::ReadJournal(JournalPath()), Level);
    }

    std::vector<std::string> QueuedTexts()
    {
        // std::mutex is not recursive, so callers must not hold CommandLock when they call this.
        std::lock_guard<std::mutex> Guard(Commands.CommandLock);
        std::vector<std::string> Texts;
        for (std::size_t I = 0; I < Commands.ModeCommands.Count(); ++I)
            Texts.push_back(Commands.ModeCommands[I]);
        return Texts;
    }

    // The lock is free whenever an attached object is freed: its destructor may well
    // post the next command.
    std::function<void()> ExpectFreedOutsideTheLock(int& Freed)
    {
        return [this, &Freed] {
            ++Freed;
            const bool Free = Commands.CommandLock.try_lock();
            EXPECT_TRUE(Free) << "attached object freed under the command lock";
            if (Free)
                Commands.CommandLock.unlock();
        };
    }

    // Order matters: JournalPath() uses Dir while Writer is being built, and Commands is
    // constructed from Allowed and Writer, so Dir comes first and Commands last.
    Korvane::Test::TTempDir Dir;
    TModeCommands::TModeAllowed Allowed{};
    TRecordingWriter Writer{JournalPath()};
    TModeCommands Commands{Allowed, Writer};
};

TEST_F(ModeCommands, PostedTextsAreTheModeAndAPositiveParameter)
{
    struct TCase {
        int32_t Param;
        uint8_t Mode;
        const char* Text;
    };
    // A parameter of 0 or below is left out, so 12 with mode 5 becomes "5###12" and -7 just "5".
    // Mode 0 is a real mode and keeps its digit. The lowest int32_t is written as a subtraction
    // because the constant 2147483648 does not fit a 32-bit int.
    const TCase Cases[] = {
        {0, 3, "3"},
        {12, 5, "5###12"},
        {-7, 5, "5"},  // a negative parameter counts as none
        {1, 0, "0###1"},
        {2147483647, 10, "10###2147483647"},
        {-2147483647 - 1, 7, "7"},
    };
    std::vector<std::string> Expected;
    for (const TCase& Case : Cases) {
        auto* Obj = new TTracked(nullptr);
        Commands.PostModeCommand(Case.Param, Case.Mode, false, 0, Obj);
        Expected.push_back(Case.Text);
        ASSERT_EQ(QueuedTexts(), Expected);
        EXPECT_EQ(Commands.ModeCommands.Object(Expected.size() - 1), Obj);
        EXPECT_EQ(Commands.FirstCommand(), "3") << "later posts queue behind the first";
    }
}

TEST_F(ModeCommands, TheFirstCommandOfAnEmptyQueueIsEmpty)
{
    EXPECT_EQ(Commands.FirstCommand(), "");
    Commands.PostModeCommand(12, 5, false, 0, nullptr);
    Commands.PostModeCommand(0, 4, false, 0, nullptr);
    EXPECT_EQ(Commands.FirstCommand(), "5###12");
    Commands.DeleteFirstCommand();
    EXPECT_EQ(Commands.FirstCommand(), "4");
    Commands.DeleteFirstCommand();
    EXPECT_EQ(Commands.FirstCommand(), "");
}

// The caller keeps a refused command's object: freeing it here would let a host that
// frees what it still owns free it twice.
TEST_F(ModeCommands, ARefusedModeChangesNothingAndLeavesItsObjectToTheCaller)
{
    Allowed[4] = false;
    // Gives the block a non-zero mask first, so a refused post that cleared or overwrote it would
    // be noticed.
    Commands.PostModeCommand(0, 1, false, 0x1122334455667788u, nullptr);
    Commands.ManualBlock[8] = 0x5A;
    const TModeCommands::TManualBlock Block = Commands.ManualBlock;
    // Mode 4 is refused by the table; 11 and 255 lie past mode 10, the last one accepted, and are
    // refused although this test forbids neither.
    for (uint8_t Mode : {uint8_t{4}, uint8_t{11}, uint8_t{255}}) {
        SCOPED_TRACE(static_cast<int>(Mode));
        int Freed = 0;
        // Were the queue to free the object, Freed would already be 1 at the check, before Kept
        // releases it.
        auto Kept = std::make_unique<TTracked>([&Freed] { ++Freed; });
        Commands.PostModeCommand(9, Mode, true, ~uint64_t{0}, Kept.get());
        EXPECT_EQ(Freed, 0);
        EXPECT_EQ(QueuedTexts(), std::vector<std::string>{"1"});
        EXPECT_FALSE(Commands.ModePending);
        EXPECT_EQ(Commands.ManualBlock, Block);
        EXPECT_FALSE(Commands.IsModeAllowed(Mode));
    }
    EXPECT_TRUE(Commands.IsModeAllowed(10));
}

TEST_F(ModeCommands, EveryPostSetsTheManualValveMaskAndAFlagStaysSet)
{
    Commands.ManualBlock[8] = 0x5A;  // the operator window's aggregate mask
    // The 64-bit mask is split lowest byte first into bytes 0 to 7, so the top bit of the next
    // post ends up as 0x80 in byte 7. Byte 8 is left alone.
    Commands.PostModeCommand(0, 7, false, 0x0807060504030201u, nullptr);
    EXPECT_EQ(Commands.ManualBlock, (TModeCommands::TManualBlock{1, 2, 3, 4, 5, 6, 7, 8, 0x5A}));
    EXPECT_FALSE(Commands.ModePending);

    Commands.PostModeCommand(0, 7, true, 0x8000000000000000u, nullptr);
    EXPECT_EQ(Commands.ManualBlock, (TModeCommands::TManualBlock{0, 0, 0, 0, 0, 0, 0, 0x80, 0x5A}));
    EXPECT_TRUE(Commands.ModePending);

    // Passing false does not clear ModePending; a post can set the flag but not reset it.
    Commands.PostModeCommand(0, 1, false, 0, nullptr);  // another mode clears the valve mask
    EXPECT_EQ(Commands.ManualBlock, (TModeCommands::TManualBlock{0, 0, 0, 0, 0, 0, 0, 0, 0x5A}));
    EXPECT_TRUE(Commands.ModePending);
}

TEST_F(ModeCommands, DeleteFirstCommandFreesTheFirstObjectOutsideTheLock)
{
    int FreedFirst = 0, FreedSecond = 0;
    Commands.PostModeCommand(0, 2, false, 0, new TTracked(ExpectFreedOutsideTheLock(FreedFirst)));
    Commands.PostModeCommand(0, 3, false, 0, nullptr);
    Commands.PostModeCommand(4, 5, false, 0, new TTracked(ExpectFreedOutsideTheLock(FreedSecond)));

    Commands.DeleteFirstCommand();
    EXPECT_EQ(FreedFirst, 1);
    EXPECT_EQ(QueuedTexts(), (std::vector<std::string>{"3", "5###4"}));
    Commands.DeleteFirstCommand();  // no object attached
    EXPECT_EQ(QueuedTexts(), std::vector<std::string>{"5###4"});
    EXPECT_EQ(FreedSecond, 0);
    Commands.DeleteFirstCommand();
    EXPECT_EQ(FreedSecond, 1);
    EXPECT_TRUE(QueuedTexts().empty());

    // Removing from an empty queue throws, so code that takes commands off has to check first, as
    // the deleting thread below does.
    EXPECT_THROW(Commands.DeleteFirstCommand(), std::out_of_range);
    // The lock survives the failure.
    Commands.PostModeCommand(0, 1, false, 0, nullptr);
    EXPECT_EQ(QueuedTexts(), std::vector<std::string>{"1"});
}

TEST_F(ModeCommands, MaskWritesJournalFirstThenSendTheBytes)
{
    struct TCase {
        bool Valves;
        uint64_t Mask;
        const char* Text;
        std::vector<uint8_t> Bytes;  // code first
    };
    // Valve masks go out as code 17 with eight bytes, lowest first, so 0xFEDCBA9876543210 starts
    // with 0x10; the journal shows the same value as 16 hex digits, highest first. Aggregate masks
    // use code 18 with one byte and two digits.
    const TCase Cases[] = {
        {true, 5, "Установка маски клапанов: 0000000000000005", {17, 5, 0, 0, 0, 0, 0, 0, 0}},
        {true, 0xFEDCBA9876543210u, "Установка маски клапанов: FEDCBA9876543210",
         {17, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}},
        {true, 0, "Установка маски клапанов: 0000000000000000", {17, 0, 0, 0, 0, 0, 0, 0, 0}},
        {false, 3, "Установка маски агрегатов: 03", {18, 3}},
        {false, 0xAB, "Установка маски агрегатов: AB", {18, 0xAB}},
        {false, 0, "Установка маски агрегатов: 00", {18, 0}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        // Starts each case without old lines, so that exactly one line can be expected at the
        // moment of the write.
        FileSystem::Remove(JournalPath());
        Writer.Writes.clear();
        if (Case.Valves)
            Commands.SetValveMask(Case.Mask);
        else
            Commands.SetAggregateMask(static_cast<uint8_t>(Case.Mask));
        EXPECT_EQ(JournalTexts(1), std::vector<std::string>{Case.Text});
        ASSERT_EQ(Writer.Writes.size(), 1u);
        EXPECT_EQ(Writer.Writes[0].Bytes, Case.Bytes);
        EXPECT_EQ(Writer.Writes[0].JournalLines, 1u) << "the journal line comes before the write";
    }

    // A failing write reaches the caller; the journal already has its line.
    const std::function<void()> Writes[] = {[&] { Commands.SetValveMask(1); }, [&] { Commands.SetAggregateMask(1); }};
    for (const auto& Write : Writes) {
        FileSystem::Remove(JournalPath());
        Writer.Fail = true;
        EXPECT_THROW(Write(), std::runtime_error);
        EXPECT_EQ(JournalTexts(1).size(), 1u);
    }
}

// Two posting threads and one that takes commands off the front, as the host's thread and
// the control cycle do; meant to run under ThreadSanitizer as well.
TEST_F(ModeCommands, PostsAndDeletionsFromSeveralThreadsKeepTheQueueWhole)
{
    constexpr int PerThread = 2000;
    // Only the deleting thread frees objects, so this record is that thread's alone.
    std::vector<std::pair<int, int>> FreedOrder;
    // Each object carries its mode and number; when it is freed, the pair goes into FreedOrder and
    // so records the order of removal.
    auto Poster = [&](uint8_t Mode) {
        for (int I = 0; I < PerThread; ++I)
            Commands.PostModeCommand(I, Mode, I % 2 == 0, static_cast<uint64_t>(I),
                                     new TTracked([&FreedOrder, Mode, I] { FreedOrder.emplace_back(Mode, I); }));
    };
    std::thread Deleter([&] {
        // Ends after exactly 2 * PerThread = 4000 removals, so it keeps waiting while posts are
        // still to come.
        for (int Deleted = 0; Deleted < 2 * PerThread;) {
            std::size_t Count;
            {
                // The guard must end before DeleteFirstCommand, which takes the same non-recursive
                // mutex.
                std::lock_guard<std::mutex> Guard(Commands.CommandLock);
                Count = Commands.ModeCommands.Count();
            }
            // Nobody else removes entries, so what was queued is still there.
            if (Count == 0) {
                std::this_thread::yield();
                continue;
            }
            Commands.DeleteFirstCommand();
            ++Deleted;
        }
    });
    std::thread First(Poster, uint8_t{1});
    std::thread Second(Poster, uint8_t{2});
    First.join();
    Second.join();
    Deleter.join();

    // The joins above make the other threads' writes visible, so FreedOrder can be read without a
    // lock.
    EXPECT_TRUE(QueuedTexts().empty());
    EXPECT_TRUE(Commands.ModePending);
    ASSERT_EQ(FreedOrder.size(), 2u * PerThread);
    // Each thread's commands leave the queue in the order they were posted.
    int Next[3] = {0, 0, 0};
    // Posts of modes 1 and 2 may interleave freely, but within one mode the numbers must run 0, 1,
    // 2 and on without a gap. Next holds the number expected next and is indexed by mode, so slot
    // 0 is unused.
    for (const auto& [Mode, I] : FreedOrder) {
        ASSERT_EQ(I, Next[Mode]) << "mode " << Mode;
        ++Next[Mode];
    }
}

// The panel object routes its operations to the queue, whose writes reach the driver.
class TPanelProbe : public TShieldThread {
public:
    using TShieldThread::Commands;
    using TShieldThread::Display;
    using TShieldThread::ModeAllowed;
    using TShieldThread::PanelDriver;
};

class PanelModeCommands : public Korvane::Test::TScriptedPanelTest<TPanelProbe> {
protected:
    void SetUp() override
    {
        InitJournal(Dir.File("journal.log"));
        TScriptedPanelTest::SetUp();
    }
    void TearDown() override { CloseJournal(); }
};

TEST_F(PanelModeCommands, TheBaseControlCycleHasNoWork)
{
    Panel.PostModeCommand(0, 3, false, 0, nullptr);
    // False reports that no work was done: the posted command stays at the front and no driver
    // call is made.
    EXPECT_FALSE(Panel.RunControlCycle());
    EXPECT_TRUE(Script->CallsCopy().empty());
    EXPECT_EQ(Panel.Commands.FirstCommand(), "3");
}

TEST_F(PanelModeCommands, ThePermissionsOfTheTextLibraryDecide)
{
    // The panel's queue refers to this same table, so a change takes effect on the next post.
    Panel.ModeAllowed[6] = false;
    EXPECT_FALSE(Panel.IsModeAllowed(6));
    Panel.PostModeCommand(0, 6, false, 0, nullptr);
    EXPECT_EQ(Panel.Commands.FirstCommand(), "");
    EXPECT_TRUE(Panel.IsModeAllowed(5));
}

TEST_F(PanelModeCommands, MaskWritesGoToTheDriver)
{
    Panel.SetValveMask(5);
    Panel.SetAggregateMask(3);
    const std::vector<Korvane::Test::TDriverCall> Calls = Script->CallsCopy();
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[0].Operation, "WriteCommand");
    EXPECT_EQ(Calls[0].Bytes, (std::vector<uint8_t>{17, 5, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Calls[1].Bytes, (std::vector<uint8_t>{18, 3}));
}

// The display's text of code 202 looks at the queue's first command.
TEST_F(PanelModeCommands, PumpRunningTextFollowsTheFirstQueuedMode)
{
    struct TCase {
        int32_t Param;
        uint8_t Mode;
        std::string Text;
    };
    const TCase Cases[] = {
        {12, 5, "АВАРИЙНЫЙ СЛИВ. Насос выдачи включен"},
        {0, 6, "АВАРИЙНЫЙ СЛИВ. Насос выдачи включен"},
        {0, 4, "ВЫДАЧА. Насос включен"},
    };
    for (const TCase& Case : Cases) {
        // An empty text can only mean an empty queue, since each queued text has at least its mode
        // digits. Testing it first matters, because DeleteFirstCommand throws on an empty queue.
        while (!Panel.Commands.FirstCommand().empty())
            Panel.Commands.DeleteFirstCommand();
        Panel.PostModeCommand(Case.Param, Case.Mode, false, 0, nullptr);
        Panel.PostModeCommand(0, 3, false, 0, nullptr);  // only the first one counts
        // The display asks the panel's queue on each call: "5###12" in front gives the
        // emergency-drain text, whatever waits behind it.
        EXPECT_EQ(Panel.Display.GetModeText(0xCA), Case.Text) << int(Case.Mode);
    }
}

} // namespace
} // namespace Korvane
