// Arbitrary key bytes into line input. The first bytes choose the limit, where the cursor starts
// and the attribute the echo is in; the rest are keys. After every key: the line is within its
// limit and holds no control byte but Tab, the cursor is on the screen just past the line's echo,
// and the cells from the line's start show the line in the echo attribute (a Tab as blanks up to
// the next stop, every 8 cells).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "line_editor.h"
#include "screen.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "line input invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const size_t max = data[0];
    const int start_col = 1 + data[1] % qlm::kCols;
    const int start_row = 1 + data[2] % qlm::kRows;
    const uint8_t a = data[3];
    char sgr[32];
    std::snprintf(sgr, sizeof sgr, "\x1b[0;%s%d;%dm", (a & 0x40) ? "1;" : "", 30 + (a & 7),
                  40 + ((a >> 3) & 7));

    qlm::Screen screen;
    screen.write(sgr);
    const uint8_t echo_attr = screen.attr();
    screen.gotoxy(start_col, start_row);
    qlm::LineEditor ed(max);

    // The line's first cell as a linear position, and the scroll count it refers to.
    long start = (start_row - 1) * long(qlm::kCols) + (start_col - 1);
    unsigned start_scrolls = 0;

    for (size_t i = 4; i < size; ++i) {
        qlm::LineEditor::Result r = ed.key(data[i], screen);
        const std::string& text = ed.text();

        check(text.size() <= max, "line longer than its limit");
        for (char c : text) {
            uint8_t b = uint8_t(c);
            check((b >= 0x20 && b != 0x7F) || b == '\t', "control byte stored");
        }
        check(screen.col() >= 1 && screen.col() <= qlm::kCols, "cursor column off the screen");
        check(screen.row() >= 1 && screen.row() <= qlm::kRows, "cursor row off the screen");
        check(screen.attr() == echo_attr, "echo changed the attribute");

        const long cursor = (screen.row() - 1) * long(qlm::kCols) + (screen.col() - 1);
        if (r == qlm::LineEditor::Result::Done) {
            // The line break took the cursor to column 1 of the row after the line.
            check(screen.col() == 1, "Enter did not end at column 1");
            ed.reset();
            start = cursor;
            start_scrolls = screen.scrolls();
            continue;
        }
        const long shifted = start - long(screen.scrolls() - start_scrolls) * qlm::kCols;
        // Walks the echo cell by cell: a Tab is blanks up to the next multiple of 8 (a row's 80
        // cells hold ten stops, so rows scrolled off do not move them), anything else one cell.
        long p = shifted;
        const auto shows = [&](long at, uint8_t ch) {
            if (at < 0) return;  // scrolled off the top
            const qlm::Cell& cell = screen.at(int(at % qlm::kCols) + 1, int(at / qlm::kCols) + 1);
            check(cell.ch == ch, "screen does not show the line");
            check(cell.attr == echo_attr, "echo not in the current attribute");
        };
        for (char c : text) {
            if (c != '\t') {
                shows(p++, uint8_t(c));
                continue;
            }
            const long stop = (p >= 0 ? p / 8 + 1 : -((-p - 1) / 8)) * 8;  // the next stop past p
            while (p < stop) shows(p++, ' ');
        }
        check(cursor == p, "cursor not just past the line");
    }
    return 0;
}
