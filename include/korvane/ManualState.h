// The signal table: 202 entries at positions -1..200.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace Korvane {

struct TManualConfigItem {
    std::string Name;       // empty when the entry is not defined
    uint8_t ByteIndex = 0;  // byte in the 40-byte extended state block
    uint8_t BitIndex = 0;   // bit in that byte, 0 = least significant
    uint8_t Number = 0;     // 255 = not defined, else the entry's own position
    bool State = false;     // decoded on every poll
};

// Position -1 is the loader's scratch entry; 0..63 are the valves' open states.
class TManualState {
public:
    static constexpr int First = -1;
    static constexpr int Last = 200;
    static constexpr int Count = Last - First + 1;

    TManualConfigItem& operator[](int Position) { return Items.at(Slot(Position)); }
    const TManualConfigItem& operator[](int Position) const { return Items.at(Slot(Position)); }
    static bool Contains(int Position) { return Position >= First && Position <= Last; }

    std::array<TManualConfigItem, Count> Items{};

private:
    static std::size_t Slot(int Position)
    {
        if (!Contains(Position))
            throw std::out_of_range("signal position outside -1..200");
        return static_cast<std::size_t>(Position - First);
    }
};

} // namespace Korvane
