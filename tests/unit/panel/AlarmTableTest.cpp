/*
 * Checks the table of alarm entries behind the static AlarmTable calls: its built-in content,
 * changes through Set and SetText, indexes out of range, and reads while another thread writes.
 * Get returns a whole entry with two flags and a text. RestoreBuiltIn undoes the changes of both
 * setters, and the fixture relies on that to keep the tests independent of one another.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>

#include "panel/AlarmTable.h"

namespace Korvane {
namespace {

class AlarmTableTest : public ::testing::Test {
protected:
    void SetUp() override { AlarmTable::RestoreBuiltIn(); }
    void TearDown() override { AlarmTable::RestoreBuiltIn(); }
};

// The whole built-in table, entry by entry: every entry not listed is empty and hidden.
TEST_F(AlarmTableTest, BuiltInContent)
{
    struct TCase {
        std::size_t Index;
        bool Shown;
        std::string Text;
    };
    // Entry 61 is shown although its text is empty, so being shown does not depend on having a
    // text.
    const TCase Cases[] = {
        {0, false, "Кэ1-ТРК не открывается"},
        {1, false, "Кэ2-ПФ не открывается"},
        {2, false, "Кэ3-РЕЗ не открывается"},
        {6, true, "Разгерметизация внутреннего резервуара СУГ"},
        {7, true, "Разгерметизация внешнего резервуара СУГ"},
        {8, false, "Кэ1-ТРК не закрывается"},
        {9, false, "Кэ2-ПФ не закрывается"},
        {10, false, "Кэ3-РЕЗ не закрывается"},
        {14, false, "Насос Н2 не включается"},
        {15, false, "Насос Н2 не отключается"},
        {16, true, "Загазованность ТРК1"},
        {17, true, "Загазованность ТРК2"},
        {18, true, "Загазованность РЕЗ1"},
        {19, true, "Загазованность РЕЗ2"},
        {20, true, "Загазованность технического блока"},
        {21, true, "Загазованность на площадке слива СУГ"},
        {22, true, "Пожарная опасность"},
        {40, true, "Нажата кнопка \"АВАРИЙНЫЙ СТОП\""},
        {41, true, "Рабочее питание отключено"},
        {42, false, "Резервное питание не включается"},
        {44, true, "Уровень СУГ в резервуаре меньше нормы"},
        {45, true, "Уровень СУГ в резервуаре больше нормы"},
        {46, true, "Вентилятор не включается"},
        {47, true, "Вентилятор не отключается"},
        {48, false, "Давление насоса Н1 меньше нормы"},
        {49, false, "Давление насоса Н1 больше нормы"},
        {50, false, "Давление насоса Н2 меньше нормы"},
        {51, false, "Давление насоса Н2 больше нормы"},
        {56, false, "Кэ1-ТРК закрылся во время ВЫДАЧИ СУГ"},
        {57, false, "Кэ2-ПФ закрылся во время ВЫДАЧИ/ПРИЕМА СУГ"},
        {58, false, "Кэ3-РЕЗ закрылся во время ПРИЕМА СУГ"},
        {61, true, ""},
        {62, false, "Насос Н1 не включается"},
        {63, false, "Насос Н1 не отключается"},
        {120, true, "Состояние щита"},
        {121, true, "Состояние щита 2"},
    };
    std::array<bool, AlarmTable::Count> Listed{};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Index);
        Listed[Case.Index] = true;
        const TErrorMessage Entry = AlarmTable::Get(Case.Index);
        EXPECT_EQ(Entry.Shown, Case.Shown);
        EXPECT_EQ(Entry.Text, Case.Text);
    }
    // The second pass covers all Count entries: none is logged, and those missing from Cases must
    // be hidden and empty. A new built-in entry with a text therefore fails here until it is
    // listed above.
    for (std::size_t I = 0; I < AlarmTable::Count; ++I) {
        SCOPED_TRACE(I);
        const TErrorMessage Entry = AlarmTable::Get(I);
        EXPECT_FALSE(Entry.Logged);
        if (!Listed[I]) {
            EXPECT_FALSE(Entry.Shown);
            EXPECT_TRUE(Entry.Text.empty());
        }
    }
}

TEST_F(AlarmTableTest, EntriesChangeWholeOrByTextAndRestoreBringsTheDefaultsBack)
{
    // The braces hold Shown, Logged and Text in that order. Entry 6 is shown and not logged by
    // default, so both flags flip here.
    AlarmTable::Set(6, {false, true, "Утечка"});
    AlarmTable::SetText(40, "Стоп");
    AlarmTable::Set(121, {true, true, "Нет связи"});

    TErrorMessage Six = AlarmTable::Get(6);
    EXPECT_FALSE(Six.Shown);
    EXPECT_TRUE(Six.Logged);
    EXPECT_EQ(Six.Text, "Утечка");
    TErrorMessage Forty = AlarmTable::Get(40);
    EXPECT_TRUE(Forty.Shown);  // SetText keeps the flags
    EXPECT_EQ(Forty.Text, "Стоп");
    EXPECT_EQ(AlarmTable::Get(121).Text, "Нет связи");

    AlarmTable::RestoreBuiltIn();
    EXPECT_EQ(AlarmTable::Get(6).Text, "Разгерметизация внутреннего резервуара СУГ");
    EXPECT_FALSE(AlarmTable::Get(6).Logged);
    EXPECT_EQ(AlarmTable::Get(40).Text, "Нажата кнопка \"АВАРИЙНЫЙ СТОП\"");
    EXPECT_EQ(AlarmTable::Get(121).Text, "Состояние щита 2");
}

TEST_F(AlarmTableTest, IndexesOutsideTheTableReadEmptyAndWriteNothing)
{
    // Count is the first index past the end. std::size_t(-1) is the largest value of the type; a
    // bounds check written with Index + 1 would wrap to 0 and let it through.
    for (std::size_t Index : {AlarmTable::Count, AlarmTable::Count + 1, std::size_t(-1)}) {
        SCOPED_TRACE(Index);
        AlarmTable::Set(Index, {true, true, "x"});
        AlarmTable::SetText(Index, "y");
        const TErrorMessage Entry = AlarmTable::Get(Index);
        EXPECT_FALSE(Entry.Shown);
        EXPECT_FALSE(Entry.Logged);
        EXPECT_TRUE(Entry.Text.empty());
    }
    // The entries at both ends keep their text, so the refused writes did not land on them. Count
    // - 1 is entry 121.
    EXPECT_EQ(AlarmTable::Get(AlarmTable::Count - 1).Text, "Состояние щита 2");
    EXPECT_EQ(AlarmTable::Get(0).Text, "Кэ1-ТРК не открывается");
}

// The poll thread reads entries while the UI thread reloads them: a reader sees one
// whole entry or the other, never a mix.
TEST_F(AlarmTableTest, ReadersNeverSeeAHalfWrittenEntry)
{
    // A and B differ in both flags, in letter and in length, so a mix of the flags of one and the
    // text of the other, or of parts of both texts, matches neither.
    const TErrorMessage A{true, false, std::string(200, 'a')};
    const TErrorMessage B{false, true, std::string(300, 'b')};
    std::atomic<bool> Stop{false};
    std::thread Writer([&] {
        for (int I = 0; I < 2000; ++I) {
            AlarmTable::Set(16, I % 2 == 0 ? A : B);
            // The restore runs at I = 0, 100, 200 and so on, 20 times in all, each time straight
            // after A was written, which makes the built-in entry a third valid value.
            if (I % 100 == 0)
                AlarmTable::RestoreBuiltIn();
        }
        Stop = true;
    });
    const std::string BuiltIn = "Загазованность ТРК1";
    // Mismatches are counted and checked after the join. A fatal assertion inside the loop would
    // leave the test with Writer still joinable, and destroying such a thread ends the program.
    int Torn = 0;
    while (!Stop) {
        const TErrorMessage Entry = AlarmTable::Get(16);
        const bool IsA = Entry.Shown && !Entry.Logged && Entry.Text == A.Text;
        const bool IsB = !Entry.Shown && Entry.Logged && Entry.Text == B.Text;
        const bool IsBuiltIn = Entry.Shown && !Entry.Logged && Entry.Text == BuiltIn;
        if (!IsA && !IsB && !IsBuiltIn)
            ++Torn;
    }
    Writer.join();
    EXPECT_EQ(Torn, 0);
}

} // namespace
} // namespace Korvane
