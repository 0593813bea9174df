// The plug-in's only export.
#include "journal/Logger.h"
#include "korvane/ShieldObject.h"
#include "host/HostCallbacks.h"
#include "panel/ShieldGlobals.h"
#include "platform/Paths.h"
#include "storage/KorvaneUnit.h"
#include "ui/ShieldForm.h"

extern "C" KORVANE_PLUGIN_EXPORT Korvane::TShieldObject* KORVANE_STDCALL
GetShieldObject(int32_t Port, Korvane::THostLogFunc LogFunction)
{
    using namespace Korvane;
    SetShieldPort(Port);
    SetHostLog(LogFunction);
    InitJournal(Paths::FixedPath("C:\\Velto\\LogFiles\\Korvane.log"));
    // The panel object's menu item opens the operator panel window, which lives above it.
    InstallShieldForm();
    // The object makes itself the current one as its last construction step; an
    // exception from construction reaches the host and ShieldObject keeps its value.
    return new TKorvane();
}
