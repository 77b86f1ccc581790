// Screens for the renderer's figures and tests, built cell by cell through the Screen's own
// escape interpreter: the hard cases the bench holds the renderer to (every cell a different
// colour, checkerboards, short blank runs, repeatable runs), frames that are the one before
// moved by whole rows inside a region, and seeded random frames. Needs only the console's core.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "screen.h"

namespace qlm::test {

// One frame to draw: the terminal shows `before` (or nothing known, when first_paint), and
// `after` is drawn.
struct FrameCase {
    std::string name;
    Screen before;
    Screen after;
    bool first_paint = false;
};

// The ANSI colour number of a PC colour's low three bits (blue, green, red).
inline int pc_to_ansi(int c) {
    static constexpr int kMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kMap[c & 7];
}

// A screen whose every cell is cell(col, row), the cursor left at (cursor_col, cursor_row).
// The last cell of the screen keeps the blank it starts with: writing there would scroll.
inline Screen make_screen(const std::function<Cell(int col, int row)>& cell, int cursor_col = 1,
                          int cursor_row = 1) {
    Screen s;
    for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
            if (r == kRows && c == kCols) continue;
            const Cell x = cell(c, r);
            const int fg = attr_fg(x.attr), bg = attr_bg(x.attr);
            const std::string sgr = std::string("\x1b[0;") + (fg & 8 ? "1;" : "") +
                                    std::to_string(30 + pc_to_ansi(fg)) + ";" +
                                    std::to_string(40 + pc_to_ansi(bg)) + "m";
            s.gotoxy(c, r);
            s.write(sgr);
            const char ch = char(x.ch);
            s.write(std::string_view(&ch, 1));
        }
    }
    s.write("\x1b[0m");
    s.gotoxy(cursor_col, cursor_row);
    return s;
}

// Glyphs that the escape interpreter takes as they are: no control bytes.
inline uint8_t printable(uint32_t n) {
    static constexpr uint8_t kArt[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
                                       0xC4, 0xCD, 0xFA, 0xFE, 0x82, 0xE1, 0xFF, ' '};
    return n % 3 == 0 ? kArt[(n / 3) % 16] : uint8_t(0x21 + (n / 3) % 94);
}

// Text on every cell in one colour, different on every cell: the screen most frames start from.
inline Screen busy_text(uint8_t attr = make_attr(7, 1)) {
    return make_screen([attr](int c, int r) {
        return Cell{printable(uint32_t(c * 7 + r * 13)), attr};
    });
}

// A page of lines with a bar above and below, line n of the page on screen row n - first + 2;
// the lines differ from one another, so a page moved by a row is told from the page.
inline Screen text_page(int first) {
    return make_screen([first](int c, int r) {
        if (r == 1 || r == kRows) return Cell{uint8_t(c % 10 == 0 ? '|' : ' '), make_attr(15, 1)};
        const int line = first + r - 2;
        const int len = 20 + (line * 37) % 58;  // ragged right edge
        if (c > len) return Cell{' ', make_attr(7, 0)};
        const uint8_t ch = (c + line) % 6 == 0 ? ' ' : uint8_t('a' + (c * 5 + line * 11) % 26);
        return Cell{ch, make_attr(line % 5 == 0 ? 14 : 7, 0)};
    });
}

// The hard cases: frames the renderer's search and pricing find hardest, each drawn over a
// screen the terminal already shows.
inline std::vector<FrameCase> adversarial_frames() {
    std::vector<FrameCase> v;
    const Screen blank;
    // Every cell a different colour from its neighbours: a colour change before every glyph.
    v.push_back({"every cell a different colour", blank, make_screen([](int c, int r) {
                     const int fg = (c + r) % 16, bg = (c * 3 + r) % 8;
                     return Cell{uint8_t('A' + (c + r) % 26), make_attr(fg == bg ? 15 : fg, bg)};
                 })});
    // Two colours in a checkerboard of blanks, then the same board with its squares swapped.
    auto board = [](int phase) {
        return make_screen([phase](int c, int r) {
            return Cell{' ', make_attr(7, (c + r + phase) % 2 ? 4 : 2)};
        });
    };
    v.push_back({"checkerboard of two colours", blank, board(0)});
    v.push_back({"checkerboard, every square swapped", board(0), board(1)});
    // Glyph and blank in turn, each glyph a colour of its own.
    v.push_back({"checkerboard of glyphs and blanks", busy_text(), make_screen([](int c, int r) {
                     if ((c + r) % 2) return Cell{' ', make_attr(7, 0)};
                     return Cell{uint8_t('a' + c % 26), make_attr(9 + (c / 2) % 7, 0)};
                 })});
    // Blank runs of one to four cells, each in a background of its own, over a screen of text:
    // every run may be erased, written or drawn as blocks, from any colour the one before left.
    v.push_back({"blank runs of 1-4", busy_text(), make_screen([](int c, int r) {
                     int run = 0;
                     for (int start = 1, len = 1 + r % 4; start + len <= c; len = 1 + len % 4) {
                         start += len;
                         ++run;
                     }
                     return Cell{' ', make_attr(7, run % 8)};
                 })});
    // Text broken by blank runs of one to four cells: each run may be skipped over or written.
    v.push_back({"text broken by blank runs of 1-4", busy_text(), make_screen([](int c, int r) {
                     const int period = 4 + (r % 4) + 1;  // a glyph run of 4, then 1-4 blanks
                     const int at = (c + r) % period;
                     if (at >= 4) return Cell{' ', make_attr(7, (r + c / period) % 3 == 0 ? 1 : 0)};
                     return Cell{printable(uint32_t(c + r * 80)), make_attr(7, 0)};
                 })});
    // Runs of one ASCII glyph, two to twelve cells long, in changing colours.
    v.push_back({"repeatable runs", blank, make_screen([](int c, int r) {
                     int run = 0, start = 1;
                     for (int len = 2 + r % 11; start + len <= c; len = 2 + (len + 3) % 11) {
                         start += len;
                         ++run;
                     }
                     return Cell{uint8_t('#' + (run + r) % 60), make_attr(1 + (run + r) % 15, 0)};
                 })});
    return v;
}

// The frames that are the one before moved by a whole row inside a region (rows 2 to 24, the
// bars above and below staying): up, a new line coming in at the bottom, and down.
inline std::vector<FrameCase> scrolled_frames() {
    return {
        {"scrolled up one row in rows 2-24", text_page(1), text_page(2)},
        {"scrolled down one row in rows 2-24", text_page(2), text_page(1)},
    };
}

// A random frame made from `from`: a few changes for small frames, many for large ones, of the
// kinds programs make (text in a colour, blank or solid rectangles, runs of one glyph, single
// cells), colours drawn from a small palette of the frame's own so that runs share colours.
inline Screen random_frame(std::mt19937& rng, const Screen& from) {
    auto pick = [&rng](int n) { return int(rng() % uint32_t(n)); };
    Cell cells[kRows][kCols];
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) cells[r - 1][c - 1] = from.at(c, r);
    uint8_t palette[4];
    for (uint8_t& a : palette) a = make_attr(pick(16), pick(8));
    const int changes = pick(4) == 0 ? 1 + pick(3) : 1 + pick(40);
    for (int k = 0; k < changes; ++k) {
        const int r = 1 + pick(kRows), c = 1 + pick(kCols);
        const uint8_t attr = pick(5) == 0 ? make_attr(pick(16), pick(8)) : palette[pick(4)];
        switch (pick(4)) {
            case 0: {  // text
                const int len = 1 + pick(30);
                for (int i = 0; i < len && c + i <= kCols; ++i)
                    cells[r - 1][c + i - 1] = {printable(rng()), attr};
                break;
            }
            case 1: {  // a rectangle of one look
                const int h = 1 + pick(8), w = 1 + pick(40);
                const uint8_t ch = pick(2) ? ' ' : 0xDB;
                for (int y = r; y < r + h && y <= kRows; ++y)
                    for (int x = c; x < c + w && x <= kCols; ++x) cells[y - 1][x - 1] = {ch, attr};
                break;
            }
            case 2: {  // a run of one glyph
                const int len = 2 + pick(20);
                const uint8_t ch = printable(rng());
                for (int i = 0; i < len && c + i <= kCols; ++i)
                    cells[r - 1][c + i - 1] = {ch, attr};
                break;
            }
            default:
                cells[r - 1][c - 1] = {printable(rng()), attr};
        }
    }
    return make_screen([&cells](int c, int r) { return cells[r - 1][c - 1]; }, 1 + pick(kCols),
                       1 + pick(kRows - 1));
}

// n frames in a row from a blank screen, each made from the one before: the same seed gives the
// same frames.
inline std::vector<Screen> random_frames(uint32_t seed, size_t n) {
    std::mt19937 rng(seed);
    std::vector<Screen> v;
    Screen last;
    for (size_t i = 0; i < n; ++i) {
        last = random_frame(rng, last);
        v.push_back(last);
    }
    return v;
}

}  // namespace qlm::test
