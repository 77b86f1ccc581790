// Small pure helpers on text, for whatever reads lines of settings: the console's drop file
// parser, the generator's settings file, the viewer's document compiler.
#pragma once

#include <string_view>

namespace qlm {

// s without the blanks (spaces and tabs) at either end.
inline std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace qlm
