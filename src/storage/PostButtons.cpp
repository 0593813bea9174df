// The START and STOP buttons of posts and units, failures, gauges and grounding devices,
// scanned once per control cycle before the masks are rebuilt.
#include "storage/KorvaneUnit.h"

namespace Korvane {

void TKorvane::ScanPostButtons() { throw ENotBuilt("ScanPostButtons"); }
void TKorvane::StartAggregate(std::size_t) { throw ENotBuilt("StartAggregate"); }
void TKorvane::StopAggregate(std::size_t) { throw ENotBuilt("StopAggregate"); }
void TKorvane::SendTrkCommand(uint8_t) { throw ENotBuilt("SendTrkCommand"); }

} // namespace Korvane
