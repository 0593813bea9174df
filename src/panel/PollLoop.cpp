// The poll thread reads the panel over and over, decodes its signals, has its mode and
// link state shown, lets the alarm display catch up and gives the control cycle its turn.
#include "panel/PollLoop.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string_view>

#include "host/DriverLink.h"
#include "host/HostCallbacks.h"
#include "journal/Logger.h"
#include "korvane/HostQueryIds.h"
#include "korvane/PanelContract.h"
#include "platform/ComInit.h"
#include "platform/Thread.h"

namespace Korvane {

namespace {

using namespace std::chrono_literals;

constexpr auto RetryPause = 100ms;
constexpr auto IdlePause = 390ms;
constexpr int32_t ExtendedReadAbove = 140;  // drivers above 1.4 deliver 40 bytes
constexpr std::size_t AlarmFirst = StateBlockLayout::FirstAlarmByte;
constexpr std::size_t AlarmEnd = StateBlockLayout::LastAlarmByte + 1;

class EVersionNotANumber : public std::runtime_error {
public:
    explicit EVersionNotANumber(const std::string& Text)
        : std::runtime_error("Неверная версия щита: " + Text)
    {
    }
};

// The first three characters as a number in hundredths. Drivers write the decimal
// separator as '.' or ',' whatever the machine's locale; all three characters must be
// part of the number.
int32_t ParseVersion(std::string_view Head)
{
    if (Head.size() < 3)
        throw EVersionNotANumber(std::string(Head));
    Head = Head.substr(0, 3);
    int32_t Sign = 1;
    std::size_t At = 0;
    if (Head[0] == '-' || Head[0] == '+') {
        Sign = Head[0] == '-' ? -1 : 1;
        At = 1;
    }
    int32_t Whole = 0, Fraction = 0, FractionDigits = 0, Digits = 0;
    bool Separator = false;
    for (; At < Head.size(); ++At) {
        char C = Head[At];
        if (C == '.' || C == ',') {
            if (Separator)
                throw EVersionNotANumber(std::string(Head));
            Separator = true;
        } else if (C >= '0' && C <= '9') {
            ++Digits;
            if (Separator) {
                Fraction = Fraction * 10 + (C - '0');
                ++FractionDigits;
            } else {
                Whole = Whole * 10 + (C - '0');
            }
        } else {
            throw EVersionNotANumber(std::string(Head));
        }
    }
    if (Digits == 0)
        throw EVersionNotANumber(std::string(Head));
    while (FractionDigits < 2) {
        Fraction *= 10;
        ++FractionDigits;
    }
    return Sign * (Whole * 100 + Fraction);
}

} // namespace

TPanelLink::TPanelLink(TDriverLink& PanelDriver, const THostQuery& Query, THostLogSink Sink)
    : Driver(PanelDriver), HostQuery(Query), Log(std::move(Sink))
{
    // Undefined until the control library names them.
    for (int I = 0; I <= TManualState::Last; ++I)
        Signals[I].Number = 255;
}

int32_t TPanelLink::GetVersion()
{
    std::string S = Driver.GetVersionString();
    int32_t Version = ParseVersion(S);
    static constexpr std::string_view NoVersionText = "Версии щита нет";
    const std::size_t Mark = S.find("!!!");
    const std::string_view Text =
        Mark == std::string::npos ? NoVersionText : std::string_view(S).substr(Mark + 3);
    {
        // Assigned in place: an unchanged text costs no allocation on every poll.
        std::lock_guard<std::mutex> Guard(StateLock);
        VersionText.assign(Text);
    }
    return Version;
}

uint32_t TPanelLink::GetLevelWord()
{
    // A tank's three flags, from its level and limits as the host reports them now.
    struct TFlags {
        bool High, Low, Near;
    };
    auto TankFlags = [this](int32_t Tank) {
        Variant Table = HostQuery.Query(HostQueryId::TankTable, 0);
        const Variant& Row = Table[2][static_cast<std::size_t>(Tank)];
        double Lo = Row[2].AsReal();
        double Hi = Row[3].AsReal();
        double L = HostQuery.Real(HostQueryId::TankLevel, Tank);
        return TFlags{L > Hi, L < Lo, L > Hi * 0.94};
    };

    // The host is asked for the tank count before each round, as it expects; every round
    // uses the first answer, so a count that changes within the pass (8, then 9) can
    // never choose a layout the tanks do not fit.
    const int32_t N = HostQuery.Integer(HostQueryId::TankCount, 0);
    uint32_t Word = 0;
    if (N < 9) {
        HostQuery.Integer(HostQueryId::TankCount, 0);
        for (int32_t Tank = N - 1; Tank >= 0; --Tank) {
            TFlags F = TankFlags(Tank);
            // Two tanks per byte: the even one in bits 0, 1, 4; the odd one in 2, 3, 6.
            uint32_t Bits = (Tank % 2 == 0) ? (F.High ? 0x01u : 0) | (F.Low ? 0x02u : 0) | (F.Near ? 0x10u : 0)
                                            : (F.High ? 0x04u : 0) | (F.Low ? 0x08u : 0) | (F.Near ? 0x40u : 0);
            Word |= Bits << (8 * (Tank / 2));
        }
        return Word;
    }
    HostQuery.Integer(HostQueryId::TankCount, 0);
    for (int32_t Tank = N - 1; Tank >= 0; --Tank) {
        TFlags F = TankFlags(Tank);
        // The word has room for the high flags of tanks 0..15 only.
        if (F.High && Tank < 16)
            Word |= 1u << Tank;
    }
    HostQuery.Integer(HostQueryId::TankCount, 0);
    for (int32_t Tank = N - 1; Tank >= 0; --Tank) {
        TFlags F = TankFlags(Tank);
        if (F.Low && Tank < 8)
            Word |= 1u << (16 + Tank);
    }
    return Word;
}

void TPanelLink::DecodeSignals()
{
    std::lock_guard<std::mutex> Guard(StateLock);
    const TStateBlock40 Block = StateBlockEx;
    uint64_t Mask = 0;
    // Positions 0 and up, straight from the table's items: the checked lookup by position
    // would cost more than the decoding itself, twice a pass.
    for (int I = 0; I <= TManualState::Last; ++I) {
        TManualConfigItem& Item = Signals.Items[static_cast<std::size_t>(I - TManualState::First)];
        // A position outside the block or the byte has no bit: it reads as clear.
        Item.State = Item.ByteIndex < Block.size() && Item.BitIndex < 8 &&
                     ((Block[Item.ByteIndex] >> Item.BitIndex) & 1) != 0;
        if (I < 64 && Item.State)
            Mask |= uint64_t{1} << I;
    }
    PanelValveMask.store(Mask);
}

void TPanelLink::ReadPanel()
{
    // The alarm bytes of the previous block advance only when their display has run.
    {
        std::lock_guard<std::mutex> Guard(StateLock);
        for (std::size_t I = 0; I < StateBlock.size(); ++I)
            if (I < AlarmFirst || I >= AlarmEnd)
                PrevStateBlock[I] = StateBlock[I];
    }
    int32_t Version = GetVersion();
    uint32_t Word = GetLevelWord();
    TStateBlock32 Block{};
    TStateBlock40 Extended{};
    bool Long = Version > ExtendedReadAbove;
    if (Long) {
        Extended = Driver.ReadState40(Word);
        std::copy_n(Extended.begin(), Block.size(), Block.begin());
    } else {
        Block = Driver.ReadState32(Word);
    }
    std::lock_guard<std::mutex> Guard(StateLock);
    if (Long)
        StateBlockEx = Extended;
    else
        std::copy(Block.begin(), Block.end(), StateBlockEx.begin());
    if (Block[1] == 0)
        Block[1] = Block[0];
    StateBlock = Block;
    if (HasReceiptCounter) {
        // Counter bytes past the block read as 0.
        auto ByteAt = [&Block](int64_t At) -> uint32_t {
            return At >= 0 && At < static_cast<int64_t>(Block.size()) ? Block[static_cast<std::size_t>(At)] : 0;
        };
        ReceiptCounter.store(ByteAt(CounterByte) | ByteAt(int64_t{CounterByte} + 1) << 8 |
                             ByteAt(int64_t{CounterByte} + 2) << 16);
    }
}

TStateBlock32 TPanelLink::CurrentState() const
{
    std::lock_guard<std::mutex> Guard(StateLock);
    return StateBlock;
}

uint8_t TPanelLink::ModeCode() const
{
    std::lock_guard<std::mutex> Guard(StateLock);
    return StateBlock[StateBlockLayout::ModeByte1];
}

void TPanelLink::AlarmBlocks(TStateBlock32& Block, TStateBlock32& Prev) const
{
    std::lock_guard<std::mutex> Guard(StateLock);
    Block = StateBlock;
    Prev = PrevStateBlock;
}

void TPanelLink::MarkAlarmsSeen(const TStateBlock32& Shown)
{
    std::lock_guard<std::mutex> Guard(StateLock);
    std::copy(Shown.begin() + AlarmFirst, Shown.begin() + AlarmEnd, PrevStateBlock.begin() + AlarmFirst);
}

bool TPanelLink::AlarmsChanged() const
{
    std::lock_guard<std::mutex> Guard(StateLock);
    return !std::equal(StateBlock.begin() + AlarmFirst, StateBlock.begin() + AlarmEnd,
                       PrevStateBlock.begin() + AlarmFirst);
}

uint32_t TPanelLink::GetReceiptCounter() const
{
    return HasReceiptCounter ? ReceiptCounter.load() : 0;
}

std::string TPanelLink::GetVersionText() const
{
    std::lock_guard<std::mutex> Guard(StateLock);
    return VersionText;
}

void TPanelLink::CopySignalTable(TManualState& Table) const
{
    std::lock_guard<std::mutex> Guard(StateLock);
    Table = Signals;
}

void TPanelLink::PollPass(TThread& Thread, TPollClient& Client, bool FirstPass)
{
    if (!FirstPass && !Client.RunControlCycle() && !Client.FlushPumpCommands())
        Thread.Sleep(IdlePause);
    ReadPanel();
    Client.DecodeSignals();
    if (LinkLost) {
        LinkLost = false;
        Log(4, "Восстановлена связь с щитом СУГ\\ЖМТ");
    }
    Client.ShowState(CurrentState());
    if (AlarmsChanged())
        Thread.Synchronize([&Client] { Client.ShowAlarmChanges(); });
    Client.DecodeSignals();
}

void TPanelLink::ShowLinkLost(TPollClient& Client, const std::string& Reason)
{
    // Only the change to a lost link is shown and reported.
    if (!LinkLost) {
        Client.ShowLinkLost();
        Log(3, "Нарушена связь с щитом СУГ\\ЖМТ: " + Reason);
    }
    LinkLost = true;
}

void TPanelLink::Run(TThread& Thread, TPollClient& Client)
{
    try {
        TComScope Com;
        LinkLost = false;
        Client.PostStartModes();
        bool FirstPass = true;
        while (!Thread.Terminated()) {
            try {
                PollPass(Thread, Client, FirstPass);
            } catch (const std::exception& E) {
                ShowLinkLost(Client, E.what());
                Thread.Sleep(RetryPause);
            } catch (...) {
                ShowLinkLost(Client, "неизвестная ошибка");
                Thread.Sleep(RetryPause);
            }
            FirstPass = false;
        }
    } catch (const std::exception& E) {
        WriteJournal(2, std::string("Ошибка потока опроса щита: ") + E.what());
    } catch (...) {
        WriteJournal(2, "Ошибка потока опроса щита");
    }
    try {
        Driver.Shutdown(PanelCommand::ShutdownCode);
    } catch (...) {
        // The driver's shutdown is best effort; its errors are ignored.
    }
    WriteJournal(1, "Завершение работы с щитом СУГ\\ЖМТ");
}

} // namespace Korvane
