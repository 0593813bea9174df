// What the host and the frames ask of the storage control: which post wants which
// aggregate, and which vapour-phase valves the pressure alignment opens. The control
// cycle reads all of it in the poll thread.
//
// Request words (one per unit 1..4): dispensing post p is bit p - 1, receiving post p is
// bit 16 + p. The panel object's base numbers dispensing posts from bit 0 for post 0; the
// two layouts are never mixed, since the panel object routes slots 17 and 18 here instead.
#include <cstdio>
#include <string>

#include "journal/Logger.h"
#include "platform/TextNumbers.h"
#include "storage/StorageControl.h"

namespace Korvane {

namespace {

constexpr int32_t LastDispensingPost = 16;
constexpr int32_t LastReceivingPost = 15;
constexpr uint32_t ReceivingBitsFrom = 16;
const std::string SlivPFName = "SlivPF";

void AddValve(uint64_t& Mask, int32_t Valve)
{
    if (Valve >= 1 && Valve <= static_cast<int32_t>(TStorageControl::ValveCount))
        Mask |= uint64_t{1} << (Valve - 1);
}

} // namespace

// A post beyond its half of the word is refused outright rather than let into the other
// half (post 17 would read as receiving post 0) or past the word: nothing is touched and
// nothing is journalled. Only the post that names the bit is checked: the receiving post
// counts only when Post is 0.
bool TStorageControl::RequestBit(int32_t Post, int32_t ReceiptPost, uint8_t Unit, std::size_t& Word, uint32_t& Bit)
{
    if (Unit < 1 || Unit > UnitCount)
        return false;
    if (Post != 0) {
        if (Post < 1 || Post > LastDispensingPost)
            return false;
        Bit = uint32_t{1} << (Post - 1);
    } else {
        if (ReceiptPost < 0 || ReceiptPost > LastReceivingPost)
            return false;
        Bit = uint32_t{1} << (ReceivingBitsFrom + static_cast<uint32_t>(ReceiptPost));
    }
    Word = static_cast<std::size_t>(Unit - 1);
    return true;
}

// The request only records who asks; the unit runs once a START is accepted.
bool TStorageControl::SwitchAggregateOn(int32_t Post, int32_t ReceiptPost, uint8_t Unit)
{
    std::size_t Word = 0;
    uint32_t Bit = 0;
    if (!RequestBit(Post, ReceiptPost, Unit, Word, Bit))
        return true;
    AggregateRequests[Word].fetch_or(Bit);
    WriteJournal(1, "Команда включения агрегата: " + UpperHex(Word + 1, 2));
    return true;
}

bool TStorageControl::SwitchAggregateOff(int32_t Post, int32_t ReceiptPost, uint8_t Unit)
{
    std::size_t Word = 0;
    uint32_t Bit = 0;
    if (!RequestBit(Post, ReceiptPost, Unit, Word, Bit))
        return true;
    const uint32_t Before = AggregateRequests[Word].fetch_and(~Bit);
    if ((Before & Bit) != 0)
        WriteJournal(1, "Команда выключения агрегата: " + UpperHex(Word + 1, 2));
    return true;
}

// The whole mask is built before it replaces the old one, so a failing name changes
// nothing. A tank past the scheme's 32 adds no valve.
void TStorageControl::SetAlignmentSilos(const TStringList* List)
{
    if (List == nullptr) {
        AlignmentValves.store(0);
        return;
    }
    uint64_t Mask = 0;
    for (std::size_t I = 0; I < List->Count(); ++I) {
        const std::string& Name = (*List)[I];
        if (Name == SlivPFName) {
            AddValve(Mask, SlivPF[0]);
            AddValve(Mask, SlivPF[1]);
            continue;
        }
        const int Silo = Host.TankIndex(Name);
        if (Silo < 0)
            throw EUnknownSilo(Name);
        if (static_cast<std::size_t>(Silo) < SiloCount)
            AddValve(Mask, SiloClapan[static_cast<std::size_t>(Silo)][0]);
    }
    AlignmentValves.store(Mask);
}

bool TStorageControl::PumpOnReceipt() const
{
    constexpr uint32_t DispensingBits = 0xFFFF;
    return AggregateRequests[2].load() > DispensingBits || AggregateRequests[3].load() > DispensingBits;
}

} // namespace Korvane
