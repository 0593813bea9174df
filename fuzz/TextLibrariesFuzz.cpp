// The two panel text libraries as the panel object reads them: "device.dll" at
// construction and "message.dll" when the host hands over its alarm panel. Whatever the
// lines hold, the object is made, lays out its alarms, answers the host and goes.
// Input: device.dll, NUL, message.dll, NUL, bytes for the signal names asked.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "korvane/ManualState.h"
#include "panel/ShieldState.h"
#include "korvane/Application.h"
#include "korvane/Controls.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Korvane::Fuzz::MakeSandbox(false);
    Korvane::Application().BindMainThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size)
{
    using namespace Korvane;
    Fuzz::TInput In(Data, Size);
    Fuzz::WriteFile(Fuzz::SandboxFile("device.dll"), In.Part());
    Fuzz::WriteFile(Fuzz::SandboxFile("message.dll"), In.Part());

    TPanel Panel(nullptr);
    Panel.SetHeight(1 + In.Byte() * 4);
    Panel.SetWidth(1 + In.Byte() * 8);
    {
        TShieldThread Object;
        Object.SetAlarmPanel(&Panel);
        TManualState Table;
        Object.CopySignalTable(Table);
        for (int I = TManualState::First; I <= TManualState::Last; ++I)
            if (!Table[I].Name.empty())
                (void)Object.BuildSignalMask(Table[I].Name, static_cast<int32_t>(In.Word()));
        for (int Mode = 0; Mode < 16; ++Mode)
            (void)Object.IsModeAllowed(static_cast<uint8_t>(Mode));
        std::string Version;
        Object.GetVersionText(Version);
        (void)Object.GetReceiptCounter();
    }
    Application().ProcessMessages();
    return 0;
}
