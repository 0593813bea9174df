#include "panel/ShieldState.h"

#include <chrono>

#include "journal/Logger.h"
#include "panel/ShieldGlobals.h"
#include "korvane/Application.h"
#include "platform/Paths.h"

namespace Korvane {

namespace {

// Any address inside this library, to find the driver beside the plug-in.
void PluginAnchor() {}

} // namespace

ENotBuilt::ENotBuilt(const std::string& Operation) : std::logic_error(Operation + ": not built yet")
{
}

TShieldThread::TShieldThread() : Thread([this] { Execute(); })
{
    Thread.OnTerminate = [this] { DoTerminate(); };
    LoadSettings();
    OpenDriver();
    // Defaults that the member initialisers cannot express; the members written by
    // LoadSettings and OpenDriver are not touched here.
    ModeAllowed.fill(true);
    HandModeAllowed.fill(true);
    for (int I = 0; I <= TManualState::Last; ++I)
        Signals[I].Number = 255;
    LoadControlLibrary();
}

TShieldThread::~TShieldThread()
{
    StopPolling();
    ForgetShieldObject(this);
}

void TShieldThread::StopPolling()
{
    FreeShieldForm();
    CloseDriver();
    // The poll thread has ended; what it handed to the UI thread must not run any more.
    Application().CancelFor(this);
}

void TShieldThread::FreeShieldForm()
{
    // The operator window arrives with the panel control window.
}

void TShieldThread::Start()
{
    Thread.Start();
}

void TShieldThread::DoTerminate()
{
    // End-of-thread notification of the thread class; nothing listens to it.
}

void TShieldThread::OpenDriver()
{
    std::string Library = Paths::DriverLibrary(reinterpret_cast<const void*>(&PluginAnchor));
    auto Port = static_cast<uint8_t>(ShieldPort() & 0xFF);
    switch (PanelDriver.Open(Library, Port, Application().Handle)) {
    case TDriverLink::TOpenResult::Opened:
        return;
    case TDriverLink::TOpenResult::LibraryMissing:
        HostLog(4, "Не найдена библиотека щита СУГ/ЖМТ");
        break;
    case TDriverLink::TOpenResult::EntryMissing:
        HostLog(4, "Не найдены все нужные функции в библиотеке щита СУГ/ЖМТ");
        break;
    case TDriverLink::TOpenResult::StartFailed:
        HostLog(3, "Не удается инициализировать библиотеку щита СУГ. Возможно не удается открыть СОМ" +
                       std::to_string(ShieldPort()));
        break;
    }
    // The host's log gets the operator's text; the journal keeps the technical reason.
    WriteJournal(2, "Библиотека щита " + Library + ": " + PanelDriver.ErrorText());
}

void TShieldThread::CloseDriver()
{
    Thread.TerminateAndWait();
    PanelDriver.Close();
}

uint8_t TShieldThread::GetPostUnit(uint8_t Index)
{
    return Index < PostCount ? PostUnits[Index].load() : 0;
}

void TShieldThread::SetPostUnit(uint8_t Index, uint8_t Unit)
{
    if (Index < PostCount)
        PostUnits[Index].store(Unit);
}

bool TShieldThread::IsModeAllowed(uint8_t Mode)
{
    return Mode < ModeCount && ModeAllowed[Mode];
}

uint32_t TShieldThread::GetReceiptCounter()
{
    return HasReceiptCounter ? ReceiptCounter.load() : 0;
}

bool TShieldThread::IsManualMode()
{
    std::lock_guard<std::mutex> Guard(StateLock);
    return StateBlock[0] == ManualModeCode;
}

bool TShieldThread::IsHandPumpAllowed()
{
    return HandNasos;
}

bool TShieldThread::IsMultiReceiptAllowed()
{
    return ManyPrx;
}

void TShieldThread::GetVersionText(std::string& Text)
{
    std::lock_guard<std::mutex> Guard(StateLock);
    Text = VersionText;
}

uint8_t TShieldThread::GetPumpOutCommand()
{
    return OtkachkaCMD;
}

void TShieldThread::CopySignalTable(TManualState& Table)
{
    std::lock_guard<std::mutex> Guard(StateLock);
    Table = Signals;
}

void TShieldThread::SwitchSound(bool On, uint8_t Mask)
{
    if (PanelDriver.Present())
        PanelDriver.SetSound(On ? 1 : 0, Mask);
}

// The base class places no frames; the storage control does.
void TShieldThread::CreateDispenseFrames(TWinControl*) {}
void TShieldThread::ShowDispenseFrame(uint8_t, uint8_t, const std::string&) {}
void TShieldThread::StartDispense(uint8_t) {}
void TShieldThread::CreateReceiptFrame(TWinControl*, TReceiptEvent&) {}
void TShieldThread::SetAlignmentSilos(TStringList*) {}

void TShieldThread::InstallMenu(TMainMenu*) { throw ENotBuilt("InstallMenu"); }

} // namespace Korvane
