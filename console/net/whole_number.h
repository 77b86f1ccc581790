// A whole number as the drop file and the command line write it: decimal digits only (no sign,
// no blanks), at most max.
#pragma once

#include <charconv>
#include <string_view>

namespace qlm::net {

// value is set only when s is all digits and its number is at most max.
template <class Int>
bool whole_number(std::string_view s, Int max, Int& value) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    Int v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v > max) return false;
    value = v;
    return true;
}

}  // namespace qlm::net
