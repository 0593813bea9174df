// Token routines for the panel's text lines and command texts. Strings are UTF-8; the
// delimiters are ASCII, so a scan for them never splits a multibyte character.
#pragma once

#include <string>
#include <string_view>

#include "korvane/RtlExport.h"

namespace Korvane {

// The first character of S, then every following character up to, not including, the
// first TAB, LF, FF, CR, blank or ';'. The first character is taken even when it is a
// delimiter. "" for an empty S.
KORVANE_RTL_API std::string FirstToken(std::string_view S);

// The last character of S, preceded by every earlier character back to, not including,
// the last TAB, LF, FF, CR, blank or '-'. The last character is always taken. "" for an
// empty S.
KORVANE_RTL_API std::string LastToken(std::string_view S);

} // namespace Korvane
