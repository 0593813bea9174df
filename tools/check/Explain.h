// The commissioning sheet: what the storage control does with a configuration, worked
// out by running the plug-in's own mask and valve-choice code on a simulated panel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ConfigCheck.h"

namespace Korvane::Check {

// One write the panel would receive, with the step of the story it belongs to.
struct TPanelWrite {
    std::string Step;
    bool Valves;  // a valve mask (code 17), else an aggregate mask (code 18)
    uint64_t Mask;
};

// A dispensing at Post (1, 2) from Tank, served by the post's unit: the host offers the
// tank (state 1) and asks for the unit, START at the dispensing post, STOP, the request
// withdrawn. Valves report open at the next cycle after they are commanded.
std::vector<TPanelWrite> DispenseWrites(const TConfiguration& Config, int Post, int Tank);
// A receipt into Tank (state 8) at receiving post 0 with compressor 1 and the receipt pump.
std::vector<TPanelWrite> ReceiptWrites(const TConfiguration& Config, int Tank);

// The whole sheet as text.
std::string ExplainSheet(const TConfiguration& Config);

// "valve mask 0000000000080200 (open: 10, 20)" / "aggregate mask 04 (run: pump 1)",
// the way the station's transcript writes them.
std::string DescribeWrite(const TPanelWrite& Write);

} // namespace Korvane::Check
