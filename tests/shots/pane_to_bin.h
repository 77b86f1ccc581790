// A terminal pane captured with its colours by tmux (capture-pane -e -p -N: UTF-8 text and SGR
// sequences, one line a row) turned back into the console's 80x25 cells, as a BIN image.
// Each row goes through the console's own Screen, after its text is turned back into code
// page 437 and the SGR codes tmux speaks that the Screen does not (bright colours as 90-97 and
// 100-107, the 256-colour forms) are said the Screen's way. Pure.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "colour.h"
#include "cp437.h"
#include "screen.h"

namespace qlm::shots {

using Bin = std::array<uint8_t, kCols * kRows * 2>;

// The parameters of one SGR sequence from tmux as the Screen's SGR interpreter takes them.
inline std::string screen_sgr(std::string_view params) {
    // The parameters one by one; a parameter with sub-parameters (4:3, 38:2::r:g:b) is a
    // style the console lacks, and is left out whole.
    int p[32];
    int n = 0;
    for (size_t i = 0; i <= params.size() && n < 32;) {
        size_t end = params.find(';', i);
        if (end == std::string_view::npos) end = params.size();
        const std::string_view one = params.substr(i, end - i);
        p[n++] = one.find(':') == std::string_view::npos ? std::atoi(std::string(one).c_str()) : -1;
        i = end + 1;
    }
    std::string out;
    const auto say = [&](int v) {
        if (!out.empty()) out += ';';
        out += std::to_string(v);
    };
    for (int i = 0; i < n; ++i) {
        const int v = p[i];
        if (v >= 90 && v <= 97) {  // bright foreground: bold and the colour, as the PC has it
            say(1);
            say(v - 60);
        } else if (v >= 100 && v <= 107) {  // bright background: the console has 8 of them
            say(v - 60);
        } else if ((v == 38 || v == 48) && i + 2 < n && p[i + 1] == 5) {
            // One of 256 colours: the first 16 are the PC's; the rest have no cell colour.
            const int c = p[i + 2];
            if (c >= 0 && c < 16) {
                if (v == 38 && c >= 8) say(1);
                say((v == 38 ? 30 : 40) + (c & 7));
            }
            i += 2;
        } else if ((v == 38 || v == 48) && i + 1 < n && p[i + 1] == 2) {
            i += 4;  // 24-bit colour: not a console colour
        } else if (v >= 0) {
            say(v);
        }
    }
    // Nothing left of a sequence that had parameters must not become a reset.
    if (out.empty() && !params.empty()) return "";
    return "\x1b[" + out + "m";
}

// Text of the capture in code page 437 for the Screen: escape sequences kept, SGR ones put in
// the Screen's terms, the rest (OSC and other CSI) dropped. A character that code page 437
// lacks, or whose byte would act as a control on the Screen, shows as '?'.
inline std::string screen_bytes(std::string_view line) {
    std::string out;
    for (size_t i = 0; i < line.size();) {
        if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
            size_t end = i + 2;
            while (end < line.size() && (uint8_t(line[end]) < 0x40 || uint8_t(line[end]) > 0x7E))
                ++end;
            if (end == line.size()) break;
            if (line[end] == 'm') out += screen_sgr(line.substr(i + 2, end - i - 2));
            i = end + 1;
        } else if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == ']') {
            // An OSC string (a hyperlink or a title), up to BEL or ESC backslash.
            size_t end = line.find_first_of("\x07\x1b", i + 2);
            if (end == std::string_view::npos) break;
            i = end + (line[end] == '\x1b' ? 2 : 1);
        } else if (line[i] == '\x1b') {
            i += 2;  // ESC and one byte: nothing a capture needs
        } else {
            const Utf8Char u = utf8_decode(line.substr(i));
            if (u.kind == Utf8Char::kChar) {
                const int b = unicode_to_cp437(u.c);
                // The bytes the Screen acts on (NUL, BEL, BS, TAB, LF, CR, ESC) and the
                // characters code page 437 lacks.
                const bool shown = b > 0 && b != 0x07 && b != 0x08 && b != 0x09 && b != 0x0A &&
                                   b != 0x0D && b != 0x1B;
                out += shown ? char(b) : '?';
                i += u.size;
            } else {
                out += '?';
                i += u.kind == Utf8Char::kCut ? line.size() - i : u.size;
            }
        }
    }
    return out;
}

// The capture as a BIN image, or nothing (and why) when it does not fit 80x25: more than 25
// lines, or a line of more than 80 cells. Cells the capture leaves out are blanks in light
// grey on black. The colours in force carry on from one line to the next, as tmux writes them.
inline std::optional<Bin> pane_to_bin(std::string_view capture, std::string* why) {
    Bin bin{};
    uint8_t attr = kLightGrey;
    int row = 0;
    size_t at = 0;
    while (at < capture.size()) {
        size_t end = capture.find('\n', at);
        if (end == std::string_view::npos) end = capture.size();
        if (++row > kRows) {
            if (why) *why = "more than " + std::to_string(kRows) + " lines";
            return std::nullopt;
        }
        // Each row in a Screen of its own, on its first row, so that a full last row does not
        // scroll.
        Screen s;
        std::string bytes;
        append_sgr(bytes, -1, attr, Colour::AnsiSys);
        s.write(bytes + screen_bytes(capture.substr(at, end - at)));
        if (s.row() > 2 || (s.row() == 2 && s.col() > 1)) {
            if (why) *why = "line " + std::to_string(row) + " is wider than 80 cells";
            return std::nullopt;
        }
        for (int c = 1; c <= kCols; ++c) {
            bin[((row - 1) * kCols + c - 1) * 2] = s.at(c, 1).ch;
            bin[((row - 1) * kCols + c - 1) * 2 + 1] = s.at(c, 1).attr;
        }
        attr = s.attr();
        at = end + 1;
    }
    for (int r = row; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            bin[(r * kCols + c) * 2] = ' ';
            bin[(r * kCols + c) * 2 + 1] = kLightGrey;
        }
    }
    return bin;
}

}  // namespace qlm::shots
