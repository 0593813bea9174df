// The plug-in as a host sees it: loaded by file name, entered through GetShieldObject,
// with tiny driver libraries that load, lack the entry, fail or work.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvane/ShieldObject.h"
#include "korvane/Clock.h"
#include "platform/Codepage.h"
#include "platform/FileSystem.h"
#include "support/ObjectPtr.h"
#include "support/PluginHost.h"
#include "support/Sandbox.h"
#include "support/ScriptedDriverLibrary.h"
#include "support/TempDir.h"

namespace Korvane::Test {
namespace {

// Creates real plug-in objects through the host library wrapper and checks what a host can
// observe: return values, host log lines, the journal and the calls that reach the driver. Each
// test starts with an empty host log and a reset driver control, because both are shared by the
// whole process. The clock is installed before a test creates its objects and removed in TearDown,
// after the test's local objects are gone, so even the journal line of a destructor carries the
// manual time.
class PluginEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::Install(&ManualClock);
        THostLogRecord::Clear();
        Control().Reset();
    }
    void TearDown() override { Clock::Install(nullptr); }

    static TScriptedDriverControl& Control() { return ScriptedDriver(); }

    TObjectPtr Create(int32_t Port = 1) { return TObjectPtr(TPluginLibrary::Instance().Create(Port)); }
    std::string JournalPath() const { return Root.File("LogFiles/Korvane.log"); }

    TManualClock ManualClock;
    TSandboxDir Root{ScriptedDriverPath()};
};

std::string Cp1251(const std::string& Utf8)
{
    return Codepage::ToCp1251(Utf8);
}

TEST_F(PluginEntry, EachDriverFailureReachesTheHostLogOnceWithItsText)
{
    struct TCase {
        std::string Driver;
        uint8_t Level;
        std::string Text;
    };
    // Texts about a missing library or missing functions go out at level 4, those about a failed
    // initialisation at level 3. The port in the last two is the 300 passed to Create below, not
    // its low byte.
    const TCase Cases[] = {
        {Root.File("absent/Shield.so"), 4, "Не найдена библиотека щита СУГ/ЖМТ"},
        {ModulePath("NotALibrary"), 4, "Не найдена библиотека щита СУГ/ЖМТ"},
        {ModulePath("TestDriverNoEntry"), 4, "Не найдены все нужные функции в библиотеке щита СУГ/ЖМТ"},
        {ModulePath("TestDriverThrowing"), 3,
         "Не удается инициализировать библиотеку щита СУГ. Возможно не удается открыть СОМ300"},
        {ModulePath("TestDriverNull"), 3,
         "Не удается инициализировать библиотеку щита СУГ. Возможно не удается открыть СОМ300"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Driver);
        // Drops what the previous round logged, so that the count of one below covers this case
        // alone.
        THostLogRecord::Clear();
        // Set before Create and declared ahead of Object, so the override outlives the object made
        // under it.
        TEnvGuard Driver("KORVANE_DRIVER", Case.Driver);
        TObjectPtr Object = Create(300);
        ASSERT_NE(Object, nullptr);
        std::vector<THostLogLine> Lines = THostLogRecord::Lines();
        ASSERT_EQ(Lines.size(), 1u);
        EXPECT_EQ(Lines[0].Level, Case.Level);
        EXPECT_EQ(Lines[0].Bytes, Cp1251(Case.Text));
        // Without a driver the object still answers and is destroyed cleanly.
        EXPECT_EQ(Object->GetPostUnit(0), 1);
    }
}

// The expected bytes are spelled out here, so this check does not depend on the Codepage
// conversion that Cp1251 uses for the other expected texts.
TEST_F(PluginEntry, HostLogTextsAreWindows1251Bytes)
{
    TEnvGuard Driver("KORVANE_DRIVER", Root.File("absent/Shield.so"));
    TObjectPtr Object = Create();
    std::vector<THostLogLine> Lines = THostLogRecord::Lines();
    ASSERT_EQ(Lines.size(), 1u);
    // "Не найдена библиотека щита СУГ/ЖМТ" in Windows-1251.
    EXPECT_EQ(Lines[0].Bytes, std::string("\xCD\xE5 \xED\xE0\xE9\xE4\xE5\xED\xE0 \xE1\xE8\xE1\xEB\xE8\xEE\xF2\xE5\xEA\xE0 "
                                          "\xF9\xE8\xF2\xE0 \xD1\xD3\xC3/\xC6\xCC\xD2"));
}

TEST_F(PluginEntry, AWorkingDriverGetsTheLowByteOfThePortAndNothingIsLogged)
{
    TObjectPtr Object = Create(300);
    EXPECT_TRUE(THostLogRecord::Lines().empty());
    // Declared after Object, so the mutex is released before the object's destructor makes its
    // Shutdown call to the driver.
    std::lock_guard<std::mutex> Guard(Control().Lock);
    EXPECT_EQ(Control().EntryCalls, 1);
    // 300 is 0x12C, so the driver sees 0x2C, which is 44.
    EXPECT_EQ(Control().EntryPort, 300 & 0xFF);
}

TEST_F(PluginEntry, EachCallGivesASecondIndependentObject)
{
    TObjectPtr First = Create();
    TObjectPtr Second = Create();
    ASSERT_NE(First.get(), Second.get());
    First->SetPostUnit(0, 3);
    EXPECT_EQ(First->GetPostUnit(0), 3);
    EXPECT_EQ(Second->GetPostUnit(0), 1);
    First.reset();
    // 31 is the last post that stores a unit; 32 is already past the table. The write comes after
    // First is gone, to show that Second does not depend on it.
    Second->SetPostUnit(31, 4);
    EXPECT_EQ(Second->GetPostUnit(31), 4);
}

TEST_F(PluginEntry, AFreshObjectAnswersItsAccessorsWithTheDefaults)
{
    TObjectPtr Object = Create();
    std::string Version = "unchanged";
    Object->GetVersionText(Version);
    EXPECT_EQ(Version, "");
    EXPECT_FALSE(Object->IsManualMode());
    EXPECT_EQ(Object->GetReceiptCounter(), 0u);
    EXPECT_TRUE(Object->IsHandPumpAllowed());
    EXPECT_FALSE(Object->IsMultiReceiptAllowed());
    EXPECT_EQ(Object->GetPumpOutCommand(), 4);
    // Indices past the table read as no unit and are not stored.
    Object->SetPostUnit(32, 3);
    EXPECT_EQ(Object->GetPostUnit(32), 0);
    EXPECT_EQ(Object->GetPostUnit(255), 0);
    TManualState Table;
    Object->CopySignalTable(Table);
    // Entry -1 is part of the table too, but starts with number 0, while entries 0 and 200 start
    // with 255, the number of an undefined signal.
    EXPECT_EQ(Table[-1].Number, 0);
    EXPECT_EQ(Table[0].Number, 255);
    EXPECT_EQ(Table[200].Number, 255);
}

TEST_F(PluginEntry, DestroyingANeverStartedObjectShutsTheDriverDownAndJournalsTheEnd)
{
    TObjectPtr Object = Create();
    Object.reset();
    std::vector<TDriverCall> Calls = Control().CallsCopy();
    // The entry call is counted in EntryCalls and not listed here, so an object that never polled
    // leaves exactly one call.
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Operation, "Shutdown");
    EXPECT_EQ(Calls[0].Bytes, std::vector<uint8_t>{255});
    // A new journal starts with the line of its failed append-open; the manual clock
    // stands at 01.03.11 09:05:07.
    std::string Journal = ReadBytes(JournalPath());
    const std::string Closing = Cp1251("+ 01.03.11 09:05:07 [] Завершение работы с щитом СУГ\\ЖМТ") + "\r\n";
    EXPECT_NE(Journal.find(Cp1251("Ошибка открытия файла:")), std::string::npos);
    // Without this check a shorter journal would make the unsigned subtraction below wrap, and
    // substr would throw.
    ASSERT_GE(Journal.size(), Closing.size());
    EXPECT_EQ(Journal.substr(Journal.size() - Closing.size()), Closing);
}

TEST_F(PluginEntry, DestroyingAPollingObjectStopsItsThreadFirst)
{
    TObjectPtr Object = Create();
    Object->Start();
    Object.reset();
    std::vector<TDriverCall> Calls = Control().CallsCopy();
    ASSERT_FALSE(Calls.empty());
    // A driver call from a poll thread still running would be recorded after Shutdown. How many
    // calls came before depends on timing, so only the last one is checked.
    EXPECT_EQ(Calls.back().Operation, "Shutdown");
}

TEST_F(PluginEntry, AJournalThatCannotBeWrittenLeavesThePlugInWorking)
{
    // LogFiles is a regular file, so neither the folder nor the journal can be made.
    WriteBytes(Root.File("LogFiles"), "not a folder");
    TObjectPtr Object = Create();
    Object->SetPostUnit(2, 2);
    EXPECT_EQ(Object->GetPostUnit(2), 2);
    Object.reset();
    EXPECT_EQ(ReadBytes(Root.File("LogFiles")), "not a folder");
}

TEST_F(PluginEntry, TheHostCanCallOperationsByTheirPosition)
{
    if (sizeof(void*) != 8)
        GTEST_SKIP() << "a plain function pointer matches a member call only on x86-64";
    TObjectPtr Object = Create();
    // The object begins with the pointer to its virtual table, and the slots follow the
    // declaration order of the virtual functions. Adding or moving one ahead of slots 12, 13 or 34
    // breaks hosts that call by position, and this test with them.
    void** Table = *reinterpret_cast<void***>(Object.get());
    auto SetPostUnit = reinterpret_cast<void (*)(TShieldObject*, uint8_t, uint8_t)>(Table[13]);
    auto GetPostUnit = reinterpret_cast<uint8_t (*)(TShieldObject*, uint8_t)>(Table[12]);
    auto GetPumpOutCommand = reinterpret_cast<uint8_t (*)(TShieldObject*)>(Table[34]);
    // Post and unit differ on purpose: if the arguments arrived swapped, post 7 would still read
    // its old unit. Reading back both through the slot and by a normal call shows that the two
    // reach the same state.
    SetPostUnit(Object.get(), 7, 4);
    EXPECT_EQ(GetPostUnit(Object.get(), 7), 4);
    EXPECT_EQ(Object->GetPostUnit(7), 4);
    EXPECT_EQ(GetPumpOutCommand(Object.get()), 4);
}

} // namespace
} // namespace Korvane::Test
