#include "panel/ShieldState.h"

#include "journal/Logger.h"
#include "korvane/PanelContract.h"
#include "panel/PanelWindow.h"
#include "panel/ShieldGlobals.h"
#include "korvane/Application.h"
#include "platform/Paths.h"

namespace Korvane {

namespace {

// Any address inside this library, to find the driver beside the plug-in.
void PluginAnchor() {}

// What the parts report goes to the host's log.
void ToHostLog(uint8_t Level, const std::string& Text)
{
    HostLog(Level, Text);
}

} // namespace

TShieldThread::TShieldThread()
    : Link(PanelDriver, HostQuery, ToHostLog),
      Display(ProcessDisplayState(), ModeTexts, [this] { return Commands.FirstCommand(); }, ToHostLog),
      Thread([this] { Execute(); })
{
    Thread.OnTerminate = [this] { DoTerminate(); };
    LoadSettings();
    OpenDriver();
    // Defaults that the member initialisers cannot express; the members written by
    // LoadSettings and OpenDriver are not touched here.
    ModeAllowed.fill(true);
    HandModeAllowed.fill(true);
    LoadControlLibrary();
}

TShieldThread::~TShieldThread()
{
    StopPolling();
    ForgetShieldObject(this);
}

void TShieldThread::StopPolling()
{
    MenuTarget->store(nullptr);
    FreeShieldForm();
    CloseDriver();
    // The poll thread has ended; what it handed to the UI thread must not run any more.
    Display.CancelPending();
}

void TShieldThread::FreeShieldForm()
{
    if (auto Free = PanelWindowHooks().Free)
        Free();
}

void TShieldThread::Start()
{
    Thread.Start();
}

void TShieldThread::DoTerminate()
{
    // End-of-thread notification of the thread class; nothing listens to it.
}

void TShieldThread::Execute()
{
    Link.Run(Thread, PollSteps);
}

void TShieldThread::DecodeSignals()
{
    Link.DecodeSignals();
}

void TShieldThread::ShowAlarmChanges()
{
    const int32_t Version = Link.GetVersion();
    TStateBlock32 Block, Prev;
    Link.AlarmBlocks(Block, Prev);
    Display.ShowAlarmChanges(Version, Block, Prev);
    // The alarm bytes count as seen only now that they have been shown.
    Link.MarkAlarmsSeen(Block);
}

void TShieldThread::TPollSteps::PostStartModes()
{
    if (Panel.IsModeAllowed(2))
        Panel.PostModeCommand(0, 2, false, 0, nullptr);
    Panel.PostModeCommand(0, 3, false, 0, nullptr);
}

void TShieldThread::TPollSteps::ShowState(const TStateBlock32& Block)
{
    const std::string& Text1 = Panel.Display.GetModeText(Block[StateBlockLayout::ModeByte1]);
    const std::string& Text2 = Panel.Display.GetModeText(Block[StateBlockLayout::ModeByte2]);
    Panel.Display.PostStateLabels(Text1, Text2);
    Panel.Display.PostLinkTexts(Text1, Text2);
}

void TShieldThread::SetAlarmPanel(TWinControl* Panel)
{
    Display.SetAlarmPanel(Panel, [this] { LoadAlarmLibrary(); });
}

void TShieldThread::SetStateLabels(TControl* Label1, TControl* Label2)
{
    Display.SetStateLabels(Label1, Label2);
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
    return Commands.IsModeAllowed(Mode);
}

void TShieldThread::PostModeCommand(int32_t Param, uint8_t Mode, bool Flag, uint64_t Data, TObject* Obj)
{
    Commands.PostModeCommand(Param, Mode, Flag, Data, Obj);
}

void TShieldThread::DeleteFirstCommand()
{
    Commands.DeleteFirstCommand();
}

void TShieldThread::SetValveMask(uint64_t Mask)
{
    Commands.SetValveMask(Mask);
}

void TShieldThread::SetAggregateMask(uint8_t Mask)
{
    Commands.SetAggregateMask(Mask);
}

// Every panel object is a TKorvane, which brings the real cycle; the base has no work.
bool TShieldThread::RunControlCycle()
{
    return false;
}

uint32_t TShieldThread::GetReceiptCounter()
{
    return Link.GetReceiptCounter();
}

bool TShieldThread::IsManualMode()
{
    return Link.ModeCode() == ManualModeCode;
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
    Text = Link.GetVersionText();
}

uint8_t TShieldThread::GetPumpOutCommand()
{
    return OtkachkaCMD;
}

void TShieldThread::CopySignalTable(TManualState& Table)
{
    Link.CopySignalTable(Table);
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

} // namespace Korvane
