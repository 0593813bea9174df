/*
 * Keeps the liquid levels of the station's tanks and answers the plug-in's queries about them.
 * Advance takes a panel snapshot and a time span and moves liquid out through the dispensing posts
 * and in from a connected tanker; Answer reads the same state, so a query sees the levels as last
 * moved. One mutex covers the tanks, phases, totals and notices, and TankAt expects its caller to
 * hold it. Open receipts sit outside that mutex, in a list reached through a handle registered
 * from construction to destruction.
 */
#include "TankFarm.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>
#include <utility>

#include "korvane/HostQueryIds.h"
#include "platform/Codepage.h"
#include "platform/ObjectHandles.h"

namespace Korvane::Station {

namespace {


constexpr int DispensingValve = 1;  // SiloClapan element of the liquid line to the pumps
constexpr int ReceivingValve = 2;   // and of the liquid line from the receiving post

// Element 2 holds one row per tank; a row's elements 2 and 3 are its limits.
Variant BuildTankTable(const std::vector<TTankConfig>& Tanks)
{
    Variant::TArray Rows;
    for (const TTankConfig& Tank : Tanks)
        Rows.push_back(Variant::Array({Variant(Codepage::ToCp1251(Tank.Name)), Variant(Codepage::ToCp1251(Tank.Product)),
                                       Variant(Tank.Minimum), Variant(Tank.Maximum), Variant(Tank.Pressure)}));
    return Variant::Array({Variant(static_cast<int>(Tanks.size())), Variant(Codepage::ToCp1251("Резервуары")),
                           Variant::Array(std::move(Rows))});
}

// The host's record of one open receipt: it keeps what the receipt frame tells it.
class TStationReceipt : public TReceiptObject {
public:
    explicit TStationReceipt(std::function<void(const std::string&)> Sink) : Report(std::move(Sink)) {}

    int32_t ChangeReceiptState(uint8_t Post, uint8_t Code, const Variant& Param, uint8_t Flag) override
    {
        {
            // Held just for the push: Report runs after the mutex is released, so a sink that
            // calls Received does not deadlock on it.
            std::lock_guard<std::mutex> Guard(Lock);
            Codes.push_back(Code);
        }
        if (Report)
            Report("ChangeReceiptState(" + std::to_string(Post) + ", " + std::to_string(Code) + ", " +
                   (Param.IsNull() ? std::string("null") : Param.AsString()) + ", " + std::to_string(Flag) + ")");
        return 0;
    }

    std::vector<uint8_t> Received() const
    {
        std::lock_guard<std::mutex> Guard(Lock);
        return Codes;
    }

private:
    const std::function<void(const std::string&)> Report;
    mutable std::mutex Lock;
    std::vector<uint8_t> Codes;
};

// The key of a receipt in the list. ReceiptAt in the transfer scenarios searches with the same
// plain decimal text, so post 0 has to stay "0".
std::string PostText(int Post)
{
    return std::to_string(Post);
}

} // namespace

// ReceiptHandle registers the address of Receipts, so Receipts has to stay declared before it in
// the class: members are built in declaration order.
TTankFarm::TTankFarm(const TStationConfig& Config)
    : Scheme(Config.Scheme), PostUnits(Config.PostUnits), DispenseRate(Config.DispenseRate),
      ReceiptRate(Config.ReceiptRate), AccessLevel(Config.AccessLevel), Weighing(Config.Weighing),
      TankTable(BuildTankTable(Config.Tanks)), ReceiptHandle(ObjectHandles::Register(&Receipts))
{
    // Level and State start from the configuration and then change on their own; the copy in
    // Config keeps the starting values of both.
    for (const TTankConfig& Tank : Config.Tanks)
        Tanks.push_back({Tank, Tank.Level, Tank.State});
}

TTankFarm::~TTankFarm()
{
    // Runs before the members are destroyed, so the handle is withdrawn while the list it leads to
    // still exists.
    ObjectHandles::Unregister(ReceiptHandle);
}

// Takes no lock: its callers hold Lock, which is not recursive. A bad index throws, and their
// guards release the mutex on the way out.
const TTankFarm::TTank& TTankFarm::TankAt(int32_t Index) const
{
    if (Index < 0 || static_cast<std::size_t>(Index) >= Tanks.size())
        throw std::out_of_range("the station has no tank " + std::to_string(Index));
    return Tanks[static_cast<std::size_t>(Index)];
}

Variant TTankFarm::Answer(int32_t Id, int32_t Index)
{
    std::lock_guard<std::mutex> Guard(Lock);
    switch (Id) {
    case HostQueryId::AccessLevel:
        return Variant(AccessLevel);
    case HostQueryId::TankTable:
        return TankTable;
    case HostQueryId::TankCount:
        return Variant(static_cast<int>(Tanks.size()));
    case HostQueryId::ReceiptList:
        // The list travels as an integer handle; the receiver turns it back into the object with
        // ObjectHandles::Find.
        return Variant(ReceiptHandle);
    case HostQueryId::DispensePhase:
        if (Index < 0 || Index > 1)
            throw std::out_of_range("the station has no dispensing post " + std::to_string(Index));
        return Variant(DispensePhase[static_cast<std::size_t>(Index)]);
    case HostQueryId::TankState:
        return Variant(static_cast<int>(TankAt(Index).State));
    case HostQueryId::TankName:
        return Variant(Codepage::ToCp1251(TankAt(Index).Config.Name));
    case HostQueryId::TankPressure:
        // The plug-in numbers the tanks in the order the host named them: the same order.
        return Variant(TankAt(Index).Config.Pressure);
    case HostQueryId::TankBlocked:
        return Variant(TankAt(Index).Config.Blocked);
    case HostQueryId::StartNotice:
        // Index packs three numbers: the post above bit 15, then one byte each for the parameter
        // and the tank. 0x010203 gives post 1, parameter 2, tank 3. Notices pile up in order of
        // arrival, and the answer itself is empty.
        Notices.push_back({Index >> 16, (Index >> 8) & 0xFF, Index & 0xFF});
        return Variant();
    case HostQueryId::TankProduct:
        return Variant(Codepage::ToCp1251(TankAt(Index).Config.Product));
    case HostQueryId::AskedOnce:
        return Variant(0);
    case HostQueryId::Weighing:
        return Variant(Weighing);
    case HostQueryId::TankLevel:
        return Variant(TankAt(Index).Level);
    default:
        throw std::invalid_argument("the station knows no query id " + std::to_string(Id));
    }
}

bool TTankFarm::Open(const Sim::TShieldSnapshot& Panel, int Valve) const
{
    // Valves count from 1 while bits count from 0: valve 3 is bit 2, open when ValveOpen has 4
    // set. A number outside the range counts as closed, and testing it first keeps the shift count
    // valid.
    return Valve >= 1 && Valve <= Sim::ValveCount && (Panel.ValveOpen >> (Valve - 1) & 1) != 0;
}

void TTankFarm::Advance(TDuration Span, const Sim::TShieldSnapshot& Panel)
{
    const double Seconds = std::chrono::duration<double>(Span).count();
    // An empty or negative span changes nothing, so liquid cannot flow backwards.
    if (Seconds <= 0)
        return;
    std::lock_guard<std::mutex> Guard(Lock);
    // Indexes of the tanks whose valve in the given SiloClapan column is open. The loop ends at
    // the shorter of the tank list and the scheme, so neither is read past its end.
    auto TanksWith = [&](int Element) {
        std::vector<std::size_t> Found;
        for (std::size_t T = 0; T < Tanks.size() && T < Scheme.SiloClapan.size(); ++T)
            if (Open(Panel, Scheme.SiloClapan[T][static_cast<std::size_t>(Element)]))
                Found.push_back(T);
        return Found;
    };

    // A post dispenses while the unit that serves it runs and its own valve is open.
    for (std::size_t Post = 0; Post < PostUnits.size(); ++Post) {
        // A unit number outside 1 to AggregateCount, such as 0, counts as not running, so the post
        // stands still.
        const int Unit = PostUnits[Post];
        const bool Running = Unit >= 1 && Unit <= Sim::AggregateCount && (Panel.AggregateRunning >> (Unit - 1) & 1) != 0;
        if (!Running || !Open(Panel, Scheme.TRK[Post]))
            continue;
        const std::vector<std::size_t> From = TanksWith(DispensingValve);
        if (From.empty())
            continue;
        // The flow is split evenly, and a tank gives at most what it holds; the shortfall is not
        // passed on to the others. At a rate of 2 for 3 s from two tanks the share is 3: a tank
        // holding 1 gives 1, the other 3, and the post's total grows by 4.
        const double Share = DispenseRate * Seconds / static_cast<double>(From.size());
        for (std::size_t T : From) {
            const double Taken = std::min(Share, Tanks[T].Level);
            Tanks[T].Level -= Taken;
            DispensedAmount[Post] += Taken;
        }
    }

    // A connected tanker drains while a receipt unit pushes and a receiving valve is open.
    const int Units = std::popcount(static_cast<unsigned>(Panel.AggregateRunning & 0x0F));
    // Units counts the running ones among the lowest four bits, and the flow grows with that
    // number.
    if (Tanker > 0 && Units > 0) {
        const std::vector<std::size_t> Into = TanksWith(ReceivingValve);
        if (!Into.empty()) {
            // Capped by what the tanker still holds, so it ends at exactly 0. At a rate of 0.5
            // with 2 units for 10 s the flow would be 10; a tanker holding 8 gives 8, and two open
            // tanks gain 4 each.
            const double Amount = std::min(Tanker, ReceiptRate * Units * Seconds);
            for (std::size_t T : Into)
                Tanks[T].Level += Amount / static_cast<double>(Into.size());
            Tanker -= Amount;
            ReceivedAmount += Amount;
        }
    }
}

int TTankFarm::TankCount() const
{
    std::lock_guard<std::mutex> Guard(Lock);
    return static_cast<int>(Tanks.size());
}

// The name as configured, without the conversion to Windows-1251 that Answer applies for the
// plug-in.
std::string TTankFarm::Name(int Tank) const
{
    std::lock_guard<std::mutex> Guard(Lock);
    return TankAt(Tank).Config.Name;
}

double TTankFarm::Level(int Tank) const
{
    std::lock_guard<std::mutex> Guard(Lock);
    return TankAt(Tank).Level;
}

uint8_t TTankFarm::State(int Tank) const
{
    std::lock_guard<std::mutex> Guard(Lock);
    return TankAt(Tank).State;
}

void TTankFarm::SetState(int Tank, uint8_t Value)
{
    std::lock_guard<std::mutex> Guard(Lock);
    // Called for its range check alone: it throws on a bad index and returns a const reference, so
    // the write goes through Tanks.
    TankAt(Tank);
    Tanks[static_cast<std::size_t>(Tank)].State = Value;
}

int32_t TTankFarm::Pressure(int Tank) const
{
    std::lock_guard<std::mutex> Guard(Lock);
    return TankAt(Tank).Config.Pressure;
}

// Changes what the TankPressure query answers from now on; the TankTable answer was built at
// construction and stays as it is.
void TTankFarm::SetPressure(int Tank, int32_t Value)
{
    std::lock_guard<std::mutex> Guard(Lock);
    TankAt(Tank);
    Tanks[static_cast<std::size_t>(Tank)].Config.Pressure = Value;
}

void TTankFarm::SetLevel(int Tank, double Value)
{
    std::lock_guard<std::mutex> Guard(Lock);
    TankAt(Tank);
    Tanks[static_cast<std::size_t>(Tank)].Level = std::max(0.0, Value);
}

void TTankFarm::SetDispensePhase(int Post, int Phase)
{
    std::lock_guard<std::mutex> Guard(Lock);
    // at() throws std::out_of_range for a post other than 0 or 1; a negative one becomes a huge
    // index in the cast and throws too.
    DispensePhase.at(static_cast<std::size_t>(Post)) = Phase;
}

double TTankFarm::Dispensed(int Post) const
{
    std::lock_guard<std::mutex> Guard(Lock);
    return DispensedAmount.at(static_cast<std::size_t>(Post));
}

// Replaces whatever the tanker still held instead of adding to it. ReceivedAmount runs on across
// tankers.
void TTankFarm::ConnectTanker(double Amount)
{
    std::lock_guard<std::mutex> Guard(Lock);
    Tanker = std::max(0.0, Amount);
}

double TTankFarm::TankerRemaining() const
{
    std::lock_guard<std::mutex> Guard(Lock);
    return Tanker;
}

double TTankFarm::Received() const
{
    std::lock_guard<std::mutex> Guard(Lock);
    return ReceivedAmount;
}

// Returns a copy, so the caller can walk it while further queries add notices.
std::vector<TStartNotice> TTankFarm::StartNotices() const
{
    std::lock_guard<std::mutex> Guard(Lock);
    return Notices;
}

void TTankFarm::OpenReceipt(int Post, std::function<void(const std::string&)> Report)
{
    // Refusing a second receipt keeps one entry per post, so IndexOf has a single match to find.
    if (ReceiptOpen(Post))
        throw std::logic_error("a receipt is already open at receiving post " + PostText(Post));
    Receipts.Add(PostText(Post), new TStationReceipt(std::move(Report)));
}

void TTankFarm::CloseReceipt(int Post)
{
    const int Index = Receipts.IndexOf(PostText(Post));
    if (Index < 0)
        throw std::logic_error("no receipt is open at receiving post " + PostText(Post));
    Receipts.Delete(static_cast<std::size_t>(Index));
}

bool TTankFarm::ReceiptOpen(int Post) const
{
    return Receipts.IndexOf(PostText(Post)) >= 0;
}

std::vector<uint8_t> TTankFarm::ReceiptCodes(int Post) const
{
    const int Index = Receipts.IndexOf(PostText(Post));
    if (Index < 0)
        throw std::logic_error("no receipt is open at receiving post " + PostText(Post));
    // The static_cast holds because OpenReceipt puts nothing but TStationReceipt objects into the
    // list. The codes come back as a copy that stays usable after CloseReceipt.
    return static_cast<const TStationReceipt*>(Receipts.Object(static_cast<std::size_t>(Index)))->Received();
}

} // namespace Korvane::Station
