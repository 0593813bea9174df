// The station's tanks as the host application knows them, and the answers to every
// HostQuery id the plug-in asks. Levels move with what the panel does: a tank whose
// dispensing valve is open loses liquid while the pump of an open dispensing post runs,
// and a tank whose receiving valve is open gains it while a tanker is connected and a
// receipt unit runs.
//
// The plug-in asks from its poll thread and from the host's UI thread; the station
// moves the levels from its main thread. Everything sits behind one lock, except the
// receipt list: the receipt frame reads it through HostQuery 83 on the UI thread, the
// station's main thread, which alone opens and closes receipts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "StationConfig.h"
#include "driver/ShieldSimulator.h"
#include "korvane/Host.h"
#include "korvane/Receipt.h"

namespace Korvane::Station {

// HostQuery 94: the dispensing frame names the tank it starts from.
struct TStartNotice {
    int Post = 0;
    int Param = 0;
    int Tank = 0;
};

class TTankFarm {
public:
    explicit TTankFarm(const TStationConfig& Config);
    ~TTankFarm();
    TTankFarm(const TTankFarm&) = delete;
    TTankFarm& operator=(const TTankFarm&) = delete;

    // HostQuery(Id, Index); strings come back in Windows-1251. An id the host does not
    // know, or a tank it does not have, throws as the host's own conversions do.
    Variant Answer(int32_t Id, int32_t Index);

    // Moves the levels over Span of simulated time with the panel as Panel shows it.
    void Advance(TDuration Span, const Sim::TShieldSnapshot& Panel);

    int TankCount() const;
    std::string Name(int Tank) const;
    double Level(int Tank) const;
    uint8_t State(int Tank) const;
    void SetState(int Tank, uint8_t State);
    // HostQuery 92: the tank's pressure.
    int32_t Pressure(int Tank) const;
    void SetPressure(int Tank, int32_t Pressure);
    // The operator's field control: a level set by hand, at least 0.
    void SetLevel(int Tank, double Level);
    // HostQuery 86: 0 first phase (empty weighing), above 0 second phase.
    void SetDispensePhase(int Post, int Phase);
    // What left through dispensing post 0 or 1, in level units.
    double Dispensed(int Post) const;

    // A tanker at receiving post 0 holding Amount level units; 0 disconnects it.
    void ConnectTanker(double Amount);
    double TankerRemaining() const;
    double Received() const;

    std::vector<TStartNotice> StartNotices() const;

    // The host's open receipts, handed to the plug-in by HostQuery 83. A receipt's
    // object records the codes the receipt frame sends and passes each line to Report.
    // Opening an open post or closing a closed one throws std::logic_error.
    void OpenReceipt(int Post, std::function<void(const std::string&)> Report);
    void CloseReceipt(int Post);
    bool ReceiptOpen(int Post) const;
    // Codes received so far by the open receipt of Post; throws when none is open.
    std::vector<uint8_t> ReceiptCodes(int Post) const;

private:
    struct TTank {
        TTankConfig Config;
        double Level;
        uint8_t State;
    };
    bool Open(const Sim::TShieldSnapshot& Panel, int Valve) const;
    const TTank& TankAt(int32_t Index) const;

    const TSchemeValves Scheme;
    const std::array<uint8_t, 2> PostUnits;
    const double DispenseRate;
    const double ReceiptRate;
    const int32_t AccessLevel;
    const bool Weighing;
    Variant TankTable;  // HostQuery 76, built once: the limits never change

    mutable std::mutex Lock;
    std::vector<TTank> Tanks;
    std::array<int, 2> DispensePhase{};
    std::array<double, 2> DispensedAmount{};
    double Tanker = 0;
    double ReceivedAmount = 0;
    std::vector<TStartNotice> Notices;

    TReceiptList Receipts{true};
    const int32_t ReceiptHandle;
};

} // namespace Korvane::Station
