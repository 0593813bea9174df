// Decimal integers as the runtime reads them from text: an optional sign and decimal
// digits and nothing else (no blanks, no hexadecimal, no suffix), within 32 bits: the
// one reading of a number that the runtime, the plug-in and the tools share.
#pragma once

#include <cstdint>
#include <string_view>

#include "korvane/RtlExport.h"

namespace Korvane {

enum class TDecimalParse { Ok, NotANumber, OutOfRange };

// Value is set only when the result is Ok.
KORVANE_RTL_API TDecimalParse ParseInt32(std::string_view Text, int32_t& Value);

} // namespace Korvane
