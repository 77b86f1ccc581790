// What the system's terminfo entry says of a terminal type, read through its terminfo library.
#pragma once

#include <string>

namespace qlm {

struct TerminfoFacts {
    bool found = false;  // the type has an entry; nothing below is known otherwise
    bool bce = false;    // erasing paints the current background
    bool rep = false;    // a repeat-character string
    bool rgb = false;    // 24-bit colour (the RGB or Tc extension)
    int colors = 0;      // how many colours
};

// The entry of term; nothing found for an empty type or one the database lacks.
TerminfoFacts terminfo_facts(const std::string& term);

}  // namespace qlm
