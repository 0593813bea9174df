// The browser station's event stream measured at a C++ client reading it: how long after
// a valve or an aggregate changes on the simulated panel the stream says so, over one
// dispensing at real time (the panel read takes 20 ms, the poll interval), and how many
// bytes the stream carries per poll while nothing changes and while valves move.
//
// The panel moves lazily on the runtime clock: a valve told to open (code 17) reports open
// exactly its travel (2 s) later, a unit told to run (code 18) its start delay (2 s)
// later, so the moment of each change is known from the panel's write record.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "HmiFeed.h"
#include "HmiServer.h"
#include "RunFolder.h"
#include "Scenarios.h"
#include "StationConfig.h"
#include "StationHost.h"
#include "StationTime.h"
#include "StationView.h"
#include "Transcript.h"
#include "korvane/Application.h"
#include "platform/FileSystem.h"

namespace {

using namespace Korvane;
using namespace Korvane::Station;
using namespace Korvane::Station::Hmi;
using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr auto Travel = 2s;      // the simulator's default opening travel and start delay
constexpr double PollMs = 20;    // TStationTime::ReadTime

// What the stream said first: "/panel/valves/9" -> "open" at a time.
class TStreamReader {
public:
    void Feed(const char* Data, std::size_t Size)
    {
        Buffer.append(Data, Size);
        for (std::size_t End; (End = Buffer.find("\n\n")) != std::string::npos;) {
            const std::string Event = Buffer.substr(0, End);
            Buffer.erase(0, End + 2);
            const std::size_t At = Event.find("data: ");
            if (At == std::string::npos || Event.find("event: update") == std::string::npos)
                continue;
            const TMonoTime Now = Clock::Now();
            const json Update = json::parse(Event.substr(At + 6), nullptr, false);
            if (!Update.is_object() || !Update.contains("ops"))
                continue;
            std::lock_guard<std::mutex> Guard(Lock);
            for (const json& Op : Update["ops"])
                if (Op.value("op", "") == "replace" && Op["value"].is_string())
                    Seen.emplace(Op["path"].get<std::string>() + "=" + Op["value"].get<std::string>(), Now);
        }
    }
    std::optional<TMonoTime> First(const std::string& Key)
    {
        std::lock_guard<std::mutex> Guard(Lock);
        const auto It = Seen.find(Key);
        return It == Seen.end() ? std::nullopt : std::optional<TMonoTime>(It->second);
    }

private:
    std::string Buffer;
    std::mutex Lock;
    std::multimap<std::string, TMonoTime> Seen;  // the first of each key comes first
};

double Percentile(std::vector<double> Values, double P)
{
    if (Values.empty())
        return 0;
    std::sort(Values.begin(), Values.end());
    return Values[static_cast<std::size_t>(P * static_cast<double>(Values.size() - 1) + 0.5)];
}

void BM_ChangeToStream(benchmark::State& State)
{
    Application().BindMainThread();
    const TStationConfig Config = LoadStationConfig(KORVANE_EXAMPLES_DIR "/station");
    for (auto _ : State) {
        std::ostringstream Out;
        TRunFolder Folder(Config.Root, "");
        Folder.Enter();
        const std::unique_ptr<TStationTime> Time = TStationTime::Create(1.0);
        TTranscript Transcript(Out, true);
        Transcript.SetOrigin(Clock::Now());
        TStationHost Host(Config, Folder, Transcript, *Time, FileSystem::DirectoryOf(FileSystem::ExecutablePath()));
        Host.Open();
        THmiFeed Feed;
        THmiServer Server(Feed, {});
        Server.Start();
        TStationView View(Host, Feed, Folder.JournalFile());
        Host.OnTick([&] {
            Server.ServeActions([&](const json& Action) { return View.Perform(Action); });
            View.Publish();
        });
        View.Publish(true);

        TStreamReader Reader;
        std::atomic<bool> Stop{false};
        std::thread Client([&] {
            httplib::Client Http("127.0.0.1", Server.Port());
            Http.Get("/events", [&](const char* Data, std::size_t Size) {
                Reader.Feed(Data, Size);
                return !Stop.load();
            });
        });

        TScenarioRun Run(Host);
        Steps::StartWorking(Run);
        const uint64_t Mark = Run.WriteMark();
        const uint64_t ReadsBefore = Host.Snapshot().Reads40;
        const uint64_t BytesBefore = Server.StreamedBytes();
        Steps::OpenDispensing(Run, 1);
        const uint64_t MovingPolls = Host.Snapshot().Reads40 - ReadsBefore;
        const uint64_t MovingBytes = Server.StreamedBytes() - BytesBefore;
        Steps::StartDispensePump(Run, 1);
        Run.Host.Panel().Press(Sim::ShieldSignal::DispenseStop);
        Run.WaitFor("the pump stops", [&] { return !Steps::UnitRunning(Host.Snapshot(), Steps::PostUnit(Config, 1)); }, 10s);
        Steps::CloseDispensing(Run, 1);

        // Nothing changes from here on: count what the stream carries over 2 s.
        Run.Pass(500ms);
        const uint64_t IdleReads = Host.Snapshot().Reads40;
        const uint64_t IdleBytes = Server.StreamedBytes();
        Run.Pass(2s);
        const uint64_t IdlePolls = Host.Snapshot().Reads40 - IdleReads;
        const uint64_t IdleStreamed = Server.StreamedBytes() - IdleBytes;

        // Each valve sent open and each unit told to run, against the stream.
        std::vector<double> Latency;
        uint64_t Valves = 0;
        uint8_t Running = 0;
        for (const Sim::TShieldWrite& W : Host.Panel().Writes(Mark)) {
            if (W.Operation != Sim::TWriteOperation::WriteCommand)
                continue;
            if (W.Code == PanelCommand::ValveMask) {
                uint64_t Mask = 0;
                for (std::size_t I = 0; I < W.Bytes.size() && I < 8; ++I)
                    Mask |= uint64_t{W.Bytes[I]} << (8 * I);
                for (int V = 0; V < 64; ++V)
                    if ((Mask & ~Valves) >> V & 1)
                        if (auto Seen = Reader.First("/panel/valves/" + std::to_string(V) + "=open"))
                            Latency.push_back(std::chrono::duration<double, std::milli>(*Seen - (W.Time + Travel)).count());
                Valves = Mask;
            } else if (W.Code == PanelCommand::AggregateMask && W.Bytes.size() == 1) {
                for (int U = 0; U < 4; ++U)
                    if ((W.Bytes[0] & ~Running) >> U & 1)
                        if (auto Seen = Reader.First("/panel/units/" + std::to_string(U) + "=running"))
                            Latency.push_back(std::chrono::duration<double, std::milli>(*Seen - (W.Time + Travel)).count());
                Running = W.Bytes[0];
            }
        }
        Stop = true;
        Host.Panel().SetLinkDown(true);  // one more change ends the client's read
        View.Publish(true);
        Client.join();
        Host.OnTick(nullptr);
        Server.Stop();
        Host.Close();

        State.counters["changes"] = static_cast<double>(Latency.size());
        State.counters["latency_median_ms"] = Percentile(Latency, 0.5);
        State.counters["latency_worst_ms"] = Latency.empty() ? 0 : *std::max_element(Latency.begin(), Latency.end());
        State.counters["latency_median_polls"] = Percentile(Latency, 0.5) / PollMs;
        State.counters["latency_worst_polls"] = State.counters["latency_worst_ms"] / PollMs;
        State.counters["idle_bytes_per_poll"] = IdlePolls ? static_cast<double>(IdleStreamed) / static_cast<double>(IdlePolls) : -1;
        State.counters["moving_bytes_per_poll"] = MovingPolls ? static_cast<double>(MovingBytes) / static_cast<double>(MovingPolls) : -1;
        State.counters["moving_polls"] = static_cast<double>(MovingPolls);
    }
}
BENCHMARK(BM_ChangeToStream)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
