// The plug-in's storage control made alone on a simulated panel, for the check and the
// explanation: the host's tanks from a table, the signals as set, and a writer that
// records every mask the panel would receive.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "korvane/StringList.h"
#include "storage/StorageControl.h"

namespace Korvane::Check {

class TRigSignals final : public TSignalView {
public:
    static constexpr int Count = 201;
    bool SignalActive(int Signal) const override { return Signal >= 0 && Signal < Count && States[static_cast<std::size_t>(Signal)]; }
    void Set(int Signal, bool Active) { States.at(static_cast<std::size_t>(Signal)) = Active; }
    std::atomic<uint64_t> PanelValveMask{0};

private:
    std::array<bool, Count> States{};
};

class TRigHost final : public THostView {
public:
    struct TTank {
        std::string Name;
        int32_t State = 0;
    };
    std::vector<TTank> Tanks;

    int32_t TankCount() override { return static_cast<int32_t>(Tanks.size()); }
    int32_t TankState(int32_t Tank) override { return Tanks.at(static_cast<std::size_t>(Tank)).State; }
    // Always inside the limits, so that no tank closes for its level.
    TLimits TankLimits(int32_t) override { return {0, 1000000}; }
    double TankLevel(int32_t) override { return 1000; }
    const std::string* TankName(int32_t Tank) override
    {
        if (Tank < 0 || static_cast<std::size_t>(Tank) >= Tanks.size())
            return nullptr;
        return &Tanks[static_cast<std::size_t>(Tank)].Name;
    }
    int TankIndex(const std::string& Name) override
    {
        TStringList Names;
        for (const TTank& Tank : Tanks)
            Names.Add(Tank.Name);
        return Names.IndexOf(Name);
    }
};

class TRigWriter final : public TStorageWriter {
public:
    struct TWrite {
        bool Valves;  // a valve mask, else an aggregate mask
        uint64_t Mask;
    };
    void SetValveMask(uint64_t Mask) override { Writes.push_back({true, Mask}); }
    void SetAggregateMask(uint8_t Mask) override { Writes.push_back({false, Mask}); }
    std::vector<TWrite> Writes;
};

class TRigTrk final : public TTrkNotifier {
public:
    void SendTrkCommand(uint8_t) override {}
};

struct TRig {
    TStorageControl::TRequestWords Requests{};
    TRigSignals Signals;
    TRigHost Host;
    TRigWriter Writer;
    TRigTrk Trk;
    TStorageControl Storage{Requests, Signals, Signals.PanelValveMask, Host, Writer, Trk};
};

} // namespace Korvane::Check
