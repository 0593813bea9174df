// The ids of HostQuery(Id, Index): what the plug-in asks the host and what it expects.
//
// A host answers each id with a value of the shape given here (Variant, strings in
// Windows-1251). An answer of another shape makes the asking step fail the way the
// host's own variant conversions would: in the poll thread a lost link or a skipped
// cycle, in a window or frame an error shown to the operator.
#pragma once

#include <cstdint>

namespace Korvane::HostQueryId {

// Index 0 -> integer access level; the panel window enables its configuration below 2.
// Asked by the panel control window.
inline constexpr int32_t AccessLevel = 56;
// Index 0 -> nested array: [2][t] belongs to tank t, [2][t][2] is its lower and [2][t][3]
// its upper level limit; [3][j][0] names row j. Asked by every poll (level word), every
// control cycle (tank limits) and SetHostQuery (the rows of [3]).
inline constexpr int32_t TankTable = 76;
// Index 0 -> integer N, the number of tanks; tanks are 0..N-1 everywhere. Asked by every
// poll and every control cycle, and by SetHostQuery.
inline constexpr int32_t TankCount = 79;
// Index 0 -> integer, the host's 32-bit handle of its receipt list. Receipt frame.
inline constexpr int32_t ReceiptList = 83;
// Index dispensing post 0 or 1 -> integer phase: 0 first, above 0 second. Dispensing frame.
inline constexpr int32_t DispensePhase = 86;
// Index tank -> integer state flags, low 8 bits: bit 0 offered for dispensing, bit 1
// (value 2) drawn from by a dispensing post, bit 3 drain post may be connected. Every
// control cycle; the dispensing frame and the pressure alignment window.
inline constexpr int32_t TankState = 90;
// Index tank -> string, the tank's name. SetHostQuery; the dispensing frame.
inline constexpr int32_t TankName = 91;
// Index position in the tank names -> integer pressure. Pressure alignment window.
inline constexpr int32_t TankPressure = 92;
// Index tank -> integer; the tank is offered only when it is 0. Dispensing frame.
inline constexpr int32_t TankBlocked = 93;
// Index post * 65536 + parameter * 256 + tank -> ignored: the dispensing starts from
// this tank. Dispensing frame.
inline constexpr int32_t StartNotice = 94;
// Index tank -> string, the tank's product. Dispensing frame.
inline constexpr int32_t TankProduct = 95;
// Index 0 -> integer, asked once per process and ignored. Dispensing frame.
inline constexpr int32_t AskedOnce = 96;
// Index 0 -> Boolean: the weighing buttons are enabled. Dispensing frame.
inline constexpr int32_t Weighing = 97;
// Index tank -> real, the current level. Every poll and every control cycle.
inline constexpr int32_t TankLevel = 99;

} // namespace Korvane::HostQueryId
