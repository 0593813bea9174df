// What the host application lets an operator do, as the station does it: the scenarios'
// stories and the browser station's buttons call these same steps, so a click in the
// page is exactly what a story does. Each prints the host's calls it makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "StationHost.h"

namespace Korvane::Station::HostActions {

// The host offers Tanks for dispensing (state bit 0) and asks for the aggregate of
// dispensing post Post (1 or 2); the answer of SwitchAggregateOn.
bool RequestDispensing(TStationHost& Host, int Post, const std::vector<int>& Tanks);
// The second phase: the host shows the post's frame again for the full weighing.
void SecondPhase(TStationHost& Host, int Post);
// The host withdraws the post's request and takes the offer of Tanks back.
bool EndDispensing(TStationHost& Host, int Post, const std::vector<int>& Tanks);

// The units a receipt asks for: compressor 1 and pump 1.
inline constexpr uint8_t ReceiptCompressor = 1;
inline constexpr uint8_t ReceiptPump = 3;
// A tanker holding Amount is connected at receiving post Post, a receipt is opened for
// it and Tank may take it (state bit 3).
void OpenReceipt(TStationHost& Host, int Post, int Tank, double Amount);
// The host starts the open receipt through the plug-in's receipt frame, as its receipt
// window does: the check of the operator's choice (ReceiptEvent kind 0), then the start
// (kind 1), which asks for the units chosen in the frame; the panel counts the receipt
// while one of them runs. "" or the frame's refusal, which leaves the receipt open.
std::string StartReceipt(TStationHost& Host, int Post);
// The host ends the receipt through the frame (kind 2: its units off), then closes it;
// the codes the receipt received.
std::vector<uint8_t> EndReceipt(TStationHost& Host, int Post, int Tank);
// The tank's permission taken back, the tanker disconnected and the receipt closed; the
// codes the receipt received.
std::vector<uint8_t> CloseReceipt(TStationHost& Host, int Post, int Tank);
bool ReceiptOpen(TStationHost& Host, int Post);

// The gas detector: the configuration's gas alarm and the first signal of the scheme's
// [AlarmClose], raised or cleared together. 0 when the scheme names no such signal.
int GasSignal(const TStationConfig& Config);
void SetGas(TStationHost& Host, bool Detected);

} // namespace Korvane::Station::HostActions
