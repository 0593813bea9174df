// The panel object's glue: construction and destruction, the views the storage control
// is handed, and the slots routed to it. This is the one file that reads the base's
// members for the storage control (the signal table, the valve mask, the request words,
// the host's query and tank names, the mode-command queue and the manual block).
#include "storage/KorvaneUnit.h"

#include <optional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "korvane/PanelContract.h"
#include "platform/TextCase.h"
#include "storage/AlignmentWindow.h"
#include "panel/ShieldGlobals.h"
#include "platform/Paths.h"
#include "platform/TextNumbers.h"

namespace Korvane {

namespace {

constexpr uint8_t StorageMode = 1;
constexpr uint8_t ManualMode = 7;
constexpr int32_t PostUnitPosts = 32;  // dispensing posts with an entry in PostUnits

class EBadModeCommand : public std::runtime_error {
public:
    explicit EBadModeCommand(const std::string& Text)
        : std::runtime_error("Неверная команда режима щита: " + Text)
    {
    }
};

// The mode number of a queued command ("3", "5###12"), as a byte.
uint8_t ModeOfCommand(const std::string& Command)
{
    std::string_view Number = Command;
    if (std::size_t Mark = Number.find("###"); Mark != std::string_view::npos)
        Number = Number.substr(0, Mark);
    const std::optional<int32_t> Value = DecimalInt32(Number);
    if (!Value)
        throw EBadModeCommand(Command);
    return static_cast<uint8_t>(*Value);
}

// Menu captions compare without regard to letter case and to every accelerator mark.
bool SameMenuCaption(std::string_view Caption, std::string_view Wanted)
{
    const auto Plain = [](std::string_view Text) {
        std::string Result;
        for (char C : Text)
            if (C != '&')
                Result += C;
        return Result;
    };
    return AnsiSameText(Plain(Caption), Plain(Wanted));
}

} // namespace

// The base has made the thread (suspended), read the settings and opened the driver;
// the poll thread cannot see anything here before Start.
TKorvane::TKorvane()
    : HostView(HostQuery, SiloNameList, StateLock, SiloNameRefills),
      StorageControl(AggregateRequests, PanelSide, PanelValveMask, HostView, PanelSide, PanelSide)
{
    // The server's address is taken once, as the host set it before creating us.
    AppServerCalls.SetServer(std::make_unique<TAppServerClient>());
    StorageControl.LoadValveScheme(Paths::FixedPath("C:\\Velto\\Ini\\ShemaDevice.ini"));
    SetShieldObject(this);
}

TKorvane::~TKorvane()
{
    // The poll thread reads this object's members: it must end before any is released.
    StopPolling();
    // Cancels a call in flight: a silent server must not hold the destruction for its timeout.
    AppServerCalls.Stop();
    ForgetShieldObject(this);
}

// Poll thread: it is the only writer of the states.
bool TKorvane::TPanelSide::SignalActive(int Signal) const
{
    return TManualState::Contains(Signal) && Signal >= 0 && Owner.Signals[Signal].State;
}

void TKorvane::TPanelSide::SetValveMask(uint64_t Mask)
{
    Owner.SetValveMask(Mask);
}

void TKorvane::TPanelSide::SetAggregateMask(uint8_t Mask)
{
    Owner.SetAggregateMask(Mask);
}

void TKorvane::TPanelSide::SendTrkCommand(uint8_t Post)
{
    Owner.SendTrkCommand(Post);
}

void TKorvane::DecodeSignals()
{
    TShieldThread::DecodeSignals();
    StorageControl.DecodeAggregates();
}

bool TKorvane::RunControlCycle()
{
    // The first queued command is in force; older ones give way one per cycle.
    uint8_t Mode = StorageMode;
    bool Older = false;
    {
        std::lock_guard<std::mutex> Guard(CommandLock);
        if (!ModeCommands.Empty()) {
            Mode = ModeOfCommand(ModeCommands[0]);
            Older = ModeCommands.Count() > 1;
        }
    }
    if (Older)
        DeleteFirstCommand();

    // Without the host's query there is no tank data: the storage control waits. What the
    // server calls came to is taken up first, as the scan that may ask for more begins.
    if (Mode == StorageMode && HostQuery.Assigned()) {
        // Published also when the cycle fails part of the way.
        struct TPublish {
            TKorvane& Panel;
            ~TPublish() { Panel.WantedValvesShared.store(Panel.StorageControl.WantedValves); }
        } Publish{*this};
        TakeAppServerOutcomes();
        StorageControl.RunCycle();
    }

    if (Mode == ManualMode) {
        std::array<uint8_t, 9> Block;
        {
            std::lock_guard<std::mutex> Guard(CommandLock);
            Block = ManualBlock;
        }
        PanelDriver.WriteCommand(PanelCommand::ManualBlock, Block.data(), static_cast<uint8_t>(Block.size() - 1));
    }
    return true;
}

uint8_t TKorvane::RequestedUnit(int32_t Post, uint8_t Unit)
{
    if (Unit == 0 && Post >= 1 && Post <= PostUnitPosts)
        return GetPostUnit(static_cast<uint8_t>(Post - 1));
    return Unit;
}

// The request only records who asks; the unit runs once a START is accepted.
bool TKorvane::SwitchAggregateOn(int32_t Post, int32_t ReceiptPost, uint8_t Unit)
{
    return StorageControl.SwitchAggregateOn(Post, ReceiptPost, RequestedUnit(Post, Unit));
}

bool TKorvane::SwitchAggregateOff(int32_t Post, int32_t ReceiptPost, uint8_t Unit)
{
    return StorageControl.SwitchAggregateOff(Post, ReceiptPost, RequestedUnit(Post, Unit));
}

void TKorvane::SetHostQuery(THostQueryFunc Query)
{
    TShieldThread::SetHostQuery(Query);
}

void TKorvane::SetAlignmentSilos(TStringList* List)
{
    StorageControl.SetAlignmentSilos(List);
}

// --- The storage control's menu item and the pressure alignment window -----------------

// The panel object while it lives. No reference is kept: the window is modal, and the
// object may go while it is open.
TKorvane* TKorvane::Alive(const std::weak_ptr<TKorvane*>& Target)
{
    const std::shared_ptr<TKorvane*> Panel = Target.lock();
    return Panel ? *Panel : nullptr;
}

TMenuItem* TKorvane::FindShieldMenuItem(const TMainMenu* Menu)
{
    if (Menu == nullptr)
        return nullptr;
    const TMenuItem* Top = Menu->Items();
    for (int I = 0; I < Top->Count(); ++I)
        if (SameMenuCaption(Top->Items(I)->Caption(), "Щит СУГ/ЖМТ "))
            return Top->Items(I);
    return nullptr;
}

void TKorvane::AddStorageMenuItems(TMainMenu* Menu, TMenuItem* ShieldItem)
{
    auto* Item = new TMenuItem(Menu);
    Item->SetCaption("Выравнивание давления");
    // The host's menu may outlive this object.
    std::weak_ptr<TKorvane*> Target = MenuTarget;
    Item->OnClick = [Target](TObject*) {
        if (TKorvane* Panel = Alive(Target))
            Panel->ShowAlignmentWindow();
    };
    ShieldItem->Add(Item);
}

void TKorvane::InstallMenu(TMainMenu* Menu)
{
    TShieldThread::InstallMenu(Menu);
    if (TMenuItem* Shield = FindShieldMenuItem(Menu))
        AddStorageMenuItems(Menu, Shield);
}

void TKorvane::ShowAlignmentWindow()
{
    // The window keeps its own copy: the poll thread reads the names under StateLock.
    TStringList Names;
    {
        std::lock_guard<std::mutex> Guard(StateLock);
        for (std::size_t I = 0; I < SiloNameList.Count(); ++I)
            Names.Add(SiloNameList[I]);
    }
    std::weak_ptr<TKorvane*> Target = MenuTarget;
    ShowPressureAlignment(Names, HostQuery.Get(), [Target](TStringList* Selection) {
        if (TKorvane* Panel = Alive(Target))
            Panel->SetAlignmentSilos(Selection);
    });
}

} // namespace Korvane
