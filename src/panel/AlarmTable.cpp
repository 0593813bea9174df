/*
 * Keeps one array of alarm entries behind a mutex, filled from a sparse list of defaults on first
 * use. Readers receive a copy and writers hand their value in, so no reference into the array
 * outlives the lock. Each call locks on its own, so a Get followed by a Set is not one atomic
 * step.
 */
#include "panel/AlarmTable.h"

#include <array>
#include <mutex>
#include <utility>

namespace Korvane::AlarmTable {

namespace {

using TEntries = std::array<TErrorMessage, Count>;

// Index must stay below Count, because BuiltIn uses it unchecked.
struct TBuiltInEntry {
    std::size_t Index;
    bool Shown;
    const char* Text;
};

// The defaults that "message.dll" overwrites entry by entry; none of them is logged.
constexpr TBuiltInEntry BuiltInEntries[] = {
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

// Starts from value-initialised entries, so an index missing from the list, such as 3 or 11, comes
// out hidden, unlogged and with empty text.
TEntries BuiltIn()
{
    TEntries Entries{};
    for (const TBuiltInEntry& Entry : BuiltInEntries)
        Entries[Entry.Index] = TErrorMessage{Entry.Shown, false, Entry.Text};
    return Entries;
}

// Entries is filled during construction, before a caller can reach Lock.
struct TTable {
    std::mutex Lock;
    TEntries Entries = BuiltIn();
};

// Destroyed when the library is unloaded; the host has destroyed every panel object, and
// so ended every poll thread, before that.
TTable& Table()
{
    // The language runs this initialisation once, even when two threads make the first call
    // together.
    static TTable Instance;
    return Instance;
}

} // namespace

TErrorMessage Get(std::size_t Index)
{
    if (Index >= Count)
        return {};
    TTable& T = Table();
    std::lock_guard Guard(T.Lock);
    // The returned copy is complete before Guard releases the lock.
    return T.Entries[Index];
}

void Set(std::size_t Index, TErrorMessage Entry)
{
    if (Index >= Count)
        return;
    TTable& T = Table();
    std::lock_guard Guard(T.Lock);
    T.Entries[Index] = std::move(Entry);
}

void SetText(std::size_t Index, std::string Text)
{
    if (Index >= Count)
        return;
    TTable& T = Table();
    std::lock_guard Guard(T.Lock);
    // Shown and Logged keep their values, unlike in Set.
    T.Entries[Index].Text = std::move(Text);
}

void RestoreBuiltIn()
{
    TEntries Entries = BuiltIn();  // built outside the lock
    TTable& T = Table();
    std::lock_guard Guard(T.Lock);
    // Replaced under one lock, so a reader never meets a half-restored table; earlier Set and
    // SetText changes are lost.
    T.Entries = std::move(Entries);
}

} // namespace Korvane::AlarmTable
