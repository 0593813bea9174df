// Case-insensitive comparison of UTF-8 texts for Latin and Cyrillic letters
// (the platform's AnsiCompareText / AnsiSameText on a Cyrillic system).
#pragma once

#include <string>
#include <string_view>

#include "korvane/RtlExport.h"

namespace Korvane {

// Upper-cases a-z and the Cyrillic letters (U+0430..U+045F -> U+0410..U+042F, U+0400..).
KORVANE_RTL_API std::string AnsiUpperCase(std::string_view Text);
// <0, 0, >0 as the upper-cased texts compare.
KORVANE_RTL_API int AnsiCompareText(std::string_view A, std::string_view B);
KORVANE_RTL_API bool AnsiSameText(std::string_view A, std::string_view B);

} // namespace Korvane
