// The panel driver library as the plug-in sees it: the driver object's operations at
// fixed positions and the library's entry "GeTShield".
//
// A failing operation throws; the poll loop turns that into a lost link. The version
// string is the driver's Windows-1251 text. The library owns the driver object; the
// plug-in never destroys it, it only calls Shutdown(255) and unloads the library.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "korvane/Platform.h"

namespace Korvane {

using TStateBlock32 = std::array<uint8_t, 32>;
using TStateBlock40 = std::array<uint8_t, 40>;

class TPanelDriver {
public:
    virtual void Reserved0() { throw std::logic_error("reserved driver operation 0"); }  // 0
    virtual std::string GetVersionString() = 0;                                            // 1
    virtual void Reserved2() { throw std::logic_error("reserved driver operation 2"); }  // 2
    virtual void Reserved3() { throw std::logic_error("reserved driver operation 3"); }  // 3
    virtual void Reserved4() { throw std::logic_error("reserved driver operation 4"); }  // 4
    virtual void SetSound(uint8_t On, uint8_t Mask) = 0;                                  // 5
    virtual void Reserved6() { throw std::logic_error("reserved driver operation 6"); }  // 6
    virtual void SwitchPump(uint8_t On) = 0;                                              // 7
    virtual TStateBlock32 Shutdown(uint8_t Code) = 0;                                     // 8
    virtual void SwitchPumpUnit(uint8_t On, uint8_t Mask) = 0;                            // 9
    // Data holds High + 1 bytes.
    virtual void WriteCommand(uint8_t Code, const uint8_t* Data, uint8_t High) = 0;       // 10
    virtual TStateBlock32 ReadState32(uint32_t LevelWord) = 0;                            // 11
    virtual void Reserved12() { throw std::logic_error("reserved driver operation 12"); } // 12
    virtual TStateBlock40 ReadState40(uint32_t LevelWord) = 0;                            // 13

protected:
    TPanelDriver() = default;
    TPanelDriver(const TPanelDriver&) = default;
    TPanelDriver& operator=(const TPanelDriver&) = default;
    ~TPanelDriver() = default;
};

// GeTShield(Port, AppWindow): the low byte of the serial port and the host's application
// window. Throwing or returning null is a failed start.
using TGeTShieldFunc = TPanelDriver* (KORVANE_STDCALL*)(uint8_t Port, void* AppWindow);

inline constexpr const char* DriverEntryName = "GeTShield";

} // namespace Korvane
