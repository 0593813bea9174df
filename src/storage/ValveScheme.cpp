// The valve scheme file "ShemaDevice.ini". Keys are decimal indices joined by '_',
// outermost first. The key lines go straight into the tables while the file is parsed,
// as a lookup of every element's key would take them: the first of a repeated key wins,
// and a key beyond a table, one written with leading zeros or one of another shape has no
// effect; a value that is not a number keeps the element as it is.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "journal/Logger.h"
#include "platform/TextCase.h"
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

// The indices of a key written the way an element's key is: Depth decimal numbers of
// at most 9 digits without leading zeros, joined by '_'. Level by level from At, each
// level its own code, so that the indices stay in registers.
template <std::size_t Depth, std::size_t Level = 0>
inline TKeyParse ParseKey(const char* At, const char* End, std::array<std::size_t, Depth>& Index,
                          bool LeadingZero = false)
{
    const char* const First = At;
    std::size_t Value = 0;  // wraps past 19 digits, which are refused anyway
    for (unsigned Digit = 0; At != End && (Digit = static_cast<unsigned char>(*At - '0')) < 10; ++At)
        Value = Value * 10 + Digit;
    const auto Digits = static_cast<std::size_t>(At - First);
    if (Digits - 1 >= 9)
        return TKeyParse::Shape;
    LeadingZero |= (*First == '0') & (Digits > 1);
    Index[Level] = Value;
    if constexpr (Level + 1 < Depth) {
        if (At == End || *At != '_')
            return TKeyParse::Shape;
        return ParseKey<Depth, Level + 1>(At + 1, End, Index, LeadingZero);
    } else {
        if (At != End)
            return TKeyParse::Shape;
        return LeadingZero ? TKeyParse::LeadingZero : TKeyParse::Ok;
    }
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

// The sections of the scheme in their documented order, which is also the order in
// which an observer hears of their tables.
constexpr std::array<const char*, 10> SectionNames = {
    "SiloClapan", "MapNasosStateForSilo", "ControlClapan", "AggregateClapan", "ClapanPriority",
    "MapState", "MapStateControlClapan", "SlivPF", "AlarmClose", "TRK"};

// Fills a table of integers, booleans (a number; non-zero is true) or bytes (the low 8
// bits of a number) from the key lines of its section.
template <typename TTable>
class TTableReader final : public TIniFile::TSectionReader {
public:
    using TLeaf = typename TShape<TTable>::TLeaf;
    static_assert(std::is_same_v<TLeaf, int32_t> || std::is_same_v<TLeaf, bool> || std::is_same_v<TLeaf, uint8_t>,
                  "scheme tables hold integers, booleans or bytes");

    TTableReader(TTable& Target, std::size_t TableIndex, TSchemeObserver* Watcher)
        : Table(Target), Index(TableIndex), Observer(Watcher), Seen(TShape<TTable>::Count, 0)
    {
        if (Observer != nullptr) {
            static constexpr auto Sizes = TShape<TTable>::Sizes();
            Observer->Section(Index, SectionNames[Index], Sizes);
        }
    }

    void Key(const TIniFile::TKeyText& Key) override
    {
        std::array<std::size_t, TShape<TTable>::Depth> At{};
        if (const TKeyParse Parse = ParseKey(Key.Name.data(), Key.Name.data() + Key.Name.size(), At);
            Parse != TKeyParse::Ok)
            return Ignore(Key, Parse == TKeyParse::Shape ? TIgnored::Shape : TIgnored::LeadingZero);
        std::size_t Flat = 0;
        TLeaf* Element = ElementAt(Table, At.data(), Flat);
        if (Element == nullptr)
            return Ignore(Key, TIgnored::BeyondTable);
        // The first key of an element is the one a lookup finds, number or not.
        if (Seen[Flat] != 0)
            return Ignore(Key, TIgnored::Repeated, Flat);
        Seen[Flat] = 1;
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
            Observer->Stored(Index, Key, Flat, Number, static_cast<int32_t>(*Element));
    }

private:
    void Ignore(const TIniFile::TKeyText& Key, TIgnored Why, std::size_t Flat = 0)
    {
        if (Observer != nullptr)
            Observer->Ignored(Index, Key, Why, Flat);
    }

    TTable& Table;
    std::size_t Index;
    TSchemeObserver* Observer;
    std::vector<uint8_t> Seen;  // a byte each: the test is on every key
};

// Hands each of the ten sections, as the parse meets its header, to its table's reader.
class TSchemeReader final : public TIniFile::TKeyReader {
public:
    TSchemeReader(TStorageControl& S, TSchemeObserver* Watcher)
        : Observer(Watcher),
          Tables(TTableReader(S.SiloClapan, 0, Watcher), TTableReader(S.MapNasosStateForSilo, 1, Watcher),
                 TTableReader(S.ControlClapan, 2, Watcher), TTableReader(S.AggregateClapan, 3, Watcher),
                 TTableReader(S.ClapanPriority, 4, Watcher), TTableReader(S.MapState, 5, Watcher),
                 TTableReader(S.MapStateControlClapan, 6, Watcher), TTableReader(S.SlivPF, 7, Watcher),
                 TTableReader(S.AlarmClose, 8, Watcher), TTableReader(S.TRK, 9, Watcher))
    {
        std::apply([this](auto&... Table) { Readers = {&Table...}; }, Tables);
    }

    TIniFile::TSectionReader* Section(const std::string& NameKey) override
    {
        // Compared as a lookup of the section would compare its name.
        static const std::array<std::string, SectionNames.size()> Keys = [] {
            std::array<std::string, SectionNames.size()> Upper;
            for (std::size_t I = 0; I < SectionNames.size(); ++I)
                Upper[I] = AnsiUpperCase(SectionNames[I]);
            return Upper;
        }();
        for (std::size_t I = 0; I < Keys.size(); ++I)
            if (Keys[I] == NameKey)
                return Readers[I];
        return nullptr;
    }

    void Other(const TIniFile::TLineText& Line) override
    {
        if (Observer != nullptr)
            Observer->Other(Line);
    }

private:
    TSchemeObserver* Observer;
    using TControl = TStorageControl;
    std::tuple<TTableReader<decltype(TControl::SiloClapan)>, TTableReader<decltype(TControl::MapNasosStateForSilo)>,
               TTableReader<decltype(TControl::ControlClapan)>, TTableReader<decltype(TControl::AggregateClapan)>,
               TTableReader<decltype(TControl::ClapanPriority)>, TTableReader<decltype(TControl::MapState)>,
               TTableReader<decltype(TControl::MapStateControlClapan)>, TTableReader<decltype(TControl::SlivPF)>,
               TTableReader<decltype(TControl::AlarmClose)>, TTableReader<decltype(TControl::TRK)>>
        Tables;
    std::array<TIniFile::TSectionReader*, SectionNames.size()> Readers{};
};

} // namespace

void TStorageControl::LoadValveScheme(const std::string& Path)
{
    try {
        ReadValveScheme(Path);
    } catch (const EIniFileError& Error) {
        // A scheme that exists but cannot be read counts as an empty one, like a missing
        // file; the journal keeps the reason for whoever looks for the missing valves.
        WriteJournal(2, std::string("Схема клапанов не прочитана: ") + Error.what());
    }
}

void TStorageControl::ReadValveScheme(const std::string& Path, TSchemeObserver* Observer)
{
    TSchemeReader Reader(*this, Observer);
    const TIniFile File(Path, Reader);
}

} // namespace Korvane
