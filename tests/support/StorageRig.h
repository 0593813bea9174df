// The storage control made alone, for its unit tests: fakes for everything it is handed.
// The writer records what the driver would be sent, code first; the host records each
// question as the host query it stands for (id, index).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "korvane/HostQueryIds.h"
#include "korvane/PanelContract.h"
#include "korvane/StringList.h"
#include "storage/StorageControl.h"

namespace Korvane::Test {

using TBytes = std::vector<uint8_t>;
using TWords = std::array<uint32_t, 4>;

// Signals 0..200; the rest read inactive, as in the panel's table.
class TTestSignals final : public TSignalView {
public:
    static constexpr int Count = 201;

    bool SignalActive(int Signal) const override { return Signal >= 0 && Signal < Count && States[Signal]; }
    void Set(int Signal, bool Active) { States.at(static_cast<std::size_t>(Signal)) = Active; }
    // Exactly these active.
    void SetOnly(const std::vector<int>& Active)
    {
        States.fill(false);
        for (int Signal : Active)
            Set(Signal, true);
    }

    std::atomic<uint64_t> PanelValveMask{0};

private:
    std::array<bool, Count> States{};
};

// Tanks from a table; a tank the host counts but never named answers with defaults.
class TTestHost final : public THostView {
public:
    using TCall = std::pair<int32_t, int32_t>;
    struct TTank {
        std::string Name;
        int32_t State = 0;
        int32_t Minimum = 10;
        int32_t Maximum = 300;
        double Level = 100;
    };

    std::vector<TTank> Tanks;
    int32_t ReportedTanks = -1;  // -1: as many as named
    std::set<TCall> Failing;     // these questions fail every time
    int32_t FailOnce = 0;        // the next question of this id fails
    std::vector<TCall> Calls;

    int32_t TankCount() override
    {
        Ask(HostQueryId::TankCount, 0);
        return ReportedTanks >= 0 ? ReportedTanks : static_cast<int32_t>(Tanks.size());
    }
    int32_t TankState(int32_t Tank) override
    {
        Ask(HostQueryId::TankState, Tank);
        return Find(Tank).State;
    }
    // The host answers with its whole tank table, whatever the tank.
    TLimits TankLimits(int32_t Tank) override
    {
        Ask(HostQueryId::TankTable, 0);
        return {Find(Tank).Minimum, Find(Tank).Maximum};
    }
    double TankLevel(int32_t Tank) override
    {
        Ask(HostQueryId::TankLevel, Tank);
        return Find(Tank).Level;
    }
    const std::string* TankName(int32_t Tank) override
    {
        if (Tank < 0 || static_cast<std::size_t>(Tank) >= Tanks.size())
            return nullptr;
        return &Tanks[static_cast<std::size_t>(Tank)].Name;
    }
    // The platform's string list compares the names, as the production view does.
    int TankIndex(const std::string& Name) override
    {
        TStringList Names;
        for (const TTank& Tank : Tanks)
            Names.Add(Tank.Name);
        return Names.IndexOf(Name);
    }

private:
    void Ask(int32_t Id, int32_t Index)
    {
        Calls.emplace_back(Id, Index);
        if (Id == FailOnce) {
            FailOnce = 0;
            throw std::runtime_error("the host is busy");
        }
        if (Failing.count({Id, Index}) != 0)
            throw std::runtime_error("host fails id " + std::to_string(Id));
    }
    const TTank& Find(int32_t Tank) const
    {
        static const TTank Unnamed;
        return Tank >= 0 && static_cast<std::size_t>(Tank) < Tanks.size() ? Tanks[static_cast<std::size_t>(Tank)]
                                                                           : Unnamed;
    }
};

class TTestWriter final : public TStorageWriter {
public:
    void SetValveMask(uint64_t Mask) override
    {
        TBytes Bytes{PanelCommand::ValveMask};
        for (std::size_t I = 0; I < PanelCommand::ValveMaskSize; ++I)
            Bytes.push_back(static_cast<uint8_t>(Mask >> (8 * I)));
        Writes.push_back(std::move(Bytes));
    }
    void SetAggregateMask(uint8_t Mask) override { Writes.push_back({PanelCommand::AggregateMask, Mask}); }

    // The writes since the previous call.
    std::vector<TBytes> Take() { return std::exchange(Writes, {}); }

private:
    std::vector<TBytes> Writes;
};

class TTestTrk final : public TTrkNotifier {
public:
    void SendTrkCommand(uint8_t Post) override { Posts.push_back(Post); }
    std::vector<int> Posts;
};

// One storage control with its own request words, signals and notifier; the host and
// the writer may be shared by several, as one host and one panel would be.
class TStorageRig {
public:
    TStorageRig(TTestHost& HostFake, TTestWriter& WriterFake)
        : Host(HostFake), Writer(WriterFake), Storage(Requests, Signals, Signals.PanelValveMask, Host, Writer, Trk)
    {
    }

    void SetWords(const TWords& Values)
    {
        for (std::size_t I = 0; I < Values.size(); ++I)
            Requests[I].store(Values[I]);
    }
    TWords Words() const
    {
        TWords Result{};
        for (std::size_t I = 0; I < Result.size(); ++I)
            Result[I] = Requests[I].load();
        return Result;
    }

    TStorageControl::TRequestWords Requests{};
    TTestSignals Signals;
    TTestTrk Trk;
    TTestHost& Host;
    TTestWriter& Writer;
    TStorageControl Storage;
};

} // namespace Korvane::Test
