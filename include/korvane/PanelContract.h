// What the plug-in and the panel exchange beyond the driver's operations: the codes of
// WriteCommand, the layout of the state block and the signal positions the plug-in
// reads. Shared by the plug-in, the simulator and the station.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvane {

// WriteCommand(Code, Data, High): Data holds High + 1 bytes.
namespace PanelCommand {
// 9 bytes: bytes 0..7 a valve mask (least significant byte first), byte 8 an aggregate
// mask. Sent on every control cycle while the panel is in manual mode.
inline constexpr uint8_t ManualBlock = 7;
inline constexpr std::size_t ManualBlockSize = 9;
// 8 bytes, least significant first: bit v-1 = valve v open.
inline constexpr uint8_t ValveMask = 17;
inline constexpr std::size_t ValveMaskSize = 8;
// 1 byte: bit u-1 = unit u runs (1 compressor 1, 2 compressor 2, 3 pump 1, 4 pump 2).
inline constexpr uint8_t AggregateMask = 18;
inline constexpr std::size_t AggregateMaskSize = 1;
// Shutdown(Code): the plug-in is done with the driver.
inline constexpr uint8_t ShutdownCode = 255;
} // namespace PanelCommand

// The state block of each read: 32 bytes up to driver version 1.4, 40 above.
namespace StateBlockLayout {
inline constexpr std::size_t ModeByte1 = 0;    // the installation's mode code
inline constexpr std::size_t ModeByte2 = 1;    // its second mode code; 0 repeats byte 0
inline constexpr std::size_t FirstAlarmByte = 8;
inline constexpr std::size_t LastAlarmByte = 21;  // alarm entry 8k+b is bit b of byte 8+k
} // namespace StateBlockLayout

// Positions in the signal table (device.dll places each on a byte and bit of the block).
namespace SignalPosition {
constexpr int Valve(int Valve) { return Valve - 1; }                  // valve 1..64 is open
constexpr int Aggregate(int Unit) { return 63 + Unit; }               // unit 1..8 runs
constexpr int UnitStart(int Unit) { return 71 + Unit; }               // START of unit 1..4
inline constexpr int ReceiptStart = 76;                               // START at the receiving post
inline constexpr int ReceiptStop = 77;                                // STOP at the receiving post
inline constexpr int DispenseStart = 78;                              // START at the dispensing post
inline constexpr int DispenseStop = 79;                               // STOP at the dispensing post
constexpr int UnitStop(int Unit) { return 79 + Unit; }                // STOP of unit 1..4
constexpr int Gauge(int Unit, int Gauge) { return 96 + 4 * Unit + Gauge - 1; }  // gauge 1..4 of unit 1..4
constexpr int CompressorFailure(int Compressor) { return 120 + Compressor; }    // compressor 1..2
inline constexpr int ReceiptGrounding1 = 128;                         // УЗА-1 lost, receiving post
inline constexpr int ReceiptGrounding2 = 129;                         // УЗА-2 lost, receiving post
inline constexpr int DispenseGrounding1 = 132;                        // УЗА-1 lost, dispensing post 1
inline constexpr int DispenseGrounding2 = 133;                        // УЗА-2 lost, dispensing post 2
} // namespace SignalPosition

} // namespace Korvane
