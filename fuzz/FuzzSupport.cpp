/*
 * Gives fuzz targets a throwaway folder to run in, the scripted driver's control and a reader that
 * cuts raw input into fields. MakeSandbox points the KORVANE variables and the working directory
 * at a fresh folder; it has to run before SandboxDir or SandboxFile, which build on the path it
 * stores.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "korvane/DynLib.h"

namespace Korvane::Fuzz {
namespace {

std::string& Dir()
{
    static std::string Path;
    return Path;
}

std::string ProgramDir()
{
    // Resolved through the executable, not the working directory, which MakeSandbox changes.
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

} // namespace

void MakeSandbox(bool WithDriver)
{
    std::string Template = (std::filesystem::temp_directory_path() / "korvane-fuzz-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so Template names the real folder from here on.
    if (mkdtemp(Template.data()) == nullptr)
        throw std::runtime_error("cannot make the sandbox folder");
    // This first use constructs the static path before atexit registers the handler, so the path
    // is destroyed only after the handler has read it.
    Dir() = Template;
    setenv("KORVANE_ROOT", Template.c_str(), 1);
    setenv("KORVANE_WINDIR", Template.c_str(), 1);
    const std::string DriverPath =
        WithDriver ? ProgramDir() + "/TestDriverScripted.so" : Template + "/no-driver.so";
    setenv("KORVANE_DRIVER", DriverPath.c_str(), 1);
    std::filesystem::current_path(Template);
    // The folder goes when the run ends, however it ends short of a crash.
    std::atexit([] {
        std::error_code Ignored;
        std::filesystem::remove_all(Dir(), Ignored);
    });
}

const std::string& SandboxDir()
{
    return Dir();
}

std::string SandboxFile(const std::string& Name)
{
    std::filesystem::path Path = std::filesystem::path(Dir()) / Name;
    std::filesystem::create_directories(Path.parent_path());
    return Path.string();
}

void WriteFile(const std::string& Path, std::string_view Bytes)
{
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    // A failed open also leaves the stream failed, so it is reported here too.
    if (!Out)
        throw std::runtime_error("cannot write " + Path);
}

std::string ReadFile(const std::string& Path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

TScriptedDriverControl& Driver()
{
    static TDynLib Library;
    // If loading throws, Control stays uninitialised and the next call tries again.
    static TScriptedDriverControl* Control = [] {
        if (!Library.Load(ProgramDir() + "/TestDriverScripted.so"))
            throw std::runtime_error("cannot load the scripted driver: " + Library.ErrorText());
        auto Func = reinterpret_cast<TScriptedDriverControlFunc>(Library.FindEntry(ScriptedDriverControlName));
        if (Func == nullptr)
            throw std::runtime_error("the scripted driver has no control");
        return Func();
    }();
    return *Control;
}

std::string_view TInput::Part()
{
    const std::size_t End = Rest.find('\0');
    std::string_view Text = Rest.substr(0, End);
    // "ab\0cd" yields "ab", then "cd", then empty parts.
    Rest.remove_prefix(End == std::string_view::npos ? Rest.size() : End + 1);
    return Text;
}

uint8_t TInput::Byte()
{
    if (Rest.empty())
        return 0;
    const auto Value = static_cast<uint8_t>(Rest.front());
    Rest.remove_prefix(1);
    return Value;
}

uint32_t TInput::Word()
{
    uint32_t Value = 0;
    // First byte highest, with zeros once input runs out: 01 02 gives 0x01020000.
    for (int I = 0; I < 4; ++I)
        Value = Value << 8 | Byte();
    return Value;
}

} // namespace Korvane::Fuzz
