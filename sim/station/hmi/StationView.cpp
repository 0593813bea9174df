/*
 * Builds the JSON from which the browser page draws the station, and turns the page's named
 * actions into calls on the host, the panel simulator, the tank farm and the control registry. The
 * layout goes to the feed at construction; the changing state goes with each Publish, along with
 * new host log entries and journal lines. Perform chooses a handler by the action's prefix;
 * malformed members end in EBadAction, and requests the present state does not allow end in a
 * conflict. Input to windows and menus comes back in Then, to run after the answer. The handlers
 * and State share members without a lock, so everything must stay on the UI thread.
 */
#include "StationView.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

#include "HostActions.h"
#include "korvane/StdControls.h"
#include "platform/Codepage.h"

namespace Korvane::Station::Hmi {

namespace {

using json = nlohmann::json;
namespace Signal = Sim::ShieldSignal;

// Indexed by unit number less one, so it needs at least Sim::AggregateCount names; LayoutOf calls
// the first two compressors and the rest pumps.
const char* const UnitNames[] = {"К1", "К2", "Н1", "Н2"};

json ValveList(const auto& Valves)
{
    // Starting from json::array() makes an empty list reach the page as [] and not as null.
    json Out = json::array();
    for (int Valve : Valves)
        Out.push_back(Valve);
    return Out;
}

// Index counts from 0 and must stay below 64. The shift binds tighter than the &, so mask 5
// (binary 101) gives true for index 2 and false for index 1.
bool Bit(uint64_t Mask, int Index)
{
    return (Mask >> Index & 1) != 0;
}

// Rounds to one decimal, 12.34 to 12.3, so that movements too small to show do not alter the
// published number.
double Tenths(double Value)
{
    return std::round(Value * 10) / 10;
}

// A member of the action, checked: what the page sends is not trusted.
class EBadAction : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Low and High are both allowed. The range is tested on 64 bits before the value is narrowed to
// int, so a large number is refused and not cut down to one that fits. A number written as 1.0 is
// a float to the JSON library and is refused too.
int IntegerIn(const json& Action, const char* Key, int Low, int High)
{
    const auto It = Action.find(Key);
    if (It == Action.end() || !It->is_number_integer() || It->get<int64_t>() < Low || It->get<int64_t>() > High)
        throw EBadAction(std::string("\"") + Key + "\" must be a whole number from " + std::to_string(Low) + " to " +
                         std::to_string(High));
    return static_cast<int>(It->get<int64_t>());
}

// A missing member is an error here, not false; callers that treat a flag as optional ask contains
// first.
bool Flag(const json& Action, const char* Key)
{
    const auto It = Action.find(Key);
    if (It == Action.end() || !It->is_boolean())
        throw EBadAction(std::string("\"") + Key + "\" must be true or false");
    return It->get<bool>();
}

// MaxLength counts bytes of UTF-8, not letters: the default of 64 holds 32 Cyrillic letters. The
// size is read through a reference, so an overlong text is refused before it is copied.
std::string Text(const json& Action, const char* Key, std::size_t MaxLength = 64)
{
    const auto It = Action.find(Key);
    if (It == Action.end() || !It->is_string() || It->get_ref<const std::string&>().size() > MaxLength)
        throw EBadAction(std::string("\"") + Key + "\" must be a short text");
    return It->get<std::string>();
}

// What an edit takes in one typing.
constexpr std::size_t MaxTyped = 1024;

// For an action that is well formed but cannot be done in the present state; malformed ones throw
// EBadAction and become a 400.
THmiResult Conflict(const std::string& Why)
{
    return THmiResult::Error(409, Why);
}

} // namespace

json LayoutOf(const TStationConfig& Config)
{
    json Tanks = json::array();
    std::vector<std::string> Products;
    for (std::size_t I = 0; I < Config.Tanks.size(); ++I) {
        const TTankConfig& Tank = Config.Tanks[I];
        // The scale leaves room above both the maximum and the starting level: with a maximum of
        // 100 and a level of 120 it is the larger of 115 and 126, so 126. The floor of 1.0 keeps
        // it above zero for a tank configured with zeros. SiloClapan is read at the tank's index,
        // so the scheme must have an entry for each configured tank.
        Tanks.push_back({{"index", I},
                         {"name", Tank.Name},
                         {"product", Tank.Product},
                         {"min", Tank.Minimum},
                         {"max", Tank.Maximum},
                         {"scale", std::max({Tank.Maximum * 1.15, Tank.Level * 1.05, 1.0})},
                         {"blocked", Tank.Blocked != 0},
                         {"valves", ValveList(Config.Scheme.SiloClapan[I])}});
        // Keeps each product once, in the order the tanks first name it.
        if (std::find(Products.begin(), Products.end(), Tank.Product) == Products.end())
            Products.push_back(Tank.Product);
    }
    json Units = json::array();
    for (int Unit = 1; Unit <= Sim::AggregateCount; ++Unit)
        Units.push_back({{"unit", Unit},
                         {"name", UnitNames[Unit - 1]},
                         {"kind", Unit <= 2 ? "compressor" : "pump"},
                         {"valves", ValveList(Config.Scheme.AggregateClapan[static_cast<std::size_t>(Unit - 1)])}});
    json Dispense = json::array();
    for (int Post = 1; Post <= 2; ++Post)
        Dispense.push_back({{"post", Post},
                            {"valve", Config.Scheme.TRK[static_cast<std::size_t>(Post - 1)]},
                            {"unit", Config.PostUnits[static_cast<std::size_t>(Post - 1)]}});
    // The set removes duplicates, since one valve may appear in several lists, and hands the
    // numbers over in ascending order.
    std::set<int> Used;
    // Numbers outside 1 to ValveCount are left out of this combined list, so an entry of 0 adds no
    // valve.
    auto Use = [&](const auto& List) {
        for (int Valve : List)
            if (Valve >= 1 && Valve <= Sim::ValveCount)
                Used.insert(Valve);
    };
    for (const auto& Tank : Config.Scheme.SiloClapan)
        Use(Tank);
    for (const auto& Unit : Config.Scheme.AggregateClapan)
        Use(Unit);
    Use(Config.Scheme.ControlClapan);
    Use(Config.Scheme.SlivPF);
    Use(Config.Scheme.TRK);
    const auto Gas = Config.AlarmTexts.find(Config.GasAlarm);
    return {{"tanks", Tanks},
            {"products", Products},
            {"units", Units},
            {"control", ValveList(Config.Scheme.ControlClapan)},
            {"receipt", {{"post", 0}, {"vapour", ValveList(Config.Scheme.SlivPF)}, {"tank", Config.ReceiptTank}}},
            {"dispense", Dispense},
            {"priority", ValveList(Config.Scheme.ClapanPriority)},
            {"valves", json(std::vector<int>(Used.begin(), Used.end()))},
            {"gas", Gas != Config.AlarmTexts.end() ? Gas->second : std::string()},
            {"dispenseTank", Config.DispenseTank}};
}

TStationView::TStationView(TStationHost& StationHost, THmiFeed& StationFeed, std::string Journal)
    : Host(StationHost), Feed(StationFeed), JournalPath(std::move(Journal))
{
    // The layout is built from the configuration here and not sent again by Publish, so a later
    // change of the configuration would not reach the page through this class.
    Feed.SetLayout(LayoutOf(Host.Config()));
    // A box is a window like any other: the page shows it and the operator answers it.
    PreviousResponder = SetMessageResponder([](TMessageForm&) {});
}

// Gives message boxes back the responder that was in force before. Views whose lives overlap must
// therefore end in the reverse order of their creation, or an older responder replaces one still
// wanted.
TStationView::~TStationView()
{
    SetMessageResponder(std::move(PreviousResponder));
}

// Turns the snapshot's bit masks and signals into the words the page shows. It also reads
// StuckValves, so the result depends on the faults set through FieldAction as well as on the
// panel.
json TStationView::PanelState(const Sim::TShieldSnapshot& Panel) const
{
    json Valves = json::array();
    for (int V = 0; V < Sim::ValveCount; ++V) {
        // V is the bit's position and counts from 0, while StuckValves is keyed by valve number
        // from 1, hence V + 1 in the lookup.
        const bool Command = Bit(Panel.ValveCommand, V), Open = Bit(Panel.ValveOpen, V), Moving = Bit(Panel.ValveMoving, V);
        const auto Stuck = StuckValves.find(V + 1);
        // A moving valve is named after its command; one at rest is open or closed when its
        // position agrees with the command, and a fault when it does not.
        const char* State = Moving ? (Command ? "opening" : "closing") : Open == Command ? (Open ? "open" : "closed") : "fault";
        // A valve set as stuck is a fault as soon as command and position differ, even while its
        // moving bit is set: commanded open, not open and moving would read "opening" and becomes
        // "fault". While the two agree it keeps its ordinary state.
        if (Stuck != StuckValves.end() && Command != Open)
            State = "fault";
        Valves.push_back(State);
    }
    json Units = json::array();
    for (int Unit = 1; Unit <= Sim::AggregateCount; ++Unit) {
        // The test of the unit number comes first so that CompressorFailure is asked about units 1
        // and 2 alone. For every unit, one set gauge signal out of the four is enough to count as
        // failed.
        bool Failed = Unit <= 2 && Panel.Signals[static_cast<std::size_t>(Signal::CompressorFailure(Unit))];
        for (int Gauge = 1; Gauge <= 4; ++Gauge)
            Failed = Failed || Panel.Signals[static_cast<std::size_t>(Signal::Gauge(Unit, Gauge))];
        const bool Running = Bit(Panel.AggregateRunning, Unit - 1), Command = Bit(Panel.AggregateCommand, Unit - 1);
        // The order decides when several hold: a failure hides running, and a unit still running
        // after its command is withdrawn reads "running". "starting" means commanded but not yet
        // running.
        Units.push_back(Failed ? "failed" : Running ? "running" : Command ? "starting" : "stopped");
    }
    auto On = [&](int Position) { return Panel.Signals[static_cast<std::size_t>(Position)]; };
    // The grounding signals are inverted, so true reaches the page when the signal is clear. In
    // these nested braces a list of pairs that begin with a string becomes an object, and other
    // lists, such as the two modes, become arrays.
    return {{"valves", Valves},
            {"units", Units},
            {"link", !Panel.LinkDown},
            {"mode", {Panel.Mode0, Panel.Mode1}},
            {"manual", Panel.Manual},
            {"sound", Panel.Sound},
            {"buttons",
             {{"receiptStart", On(Signal::ReceiptStart)},
              {"receiptStop", On(Signal::ReceiptStop)},
              {"dispenseStart", On(Signal::DispenseStart)},
              {"dispenseStop", On(Signal::DispenseStop)}}},
            {"grounding",
             {{"receipt", {!On(Signal::ReceiptGrounding1), !On(Signal::ReceiptGrounding2)}},
              {"dispense", {!On(Signal::DispenseGrounding1), !On(Signal::DispenseGrounding2)}}}}};
}

json TStationView::State()
{
    // One snapshot serves the whole panel part, so valves, units and signals in one publication
    // belong to the same moment.
    const Sim::TShieldSnapshot Panel = Host.Snapshot();
    TTankFarm& Farm = Host.Farm();
    const TStationConfig& Config = Host.Config();
    json Tanks = json::array();
    // The farm's index is used on Config.Tanks as well, so both must hold the tanks in the same
    // order.
    for (int I = 0; I < Farm.TankCount(); ++I) {
        const double Level = Farm.Level(I);
        const TTankConfig& Tank = Config.Tanks[static_cast<std::size_t>(I)];
        // The limits are compared with the exact level and not the rounded one: with a maximum of
        // 90, a level of 90.04 is sent as 90 and still marked high.
        Tanks.push_back({{"level", Tenths(Level)},
                         {"state", Farm.State(I)},
                         {"pressure", Farm.Pressure(I)},
                         {"high", Level > Tank.Maximum},
                         {"low", Level < Tank.Minimum}});
    }
    json Dispense = json::array();
    for (int Post = 0; Post < 2; ++Post)
        Dispense.push_back({{"requested", DispenseRequested[static_cast<std::size_t>(Post)]},
                            {"tanks", DispenseTanks[static_cast<std::size_t>(Post)]},
                            {"dispensed", Tenths(Farm.Dispensed(Post))}});
    // JSON object keys are strings, so valve 7 goes out under "7". The map holds no entry for a
    // valve without a fault, which is why two words are enough here.
    json Stuck = json::object();
    for (const auto& [Valve, Fault] : StuckValves)
        Stuck[std::to_string(Valve)] = Fault == Sim::TValveFault::StuckOpen ? "stuck-open" : "stuck-closed";
    // Controls and windows are described from the same list of roots, so both parts of the state
    // cover the same set.
    const std::vector<const TControl*> Roots = Host.HostControls();
    return {{"panel", PanelState(Panel)},
            {"tanks", Tanks},
            {"controls", Registry.Describe(Roots)},
            {"windows", Registry.DescribeWindows(Roots)},
            {"menu", Registry.DescribeMenu(Host.Menu())},
            {"alarms", Host.LitAlarmTexts()},
            {"labels", {Host.LabelText(1), Host.LabelText(2)}},
            {"host",
             {{"dispense", Dispense},
              {"receipt", {{"open", ReceiptTank >= 0}, {"tank", ReceiptTank}, {"tanker", Tenths(Farm.TankerRemaining())}}}}},
            {"field",
             {{"stuck", Stuck},
              {"linkDown", LinkDown},
              {"gas", Gas},
              {"compressorFailed", {CompressorFailed[0], CompressorFailed[1]}}}}};
}

// Returns the lines completed since the last call, as UTF-8. JournalOffset is the file size
// already dealt with and JournalPartial the bytes after the last line end. A file that cannot be
// measured, for example because it does not exist yet, gives no lines and leaves both as they
// were.
std::vector<std::string> TStationView::NewJournalLines()
{
    std::vector<std::string> Lines;
    std::error_code Error;
    const auto Size = std::filesystem::file_size(JournalPath, Error);
    if (Error)
        return Lines;
    if (Size < JournalOffset) {
        // Rotated: the new file starts from its beginning.
        JournalOffset = 0;
        JournalPartial.clear();
    }
    if (Size == JournalOffset)
        return Lines;
    std::ifstream In(JournalPath, std::ios::binary);
    In.seekg(static_cast<std::streamoff>(JournalOffset));
    // Only the tail matters to the page; a large jump reads its last part.
    const uint64_t Limit = 64 * 1024;
    // With nothing read yet and a file of 100000 bytes, reading starts at 34464, which leaves the
    // last 65536. The kept partial line is dropped because the bytes that continued it are
    // skipped.
    if (Size - JournalOffset > Limit) {
        In.seekg(static_cast<std::streamoff>(Size - Limit));
        JournalPartial.clear();
    }
    std::string Chunk(static_cast<std::size_t>(std::min<uint64_t>(Size - JournalOffset, Limit)), '\0');
    In.read(Chunk.data(), static_cast<std::streamsize>(Chunk.size()));
    // The read may bring fewer bytes than asked; without the resize the zero bytes that filled the
    // buffer would pass for journal text.
    Chunk.resize(static_cast<std::size_t>(In.gcount()));
    // Set to the size measured at the top and not to the present end of file, so that text
    // appended during the read is picked up by the next call.
    JournalOffset = Size;
    JournalPartial += Chunk;
    std::size_t Start = 0;
    // Takes complete lines only. After "a\r\nbc" it returns "a" and keeps "bc"; when "d\n" arrives
    // next, it returns "bcd".
    for (std::size_t End; (End = JournalPartial.find('\n', Start)) != std::string::npos; Start = End + 1) {
        std::string Line = JournalPartial.substr(Start, End - Start);
        // The file is opened in binary mode so that offsets count real bytes, which leaves the
        // carriage return to be removed by hand.
        if (!Line.empty() && Line.back() == '\r')
            Line.pop_back();
        // Converted line by line, after the split, so that a read ending in mid-line never hands
        // over half a line for conversion.
        Lines.push_back(Codepage::ToUtf8(Line));
    }
    JournalPartial.erase(0, Start);
    return Lines;
}

std::size_t TStationView::Publish(bool Force)
{
    const auto Now = std::chrono::steady_clock::now();
    // A call that comes too early returns 0 and loses nothing: log entries and journal lines stay
    // unread until the next call that goes through.
    if (!Force && Now - LastPublish < MinInterval)
        return 0;
    LastPublish = Now;
    std::vector<THistoryEntry> History;
    TTranscript& Out = Host.Output();
    // The argument is evaluated once, before the first pass, so raising HostLogSeen in the body
    // does not disturb the loop. Afterwards it counts the entries handed on, and the next call
    // asks from there.
    for (const THostLogEntry& Entry : Out.HostLogLines(HostLogSeen)) {
        History.push_back({0, Out.Seconds(Entry.Time), Entry.Level, Entry.Text, false, 0});
        ++HostLogSeen;
    }
    std::vector<std::string> Journal;
    // The journal costs a file access, so it is looked at less often than the state is published;
    // a forced publication reads it regardless, to show what an action has just written.
    if (Force || Now - LastJournal >= JournalInterval) {
        LastJournal = Now;
        Journal = NewJournalLines();
    }
    return Feed.Publish(State(), Out.Seconds(Clock::Now()), History, Journal);
}

THmiResult TStationView::Perform(const json& Action)
{
    // The action must be an object with a string under "action". This is read outside the try, so
    // the caller has to have checked it; a wrong type here does not become a 400.
    const std::string& Name = Action["action"].get_ref<const std::string&>();
    THmiResult Result;
    try {
        // Each substr drops the prefix just matched: 8 characters for "control.", 5 for "host.", 6
        // for "field.". "host.menu" has to be tested before "host.", or HostAction would get it
        // and answer that it is unknown.
        if (Name.starts_with("control."))
            Result = Control(Name.substr(8), Action);
        else if (Name == "host.menu")
            Result = Menu(Action);
        else if (Name.starts_with("host."))
            Result = HostAction(Name.substr(5), Action);
        else if (Name.starts_with("field."))
            Result = FieldAction(Name.substr(6), Action);
        else if (Name == "history.ack") {
            const int Id = IntegerIn(Action, "id", 0, 1 << 30);
            Result = Feed.Acknowledge(static_cast<uint64_t>(Id), Host.Output().Seconds(Clock::Now()))
                         ? THmiResult::Ok()
                         : THmiResult::Error(404, "no such entry to acknowledge, or acknowledged already");
        } else
            Result = THmiResult::Error(400, "unknown action '" + Name + "'");
    } catch (const EBadAction& E) {
        // Only a malformed member ends up here; other exceptions from a handler pass on to the
        // caller.
        Result = THmiResult::Error(400, Name + ": " + E.what());
    }
    // Moves the handler's input into a wrapper that publishes once it has run, whether or not it
    // threw, since a failed handler may have changed something already. The wrapper holds this, so
    // the view must outlive it. An action without Then has already taken effect and is published
    // at once; a refusal publishes nothing.
    if (Result.Then) {
        // The operator's input, after the answer: an error from its handlers is shown as
        // the platform's loop shows one, in an error box.
        Result.Then = [this, Input = std::move(Result.Then)] {
            try {
                Host.Operate(Input);
            } catch (const std::exception& E) {
                ShowException(E);
            }
            Publish(true);
        };
    } else if (Result.Status == 200) {
        Publish(true);
    }
    return Result;
}

THmiResult TStationView::Control(const std::string& Kind, const json& Action)
{
    const int Id = IntegerIn(Action, "id", 1, 1 << 30);
    const auto Target = static_cast<uint64_t>(Id);
    const std::string Subject = "control " + std::to_string(Id);
    if (Kind == "pick") {
        const int Index = IntegerIn(Action, "index", 0, 1 << 20);
        // "double" may be left out, which means a single pick; if it is present it must be a
        // boolean.
        const bool Double = Action.contains("double") && Flag(Action, "double");
        return Answer(Registry.Pick(Target, Index, Double), Subject,
                      (Double ? "double-click item " : "pick item ") + std::to_string(Index));
    }
    if (Kind == "switch") {
        // Three cases: without "on" the optional stays empty and the registry gets no wanted
        // position, while true or false asks for that one.
        std::optional<bool> On;
        if (Action.contains("on"))
            On = Flag(Action, "on");
        return Answer(Registry.Switch(Target, On), Subject, On ? (*On ? "switch on" : "switch off") : "switch");
    }
    if (Kind == "type")
        return Answer(Registry.Type(Target, Text(Action, "text", MaxTyped)), Subject, "typing");
    if (Kind == "key") {
        // Only the keys a window acts on.
        static const std::map<std::string, uint16_t> Keys = {{"Escape", vkEscape}, {"Enter", vkReturn}};
        const auto Key = Keys.find(Text(Action, "key"));
        if (Key == Keys.end())
            throw EBadAction("\"key\" must be Escape or Enter");
        return Answer(Registry.Key(Target, Key->second), Subject, "the key " + Key->first);
    }
    if (Kind == "click" || Kind == "dblclick") {
        // Only a click may name another operation through "do"; otherwise the kind itself, "click"
        // or "dblclick", is what the registry is asked to perform.
        const std::string What = Kind == "click" && Action.contains("do") ? Text(Action, "do") : Kind;
        return Answer(Registry.Perform(Target, What), Subject, What);
    }
    return THmiResult::Error(400, "unknown action 'control." + Kind + "'");
}

THmiResult TStationView::Menu(const json& Action)
{
    const int Id = IntegerIn(Action, "id", 1, 1 << 30);
    const auto Target = static_cast<uint64_t>(Id);
    // PickMenu checks the pick and hands back what to run; nothing is picked yet. If it gives
    // nothing to run, the wrapping below is skipped and Answer reports the outcome.
    TControlRegistry::TInput Input = Registry.PickMenu(Target);
    if (const TMenuItem* Item = Registry.FindItem(Target); Input.Run && Item != nullptr) {
        // The item is compared by address and its caption copied now, because the lambda runs
        // later and must not depend on the menu item still being there.
        const bool PanelWindow = Item == &Host.PanelWindowItem();
        Input.Run = [this, Pick = std::move(Input.Run), Caption = StripHotkey(Item->Caption()), PanelWindow] {
            Host.Output().Note("operator", "picks \"" + Caption + "\" in the host's menu");
            Pick();
            if (PanelWindow) {
                // The panel window handed the state labels back as it closed.
                Host.Output().Note("host", "SetStateLabels(label 1, label 2)");
                Host.RestoreStateLabels();
            }
        };
    }
    return Answer(std::move(Input), "menu item " + std::to_string(Id), "a pick");
}

// Maps the registry's outcome to a status: Done 200, Gone 404, BadIndex 400, NotTaken 409. Run
// becomes Then, so an accepted input has not run yet when the page is told it is accepted.
THmiResult TStationView::Answer(TControlRegistry::TInput Input, const std::string& Subject, const std::string& What)
{
    switch (Input.Outcome) {
    case TControlRegistry::TOutcome::Done: {
        THmiResult Result = THmiResult::Ok();
        Result.Then = std::move(Input.Run);
        return Result;
    }
    case TControlRegistry::TOutcome::Gone:
        return THmiResult::Error(404, Subject + " no longer exists");
    case TControlRegistry::TOutcome::BadIndex:
        return THmiResult::Error(400, Subject + " has no such item");
    case TControlRegistry::TOutcome::NotTaken:
        break;
    }
    return Conflict(Subject + " does not take " + What + " now");
}

// Actions that stand for the host program's own. Each checks its members and the remembered state
// first, and DispenseRequested and ReceiptTank change only after the host has taken the request,
// so a refusal leaves the post or receipt free for another try.
THmiResult TStationView::HostAction(const std::string& Name, const json& Action)
{
    const TStationConfig& Config = Host.Config();
    if (Name == "mode") {
        const int Mode = IntegerIn(Action, "mode", 1, 3);
        Host.PostMode(static_cast<uint8_t>(Mode), "from the browser station");
        return THmiResult::Ok();
    }
    if (Name == "dispense" || Name == "second-phase" || Name == "dispense-end") {
        const int Post = IntegerIn(Action, "post", 1, 2);
        // Posts are numbered 1 and 2 in actions and in HostActions, while the arrays here count
        // from 0.
        const std::size_t P = static_cast<std::size_t>(Post - 1);
        if (Name == "dispense") {
            const std::string Product = Text(Action, "product");
            if (DispenseRequested[P])
                return Conflict("post " + std::to_string(Post) + " is dispensing already");
            // Offers the tanks that hold the product and are not blocked: with products A, B, A
            // and the third tank blocked, a request for A offers tank 0 alone.
            std::vector<int> Tanks;
            for (std::size_t I = 0; I < Config.Tanks.size(); ++I)
                if (Config.Tanks[I].Product == Product && Config.Tanks[I].Blocked == 0)
                    Tanks.push_back(static_cast<int>(I));
            if (Tanks.empty())
                return Conflict("no tank offers '" + Product + "'");
            if (!HostActions::RequestDispensing(Host, Post, Tanks))
                return Conflict("the plug-in refused the request of post " + std::to_string(Post));
            DispenseTanks[P] = Tanks;
            DispenseRequested[P] = true;
            return THmiResult::Ok();
        }
        // Reached by both "second-phase" and "dispense-end", which make sense only after an
        // accepted request.
        if (!DispenseRequested[P])
            return Conflict("post " + std::to_string(Post) + " is not dispensing");
        if (Name == "second-phase") {
            HostActions::SecondPhase(Host, Post);
            return THmiResult::Ok();
        }
        // Ends with the same tanks the request was made with, so the list must be cleared after
        // this call and not before.
        HostActions::EndDispensing(Host, Post, DispenseTanks[P]);
        DispenseTanks[P].clear();
        DispenseRequested[P] = false;
        return THmiResult::Ok();
    }
    if (Name == "frame" || Name == "frame-confirm") {
        const int Post = IntegerIn(Action, "post", 1, 2);
        const std::size_t P = static_cast<std::size_t>(Post - 1);
        const uint8_t Index = static_cast<uint8_t>(Post - 1);
        if (Name == "frame") {
            const std::string Product = Text(Action, "product");
            if (DispenseRequested[P])
                return Conflict("post " + std::to_string(Post) + " is dispensing already");
            // Any tank with the product will do here, blocked or not; the tanks themselves are
            // chosen in the frame.
            if (std::none_of(Config.Tanks.begin(), Config.Tanks.end(), [&](const TTankConfig& T) { return T.Product == Product; }))
                return Conflict("no tank holds '" + Product + "'");
            Host.ShowDispenseFrame(Index, 0, Product);
            return THmiResult::Ok();
        }
        if (!Host.DispenseFrameShown(Index))
            return Conflict("the dispensing frame of post " + std::to_string(Post) + " is not shown");
        // The tanks the operator chose, read before the frame hides.
        std::vector<int> Tanks;
        // The list holds tank names, so each line is matched against the farm to get an index.
        // Lines that match no tank are passed over, and if the control is not a TMemo the list
        // stays empty.
        if (const auto* List = dynamic_cast<const TMemo*>(Host.DispenseControl(Index, "SiloListEdit")))
            for (const std::string& Line : List->Lines())
                for (int I = 0; I < Host.Farm().TankCount(); ++I)
                    if (Host.Farm().Name(I) == Line)
                        Tanks.push_back(I);
        // The text returned is the reason for a refusal; an empty one means the frame accepted and
        // the request may go on.
        const std::string Refusal = Host.StartDispense(Index, mrOk);
        if (!Refusal.empty())
            return Conflict("the frame of post " + std::to_string(Post) + " answers: " + Refusal);
        // Confirmed: the host offers the chosen tanks and asks for the aggregate.
        if (!HostActions::RequestDispensing(Host, Post, Tanks))
            return Conflict("the plug-in refused the request of post " + std::to_string(Post));
        DispenseTanks[P] = Tanks;
        DispenseRequested[P] = true;
        return THmiResult::Ok();
    }
    if (Name == "receipt") {
        // Without "tank" the configured receipt tank is used. A tank out of range is refused as
        // malformed even while another receipt is open, since this comes before that check.
        const int Tank = Action.contains("tank") ? IntegerIn(Action, "tank", 0, static_cast<int>(Config.Tanks.size()) - 1)
                                                 : Config.ReceiptTank;
        if (ReceiptTank >= 0)
            return Conflict("a receipt is open already");
        // As the host's receipt window: the receipt is opened, then started through the
        // plug-in's frame with the units the operator chose there.
        HostActions::OpenReceipt(Host, 0, Tank, Config.Tanker);
        // The receipt is open by now, so a refused start has to close it again; ReceiptTank is
        // still -1 and the page may try anew.
        if (const std::string Refusal = HostActions::StartReceipt(Host, 0); !Refusal.empty()) {
            HostActions::CloseReceipt(Host, 0, Tank);
            return Conflict("the receipt frame answers: " + Refusal);
        }
        ReceiptTank = Tank;
        return THmiResult::Ok();
    }
    if (Name == "receipt-end") {
        // Tank 0 is a real tank, so -1 stands for no receipt and the tests are on the sign.
        if (ReceiptTank < 0)
            return Conflict("no receipt is open");
        HostActions::EndReceipt(Host, 0, ReceiptTank);
        ReceiptTank = -1;
        return THmiResult::Ok();
    }
    return THmiResult::Error(400, "unknown action 'host." + Name + "'");
}

// Plays what happens out at the equipment. Every member is checked before the note is written and
// the simulator changed, so a malformed action leaves neither a trace in the transcript nor a
// half-made change. Valves, compressors and grounding devices count from 1, tanks from 0.
THmiResult TStationView::FieldAction(const std::string& Name, const json& Action)
{
    Sim::TShieldSimulator& Panel = Host.Panel();
    TTranscript& Out = Host.Output();
    if (Name == "press") {
        static const std::map<std::string, int> Buttons = {{"receipt-start", Signal::ReceiptStart},
                                                           {"receipt-stop", Signal::ReceiptStop},
                                                           {"dispense-start", Signal::DispenseStart},
                                                           {"dispense-stop", Signal::DispenseStop}};
        const auto It = Buttons.find(Text(Action, "button"));
        if (It == Buttons.end())
            throw EBadAction("\"button\" must be receipt-start, receipt-stop, dispense-start or dispense-stop");
        Out.Note("field", "pressed " + It->first);
        Panel.Press(It->second);
        return THmiResult::Ok();
    }
    if (Name == "grounding") {
        const std::string Post = Text(Action, "post");
        if (Post != "receipt" && Post != "dispense")
            throw EBadAction("\"post\" must be receipt or dispense");
        const int Device = IntegerIn(Action, "device", 1, 2);
        const bool Connected = Flag(Action, "connected");
        Out.Note("field", "grounding " + std::to_string(Device) + " at the " + Post + " post " +
                              (Connected ? "restored" : "lost"));
        Panel.SetGrounding(Post == "receipt" ? Sim::TPostKind::Receipt : Sim::TPostKind::Dispense, Device, Connected);
        return THmiResult::Ok();
    }
    if (Name == "valve") {
        const int Valve = IntegerIn(Action, "valve", 1, Sim::ValveCount);
        const std::string Fault = Text(Action, "fault");
        Sim::TValveFault Kind = Sim::TValveFault::None;
        if (Fault == "stuck-closed")
            Kind = Sim::TValveFault::StuckClosed;
        else if (Fault == "stuck-open")
            Kind = Sim::TValveFault::StuckOpen;
        else if (Fault != "none")
            throw EBadAction("\"fault\" must be stuck-closed, stuck-open or none");
        Out.Note("field", "valve " + std::to_string(Valve) + ": " + Fault);
        Panel.SetValveFault(Valve, Kind);
        // Clearing a fault removes the entry instead of storing None, because State reports each
        // entry of the map as stuck one way or the other.
        if (Kind == Sim::TValveFault::None)
            StuckValves.erase(Valve);
        else
            StuckValves[Valve] = Kind;
        return THmiResult::Ok();
    }
    if (Name == "link") {
        LinkDown = Flag(Action, "down");
        Out.Note("field", LinkDown ? "the panel's line is cut" : "the panel's line is back");
        Panel.SetLinkDown(LinkDown);
        return THmiResult::Ok();
    }
    if (Name == "compressor") {
        const int Compressor = IntegerIn(Action, "compressor", 1, 2);
        const bool Failed = Flag(Action, "failed");
        // Kept beside the simulator's own failure because State sends this copy to the page, as it
        // does LinkDown and Gas.
        CompressorFailed[static_cast<std::size_t>(Compressor - 1)] = Failed;
        Out.Note("field", "compressor " + std::to_string(Compressor) + (Failed ? " fails" : " is repaired"));
        Panel.SetCompressorFailure(Compressor, Failed);
        return THmiResult::Ok();
    }
    if (Name == "level") {
        const int Tank = IntegerIn(Action, "tank", 0, Host.Farm().TankCount() - 1);
        // Read without IntegerIn because a level may have decimals; whole numbers pass as well,
        // and both 0 and 10000 are allowed.
        const auto It = Action.find("level");
        if (It == Action.end() || !It->is_number() || !std::isfinite(It->get<double>()) || It->get<double>() < 0 ||
            It->get<double>() > 10000)
            throw EBadAction("\"level\" must be a number from 0 to 10000");
        Out.Note("field", Host.Farm().Name(Tank) + ": level set to " + std::to_string(It->get<double>()));
        Host.Farm().SetLevel(Tank, It->get<double>());
        return THmiResult::Ok();
    }
    if (Name == "gas") {
        Gas = Flag(Action, "on");
        Out.Note("field", Gas ? "gas detected" : "the gas clears");
        HostActions::SetGas(Host, Gas);
        return THmiResult::Ok();
    }
    return THmiResult::Error(400, "unknown action 'field." + Name + "'");
}

} // namespace Korvane::Station::Hmi
