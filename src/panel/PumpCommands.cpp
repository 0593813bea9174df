// The base class's aggregate requests and pump-command queue, and the host operations
// that turn settings and signals into masks.
#include <algorithm>
#include <optional>
#include <vector>

#include "korvane/HostQueryIds.h"
#include "platform/TextNumbers.h"
#include "panel/ShieldState.h"
#include "platform/Tokens.h"

namespace Korvane {

namespace {

constexpr uint8_t WaitingForPumpCode = 195;
constexpr uint8_t ValvesOpenCode = 201;
constexpr uint8_t PumpRunningCode = 202;
constexpr int32_t SingleUnitPumpUpTo = 120;  // drivers up to 1.2 know one pump only
constexpr uint8_t UnitCount = 4;             // units with a request word
constexpr int32_t LastRequestPost = 15;      // a request word keeps posts 0..15
constexpr uint8_t PumpUnitCount = 8;         // units the driver's unit mask can name
constexpr std::size_t MaskSignalCount = 64;

const std::string EnableCommand = "NasosEnable";
const std::string DisableCommand = "NasosDisable";

bool PumpModeCode(uint8_t Code)
{
    return Code == WaitingForPumpCode || Code == PumpRunningCode;
}

} // namespace

// The unit of a request: Unit itself or, when it is 0, the unit of dispensing post Post
// (entry Post - 1 as the 8-bit index the operation takes). Only units 1..4 have a request
// word: any other unit does nothing, like 0. A word keeps one bit per post 0..15; a post
// outside that range is refused as a whole, before anything is queued or recorded.
bool TShieldThread::SwitchAggregateOn(int32_t Post, int32_t, uint8_t Unit)
{
    uint8_t U = Unit != 0 ? Unit : GetPostUnit(static_cast<uint8_t>(static_cast<uint32_t>(Post) - 1u));
    if (U == 0 || U > UnitCount)
        return true;
    if (Post < 0 || Post > LastRequestPost)
        return false;
    const uint8_t Mode = Link.ModeCode();
    // The bit goes in whatever the mode; the word as it was decides on the command.
    const uint32_t Before = AggregateRequests[U - 1].fetch_or(uint32_t{1} << Post);
    bool Queue = false;
    bool Result = true;
    if (Mode == ManualModeCode || (PumpModeCode(Mode) && Before != 0)) {
        // The pump is already on its way, or the operator drives it by hand.
    } else if (Mode == ValvesOpenCode || PumpModeCode(Mode)) {
        Queue = true;
    } else {
        HostLog(3, "Неверное состояние щита. Включение насоса невозможно(" + UpperHex(Mode, 2) + ")");
        Result = false;
    }
    if (Queue) {
        std::lock_guard<std::mutex> Guard(PumpLock);
        PumpCommands.Add(EnableCommand + " " + std::to_string(U));
    }
    return Result;
}

// Units and posts as in SwitchAggregateOn; the result is always false.
bool TShieldThread::SwitchAggregateOff(int32_t Post, int32_t, uint8_t Unit)
{
    uint8_t U = Unit != 0 ? Unit : GetPostUnit(static_cast<uint8_t>(static_cast<uint32_t>(Post) - 1u));
    if (U == 0 || U > UnitCount || Post < 0 || Post > LastRequestPost)
        return false;
    const uint32_t Bit = uint32_t{1} << Post;
    const uint32_t After = AggregateRequests[U - 1].fetch_and(~Bit) & ~Bit;
    if (After == 0 && PumpModeCode(Link.ModeCode())) {
        std::lock_guard<std::mutex> Guard(PumpLock);
        PumpCommands.Add(DisableCommand + " " + std::to_string(U));
    }
    return false;
}

// Sends the first queued pump command. An entry that is no pump command, or whose unit is
// not a number 1..8 for a driver that switches units, is dropped without a pump call. A
// driver error leaves the entry queued, so the next pass tries it again.
bool TShieldThread::FlushPumpCommands()
{
    std::string Command;
    {
        std::lock_guard<std::mutex> Guard(PumpLock);
        if (PumpCommands.Empty())
            return false;
        Command = PumpCommands[0];
    }
    const std::string Head = FirstToken(Command);
    if (Head == EnableCommand || Head == DisableCommand) {
        const uint8_t On = Head == EnableCommand ? 1 : 0;
        if (Link.GetVersion() <= SingleUnitPumpUpTo) {
            PanelDriver.SwitchPump(On);
        } else {
            std::optional<int32_t> U = DecimalInt32(LastToken(Command));
            if (U && *U >= 1 && *U <= PumpUnitCount)
                PanelDriver.SwitchPumpUnit(On, static_cast<uint8_t>(1u << (*U - 1)));
        }
    }
    // Only this thread removes entries; the host's appends go behind the one sent.
    std::lock_guard<std::mutex> Guard(PumpLock);
    PumpCommands.Delete(0);
    return true;
}

uint8_t TShieldThread::GetSiloEnableMask()
{
    const int32_t Tanks = std::min<int32_t>(8, HostQuery.Integer(HostQueryId::TankCount, 0));
    uint8_t Mask = 0;
    for (int32_t I = 0; I < Tanks; ++I)
        if (ShieldSilo[static_cast<std::size_t>(I)])
            Mask = static_cast<uint8_t>(Mask | (1u << I));
    return Mask;
}

uint8_t TShieldThread::GetPostUnitMask()
{
    uint8_t Mask = 0;
    for (std::size_t I = 0; I < PostCount; ++I) {
        const uint8_t U = GetPostUnit(static_cast<uint8_t>(I));
        if (U >= 1 && U <= PumpUnitCount)
            Mask = static_cast<uint8_t>(Mask | (1u << (U - 1)));
    }
    return Mask;
}

// A repeated call replaces the names instead of appending them again; a null function
// leaves both lists empty. A missing or malformed tank table (element [3] of id 76)
// counts as empty, and the tank names are read all the same. The lists are filled
// before the function becomes current, so a poll in between never meets a host whose
// tanks are not named yet; a host error still leaves the function set, as the host
// asked, and reaches the caller.
void TShieldThread::SetHostQuery(THostQueryFunc Query)
{
    THostQuery Next;
    Next.Set(Query);
    std::vector<std::string> Items;
    std::vector<std::string> Names;
    if (Query != nullptr) {
        try {
            const Variant Table = Next.Query(HostQueryId::TankTable, 0);
            try {
                const Variant& Rows = Table[3];
                for (std::size_t J = 0; J < Rows.Size(); ++J)
                    Items.push_back(THostQuery::Text(Rows[J][0]));
            } catch (const EVariantError&) {
                // The table's shape is the host's business; a bad one simply lists nothing.
                Items.clear();
            }
            const int32_t Tanks = Next.Integer(HostQueryId::TankCount, 0);
            for (int32_t I = 0; I < Tanks; ++I)
                Names.push_back(Next.String(HostQueryId::TankName, I));
        } catch (...) {
            HostQuery.Set(Query);
            throw;
        }
    }
    {
        std::lock_guard<std::mutex> Guard(Link.StateLock);
        HostSiloItems.Clear();
        for (std::string& Item : Items)
            HostSiloItems.Add(std::move(Item));
        SiloNameList.Clear();
        for (std::string& Name : Names)
            SiloNameList.Add(std::move(Name));
        SiloNameRefills.fetch_add(1, std::memory_order_release);
    }
    HostQuery.Set(Query);
}

uint64_t TShieldThread::BuildSignalMask(const std::string& Name, int32_t Value)
{
    std::array<TManualConfigItem, MaskSignalCount> Entries;
    {
        std::lock_guard<std::mutex> Guard(Link.StateLock);
        for (std::size_t I = 0; I < Entries.size(); ++I)
            Entries[I] = Link.Signals[static_cast<int>(I)];
    }
    uint64_t Mask = 0;
    for (const TManualConfigItem& Entry : Entries) {
        // The loader numbers an entry by its position, so Number stays below 64 here;
        // the check keeps the shift inside the word whatever the table holds.
        if (Entry.Number == 255 || Entry.Number >= MaskSignalCount)
            continue;
        const bool Set = Entry.Name == Name ? Value > 0 : Entry.State;
        if (Set)
            Mask |= uint64_t{1} << Entry.Number;
    }
    return Mask;
}

} // namespace Korvane
