// Loads the installed plug-in through the installed headers and runtime.
#include <cstdio>

#include <korvane/ShieldObject.h>
#include <korvane/StringList.h>
#include <platform/DynLib.h>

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
    return Entry != nullptr && Value.Size() == 2 && Names.Count() == 1 ? 0 : 1;
}
