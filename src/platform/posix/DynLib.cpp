// POSIX port of library loading.
#include "korvane/DynLib.h"

#include <dlfcn.h>

namespace Korvane {

namespace {

std::string LastDlError(const char* Fallback)
{
    const char* Text = ::dlerror();
    return Text != nullptr ? Text : Fallback;
}

} // namespace

TDynLib::~TDynLib()
{
    Unload();
}

bool TDynLib::Load(const std::string& Path)
{
    Unload();
    Error.clear();
    // A bare name would make dlopen search the system folders instead of the current one.
    std::string Name = Path.find('/') == std::string::npos ? "./" + Path : Path;
    Handle = ::dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Handle == nullptr) {
        Error = LastDlError("cannot load library");
        return false;
    }
    return true;
}

void* TDynLib::FindEntry(const char* Name)
{
    if (Handle == nullptr) {
        Error = "library not loaded";
        return nullptr;
    }
    ::dlerror();
    void* Entry = ::dlsym(Handle, Name);
    if (Entry == nullptr)
        Error = LastDlError("entry not found");
    return Entry;
}

void TDynLib::Unload()
{
    if (Handle != nullptr) {
        ::dlclose(Handle);
        Handle = nullptr;
    }
}

} // namespace Korvane
