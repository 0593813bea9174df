/*
 * Loads the driver library, keeps the one object its entry returns, and forwards each operation to
 * that object through Call. Call, Open, Close and Present share CallLock, so an operation finds
 * either an object whose library is loaded or none, and then throws EDriverMissing. Open begins
 * with Close, so calling it again replaces the previous library.
 */
#include "host/DriverLink.h"

#include "platform/Codepage.h"

namespace Korvane {

EDriverMissing::EDriverMissing() : std::runtime_error("Драйвер щита СУГ/ЖМТ не загружен")
{
}

TDriverLink::~TDriverLink()
{
    Close();
}

// The plain auto return type returns by value, and the result is made before Guard releases the
// lock.
template <typename TOperation>
auto TDriverLink::Call(TOperation&& Operation)
{
    std::lock_guard<std::mutex> Guard(CallLock);
    if (Driver == nullptr)
        throw EDriverMissing();
    return Operation(*Driver);
}

TDriverLink::TOpenResult TDriverLink::Open(const std::string& LibraryPath, uint8_t Port, void* AppWindow)
{
    // Close takes CallLock itself and std::mutex is not recursive, so it must run before Guard. It
    // also leaves Driver null, which the check after Entry relies on when Entry throws.
    Close();
    std::lock_guard<std::mutex> Guard(CallLock);
    Error.clear();
    if (!Library.Load(LibraryPath)) {
        Error = Library.ErrorText();
        return TOpenResult::LibraryMissing;
    }
    auto Entry = reinterpret_cast<TGeTShieldFunc>(Library.FindEntry(DriverEntryName));
    if (Entry == nullptr) {
        Error = Library.ErrorText();
        return TOpenResult::EntryMissing;
    }
    try {
        Driver = Entry(Port, AppWindow);
    } catch (const std::exception& E) {
        Error = E.what();
    } catch (...) {
        Error = "unknown error";
    }
    if (Driver == nullptr) {
        // Still empty when Entry returned null without throwing.
        if (Error.empty())
            Error = "no driver object";
        return TOpenResult::StartFailed;
    }
    return TOpenResult::Opened;
}

// A call in progress on another thread ends before the library goes.
void TDriverLink::Close()
{
    std::lock_guard<std::mutex> Guard(CallLock);
    Driver = nullptr;
    Library.Unload();
}

bool TDriverLink::Present() const
{
    std::lock_guard<std::mutex> Guard(CallLock);
    return Driver != nullptr;
}

std::string TDriverLink::GetVersionString()
{
    // The conversion runs after Call has returned, so it does not hold up other driver calls.
    return Codepage::ToUtf8(Call([](TPanelDriver& D) { return D.GetVersionString(); }));
}

void TDriverLink::SetSound(uint8_t On, uint8_t Mask)
{
    Call([&](TPanelDriver& D) { D.SetSound(On, Mask); });
}

void TDriverLink::SwitchPump(uint8_t On)
{
    Call([&](TPanelDriver& D) { D.SwitchPump(On); });
}

TStateBlock32 TDriverLink::Shutdown(uint8_t Code)
{
    return Call([&](TPanelDriver& D) { return D.Shutdown(Code); });
}

void TDriverLink::SwitchPumpUnit(uint8_t On, uint8_t Mask)
{
    Call([&](TPanelDriver& D) { D.SwitchPumpUnit(On, Mask); });
}

void TDriverLink::WriteCommand(uint8_t Code, const uint8_t* Data, uint8_t High)
{
    Call([&](TPanelDriver& D) { D.WriteCommand(Code, Data, High); });
}

TStateBlock32 TDriverLink::ReadState32(uint32_t LevelWord)
{
    return Call([&](TPanelDriver& D) { return D.ReadState32(LevelWord); });
}

TStateBlock40 TDriverLink::ReadState40(uint32_t LevelWord)
{
    return Call([&](TPanelDriver& D) { return D.ReadState40(LevelWord); });
}

} // namespace Korvane
