// The valve scheme file "ShemaDevice.ini". Keys are decimal indices joined by '_',
// outermost first. Each section is walked once and its keys go straight into the table,
// as a lookup of every element's key would take them: the first of a repeated key wins,
// and a key beyond a table, one written with leading zeros or one of another shape has no
// effect; a value that is not a number keeps the element as it is.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "journal/Logger.h"
#include "platform/TextNumbers.h"
#include "storage/SchemeObserver.h"
#include "storage/StorageControl.h"

namespace Korvane {

namespace {

// The nesting of a table: its depth, its element count and the type of its elements.
template <typename T>
struct TShape {
    static constexpr std::size_t Depth = 0;
    static constexpr std::size_t Count = 1;
    using TLeaf = T;
};
template <typename T, std::size_t N>
struct TShape<std::array<T, N>> {
    static constexpr std::size_t Depth = 1 + TShape<T>::Depth;
    static constexpr std::size_t Count = N * TShape<T>::Count;
    using TLeaf = typename TShape<T>::TLeaf;
    // The size of each level, outermost first.
    static constexpr std::array<std::size_t, Depth> Sizes()
    {
        std::array<std::size_t, Depth> Result{};
        Result[0] = N;
        if constexpr (Depth > 1) {
            constexpr auto Inner = TShape<T>::Sizes();
            for (std::size_t I = 0; I + 1 < Depth; ++I)
                Result[I + 1] = Inner[I];
        }
        return Result;
    }
};

using TIgnored = TSchemeObserver::TIgnored;
enum class TKeyParse { Ok, Shape, LeadingZero };

// The indices of a key written the way an element's key is: Depth decimal numbers
// without leading zeros, joined by '_'.
template <std::size_t Depth>
TKeyParse ParseKey(std::string_view Name, std::array<std::size_t, Depth>& Index)
{
    bool LeadingZero = false;
    for (std::size_t Level = 0; Level < Depth; ++Level) {
        const bool Last = Level + 1 == Depth;
        const std::size_t End = Last ? Name.size() : Name.find('_');
        if (End == std::string_view::npos || End == 0 || End > 9)
            return TKeyParse::Shape;
        LeadingZero = LeadingZero || (End > 1 && Name[0] == '0');
        std::size_t Value = 0;
        for (std::size_t I = 0; I < End; ++I) {
            if (Name[I] < '0' || Name[I] > '9')
                return TKeyParse::Shape;
            Value = Value * 10 + static_cast<std::size_t>(Name[I] - '0');
        }
        Index[Level] = Value;
        Name.remove_prefix(Last ? End : End + 1);
    }
    return LeadingZero ? TKeyParse::LeadingZero : TKeyParse::Ok;
}

// The element at Index, or null when an index is past its table; Flat counts it row by row.
template <typename T>
T* ElementAt(T& Leaf, const std::size_t*, std::size_t&)
{
    return &Leaf;
}
template <typename T, std::size_t N>
typename TShape<T>::TLeaf* ElementAt(std::array<T, N>& Table, const std::size_t* Index, std::size_t& Flat)
{
    if (*Index >= N)
        return nullptr;
    Flat = Flat * N + *Index;
    return ElementAt(Table[*Index], Index + 1, Flat);
}

// Fills a table of integers, booleans (a number; non-zero is true) or bytes (the low 8
// bits of a number) from one section.
template <typename TTable>
void ReadTable(const TIniFile& File, TTable& Table, const std::string& Section, TSchemeObserver* Observer)
{
    using TLeaf = typename TShape<TTable>::TLeaf;
    static_assert(std::is_same_v<TLeaf, int32_t> || std::is_same_v<TLeaf, bool> || std::is_same_v<TLeaf, uint8_t>,
                  "scheme tables hold integers, booleans or bytes");
    constexpr std::size_t Depth = TShape<TTable>::Depth;
    std::vector<bool> Seen(TShape<TTable>::Count);
    if (Observer != nullptr) {
        static constexpr auto Sizes = TShape<TTable>::Sizes();
        Observer->Section(Section, Sizes);
    }
    auto Ignore = [&](const TIniFile::TKeyText& Key, TIgnored Why, std::size_t Flat = 0) {
        if (Observer != nullptr)
            Observer->Ignored(Section, Key, Why, Flat);
    };
    File.ForEachKey(Section, [&](const TIniFile::TKeyText& Key) {
        std::array<std::size_t, Depth> Index{};
        if (const TKeyParse Parse = ParseKey(Key.Name, Index); Parse != TKeyParse::Ok)
            return Ignore(Key, Parse == TKeyParse::Shape ? TIgnored::Shape : TIgnored::LeadingZero);
        std::size_t Flat = 0;
        TLeaf* Element = ElementAt(Table, Index.data(), Flat);
        if (Element == nullptr)
            return Ignore(Key, TIgnored::BeyondTable);
        // The first key of an element is the one a lookup finds, number or not.
        if (Seen[Flat])
            return Ignore(Key, TIgnored::Repeated, Flat);
        Seen[Flat] = true;
        int32_t Number = 0;
        if (ParseInt32(Key.Value, Number) != TDecimalParse::Ok)
            return Ignore(Key, TIgnored::NotANumber, Flat);
        if constexpr (std::is_same_v<TLeaf, bool>)
            *Element = Number != 0;
        else if constexpr (std::is_same_v<TLeaf, uint8_t>)
            *Element = static_cast<uint8_t>(static_cast<uint32_t>(Number) & 0xFFu);
        else
            *Element = Number;
        if (Observer != nullptr)
            Observer->Stored(Section, Key, Flat, Number, static_cast<int32_t>(*Element));
    });
}

} // namespace

void TStorageControl::LoadValveScheme(const std::string& Path)
{
    try {
        const TIniFile File(Path);
        ReadValveScheme(File);
    } catch (const EIniFileError& Error) {
        // A scheme that exists but cannot be read counts as an empty one, like a missing
        // file; the journal keeps the reason for whoever looks for the missing valves.
        WriteJournal(2, std::string("Схема клапанов не прочитана: ") + Error.what());
    }
}

void TStorageControl::ReadValveScheme(const TIniFile& File, TSchemeObserver* Observer)
{
    ReadTable(File, SiloClapan, "SiloClapan", Observer);
    ReadTable(File, MapNasosStateForSilo, "MapNasosStateForSilo", Observer);
    ReadTable(File, ControlClapan, "ControlClapan", Observer);
    ReadTable(File, AggregateClapan, "AggregateClapan", Observer);
    ReadTable(File, ClapanPriority, "ClapanPriority", Observer);
    ReadTable(File, MapState, "MapState", Observer);
    ReadTable(File, MapStateControlClapan, "MapStateControlClapan", Observer);
    ReadTable(File, SlivPF, "SlivPF", Observer);
    ReadTable(File, AlarmClose, "AlarmClose", Observer);
    ReadTable(File, TRK, "TRK", Observer);
}

} // namespace Korvane
