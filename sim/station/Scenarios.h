// The station's scenarios: small timed stories told through the host's calls and the
// panel's buttons, each checking its own expectations as it goes. A story stops early
// when something it waits for does not happen; what failed is printed, and the run
// fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "StationHost.h"

namespace Korvane::Station {

class TScenarioRun {
public:
    explicit TScenarioRun(TStationHost& Host);

    TStationHost& Host;
    TTranscript& Out;
    const TStationConfig& Config;

    void Step(const std::string& Text);
    // Records a check; returns Holds.
    bool Expect(bool Holds, const std::string& What);
    // Lets the host run until Done holds or Limit of simulated time has passed; a
    // timeout is a failed check.
    bool WaitFor(const std::string& What, const std::function<bool()>& Done, TDuration Limit);
    // Lets Span of simulated time pass.
    void Pass(TDuration Span);
    double Seconds() const;

    // HostLog lines from position From on with this level and text (or text prefix).
    std::size_t LogMark() const { return Out.HostLogSize(); }
    int CountLog(std::size_t From, uint8_t Level, const std::string& Text) const;
    int CountLogPrefix(std::size_t From, uint8_t Level, const std::string& Prefix) const;
    int CountLogLevel(std::size_t From, uint8_t Level) const;

    // The panel writes with this code since the record position From.
    std::vector<Sim::TShieldWrite> Writes(uint64_t From, uint8_t Code);
    uint64_t WriteMark();
    // Most valves the panel had travelling open at one moment since the last reset.
    int MostOpening() const { return MaxOpening; }
    void ResetMostOpening() { MaxOpening = 0; }

    int Checks() const { return CheckCount; }
    const std::vector<std::string>& Failures() const { return Failed; }

private:
    void Tick();

    int CheckCount = 0;
    std::vector<std::string> Failed;
    int MaxOpening = 0;
};

struct TScenario {
    std::string Name;
    std::string Summary;
    std::function<void(TScenarioRun&)> Story;
};

const std::vector<TScenario>& Scenarios();
const TScenario* FindScenario(const std::string& Name);

// The stories, one per scenario.
void DispenseStory(TScenarioRun& Run);
void ReceiptStory(TScenarioRun& Run);
void AlarmStory(TScenarioRun& Run);
void LinkStory(TScenarioRun& Run);
void ValveFaultStory(TScenarioRun& Run);
void GroundingStory(TScenarioRun& Run);
void AlignmentStory(TScenarioRun& Run);
void SoakStory(TScenarioRun& Run);

// The soak's length, seed and memory bound, from the command line.
struct TSoakOptions {
    double Hours = 1;
    uint32_t Seed = 1;
    uint64_t MemoryBound = 2u << 20;
    // The fresh journal starts this close below its rotation size.
    uint64_t JournalHeadroom = 4u << 10;
};
TSoakOptions& SoakOptions();
// The soak's journal checks, once the panel object is gone and the journal is still.
void SoakAfterClose(TScenarioRun& Run, const std::string& JournalFile);

// Steps the stories share.
namespace Steps {

// Lets the poll thread settle on mode 3, checks that nothing reached the panel, and
// posts mode 1 "Рабочий" as the operator does from the panel window.
bool StartWorking(TScenarioRun& Run);
// Offers the dispensing tank and asks for the aggregate of dispensing post Post (1 or
// 2); waits until the valves the scheme wants are open.
bool OpenDispensing(TScenarioRun& Run, int Post);
// START at the dispensing post; waits until the post's unit runs.
bool StartDispensePump(TScenarioRun& Run, int Post);
// Withdraws the post's request and waits until every valve is closed.
bool CloseDispensing(TScenarioRun& Run, int Post);
// The valve of dispensing post Post, the tank's dispensing valve, the post's unit.
int PostValve(const TStationConfig& Config, int Post);
int TankValve(const TStationConfig& Config, int Tank, int Element);
int PostUnit(const TStationConfig& Config, int Post);
bool UnitRunning(const Sim::TShieldSnapshot& Panel, int Unit);
bool ValveOpen(const Sim::TShieldSnapshot& Panel, int Valve);
// Every valve rests where it was told to be.
bool ValvesSettled(const Sim::TShieldSnapshot& Panel);
// The valves that the code-17 writes added one after another, each once.
std::vector<int> OpeningSequence(const std::vector<Sim::TShieldWrite>& ValveWrites, uint64_t OpenBefore);
// The positions of Valves in the scheme's opening order are ascending.
bool InPriorityOrder(const TStationConfig& Config, const std::vector<int>& Valves);

} // namespace Steps

} // namespace Korvane::Station
