#include "SignalMap.h"

#include <cstdint>
#include <vector>

#include "platform/TextNumbers.h"
#include "platform/Tokens.h"
#include "platform/Codepage.h"
#include "platform/FileSystem.h"

namespace Korvane::Sim {

namespace {

constexpr int ModeTextLine = 97;
constexpr int NamedTextLine = 98;
constexpr int OptionLine = 99;
constexpr unsigned LastByte = 39;
constexpr unsigned LastBit = 7;

// The plug-in keeps only the low 8 bits of a stored number.
std::optional<unsigned> ParseByte(std::string_view Text)
{
    const std::optional<int32_t> Value = DecimalInt32(Text);
    if (!Value)
        return std::nullopt;
    return static_cast<unsigned>(*Value) & 0xFFu;
}

// Fields 2..4 of a line: each starts after the next ';' (where the previous one started
// when there is none) and ends at its first blank or ';'. Empty when the line ends first.
struct TFields {
    std::string Field[3];
    bool Present[3]{};
};

TFields SplitFields(std::string_view Line)
{
    TFields Result;
    std::size_t Start = 0;
    for (int N = 0; N < 3; ++N) {
        const std::size_t Semicolon = Line.find(';', Start);
        if (Semicolon != std::string_view::npos)
            Start = Semicolon + 1;
        if (Start < Line.size()) {
            Result.Field[N] = FirstToken(Line.substr(Start));
            Result.Present[N] = true;
        }
    }
    return Result;
}

std::vector<std::string_view> SplitLines(std::string_view Text)
{
    std::vector<std::string_view> Lines;
    std::size_t Start = 0;
    while (Start < Text.size()) {
        const std::size_t End = Text.find_first_of("\r\n", Start);
        if (End == std::string_view::npos) {
            Lines.push_back(Text.substr(Start));
            break;
        }
        Lines.push_back(Text.substr(Start, End - Start));
        Start = End + (Text[End] == '\r' && End + 1 < Text.size() && Text[End + 1] == '\n' ? 2 : 1);
    }
    return Lines;
}

std::string BuildDefaultText()
{
    std::string Text;
    auto Line = [&Text](int Signal, const std::string& Name, int Byte, int Bit) {
        Text += std::to_string(Signal) + ";" + Name + ";" + std::to_string(Byte) + ";" + std::to_string(Bit) + "\n";
    };
    auto Number = [](int N) { return std::to_string(N); };
    // Valves in the last eight bytes of the short block, so both block sizes carry them.
    for (int Valve = 1; Valve <= ValveCount; ++Valve)
        Line(ShieldSignal::Valve(Valve), "Кл" + Number(Valve), 24 + (Valve - 1) / 8, (Valve - 1) % 8);
    // Bytes 2..4: the aggregates, then the START and STOP buttons. The plug-in takes
    // signals 64..71 as its aggregate mask, so the four the panel lacks get a place too:
    // a signal without one would follow bit 0 of the mode byte.
    const char* const Units[AggregateCount] = {"К1", "К2", "Н1", "Н2"};
    for (int Unit = 1; Unit <= AggregateCount; ++Unit)
        Line(ShieldSignal::Aggregate(Unit), std::string("Работа_") + Units[Unit - 1], 2, Unit - 1);
    for (int Unit = AggregateCount + 1; Unit <= 8; ++Unit)
        Line(ShieldSignal::Aggregate(Unit), "Агрегат" + Number(Unit), 2, Unit - 1);
    for (int Unit = 1; Unit <= AggregateCount; ++Unit)
        Line(ShieldSignal::UnitStart(Unit), "ПУСК_НКО" + Number(Unit), 3, Unit - 1);
    Line(ShieldSignal::ReceiptStart, "ПУСК_ПРИЕМ", 3, 4);
    Line(ShieldSignal::ReceiptStop, "СТОП_ПРИЕМ", 3, 5);
    Line(ShieldSignal::DispenseStart, "ПУСК_ВЫДАЧА", 3, 6);
    Line(ShieldSignal::DispenseStop, "СТОП_ВЫДАЧА", 3, 7);
    for (int Unit = 1; Unit <= AggregateCount; ++Unit)
        Line(ShieldSignal::UnitStop(Unit), "СТОП_НКО" + Number(Unit), 4, Unit - 1);
    // Byte 22: compressor failures, byte 23: grounding devices.
    Line(ShieldSignal::CompressorFailure(1), "Авария_К1", 22, 1);
    Line(ShieldSignal::CompressorFailure(2), "Авария_К2", 22, 2);
    Line(ShieldSignal::ReceiptGrounding1, "УЗА1_ПРИЕМ", 23, 0);
    Line(ShieldSignal::ReceiptGrounding2, "УЗА2_ПРИЕМ", 23, 1);
    Line(ShieldSignal::DispenseGrounding1, "УЗА1_ВЫДАЧА", 23, 4);
    Line(ShieldSignal::DispenseGrounding2, "УЗА2_ВЫДАЧА", 23, 5);
    // Bytes 32..33, in the long block only: the sixteen pressure gauges.
    for (int Unit = 1; Unit <= AggregateCount; ++Unit)
        for (int Gauge = 1; Gauge <= 4; ++Gauge) {
            const int Signal = ShieldSignal::Gauge(Unit, Gauge);
            Line(Signal, "Манометр" + Number(Unit) + "_" + Number(Gauge), 32 + (Signal - 100) / 8, (Signal - 100) % 8);
        }
    // Bytes 5..7: the receipt counter.
    Text += "99;PrihodCounter;5\n";
    return Text;
}

} // namespace

const std::string& TSignalMap::DefaultText()
{
    static const std::string Text = BuildDefaultText();
    return Text;
}

TSignalMap TSignalMap::Default()
{
    return FromText(DefaultText());
}

TSignalMap TSignalMap::FromText(std::string_view Text)
{
    TSignalMap Map;
    for (std::string_view Line : SplitLines(Text)) {
        if (Line.empty())
            continue;
        const std::optional<int32_t> Code = DecimalInt32(FirstToken(Line));
        // Lines the plug-in would refuse or that say nothing about bits are passed over;
        // the plug-in reports them itself.
        if (!Code || *Code < 0 || *Code > LastSignal || *Code == ModeTextLine || *Code == NamedTextLine)
            continue;
        const TFields Fields = SplitFields(Line);
        if (!Fields.Present[0] || !Fields.Present[1])
            continue;
        const std::optional<unsigned> Byte = ParseByte(Fields.Field[1]);
        if (*Code == OptionLine) {
            if (Fields.Field[0] == "PrihodCounter" && Byte)
                Map.Counter = static_cast<uint8_t>(*Byte);
            continue;
        }
        if (!Byte || *Byte > LastByte || !Fields.Present[2])
            continue;
        const std::optional<unsigned> Bit = ParseByte(Fields.Field[2]);
        if (!Bit || *Bit > LastBit)
            continue;
        const auto Index = static_cast<std::size_t>(*Code);
        Map.Places[Index] = TSignalPlace{static_cast<uint8_t>(*Byte), static_cast<uint8_t>(*Bit)};
        Map.Names[Index] = Fields.Field[0];
    }
    return Map;
}

TSignalMap TSignalMap::Load(const std::string& Path)
{
    const std::optional<std::string> Bytes = FileSystem::ReadFile(Path);
    if (!Bytes)
        return Default();
    return FromText(Codepage::ToUtf8(*Bytes));
}

std::optional<TSignalPlace> TSignalMap::Place(int Signal) const
{
    if (Signal < 0 || Signal > LastSignal)
        return std::nullopt;
    return Places[static_cast<std::size_t>(Signal)];
}

int TSignalMap::Find(const std::string& Name) const
{
    for (int Signal = 0; Signal <= LastSignal; ++Signal)
        if (Places[static_cast<std::size_t>(Signal)] && Names[static_cast<std::size_t>(Signal)] == Name)
            return Signal;
    return -1;
}

} // namespace Korvane::Sim
