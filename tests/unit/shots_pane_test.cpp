// The pane capture read back into cells: code page 437 from UTF-8, the SGR codes tmux writes in
// the console's colours, colours carried from line to line, and a capture that is not 80x25
// refused.
#include <gtest/gtest.h>

#include <string>

#include "shots/pane_to_bin.h"

namespace qlm::shots {
namespace {

// Converts terminal captures with pane_to_bin and looks at the character and attribute bytes of
// one cell for each, then checks the captures that must be refused. The result holds two bytes a
// cell, row by row, and what the capture does not cover comes back as grey blanks. A refused
// capture gives an empty result and a reason in why.
TEST(ShotsPane, ReadsCellsBack) {
    const std::string blank_rows(24, '\n');
    struct Case {
        const char* what;
        std::string capture;
        int col, row;  // the cell looked at
        uint8_t ch, attr;
    };
    // Colour 12 of the 256 is bright blue, 9 as an attribute, and with background 2 gives 0x29. A
    // background has no bright form, so 104 gives the same 0x17 as plain blue. Default colours
    // leave bold on, hence 0x0F. The character without a code page 437 byte still takes a cell, so
    // X is in column 2.
    const Case cases[] = {
        {"plain text", "AB\n", 2, 1, 'B', 0x07},
        {"past the text: a blank", "AB\n", 3, 1, ' ', 0x07},
        {"a line the capture lacks: a blank", "A\n", 1, 2, ' ', 0x07},
        {"bold and cyan", "\x1b[1m\x1b[36mX", 1, 1, 'X', 0x0B},
        {"bright cyan as 96", "\x1b[96mX", 1, 1, 'X', 0x0B},
        {"bright blue background as 104", "\x1b[104mX", 1, 1, 'X', 0x17},
        {"the first 16 of 256 colours", "\x1b[38;5;12;48;5;2mX", 1, 1, 'X', 0x29},
        {"a colour past 16 changes nothing", "\x1b[31m\x1b[38;5;200mX", 1, 1, 'X', 0x04},
        {"24-bit colour changes nothing", "\x1b[32;38;2;1;2;3mX", 1, 1, 'X', 0x02},
        {"a sub-parameter style is skipped", "\x1b[4:3;33mX", 1, 1, 'X', 0x06},
        {"default colours", "\x1b[1;35;44m\x1b[39;49mX", 1, 1, 'X', 0x0F},
        {"not bold", "\x1b[1;35m\x1b[22mX", 1, 1, 'X', 0x05},
        {"colours carry to the next line", "\x1b[32mA\nB", 1, 2, 'B', 0x02},
        {"block glyphs", "\u2588\u2584\u2591", 3, 1, 0xB0, 0x07},
        {"a display glyph of the control range", "\u263a", 1, 1, 0x01, 0x07},
        {"a glyph whose byte is a line feed", "\u25d9X", 1, 1, '?', 0x07},
        {"a character code page 437 lacks", "\u20acX", 2, 1, 'X', 0x07},
        {"invalid UTF-8", "\xff", 1, 1, '?', 0x07},
        {"a hyperlink's OSC is dropped", "\x1b]8;;x\x1b\\A", 1, 1, 'A', 0x07},
        {"a full last row does not scroll", blank_rows + std::string(79, '.') + "Z", 80, 25, 'Z',
         0x07},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        const auto bin = pane_to_bin(c.capture, &why);
        // ASSERT, because a refused capture leaves nothing to dereference below.
        ASSERT_TRUE(bin) << why;
        const size_t at = ((c.row - 1) * kCols + c.col - 1) * 2;
        EXPECT_EQ(int((*bin)[at]), int(c.ch));
        EXPECT_EQ(int((*bin)[at + 1]), int(c.attr));
    }
}

TEST(ShotsPane, RefusesWhatIsNotAnEightyByTwentyFiveScreen) {
    // The 25 newlines put the x on row 26.
    const std::string too_tall = std::string(25, '\n') + "x";
    const std::string too_wide = std::string(81, 'x') + "\n";
    for (const std::string& capture : {too_tall, too_wide}) {
        std::string why;
        EXPECT_FALSE(pane_to_bin(capture, &why));
        EXPECT_FALSE(why.empty());
    }
    // 25 lines, each ended by a newline, and 80 cells wide fit exactly.
    std::string full;
    // The newline after row 25 must not count as the start of a 26th row.
    for (int r = 0; r < kRows; ++r) full += std::string(kCols, 'x') + "\n";
    EXPECT_TRUE(pane_to_bin(full, nullptr));
}

}  // namespace
}  // namespace qlm::shots
