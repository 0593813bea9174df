#include "panel/ModeCommands.h"

#include "host/DriverLink.h"
#include "journal/Logger.h"
#include "korvane/PanelContract.h"
#include "platform/TextNumbers.h"

namespace Korvane {

namespace {

// Frees an attached object outside CommandLock: its destructor is foreign code.
void FreeAttached(TObject* Obj) noexcept
{
    // A failure while freeing never stops the queue; it is ignored.
    try {
        delete Obj;
    } catch (...) {
    }
}

} // namespace

void TDriverWriter::WriteCommand(uint8_t Code, const uint8_t* Data, uint8_t High)
{
    Link.WriteCommand(Code, Data, High);
}

TModeCommands::TModeCommands(const TModeAllowed& ModeAllowed, TCommandWriter& PanelWriter)
    : Allowed(ModeAllowed), Writer(PanelWriter)
{
}

bool TModeCommands::IsModeAllowed(uint8_t Mode) const
{
    return Mode < ModeCount && Allowed[Mode];
}

void TModeCommands::PostModeCommand(int32_t Param, uint8_t Mode, bool Flag, uint64_t Data, TObject* Obj)
{
    // Only what the queue holds is its own, so a refused command leaves Obj alone.
    if (!IsModeAllowed(Mode))
        return;
    std::string Text = std::to_string(Mode);
    if (Param > 0)
        Text += "###" + std::to_string(Param);
    std::lock_guard<std::mutex> Guard(CommandLock);
    ModeCommands.Add(std::move(Text), Obj);
    ModePending = ModePending || Flag;
    for (std::size_t I = 0; I < 8; ++I)
        ManualBlock[I] = static_cast<uint8_t>(Data >> (8 * I));
}

void TModeCommands::DeleteFirstCommand()
{
    TObject* Obj;
    {
        std::lock_guard<std::mutex> Guard(CommandLock);
        // An empty queue makes Extract throw, the list's own index error.
        Obj = ModeCommands.Extract(0);
        ModeCommands.Delete(0);
    }
    FreeAttached(Obj);
}

std::string TModeCommands::FirstCommand() const
{
    std::lock_guard<std::mutex> Guard(CommandLock);
    return ModeCommands.Empty() ? std::string() : ModeCommands[0];
}

void TModeCommands::SetValveMask(uint64_t Mask)
{
    WriteJournal(1, "Установка маски клапанов: " + UpperHex(Mask, 16));
    uint8_t Bytes[PanelCommand::ValveMaskSize];
    for (std::size_t I = 0; I < sizeof Bytes; ++I)
        Bytes[I] = static_cast<uint8_t>(Mask >> (8 * I));
    Writer.WriteCommand(PanelCommand::ValveMask, Bytes, sizeof Bytes - 1);
}

void TModeCommands::SetAggregateMask(uint8_t Mask)
{
    WriteJournal(1, "Установка маски агрегатов: " + UpperHex(Mask, 2));
    Writer.WriteCommand(PanelCommand::AggregateMask, &Mask, 0);
}

} // namespace Korvane
