// The panel's Modbus register map, shared by the driver ShieldModbus and the panel process
// korvane-panel. Everything is a holding register; docs/driver.md describes the map for
// whoever programs a controller to serve it.
//
// Every operation of the driver is one Read/Write Multiple Registers request (function 23):
// its write part carries a sequence number, the read part starts with the register that
// echoes it, so an answer that belongs to an earlier request is never taken for this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Korvane::Modbus {

inline constexpr int DefaultSlave = 1;

// --- read side ----------------------------------------------------------------------------
// The sequence of the request that this answer belongs to, then the 40 state bytes.
inline constexpr int EchoRegister = 0x0000;
inline constexpr int StateRegister = 0x0001;       // state bytes 2k, 2k+1 in register 0x0001 + k
inline constexpr int StateRegisters40 = 20;
inline constexpr int StateRegisters32 = 16;
// The echo again, right before the version text, so that Open reads both in one block.
inline constexpr int VersionEchoRegister = 0x001F;
inline constexpr int VersionRegister = 0x0020;     // the version text, Windows-1251, NUL padded
inline constexpr int VersionRegisters = 32;        // 64 bytes

// --- write side ---------------------------------------------------------------------------
// A poll: sequence, level word bits 31..16, level word bits 15..0.
inline constexpr int PollRegister = 0x0040;
inline constexpr int PollRegisters = 3;
// A command: sequence, operation (high byte) and WriteCommand code (low byte), byte count,
// then the data bytes two per register.
inline constexpr int CommandRegister = 0x0050;
inline constexpr int CommandHeader = 3;
inline constexpr int CommandDataLimit = 2 * (121 - CommandHeader);  // function 23 writes at most 121 registers
inline constexpr int CommandRegisters = CommandHeader + CommandDataLimit / 2;

inline constexpr int RegisterCount = CommandRegister + CommandRegisters;  // 0x0000 .. 0x00CB

enum class TOperation : uint8_t {
    Open = 1,            // data: the port; read part: the version registers
    WriteCommand = 2,    // code in the low byte; data: the command's bytes
    SetSound = 3,        // data: On, Mask
    SwitchPump = 4,      // data: On
    SwitchPumpUnit = 5,  // data: On, Mask
    Shutdown = 6,        // data: the code; read part: the echo and the 32 state bytes
};

// Sequence numbers run 1..65535 and wrap past 0: 0 marks a write without one, which the
// panel always carries out (a hand-written request from a Modbus tool).
inline uint16_t NextSequence(uint16_t Sequence)
{
    return static_cast<uint16_t>(Sequence == 0xFFFF ? 1 : Sequence + 1);
}

// Bytes in register order: byte 2k is the high half of register k, so on the line the
// bytes appear in their own order. An odd count leaves the last low half 0.
inline std::vector<uint16_t> PackBytes(const uint8_t* Bytes, std::size_t Count)
{
    std::vector<uint16_t> Registers((Count + 1) / 2, 0);
    for (std::size_t I = 0; I < Count; ++I)
        Registers[I / 2] = static_cast<uint16_t>(Registers[I / 2] | (Bytes[I] << (I % 2 == 0 ? 8 : 0)));
    return Registers;
}

inline void UnpackBytes(const uint16_t* Registers, uint8_t* Bytes, std::size_t Count)
{
    for (std::size_t I = 0; I < Count; ++I)
        Bytes[I] = static_cast<uint8_t>(Registers[I / 2] >> (I % 2 == 0 ? 8 : 0));
}

} // namespace Korvane::Modbus
