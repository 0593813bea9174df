// The faults of the line that korvane-panel can be told to make, and its counters of it.
#pragma once

#include <cstdint>

namespace Korvane::Panel {

enum class TLineFaultKind : uint8_t {
    None,
    Silent,     // no answer at all
    Slow,       // the answer after Arg ms
    Exception,  // Modbus exception Arg instead of the answer
    Corrupt,    // the answer with one bit flipped (RTU: its CRC no longer holds)
    Address,    // the answer as if from slave Arg
    Short,      // a well-formed answer with one register too few
};

struct TLineFault {
    TLineFaultKind Kind = TLineFaultKind::None;
    int Arg = 0;
    int Count = 0;  // requests it applies to; 0: until cleared
};

struct TLineStats {
    uint64_t Requests = 0;
    uint64_t BytesIn = 0;   // whole frames as they came and went, with their checks
    uint64_t BytesOut = 0;
    uint64_t Polls = 0;     // of them, the function 23 polls
    uint64_t PollBytesIn = 0;
    uint64_t PollBytesOut = 0;
};

} // namespace Korvane::Panel
