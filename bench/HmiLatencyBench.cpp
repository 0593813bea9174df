// The browser station's event stream measured at a C++ client reading it: how long after
// a valve or an aggregate changes on the simulated panel the stream says so, over one
// dispensing at real time (the panel read takes 20 ms, the poll interval), and how many
// bytes the stream carries per poll while nothing changes and while valves move. And what
// three pages reading the stream cost the station: its CPU time per poll with three
// clients against none, in one run, as a share of the plug-in's own poll pass.
//
// The panel moves lazily on the runtime clock: a valve told to open (code 17) reports open
// exactly its travel (2 s) later, a unit told to run (code 18) its start delay (2 s)
// later, so the moment of each change is known from the panel's write record.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <numeric>
#include <set>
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

std::set<pid_t> Threads()
{
    std::set<pid_t> Ids;
    if (DIR* Dir = opendir("/proc/self/task")) {
        while (const dirent* Entry = readdir(Dir))
            if (Entry->d_name[0] != '.')
                Ids.insert(static_cast<pid_t>(std::atoi(Entry->d_name)));
        closedir(Dir);
    }
    return Ids;
}

// The whole station in the process at real time, with the browser station's server on a
// loopback port and its UI thread serving the actions and publishing on every turn.
struct TBenchStation {
    explicit TBenchStation(const TStationConfig& Config)
        : Folder(Config.Root, ""), Time((Folder.Enter(), TStationTime::Create(1.0))), Transcript(Out, true),
          Host(Config, Folder, Transcript, *Time, FileSystem::DirectoryOf(FileSystem::ExecutablePath())),
          Server(Feed, {})
    {
        Transcript.SetOrigin(Clock::Now());
    }
    void Open()
    {
        Host.Open();
        HostThreads = Threads();
        Server.Start();
        View = std::make_unique<TStationView>(Host, Feed, Folder.JournalFile());
        Host.OnTick([this] {
            Server.ServeActions([this](const json& Action) { return View->Perform(Action); });
            View->Publish();
        });
        View->Publish(true);
    }
    // One more change ends the reads of clients that were told to stop.
    void EndStreams()
    {
        Host.Panel().SetLinkDown(!Host.Snapshot().LinkDown);
        View->Publish(true);
    }
    ~TBenchStation()
    {
        Host.OnTick(nullptr);
        Server.Stop();
        View.reset();
        Host.Close();
    }

    std::ostringstream Out;
    TRunFolder Folder;
    std::unique_ptr<TStationTime> Time;
    TTranscript Transcript;
    TStationHost Host;
    THmiFeed Feed;
    THmiServer Server;
    std::unique_ptr<TStationView> View;
    // The process's threads once the plug-in runs, before the server's are made.
    std::set<pid_t> HostThreads;
};

void BM_ChangeToStream(benchmark::State& State)
{
    Application().BindMainThread();
    const TStationConfig Config = LoadStationConfig(KORVANE_EXAMPLES_DIR "/station");
    for (auto _ : State) {
        TBenchStation Station(Config);
        Station.Open();
        TStationHost& Host = Station.Host;
        THmiServer& Server = Station.Server;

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
        Station.EndStreams();
        Client.join();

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

// --- What three pages cost ------------------------------------------------------------

double CpuSeconds(clockid_t Clock)
{
    timespec Now{};
    clock_gettime(Clock, &Now);
    return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) * 1e-9;
}

// The CPU clock of a thread of this process known only by its id, as the kernel numbers
// it (what pthread_getcpuclockid gives for a thread of our own making).
clockid_t ThreadClock(pid_t Id)
{
    return static_cast<clockid_t>(~static_cast<unsigned>(Id) << 3 | 6);
}

// A page: the stream read and dropped on a thread of its own, whose CPU time is the
// client's and not the station's.
class TPage {
public:
    TPage(int Port, std::atomic<bool>& Stop)
        : Thread([this, Port, &Stop] {
              httplib::Client Http("127.0.0.1", Port);
              Http.Get("/events", [&](const char* Data, std::size_t Size) {
                  if (std::string_view(Data, Size).find("event: snapshot") != std::string_view::npos)
                      Snapshot = true;
                  return !Stop.load();
              });
              Done = true;
          })
    {
    }
    ~TPage() { Thread.join(); }
    double Cpu() { return CpuSeconds(ClockOf(Thread)); }
    bool Started() const { return Snapshot.load(); }
    bool Ended() const { return Done.load(); }

private:
    static clockid_t ClockOf(std::thread& T)
    {
        clockid_t Clock{};
        pthread_getcpuclockid(T.native_handle(), &Clock);
        return Clock;
    }
    std::atomic<bool> Snapshot{false};
    std::atomic<bool> Done{false};
    std::thread Thread;
};

void BM_ThreePagesCost(benchmark::State& State)
{
    Application().BindMainThread();
    const TStationConfig Config = LoadStationConfig(KORVANE_EXAMPLES_DIR "/station");
    constexpr int Pages = 3;
    // Phases without and with the pages take turns, so that a change of the machine's
    // load during the run weighs on both alike.
    constexpr int Rounds = 6;
    constexpr auto Phase = 2s;
    for (auto _ : State) {
        TBenchStation Station(Config);
        const std::set<pid_t> Before = Threads();
        Station.Open();
        TStationHost& Host = Station.Host;
        TScenarioRun Run(Host);
        // The station's busiest steady state: a pump runs, levels fall, the page is told.
        Steps::StartWorking(Run);
        Steps::OpenDispensing(Run, 1);
        Steps::StartDispensePump(Run, 1);

        // The plug-in's poll thread: of the threads that opening the plug-in made, the one
        // that works; the others wait on sockets. The server's threads serve the pages.
        std::vector<pid_t> Made, Serving;
        for (pid_t Id : Station.HostThreads)
            if (!Before.count(Id))
                Made.push_back(Id);
        for (pid_t Id : Threads())
            if (!Station.HostThreads.count(Id))
                Serving.push_back(Id);
        const auto CpuOf = [](const std::vector<pid_t>& Ids) {
            std::vector<double> Cpu;
            for (pid_t Id : Ids)
                Cpu.push_back(CpuSeconds(ThreadClock(Id)));
            return Cpu;
        };
        const std::vector<double> MadeStart = CpuOf(Made);
        const auto Reads = [&] { return Host.Snapshot().Reads40 + Host.Snapshot().Reads32; };
        const uint64_t ReadsStart = Reads();

        struct TMeasure {
            double Station = 0;  // process CPU less the pages' own threads
            double Ui = 0;       // of which the UI thread's, which does the same with or without pages
            double Server = 0;   // and the server's threads'
            uint64_t Polls = 0;
        };
        const auto Sum = [](const std::vector<double>& V) { return std::accumulate(V.begin(), V.end(), 0.0); };
        const auto Measure = [&](TMeasure& Total, std::vector<std::unique_ptr<TPage>>& Open) {
            const auto ClientCpu = [&] {
                double Cpu = 0;
                for (auto& Page : Open)
                    Cpu += Page->Cpu();
                return Cpu;
            };
            const double Process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), Clients = ClientCpu(), Server = Sum(CpuOf(Serving));
            const double Ui = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            const uint64_t Polls = Reads();
            Run.Pass(Phase);
            Total.Station += CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - Process - (ClientCpu() - Clients);
            Total.Ui += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - Ui;
            Total.Server += Sum(CpuOf(Serving)) - Server;
            Total.Polls += Reads() - Polls;
        };

        TMeasure Alone, Watched;
        uint64_t Streamed = 0;
        for (int R = 0; R < Rounds; ++R) {
            std::vector<std::unique_ptr<TPage>> None;
            Measure(Alone, None);
            std::atomic<bool> Stop{false};
            std::vector<std::unique_ptr<TPage>> Open;
            for (int P = 0; P < Pages; ++P)
                Open.push_back(std::make_unique<TPage>(Station.Server.Port(), Stop));
            Run.WaitFor("the pages have their snapshots",
                        [&] { return std::all_of(Open.begin(), Open.end(), [](auto& Page) { return Page->Started(); }); }, 5s);
            const uint64_t Bytes = Station.Server.StreamedBytes();
            Measure(Watched, Open);
            Streamed += Station.Server.StreamedBytes() - Bytes;
            // The next update ends each read; the station keeps its turns meanwhile.
            Stop = true;
            Run.WaitFor("the pages have gone",
                        [&] { return std::all_of(Open.begin(), Open.end(), [](auto& Page) { return Page->Ended(); }); }, 5s);
        }

        double PollThread = 0;
        const std::vector<double> MadeEnd = CpuOf(Made);
        const uint64_t PassPolls = Reads() - ReadsStart;
        for (std::size_t K = 0; K < Made.size(); ++K)
            PollThread = std::max(PollThread, MadeEnd[K] - MadeStart[K]);
        Run.Host.Panel().Press(Sim::ShieldSignal::DispenseStop);
        Steps::CloseDispensing(Run, 1);

        const auto PerPoll = [](double Cpu, uint64_t Polls) { return Polls ? Cpu / static_cast<double>(Polls) : 0; };
        // The poll thread's time over both kinds of phase together.
        const double Pass = PerPoll(PollThread, PassPolls);
        const auto OfPass = [&](double Cpu) { return Pass > 0 ? Cpu / Pass : -1; };
        const double Without = PerPoll(Alone.Station, Alone.Polls), With = PerPoll(Watched.Station, Watched.Polls);
        State.counters["polls"] = static_cast<double>(Alone.Polls + Watched.Polls);
        State.counters["pass_cpu_us"] = Pass * 1e6;
        State.counters["station_cpu_per_poll_vs_pass"] = OfPass(Without);
        State.counters["three_pages_cpu_per_poll_vs_pass"] = OfPass(With);
        State.counters["extra_cpu_three_pages_vs_pass"] = OfPass(With - Without);
        State.counters["extra_cpu_off_ui_thread_vs_pass"] =
            OfPass(PerPoll(Watched.Station - Watched.Ui, Watched.Polls) - PerPoll(Alone.Station - Alone.Ui, Alone.Polls));
        State.counters["server_extra_cpu_vs_pass"] =
            OfPass(PerPoll(Watched.Server, Watched.Polls) - PerPoll(Alone.Server, Alone.Polls));
        State.counters["streamed_bytes_per_poll"] = Watched.Polls ? static_cast<double>(Streamed) / static_cast<double>(Watched.Polls) : -1;
    }
}
BENCHMARK(BM_ThreePagesCost)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
