// What the host and the frames ask of the storage control: which post wants which
// aggregate, and which vapour-phase valves the pressure alignment opens. The control
// cycle reads all of it in the poll thread.
//
// Request words (one per unit 1..4): dispensing post p is bit p - 1, receiving post p is
// bit 16 + p. The base class numbers dispensing posts from bit 0 for post 0; the two
// layouts are never mixed, since these operations replace the base ones entirely.
#include <cstdio>
#include <string>

#include "journal/Logger.h"
#include "storage/KorvaneUnit.h"

namespace Korvane {

namespace {

constexpr int32_t LastDispensingPost = 16;
constexpr int32_t LastReceivingPost = 15;
constexpr int32_t PostUnitPosts = 32;  // dispensing posts with an entry in PostUnits
constexpr uint32_t ReceivingBitsFrom = 16;
const std::string SlivPFName = "SlivPF";

std::string HexByte(uint8_t Value)
{
    char Buffer[3];
    std::snprintf(Buffer, sizeof Buffer, "%02X", Value);
    return Buffer;
}

void AddValve(uint64_t& Mask, int32_t Valve)
{
    if (Valve >= 1 && Valve <= static_cast<int32_t>(TKorvane::ValveCount))
        Mask |= uint64_t{1} << (Valve - 1);
}

} // namespace

// Unit 0 with a dispensing post means the unit the dispensing frame chose for that post.
// A post beyond its half of the word is refused outright rather than let into the other
// half (post 17 would read as receiving post 0) or past the word: nothing is touched and
// nothing is journalled. Only the post that names the bit is checked: the receiving post
// counts only when Post is 0.
bool TKorvane::RequestBit(int32_t Post, int32_t ReceiptPost, uint8_t Unit, std::size_t& Word, uint32_t& Bit)
{
    if (Unit == 0 && Post >= 1 && Post <= PostUnitPosts)
        Unit = GetPostUnit(static_cast<uint8_t>(Post - 1));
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
bool TKorvane::SwitchAggregateOn(int32_t Post, int32_t ReceiptPost, uint8_t Unit)
{
    std::size_t Word = 0;
    uint32_t Bit = 0;
    if (!RequestBit(Post, ReceiptPost, Unit, Word, Bit))
        return true;
    AggregateRequests[Word].fetch_or(Bit);
    WriteJournal(1, "Команда включения агрегата: " + HexByte(static_cast<uint8_t>(Word + 1)));
    return true;
}

bool TKorvane::SwitchAggregateOff(int32_t Post, int32_t ReceiptPost, uint8_t Unit)
{
    std::size_t Word = 0;
    uint32_t Bit = 0;
    if (!RequestBit(Post, ReceiptPost, Unit, Word, Bit))
        return true;
    const uint32_t Before = AggregateRequests[Word].fetch_and(~Bit);
    if ((Before & Bit) != 0)
        WriteJournal(1, "Команда выключения агрегата: " + HexByte(static_cast<uint8_t>(Word + 1)));
    return true;
}

void TKorvane::SetHostQuery(THostQueryFunc Query)
{
    TShieldThread::SetHostQuery(Query);
}

// The whole mask is built before it replaces the old one, so a failing name changes
// nothing. A tank past the scheme's 32 adds no valve.
void TKorvane::SetAlignmentSilos(TStringList* List)
{
    if (List == nullptr) {
        AlignmentValves.store(0);
        return;
    }
    uint64_t Mask = 0;
    std::string Unknown;
    bool Failed = false;
    {
        std::lock_guard<std::mutex> Guard(StateLock);
        for (std::size_t I = 0; I < List->Count() && !Failed; ++I) {
            const std::string& Name = (*List)[I];
            if (Name == SlivPFName) {
                AddValve(Mask, SlivPF[0]);
                AddValve(Mask, SlivPF[1]);
                continue;
            }
            const int Silo = SiloNameList.IndexOf(Name);
            if (Silo < 0) {
                Unknown = Name;
                Failed = true;
            } else if (static_cast<std::size_t>(Silo) < SiloCount) {
                AddValve(Mask, SiloClapan[static_cast<std::size_t>(Silo)][0]);
            }
        }
    }
    if (Failed)
        throw EUnknownSilo(Unknown);
    AlignmentValves.store(Mask);
}

bool TKorvane::PumpOnReceipt() const
{
    constexpr uint32_t DispensingBits = 0xFFFF;
    return AggregateRequests[2].load() > DispensingBits || AggregateRequests[3].load() > DispensingBits;
}

} // namespace Korvane
