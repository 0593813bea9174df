// The host's dispensing window as the dispensing frames see it: the window messages the
// plug-in posts to it, the two callbacks it is handed, and its result code.
//
// The window is the nearest form the frames' host control sits in (the control itself
// when it sits in none). Its result code is that form's ModalResult; a control outside
// any form reads as 0.
#pragma once

#include <cstdint>
#include <string>

namespace Korvane::DispenseWindow {

// Posted once per frame by CreateDispenseFrames: WParam 3, LParam the frame's width + 192.
inline constexpr uint32_t FramePlaced = 1031;
// Posted by every ShowDispenseFrame: WParam 0, LParam the address of a TGetWeightText.
inline constexpr uint32_t WeightTextCallback = 1034;
// Posted once per frame by CreateDispenseFrames, after FramePlaced: WParam 0, LParam 99999.
inline constexpr uint32_t FramesReady = 1035;
// Posted by every ShowDispenseFrame after 1034: WParam 0, LParam the address of a TGetNetMass.
inline constexpr uint32_t NetMassCallback = 1036;

// "Пост N Вес1: ..." or "Пост N Вес2: ..." of the frame shown last; "" before any was.
// Arg is ignored.
using TGetWeightText = std::string (*)(intptr_t Arg);
// Full weight minus empty weight of the frame shown last; -1 when either is no integer
// or no frame was shown.
using TGetNetMass = long double (*)();

// Result codes that StartDispense tells apart: the window was cancelled (only the frame
// hides), and the finishing confirmation of a second phase.
inline constexpr int32_t ResultCancelled = 2;
inline constexpr int32_t ResultFinish = 4;

} // namespace Korvane::DispenseWindow
