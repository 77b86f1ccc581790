// The DOS mode command's one form the programs use, read.
#include "mode_command.h"

#include <cctype>
#include <cstddef>
#include <cstdint>

namespace qlm {
namespace {

// Parses a decimal number of 1 to 4 digits at s[i], advancing i.
bool parse_number(std::string_view s, size_t& i, int& value) {
    size_t start = i;
    value = 0;
    while (i < s.size() && std::isdigit(uint8_t(s[i])) && i - start < 4) {
        value = value * 10 + (s[i] - '0');
        ++i;
    }
    return i > start && (i == s.size() || !std::isdigit(uint8_t(s[i])));
}

void skip_blanks(std::string_view s, size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

}  // namespace

bool parse_mode_command(std::string_view s, int& cols, int& rows) {
    size_t i = 0;
    skip_blanks(s, i);
    static constexpr std::string_view kWord = "mode";
    if (s.size() - i < kWord.size()) return false;
    for (char w : kWord) {
        if (std::tolower(uint8_t(s[i++])) != w) return false;
    }
    size_t word_end = i;
    skip_blanks(s, i);
    if (i == word_end) return false;  // "mode" must stand alone
    if (!parse_number(s, i, cols)) return false;
    skip_blanks(s, i);
    if (i >= s.size() || s[i] != ',') return false;
    ++i;
    skip_blanks(s, i);
    if (!parse_number(s, i, rows)) return false;
    skip_blanks(s, i);
    return i == s.size() && cols > 0 && rows > 0;
}

}  // namespace qlm
