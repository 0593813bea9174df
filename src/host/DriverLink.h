// The driver library "Shield.dll" as the plug-in uses it: loading, the entry, and every
// driver operation through one wrapper that throws a clear error when there is no
// driver, so no call ever goes through a null pointer.
//
// The poll thread reads while the host's thread may switch the sounders: a serial
// driver would interleave two frames on its line. Every call into the driver object
// therefore runs under one lock, held only for the call; nothing of the plug-in runs
// inside a driver operation, so the lock cannot be taken twice.
#pragma once

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

#include "korvane/Driver.h"
#include "korvane/DynLib.h"

namespace Korvane {

class EDriverMissing : public std::runtime_error {
public:
    EDriverMissing();
};

class TDriverLink {
public:
    enum class TOpenResult { Opened, LibraryMissing, EntryMissing, StartFailed };

    TDriverLink() = default;
    ~TDriverLink();
    TDriverLink(const TDriverLink&) = delete;
    TDriverLink& operator=(const TDriverLink&) = delete;

    // Loads the library, finds "GeTShield" and calls it. A throwing entry or a null
    // object is a failed start; the library then stays loaded, as the host's loader
    // leaves it, and is unloaded by Close.
    TOpenResult Open(const std::string& LibraryPath, uint8_t Port, void* AppWindow);
    // Forgets the driver object and unloads the library.
    void Close();
    bool Present() const;
    // Why the last Open failed, in the platform's or the driver's words.
    const std::string& ErrorText() const { return Error; }

    // The driver's version string, converted to UTF-8.
    std::string GetVersionString();
    void SetSound(uint8_t On, uint8_t Mask);
    void SwitchPump(uint8_t On);
    TStateBlock32 Shutdown(uint8_t Code);
    void SwitchPumpUnit(uint8_t On, uint8_t Mask);
    void WriteCommand(uint8_t Code, const uint8_t* Data, uint8_t High);
    TStateBlock32 ReadState32(uint32_t LevelWord);
    TStateBlock40 ReadState40(uint32_t LevelWord);

private:
    // Runs Operation on the driver object under CallLock; EDriverMissing without one.
    template <typename TOperation>
    auto Call(TOperation&& Operation);

    mutable std::mutex CallLock;  // every use of Driver and the library's unloading
    TDynLib Library;
    TPanelDriver* Driver = nullptr;
    std::string Error;
};

} // namespace Korvane
