// How the panel object finds the host's menu items: captions compare without regard to
// letter case (Latin and Cyrillic) and with every "&" left out, blanks included as they
// stand ("Щит СУГ/ЖМТ " needs its trailing blank).
#pragma once

#include <string_view>

namespace Korvane {

class TMenuItem;

bool SameMenuCaption(std::string_view A, std::string_view B);
// The first child of Parent whose caption is the same as Caption, or null.
TMenuItem* FindMenuChild(const TMenuItem& Parent, std::string_view Caption);

} // namespace Korvane
