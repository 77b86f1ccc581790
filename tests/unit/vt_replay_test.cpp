// The replay terminal's scroll region: each sequence moves the rows it should, blanks what it
// uncovers in the current background, leaves the cursor where xterm does, and is refused on an
// ANSI.SYS terminal.
#include "unit/vt_replay.h"

#include <gtest/gtest.h>

namespace {

using qlm::test::VtReplay;

// A 10x5 terminal whose rows start with a to e.
VtReplay lettered(bool ansi_sys = false) {
    VtReplay vt(VtReplay::Options{10, 5, true, ansi_sys, false});
    for (int r = 1; r <= 5; ++r) vt.feed("\x1b[" + std::to_string(r) + ";1H" + char('a' + r - 1));
    return vt;
}

std::string first_column(const VtReplay& vt) {
    std::string s;
    for (int r = 1; r <= 5; ++r) s += char(vt.at(1, r).ch);
    return s;
}

TEST(VtReplay, ScrollRegionSequences) {
    struct Case {
        const char* name;
        const char* bytes;
        const char* rows;  // each row's first cell
        int col, row;      // the cursor after
        unsigned scrolls;  // whole-screen scrolls counted
    };
    const Case cases[] = {
        {"line feed at the region's foot", "\x1b[2;4r\x1b[4;1H\n", "acd e", 1, 4, 0},
        {"reverse index at the region's top", "\x1b[2;4r\x1b[2;1H\x1bM", "a bce", 1, 2, 0},
        {"SU by two", "\x1b[2;4r\x1b[2S", "ad  e", 1, 1, 0},
        {"SD by one", "\x1b[2;4r\x1b[T", "a bce", 1, 1, 0},
        {"IL at row 3, the whole screen the region", "\x1b[3;4H\x1b[L", "ab cd", 1, 3, 0},
        {"DL of two at row 2", "\x1b[2;4H\x1b[2M", "ade  ", 1, 2, 0},
        {"IL outside the region does nothing", "\x1b[2;3r\x1b[5;1H\x1b[L", "abcde", 1, 5, 0},
        {"an invalid region is not taken", "\x1b[4;2r\x1b[5;1H\n", "bcde ", 1, 5, 1},
        {"the region reset: a line feed scrolls the screen", "\x1b[2;4r\x1b[r\x1b[5;1H\n", "bcde ",
         1, 5, 1},
        {"cursor saved and restored",
         "\x1b[3;6H\x1b"
         "7\x1b[1;1H\x1b"
         "8",
         "abcde", 6, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VtReplay vt = lettered();
        vt.feed(c.bytes);
        EXPECT_TRUE(vt.errors().empty()) << vt.errors().front();
        EXPECT_EQ(first_column(vt), c.rows);
        EXPECT_EQ(vt.col(), c.col);
        EXPECT_EQ(vt.row(), c.row);
        EXPECT_EQ(vt.scrolls(), c.scrolls);
    }
}

TEST(VtReplay, UncoveredRowsTakeTheCurrentBackground) {
    VtReplay vt = lettered();
    vt.feed("\x1b[44m\x1b[2;4r\x1b[S");
    EXPECT_EQ(first_column(vt), "acd e");
    EXPECT_EQ(vt.at(10, 4).bg, qlm::test::kVgaRgb[1]);
    EXPECT_EQ(vt.at(10, 3).bg, qlm::test::kDefaultBg);
}

TEST(VtReplay, AnAnsiSysTerminalHasNoScrollRegion) {
    for (const char* bytes : {"\x1b[2;4r", "\x1b[S", "\x1b[L", "\x1bM",
                              "\x1b"
                              "7"}) {
        SCOPED_TRACE(bytes + 1);
        VtReplay vt = lettered(true);
        vt.feed(bytes);
        EXPECT_FALSE(vt.errors().empty());
        EXPECT_EQ(first_column(vt), "abcde");
    }
}

}  // namespace
