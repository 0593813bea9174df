#include "StationTime.h"

#include <chrono>

#include "korvane/Application.h"

namespace Korvane::Station {

namespace {

using namespace std::chrono_literals;

class TScaledTime final : public TStationTime {
public:
    explicit TScaledTime(double Speed) : Clock_(Speed) { Clock::Install(&Clock_); }
    ~TScaledTime() override { Clock::Install(nullptr); }

    void Tick(Sim::TShieldSimulator&) override
    {
        Application().WaitForWork(2ms);
        Application().ProcessMessages();
    }

private:
    TScaledClock Clock_;
};

class TSteppedTime final : public TStationTime {
public:
    TSteppedTime() { Clock::Install(&Clock_); }
    ~TSteppedTime() override { Clock::Install(nullptr); }

    void Tick(Sim::TShieldSimulator& Panel) override
    {
        const Sim::TShieldSnapshot Before = Panel.Snapshot();
        const uint64_t Reads = Before.Reads32 + Before.Reads40;
        Clock_.Advance(ReadTime);
        // Time goes on only when the poll thread waits for it (a read held up by the
        // line's delay, its sleep after a failed pass), so a slow machine slows the story
        // down instead of letting deadlines pass between two polls. The poll thread may
        // wait for the UI thread (the alarm display), so the wait keeps serving it. A poll
        // thread held for long elsewhere lets time go on too, as a real panel would.
        const auto Limit = std::chrono::steady_clock::now() + StuckLimit;
        for (;;) {
            if (Panel.WaitForReads(Reads + 1, 1ms))
                break;
            Application().CheckSynchronize();
            if (!Before.PortOpen || Clock::SleeperWaitsPast(Clock_.Now()) || std::chrono::steady_clock::now() >= Limit)
                break;
        }
        Application().ProcessMessages();
    }

private:
    static constexpr auto StuckLimit = 1s;
    TManualClock Clock_;
};

} // namespace

TStationTime::~TStationTime() = default;

std::unique_ptr<TStationTime> TStationTime::Create(std::optional<double> Speed)
{
    if (Speed)
        return std::make_unique<TScaledTime>(*Speed);
    return std::make_unique<TSteppedTime>();
}

} // namespace Korvane::Station
