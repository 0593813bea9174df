#include "StationHost.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "RunFolder.h"
#include "korvane/Application.h"
#include "platform/Codepage.h"
#include "platform/FileSystem.h"

namespace Korvane::Station {

namespace {

// The callbacks are plain functions: they find the host through this.
std::atomic<TStationHost*> CurrentHost{nullptr};

// An alarm's state is read from the font colour of its text: this one means lit, LinkColour a
// link, any other colour out.
constexpr TColor LitColour = RGB(255, 0, 0);
constexpr TColor LinkColour = RGB(0, 0, 255);

std::string Flag(bool Value)
{
    return Value ? "true" : "false";
}

// Keeps a caption with line breaks on one transcript line. Each break character becomes a blank,
// so CR LF leaves two.
std::string OneLine(std::string Text)
{
    for (char& C : Text)
        if (C == '\r' || C == '\n')
            C = ' ';
    return Text;
}

} // namespace

// Loads nothing. As the object is complete before Open runs, a failing Open still leaves the
// destructor to release what was reached.
TStationHost::TStationHost(const TStationConfig& Config, TRunFolder& RunFolder, TTranscript& Output,
                           TStationTime& StationTime, const std::string& Binaries)
    : Configuration(Config), Folder(RunFolder), Transcript(Output), Time(StationTime), BinDir(Binaries),
      Tanks(Config), PanelWatch(Output)
{
}

TStationHost::~TStationHost()
{
    // May follow an explicit Close: Plugin is null by then, so the panel object is not deleted
    // twice.
    Close();
}

void TStationHost::LoadSimulator()
{
    if (OverTheLine) {
        try {
            Line = std::make_unique<TLinePanel>(BinDir, Configuration.Port);
        } catch (const std::exception& E) {
            throw EHostError(std::string("cannot start the panel on the line: ") + E.what());
        }
        // Points into the object held by Line and is valid only as long as that lives; Close
        // clears it before releasing Line.
        Simulator = &Line->Panel();
        // Has to be set before Open loads the plug-in, which opens its driver while the panel
        // object is made.
        SetEnvironment("KORVANE_DRIVER", Line->DriverPath());
        Simulator->Reset();
        Simulator->SetReadDelay(TStationTime::ReadTime);
        Transcript.Note("station", "panel over the line: " + Line->Description());
        return;
    }
    // The file the plug-in will load, so that both talk to one simulator.
    std::string Path = FileSystem::Join(BinDir, KORVANE_SHIELD_FILE);
    // An empty variable counts as unset and leaves the simulator in the binaries folder.
    if (const char* Driver = std::getenv("KORVANE_DRIVER"); Driver != nullptr && *Driver != '\0')
        Path = Driver;
    if (!SimulatorLibrary.Load(Path))
        throw EHostError("cannot load the panel simulator " + Path + ": " + SimulatorLibrary.ErrorText());
    auto Entry = reinterpret_cast<Sim::TShieldSimulatorFunc>(SimulatorLibrary.FindEntry(Sim::ShieldSimulatorEntryName));
    if (Entry == nullptr)
        throw EHostError(Path + " is not the panel simulator: it has no " + Sim::ShieldSimulatorEntryName);
    // The simulator stays the library's own: it is never deleted here, and the pointer ends with
    // the library's unloading.
    Simulator = Entry();
    // Reset reads device.dll from the current directory, the run folder.
    Simulator->Reset();
    Simulator->SetReadDelay(TStationTime::ReadTime);
    Transcript.Note("station", "panel simulator " + Path);
}

void TStationHost::Open()
{
    LoadSimulator();

    AppServer = std::make_unique<TAppServerEndpoint>(Transcript);
    SetEnvironment("KORVANE_APPSERVER", AppServer->Address());
    Transcript.Note("station", "application server listening on " + AppServer->Address());

    const std::string PluginPath = FileSystem::Join(BinDir, KORVANE_PLUGIN_FILE);
    if (!PluginLibrary.Load(PluginPath))
        throw EHostError("cannot load the plug-in " + PluginPath + ": " + PluginLibrary.ErrorText());
    auto Entry = reinterpret_cast<TGetShieldObjectFunc>(PluginLibrary.FindEntry(PluginEntryName));
    if (Entry == nullptr)
        throw EHostError(PluginPath + " has no " + PluginEntryName);

    CurrentHost = this;
    Transcript.Note("host", "GetShieldObject(" + std::to_string(Configuration.Port) + ", HostLog)");
    Plugin = Entry(Configuration.Port, &HostLogCallback);
    if (Plugin == nullptr)
        throw EHostError("GetShieldObject returned no panel object");
    // The plug-in opened the driver while it was made.
    PanelWatch.Poll(*Simulator, Simulator->Snapshot());

    CreateControls();
    Transcript.Note("host", "SetHostQuery(HostQuery)");
    Plugin->SetHostQuery(&HostQueryCallback);
    Transcript.Note("host", "SetAlarmPanel(alarm panel)");
    Plugin->SetAlarmPanel(AlarmPanel.get());
    Transcript.Note("host", "SetStateLabels(label 1, label 2)");
    Plugin->SetStateLabels(Label1.get(), Label2.get());
    Transcript.Note("host", "InstallMenu(main menu)");
    Plugin->InstallMenu(MainMenu.get());
    Transcript.Note("host", "CreateDispenseFrames(dispensing windows)");
    Plugin->CreateDispenseFrames(DispenseParent);
    Transcript.Note("host", "CreateReceiptFrame(receipt window)");
    Plugin->CreateReceiptFrame(ReceiptParent.get(), ReceiptHandler);
    // The plug-in widens the window by its frame; the host makes it tall enough too, else
    // the frame's lower buttons would be out of the operator's reach.
    int Bottom = ReceiptParent->Height();
    for (const TControl* Child : ReceiptParent->ControlList())
        Bottom = std::max(Bottom, Child->Top() + Child->Height());
    ReceiptParent->SetHeight(Bottom);

    Journal = std::make_unique<TJournalTail>(Folder.JournalFile(), Transcript, Folder.JournalStart());
    LastAdvance = Clock::Now();
    Transcript.Note("host", "Start()");
    Plugin->Start();
}

// Controls made without an owner are held by unique_ptr. The dispensing panel and the menu items
// belong to the form and the menu passed to their constructors, so the raw pointers to them must
// not be deleted.
void TStationHost::CreateControls()
{
    AlarmPanel = std::make_unique<TPanel>(nullptr);
    AlarmPanel->SetName("AlarmPanel");
    AlarmPanel->SetBounds(0, 0, 700, 160);
    Label1 = std::make_unique<TRxLabel>(nullptr);
    Label1->SetName("StateLabel1");
    Label2 = std::make_unique<TRxLabel>(nullptr);
    Label2->SetName("StateLabel2");
    DispenseForm = std::make_unique<TForm>(nullptr);
    DispenseForm->SetName("DispenseWindow");
    DispenseForm->SetCaption("Налив");
    DispenseForm->SetClientWidth(500);
    DispenseForm->SetClientHeight(430);
    // What the plug-in posts to the window: where its frames go, and the two callbacks.
    DispenseForm->OnWindowMessage = [this](TObject*, uint32_t Msg, intptr_t WParam, intptr_t LParam) {
        if (Msg == DispenseWindow::WeightTextCallback)
            WeightCallback = reinterpret_cast<DispenseWindow::TGetWeightText>(LParam);
        else if (Msg == DispenseWindow::NetMassCallback)
            NetMassCallback = reinterpret_cast<DispenseWindow::TGetNetMass>(LParam);
        else if (Msg == DispenseWindow::FramePlaced) {
            // The frames sit right of the panel's width; the panel grows over them, else the
            // window would clip them from the operator's view.
            int Right = DispenseParent->Width();
            // Finds the rightmost edge of the frames: with the panel 500 wide and a frame at 500
            // that is 180 wide, Right becomes 680.
            for (int I = 0; I < DispenseParent->ControlCount(); ++I)
                Right = std::max(Right, DispenseParent->Controls(I)->Left() + DispenseParent->Controls(I)->Width());
            DispenseParent->SetWidth(Right);
            // The larger of the width asked for and the width the frames need. The window is only
            // ever widened, so a later, smaller request changes nothing.
            const int Wanted = std::max(static_cast<int>(LParam), Right);
            if (DispenseForm->ClientWidth() < Wanted)
                DispenseForm->SetClientWidth(Wanted);
        }
        // A callback is traced as a word because its address can differ from run to run and would
        // make equal transcripts look different.
        Transcript.Trace("window", "dispensing window: message " + std::to_string(Msg) + " (" +
                                       std::to_string(WParam) + ", " +
                                       (Msg == DispenseWindow::WeightTextCallback || Msg == DispenseWindow::NetMassCallback
                                            ? std::string("callback")
                                            : std::to_string(LParam)) +
                                       ")");
    };
    DispenseParent = new TPanel(DispenseForm.get());
    DispenseParent->SetName("DispenseFrames");
    DispenseParent->SetParent(DispenseForm.get());
    DispenseParent->SetBounds(0, 0, 500, 430);
    DispenseForm->Show();
    ReceiptParent = std::make_unique<TPanel>(nullptr);
    ReceiptParent->SetName("ReceiptWindow");
    ReceiptParent->SetBounds(0, 0, 400, 300);
    MainMenu = std::make_unique<TMainMenu>(nullptr);
    auto* Top = new TMenuItem(MainMenu.get());
    Top->SetCaption("Щит СУГ/ЖМТ ");
    MainMenu->Items()->Add(Top);
    WindowItem = new TMenuItem(MainMenu.get());
    WindowItem->SetCaption("Управление щитом СУГ...");
    Top->Add(WindowItem);
}

void TStationHost::Close()
{
    // Null if Open failed before the panel object was made, or if Close has already run; the rest
    // below is done in either case.
    if (Plugin != nullptr) {
        Transcript.Note("host", "destroying the panel object");
        // A read waiting for the serial line's time would wait for ever once nobody
        // moves a manual clock.
        if (Simulator != nullptr)
            Simulator->SetReadDelay(TDuration::zero());
        // The host owns the panel object but its destructor is plug-in code, so this must happen
        // before the library is unloaded.
        delete Plugin;
        Plugin = nullptr;
        // One last look after the destructor, to record what it did to the panel; the journal is
        // read once more below for the same reason.
        if (Simulator != nullptr)
            PanelWatch.Poll(*Simulator, Simulator->Snapshot());
        PanelWatch.Flush();
        if (Journal) {
            Journal->Poll();
            Journal->Flush();
        }
    }
    // Messages still queued for the window are delivered while the form and the plug-in's code
    // both exist.
    Application().ProcessMessages();
    // The plug-in watches the controls it was given: they go while its code is loaded.
    WeightCallback = nullptr;
    NetMassCallback = nullptr;
    // The panel goes with the form that owns it, so the pointer is cleared first.
    DispenseParent = nullptr;
    DispenseForm.reset();
    ReceiptParent.reset();
    AlarmPanel.reset();
    Label1.reset();
    Label2.reset();
    // Its handlers are the plug-in's code.
    MainMenu.reset();
    WindowItem = nullptr;
    // From here a late log call is dropped and a late query throws, instead of reaching a host
    // that is being taken apart.
    CurrentHost = nullptr;
    PluginLibrary.Unload();
    AppServer.reset();
    // Cleared before its two possible backings go, the simulator library and the line panel.
    Simulator = nullptr;
    SimulatorLibrary.Unload();
    Line.reset();
}

void TStationHost::Operate(const std::function<void()>& Input)
{
    struct TQuickLine {
        TStationHost& Host;
        explicit TQuickLine(TStationHost& H) : Host(H)
        {
            ++Host.Operating;
            Host.Simulator->SetReadDelay(TDuration::zero());
        }
        ~TQuickLine()
        {
            --Host.Operating;
            Host.Simulator->SetReadDelay(TStationTime::ReadTime);
        }
    } Quick(*this);
    Input();
}

void TStationHost::Tick()
{
    if (Operating > 0)
        Simulator->SetReadDelay(TStationTime::ReadTime);
    Time.Tick(*Simulator);
    const Sim::TShieldSnapshot Panel = Simulator->Snapshot();
    if (Panel.Time > LastAdvance) {
        Tanks.Advance(Panel.Time - LastAdvance, Panel);
        LastAdvance = Panel.Time;
    }
    PanelWatch.Poll(*Simulator, Panel);
    if (Journal)
        Journal->Poll();
    WatchControls();
    if (TickObserver)
        TickObserver();
}

// The pointers are borrowed, and null before Open and after Close.
std::vector<const TControl*> TStationHost::HostControls() const
{
    return {AlarmPanel.get(), Label1.get(), Label2.get(), DispenseForm.get(), ReceiptParent.get()};
}

void TStationHost::WatchControls()
{
    // The second label repeats the first unless the panel reports a second mode.
    const std::string First = LabelText(1), Second = LabelText(2);
    // Differing labels "Auto" and "Fill" are traced as "Auto | Fill"; equal ones appear once.
    const std::string Labels = First == Second ? First : First + " | " + Second;
    if (Labels != ShownLabels) {
        ShownLabels = Labels;
        Transcript.Trace("labels", Labels);
    }
    if (!AlarmPanel)
        return;
    for (int I = 0; I < AlarmPanel->ControlCount(); ++I) {
        const TControl* Text = AlarmPanel->Controls(I);
        const TColor Colour = Text->Font().Color;
        // The entry is created on first sight only, so New tells a text just met from one whose
        // earlier colour is known.
        auto [It, New] = ShownTexts.try_emplace(Text, Text->Caption(), Colour);
        // The colour alone decides. A caption that changes while its colour stays is not traced.
        if (!New && It->second.second == Colour)
            continue;
        It->second = {Text->Caption(), Colour};
        // A text first met already lit is reported, while one first met in another colour is only
        // remembered, as nothing has changed yet.
        if (Colour == LitColour)
            Transcript.Trace("alarms", "lit: " + OneLine(Text->Caption()));
        else if (!New && Colour == LinkColour)
            Transcript.Trace("alarms", "link text back: " + OneLine(Text->Caption()));
        else if (!New)
            Transcript.Trace("alarms", "out: " + OneLine(Text->Caption()));
    }
}

std::string TStationHost::LabelText(int Label) const
{
    // Any number other than 1 selects the second label.
    const TRxLabel* Control = Label == 1 ? Label1.get() : Label2.get();
    return Control != nullptr ? OneLine(Control->Caption()) : std::string();
}

// Reads the colours directly and not from ShownTexts, so the answer is current even between two
// ticks.
std::vector<std::string> TStationHost::LitAlarmTexts() const
{
    std::vector<std::string> Lit;
    if (AlarmPanel)
        for (int I = 0; I < AlarmPanel->ControlCount(); ++I)
            if (AlarmPanel->Controls(I)->Font().Color == LitColour)
                Lit.push_back(OneLine(AlarmPanel->Controls(I)->Caption()));
    return Lit;
}

void TStationHost::PostMode(uint8_t Mode, const std::string& Why)
{
    // Noted before the call, so that whatever the command causes follows it in the transcript.
    Transcript.Note("host", "PostModeCommand(0, " + std::to_string(Mode) + ", false, 0, null)  " + Why);
    Plugin->PostModeCommand(0, Mode, false, 0, nullptr);
}

bool TStationHost::SwitchAggregateOn(int32_t Post, int32_t ReceiptPost, uint8_t Unit)
{
    const bool Result = Plugin->SwitchAggregateOn(Post, ReceiptPost, Unit);
    // Noted after the call because the entry carries the result; log lines the plug-in writes
    // during the call therefore stand above it.
    Transcript.Note("host", "SwitchAggregateOn(" + std::to_string(Post) + ", " + std::to_string(ReceiptPost) + ", " +
                                std::to_string(Unit) + ") -> " + Flag(Result));
    return Result;
}

bool TStationHost::SwitchAggregateOff(int32_t Post, int32_t ReceiptPost, uint8_t Unit)
{
    const bool Result = Plugin->SwitchAggregateOff(Post, ReceiptPost, Unit);
    Transcript.Note("host", "SwitchAggregateOff(" + std::to_string(Post) + ", " + std::to_string(ReceiptPost) + ", " +
                                std::to_string(Unit) + ") -> " + Flag(Result));
    return Result;
}

uint32_t TStationHost::ReceiptCounter()
{
    return Plugin->GetReceiptCounter();
}

void TStationHost::ShowDispenseFrame(uint8_t Post, uint8_t Param, const std::string& Product)
{
    Transcript.Note("host", "ShowDispenseFrame(" + std::to_string(Post) + ", " + std::to_string(Param) + ", \"" + Product +
                                "\")");
    Plugin->ShowDispenseFrame(Post, Param, Product);
    // The window takes the callbacks the frame posted.
    Application().ProcessMessages();
}

std::string TStationHost::StartDispense(uint8_t Post, int32_t Result)
{
    // Set before the call, so that the result is already on the form while StartDispense runs.
    DispenseForm->SetModalResult(Result);
    try {
        Plugin->StartDispense(Post);
    } catch (const std::exception& E) {
        Transcript.Note("host", "StartDispense(" + std::to_string(Post) + ") with result " + std::to_string(Result) +
                                    " failed: " + E.what());
        // The failure is returned as text and not passed on, so a scenario can examine it; an
        // empty string reports success.
        return E.what();
    }
    Transcript.Note("host", "StartDispense(" + std::to_string(Post) + ") with result " + std::to_string(Result) + " done");
    return "";
}

TWinControl* TStationHost::ReceiptFrame() const
{
    if (!ReceiptParent)
        return nullptr;
    for (TControl* Child : ReceiptParent->ControlList())
        if (Child->Name() == "PrxFrame")
            return dynamic_cast<TWinControl*>(Child);
    return nullptr;
}

std::string TStationHost::ReceiptEvent(uint8_t Post, int32_t Kind)
{
    Transcript.Note("host", "ReceiptEvent(" + std::to_string(Post) + ", " + std::to_string(Kind) + ")");
    if (!ReceiptHandler)
        return "the plug-in handed back no ReceiptEvent";
    try {
        ReceiptHandler(Post, Kind);
    } catch (const std::exception& E) {
        Transcript.Note("host", std::string("ReceiptEvent failed: ") + E.what());
        return E.what();
    }
    return "";
}

TControl* TStationHost::DispenseControl(uint8_t Post, const std::string& Name) const
{
    if (DispenseParent == nullptr)
        return nullptr;
    // Posts count from 0 and frame names from 1: post 0 is "RsxFrame1".
    const TComponent* Frame = DispenseParent->FindComponent("RsxFrame" + std::to_string(Post + 1));
    // Gives null for an unknown name and also for a component that is not a control.
    return Frame != nullptr ? dynamic_cast<TControl*>(Frame->FindComponent(Name)) : nullptr;
}

bool TStationHost::DispenseFrameShown(uint8_t Post) const
{
    const TComponent* Frame =
        DispenseParent != nullptr ? DispenseParent->FindComponent("RsxFrame" + std::to_string(Post + 1)) : nullptr;
    // The cast of a null frame is null, so a frame that does not exist counts as not shown.
    const auto* Control = dynamic_cast<const TControl*>(Frame);
    return Control != nullptr && Control->Visible();
}

std::string TStationHost::WeightText() const
{
    // Empty until the window has received the callback, which is why ShowDispenseFrame processes
    // messages before it returns.
    return WeightCallback != nullptr ? WeightCallback(0) : std::string();
}

long double TStationHost::NetMass() const
{
    // -1 stands for a callback that has not arrived, and callers must not take it for a mass.
    return NetMassCallback != nullptr ? NetMassCallback() : -1;
}

void TStationHost::HostLogCallback(uint8_t Level, const char* Text)
{
    if (TStationHost* Host = CurrentHost.load())
        Host->Transcript.HostLog(Level, Codepage::ToUtf8(Text != nullptr ? Text : ""));
}

Variant TStationHost::HostQueryCallback(int32_t Id, int32_t Index)
{
    TStationHost* Host = CurrentHost.load();
    // Unlike the log callback this one owes an answer, so a missing host cannot be passed over
    // silently.
    if (Host == nullptr)
        throw std::logic_error("HostQuery called with no station host");
    try {
        Variant Answer = Host->Tanks.Answer(Id, Index);
        // For this query Index carries the post above bit 15 and the tank in the low byte: 65539
        // is 0x10003, post 1 and tank 3.
        if (Id == 94)
            Host->Transcript.Note("host", "HostQuery(94): post " + std::to_string(Index >> 16) + " starts from tank " +
                                              std::to_string(Index & 0xFF));
        return Answer;
    } catch (const std::exception& E) {
        Host->Transcript.Note("host", "HostQuery(" + std::to_string(Id) + ", " + std::to_string(Index) +
                                          ") failed: " + E.what());
        // Noted here and then thrown on, so the plug-in still learns that its query failed.
        throw;
    }
}

} // namespace Korvane::Station
