// The mode-command queue and the two mask writes of the control cycle.
#include "journal/Logger.h"
#include "korvane/PanelContract.h"
#include "panel/HexText.h"
#include "panel/ShieldState.h"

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

void TShieldThread::PostModeCommand(int32_t Param, uint8_t Mode, bool Flag, uint64_t Data, TObject* Obj)
{
    // Modes 11 and up have no permission entry and are never allowed. A refused command
    // changes nothing: Obj stays the caller's, since only what the queue holds is its own.
    if (!IsModeAllowed(Mode))
        return;
    std::string Text = std::to_string(Mode);
    if (Param > 0)
        Text += "###" + std::to_string(Param);
    std::lock_guard<std::mutex> Guard(CommandLock);
    ModeCommands.Add(std::move(Text), Obj);
    ModePending = ModePending || Flag;
    // Byte 8, the manual aggregate mask, belongs to the operator window.
    for (std::size_t I = 0; I < 8; ++I)
        ManualBlock[I] = static_cast<uint8_t>(Data >> (8 * I));
}

void TShieldThread::DeleteFirstCommand()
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

void TShieldThread::SetValveMask(uint64_t Mask)
{
    WriteJournal(1, "Установка маски клапанов: " + UpperHex(Mask, 16));
    uint8_t Bytes[8];
    for (std::size_t I = 0; I < sizeof Bytes; ++I)
        Bytes[I] = static_cast<uint8_t>(Mask >> (8 * I));
    PanelDriver.WriteCommand(PanelCommand::ValveMask, Bytes, sizeof Bytes - 1);
}

void TShieldThread::SetAggregateMask(uint8_t Mask)
{
    WriteJournal(1, "Установка маски агрегатов: " + UpperHex(Mask, 2));
    PanelDriver.WriteCommand(PanelCommand::AggregateMask, &Mask, 0);
}

// Every panel object is a TKorvane, which brings the real cycle; the base has no work.
bool TShieldThread::RunControlCycle()
{
    return false;
}

} // namespace Korvane
