// Construction and destruction of the storage-control object and the state it shares
// with the dispensing frame. The scheme reading is in ValveScheme.cpp, the host's
// requests in AggregateRequests.cpp.
#include "storage/KorvaneUnit.h"

#include "journal/Logger.h"
#include "panel/ShieldGlobals.h"
#include "platform/Paths.h"

namespace Korvane {

EUnknownSilo::EUnknownSilo(const std::string& Name) : std::runtime_error("no tank named '" + Name + "'") {}

// The base has made the thread (suspended), read the settings and opened the driver;
// the poll thread cannot see anything here before Start.
TKorvane::TKorvane()
{
    // The tank lists and the tables start empty by their initialisers.
    MinArmed.fill(true);
    MaxArmed.fill(true);
    // The server's address is taken once, as the host set it before creating us.
    AppServerCalls.SetServer(std::make_unique<TAppServerClient>());
    try {
        const TIniFile File(Paths::FixedPath("C:\\Velto\\Ini\\ShemaDevice.ini"));
        ReadValveScheme(File);
    } catch (const EIniFileError& Error) {
        // A scheme that exists but cannot be read counts as an empty one, like a missing
        // file; the journal keeps the reason for whoever looks for the missing valves.
        WriteJournal(2, std::string("Схема клапанов не прочитана: ") + Error.what());
    }
    SetShieldObject(this);
}

TKorvane::~TKorvane()
{
    // The poll thread reads this object's members: it must end before any is released.
    StopPolling();
    // Cancels a call in flight: a silent server must not hold the destruction for its timeout.
    AppServerCalls.Stop();
    ForgetShieldObject(this);
}

void TKorvane::SetDispenseSilos(uint8_t Post, const std::vector<std::string>& Names)
{
    if (Post > 1)
        return;
    TStringList& Target = Post == 0 ? DispenseSilos1 : DispenseSilos2;
    std::lock_guard<std::mutex> Guard(DispenseLock);
    Target.Clear();
    for (const std::string& Name : Names)
        Target.Add(Name);
}

void TKorvane::CopyDispenseSilos(uint8_t Post, TStringList& Names) const
{
    Names.Clear();
    if (Post > 1)
        return;
    const TStringList& Source = Post == 0 ? DispenseSilos1 : DispenseSilos2;
    std::lock_guard<std::mutex> Guard(DispenseLock);
    for (std::size_t I = 0; I < Source.Count(); ++I)
        Names.Add(Source[I]);
}

void TKorvane::SetVapourSilo(uint8_t Compressor, uint8_t Silo)
{
    if (Compressor == 1)
        VapourSilo1.store(Silo);
    else if (Compressor == 2)
        VapourSilo2.store(Silo);
}

} // namespace Korvane
