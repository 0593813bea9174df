// Pins the position of every operation in the two tables that outside code binds to by
// position: the panel object's (host) and the driver object's (driver library).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "korvane/Driver.h"
#include "korvane/ShieldObject.h"
#include "storage/KorvaneUnit.h"

namespace Korvane {
namespace {

// Itanium C++ ABI: a pointer to a virtual member holds 1 + the byte offset of its slot.
template <typename TMember>
std::ptrdiff_t SlotOf(TMember Member)
{
    // Under this ABI such a pointer is two words, the second an adjustment to this. Where it is
    // laid out otherwise the build stops here instead of yielding wrong slot numbers.
    static_assert(sizeof(TMember) == 2 * sizeof(std::ptrdiff_t), "Itanium member pointer");
    std::ptrdiff_t Raw[2];
    // The language has no cast from a member pointer to an integer, so the bytes are copied out.
    std::memcpy(Raw, &Member, sizeof Raw);
    // Slot offsets are multiples of the pointer size, so the extra 1 is what remains. With 8-byte
    // pointers slot 2 is stored as 17: 17 % 8 is 1 and (17 - 1) / 8 is 2. EXPECT is used because
    // ASSERT cannot return from a function with a result.
    EXPECT_EQ(Raw[0] % static_cast<std::ptrdiff_t>(sizeof(void*)), 1) << "not a virtual member";
    return (Raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

struct TSlot {
    const char* Name;
    std::ptrdiff_t Expected;
    std::ptrdiff_t Actual;
};

TEST(SlotLayout, PanelObjectOperationsKeepTheirSlots)
{
    using T = TShieldObject;
    // The expected numbers are written out and not derived from the class, since they are the
    // contract. An operation inserted before FlushPumpCommands would push that from 5 to 6 and
    // shift the ones behind it as well.
    const TSlot Slots[] = {
        {"DoTerminate", 0, SlotOf(&T::DoTerminate)},
        {"Execute", 1, SlotOf(&T::Execute)},
        {"DecodeSignals", 2, SlotOf(&T::DecodeSignals)},
        {"ShowAlarmChanges", 3, SlotOf(&T::ShowAlarmChanges)},
        {"RunControlCycle", 4, SlotOf(&T::RunControlCycle)},
        {"FlushPumpCommands", 5, SlotOf(&T::FlushPumpCommands)},
        {"SetValveMask", 6, SlotOf(&T::SetValveMask)},
        {"SetAggregateMask", 7, SlotOf(&T::SetAggregateMask)},
        {"GetSiloEnableMask", 8, SlotOf(&T::GetSiloEnableMask)},
        {"GetPostUnitMask", 9, SlotOf(&T::GetPostUnitMask)},
        {"OpenDriver", 10, SlotOf(&T::OpenDriver)},
        {"CloseDriver", 11, SlotOf(&T::CloseDriver)},
        {"GetPostUnit", 12, SlotOf(&T::GetPostUnit)},
        {"SetPostUnit", 13, SlotOf(&T::SetPostUnit)},
        {"IsModeAllowed", 14, SlotOf(&T::IsModeAllowed)},
        {"SetAlarmPanel", 15, SlotOf(&T::SetAlarmPanel)},
        {"SetStateLabels", 16, SlotOf(&T::SetStateLabels)},
        {"SwitchAggregateOn", 17, SlotOf(&T::SwitchAggregateOn)},
        {"SwitchAggregateOff", 18, SlotOf(&T::SwitchAggregateOff)},
        {"SetHostQuery", 19, SlotOf(&T::SetHostQuery)},
        {"BuildSignalMask", 20, SlotOf(&T::BuildSignalMask)},
        {"PostModeCommand", 21, SlotOf(&T::PostModeCommand)},
        {"GetReceiptCounter", 22, SlotOf(&T::GetReceiptCounter)},
        {"InstallMenu", 23, SlotOf(&T::InstallMenu)},
        {"SwitchSound", 24, SlotOf(&T::SwitchSound)},
        {"CreateDispenseFrames", 25, SlotOf(&T::CreateDispenseFrames)},
        {"ShowDispenseFrame", 26, SlotOf(&T::ShowDispenseFrame)},
        {"StartDispense", 27, SlotOf(&T::StartDispense)},
        {"IsManualMode", 28, SlotOf(&T::IsManualMode)},
        {"IsHandPumpAllowed", 29, SlotOf(&T::IsHandPumpAllowed)},
        {"LoadSettings", 30, SlotOf(&T::LoadSettings)},
        {"SaveSettings", 31, SlotOf(&T::SaveSettings)},
        {"IsMultiReceiptAllowed", 32, SlotOf(&T::IsMultiReceiptAllowed)},
        {"GetVersionText", 33, SlotOf(&T::GetVersionText)},
        {"GetPumpOutCommand", 34, SlotOf(&T::GetPumpOutCommand)},
        {"CopySignalTable", 35, SlotOf(&T::CopySignalTable)},
        {"CreateReceiptFrame", 36, SlotOf(&T::CreateReceiptFrame)},
        {"SetAlignmentSilos", 37, SlotOf(&T::SetAlignmentSilos)},
        {"Start", 38, SlotOf(&T::Start)},
    };
    // EXPECT goes on after a mismatch, so one run lists each moved operation by name.
    for (const TSlot& Slot : Slots)
        EXPECT_EQ(Slot.Actual, Slot.Expected) << Slot.Name;
}

TEST(SlotLayout, TheCreatedClassAddsNoSlotAheadOfTheTable)
{
    // An override keeps the base's slot; a new virtual in a derived class would go after
    // the destructor. Probe the concrete classes through their own member pointers.
    EXPECT_EQ(SlotOf(&TKorvane::DecodeSignals), 2);
    EXPECT_EQ(SlotOf(&TKorvane::SetAlignmentSilos), 37);
    // Start has the last slot of the table. A redeclaration that no longer matched the base's
    // signature would be a different function and would not report 38 here.
    EXPECT_EQ(SlotOf(&TShieldThread::Start), 38);
    EXPECT_EQ(SlotOf(&TKorvane::Start), 38);
}

TEST(SlotLayout, DriverOperationsKeepTheirPositions)
{
    using T = TPanelDriver;
    // Positions 0, 2, 3, 4, 6 and 12 have no row, but the rows behind them depend on them:
    // removing the entry at 6 would move SwitchPump from 7 to 6 and fail.
    const TSlot Slots[] = {
        {"GetVersionString", 1, SlotOf(&T::GetVersionString)},
        {"SetSound", 5, SlotOf(&T::SetSound)},
        {"SwitchPump", 7, SlotOf(&T::SwitchPump)},
        {"Shutdown", 8, SlotOf(&T::Shutdown)},
        {"SwitchPumpUnit", 9, SlotOf(&T::SwitchPumpUnit)},
        {"WriteCommand", 10, SlotOf(&T::WriteCommand)},
        {"ReadState32", 11, SlotOf(&T::ReadState32)},
        {"ReadState40", 13, SlotOf(&T::ReadState40)},
    };
    for (const TSlot& Slot : Slots)
        EXPECT_EQ(Slot.Actual, Slot.Expected) << Slot.Name;
}

} // namespace
} // namespace Korvane
