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

TDriverLink::TOpenResult TDriverLink::Open(const std::string& LibraryPath, uint8_t Port, void* AppWindow)
{
    Close();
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
        if (Error.empty())
            Error = "no driver object";
        return TOpenResult::StartFailed;
    }
    return TOpenResult::Opened;
}

void TDriverLink::Close()
{
    Driver = nullptr;
    Library.Unload();
}

TPanelDriver& TDriverLink::Require()
{
    if (Driver == nullptr)
        throw EDriverMissing();
    return *Driver;
}

std::string TDriverLink::GetVersionString()
{
    return Codepage::ToUtf8(Require().GetVersionString());
}

void TDriverLink::SetSound(uint8_t On, uint8_t Mask)
{
    Require().SetSound(On, Mask);
}

void TDriverLink::SwitchPump(uint8_t On)
{
    Require().SwitchPump(On);
}

TStateBlock32 TDriverLink::Shutdown(uint8_t Code)
{
    return Require().Shutdown(Code);
}

void TDriverLink::SwitchPumpUnit(uint8_t On, uint8_t Mask)
{
    Require().SwitchPumpUnit(On, Mask);
}

void TDriverLink::WriteCommand(uint8_t Code, const uint8_t* Data, uint8_t High)
{
    Require().WriteCommand(Code, Data, High);
}

TStateBlock32 TDriverLink::ReadState32(uint32_t LevelWord)
{
    return Require().ReadState32(LevelWord);
}

TStateBlock40 TDriverLink::ReadState40(uint32_t LevelWord)
{
    return Require().ReadState40(LevelWord);
}

} // namespace Korvane
