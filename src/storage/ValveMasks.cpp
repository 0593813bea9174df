// The wanted valve and aggregate masks, rebuilt once per control cycle from the scheme,
// the host's tank data and the requests, and the choice of the next valve to open.
#include "storage/KorvaneUnit.h"

namespace Korvane {

uint8_t TKorvane::AggregateStateIndex() const { throw ENotBuilt("AggregateStateIndex"); }
TKorvane::TSiloLimits TKorvane::ReadSiloLimits(int32_t) { throw ENotBuilt("ReadSiloLimits"); }
uint64_t TKorvane::SiloValveMask(int32_t) { throw ENotBuilt("SiloValveMask"); }
uint64_t TKorvane::ControlValveMask() { throw ENotBuilt("ControlValveMask"); }
uint64_t TKorvane::TrkValveMask() const { throw ENotBuilt("TrkValveMask"); }
uint64_t TKorvane::AggregateValveMask(std::size_t) const { throw ENotBuilt("AggregateValveMask"); }
void TKorvane::UpdateMasks() { throw ENotBuilt("UpdateMasks"); }
uint8_t TKorvane::NextValveToOpen() { throw ENotBuilt("NextValveToOpen"); }

} // namespace Korvane
