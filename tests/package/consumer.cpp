// Loads the installed plug-in through the installed headers and runtime.
#include <cstdio>

#include <korvane/Application.h>
#include <korvane/Controls.h>
#include <korvane/DynLib.h>
#include <korvane/ShieldObject.h>
#include <korvane/StringList.h>

int main()
{
    Korvane::TDynLib Plugin;
    if (!Plugin.Load(PLUGIN_FILE)) {
        std::fprintf(stderr, "%s\n", Plugin.ErrorText().c_str());
        return 1;
    }
    auto Entry = reinterpret_cast<Korvane::TGetShieldObjectFunc>(Plugin.FindEntry(Korvane::PluginEntryName));
    Korvane::Variant Value = Korvane::Variant::Array({1, "x"});
    Korvane::TStringList Names;
    Names.Add("a");
    // The host's controls, handed to the plug-in, and the dispatcher its loop runs.
    Korvane::TPanel AlarmPanel(nullptr);
    Korvane::Application().ProcessMessages();
    return Entry != nullptr && Value.Size() == 2 && Names.Count() == 1 && AlarmPanel.Width() == 185 ? 0 : 1;
}
