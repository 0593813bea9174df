/*
 * Runs the station and its browser server until a signal arrives. Everything hangs on the host's
 * tick: its callback serves queued page actions, publishes the new state, then looks at the stop
 * flag and throws TStopped. That exception unwinds a story or the free play loop alike and lands
 * in the shutdown steps at the end of RunHmi.
 */
#include "HmiRun.h"

#include <atomic>
#include <csignal>
#include <iostream>

#include "HmiFeed.h"
#include "HmiServer.h"
#include "RunFolder.h"
#include "StationHost.h"
#include "StationTime.h"
#include "StationView.h"
#include "Transcript.h"
#include "korvane/Application.h"
#include "platform/FileSystem.h"

namespace Korvane::Station::Hmi {

namespace {

std::atomic<bool> StopRequested{false};

extern "C" void RequestStop(int)
{
    // Only a flag is set here, because a signal can interrupt code that holds a lock or is
    // allocating; the next tick acts on it.
    StopRequested.store(true);
}

// Ends a story from inside its waits when the station is told to stop.
struct TStopped {};

} // namespace

int RunHmi(const THmiRunOptions& Options, const TStationConfig& Config)
{
    Application().BindMainThread();
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);

    TTranscript Transcript(std::cout, Options.Quiet);
    TRunFolder Folder(Config.Root, Options.Work);
    Folder.Enter();
    const std::unique_ptr<TStationTime> Time = TStationTime::Create(Options.Speed);
    Transcript.SetOrigin(Clock::Now());
    TStationHost Host(Config, Folder, Transcript, *Time, FileSystem::DirectoryOf(FileSystem::ExecutablePath()));
    if (Options.Line)
        Host.UseLine();

    THmiFeed Feed;
    THmiServerOptions ServerOptions;
    ServerOptions.Listen = Options.Listen;
    ServerOptions.Port = Options.Port;
    ServerOptions.WebRoot = Options.WebRoot;
    THmiServer Server(Feed, ServerOptions);
    try {
        Host.Open();
        Server.Start();
    } catch (const std::exception& E) {
        std::cerr << "station: " << E.what() << '\n';
        return 2;
    }
    TStationView View(Host, Feed, Folder.JournalFile());
    const auto Perform = [&View](const nlohmann::json& Action) { return View.Perform(Action); };
    // Actions run before Publish, so what they change is in the state pushed in the same tick.
    Host.OnTick([&] {
        Server.ServeActions(Perform);
        View.Publish();
        if (StopRequested.load())
            throw TStopped{};
    });
    // While a window of the plug-in is modal, its loop keeps the host's turns going: the
    // clock, the page and the actions it sends, which may close that very window.
    const auto PreviousIdle = Application().SetIdleHandler([&Host] { Host.Tick(); });
    View.Publish(true);
    // One line that a script can wait for and read the address from.
    std::cout << "Korvane browser station: " << Server.Url() << " ("
              << (Options.Scenario != nullptr ? "scenario " + Options.Scenario->Name : std::string("free play"))
              << ", " << Config.Tanks.size() << " tanks; Ctrl-C stops it)" << std::endl;

    int Status = 0;
    try {
        if (Options.Scenario != nullptr) {
            TScenarioRun Run(Host);
            try {
                Options.Scenario->Story(Run);
            } catch (const TStopped&) {
                // Hands the stop to the outer handler, past the free play loop.
                throw;
            } catch (const std::exception& E) {
                Transcript.Note("station", std::string("the story broke off: ") + E.what());
                Status = 1;
            }
            // Checks can fail without the story throwing, so the recorded failures decide the
            // status too.
            if (!Run.Failures().empty())
                Status = 1;
            Transcript.Note("station", Options.Scenario->Name + (Status == 0 ? ": every check held" : ": FAILED") +
                                           "; free play goes on");
        }
        // The loop has no exit of its own: TStopped, thrown by the tick callback, ends it.
        for (;;)
            Host.Tick();
    } catch (const TStopped&) {
    }
    Transcript.Note("station", "stopping the browser station");
    // Both callbacks refer to locals of this function, so they are detached before the server and
    // host shut down.
    Application().SetIdleHandler(PreviousIdle);
    Host.OnTick(nullptr);
    Server.Stop();
    Host.Close();
    return Status;
}

} // namespace Korvane::Station::Hmi
