// Loading and unloading a dynamic library and finding an entry in it.
#pragma once

#include <string>

#include "korvane/RtlExport.h"

namespace Korvane {

class KORVANE_RTL_API TDynLib {
public:
    TDynLib() = default;
    ~TDynLib();  // unloads
    TDynLib(const TDynLib&) = delete;
    TDynLib& operator=(const TDynLib&) = delete;

    // False on failure; ErrorText then holds the platform's message.
    bool Load(const std::string& Path);
    // nullptr when absent; ErrorText then holds the platform's message.
    void* FindEntry(const char* Name);
    void Unload();
    bool Loaded() const { return Handle != nullptr; }
    const std::string& ErrorText() const { return Error; }

private:
    void* Handle = nullptr;
    std::string Error;
};

} // namespace Korvane
