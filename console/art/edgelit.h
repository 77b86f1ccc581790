// Edge-lit text, the look of the programs' titles and messages: white at both ends, bright cyan
// next to them, cyan in between.
#pragma once

#include <cstddef>
#include <string_view>

// Writes text edge-lit into out as a NUL-terminated string of at most cap - 1 bytes and returns
// its length. opening_white: start with "\e[1;37m"; leave it out when the line follows another
// edge-lit line (or a white code written before leading spaces), whose white is still in force.
// Texts of fewer than 3 characters are written white.
size_t edgelit(char* out, size_t cap, std::string_view text, bool opening_white = true);
