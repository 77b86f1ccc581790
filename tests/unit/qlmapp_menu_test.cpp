// The generator's spine on the scripted port: start-up, the menu screen over the logo, the bar
// and its wrap-around, the pause sign's frames and timing, and the sign-off.
#include <regex>
#include <string>
#include <vector>

#include "art.h"
#include "qlmapp_flow.h"

namespace {

using namespace qlmtest;
using namespace std::string_literals;

// The labels at column 36 of rows 4 to 7.
const char* const kLabels[4] = {" Dist Site ", "  Courier  ", " DocWriter ", " Outa Here "};

struct Want {
    int col, row;
    int ch;
    int fg = -1;  // -1: not checked (a blank's foreground does not show)
    int bg = kBlack;
};

void expect_cells(const qlm::Screen& s, const std::vector<Want>& want) {
    for (const Want& w : want) {
        SCOPED_TRACE("cell (" + std::to_string(w.col) + ", " + std::to_string(w.row) + ")");
        const qlm::Cell& c = s.at(w.col, w.row);
        EXPECT_EQ(int(c.ch), w.ch);
        if (w.fg >= 0) {
            EXPECT_EQ(qlm::attr_fg(c.attr), w.fg);
        }
        EXPECT_EQ(qlm::attr_bg(c.attr), w.bg);
    }
}

// The menu box as it must stand after pm, cell by cell, rows 2 to 9, on a console whose clear
// leaves blanks in console_attr.
std::vector<Want> box_cells(uint8_t console_attr) {
    const int cfg = qlm::attr_fg(console_attr), cbg = qlm::attr_bg(console_attr);
    std::vector<Want> w;
    const int kLower = 0xDC, kUpper = 0xDF, kFull = 0xDB;
    for (int c = 33; c <= 49; ++c) w.push_back({c, 2, kLower, kWhite});
    w.push_back({33, 3, kFull, kWhite});
    w.push_back({34, 3, kFull, kGrey});
    for (int c = 35; c <= 47; ++c) w.push_back({c, 3, kLower, kDarkGrey, kGrey});
    w.push_back({48, 3, kFull, kGrey});
    w.push_back({49, 3, kFull, kDarkGrey});
    const char* const entry[4] = {"Dist Site ", "Courier  ", "DocWriter ", "Outa Here "};
    for (int r = 4; r <= 7; ++r) {
        w.push_back({33, r, kFull, kWhite});
        w.push_back({34, r, ' ', -1, kGrey});
        w.push_back({35, r, kFull, kDarkGrey, kGrey});
        w.push_back({36, r, ' ', cfg, cbg});  // left as the clear made it
        const std::string e = entry[r - 4];
        const int from = r == 5 ? 38 : 37;
        if (r == 5) w.push_back({37, r, ' ', cfg, cbg});
        for (size_t i = 0; i < e.size(); ++i) w.push_back({from + int(i), r, e[i], kGrey});
        w.push_back({47, r, kFull, kWhite, kGrey});
        w.push_back({48, r, ' ', -1, kGrey});
        w.push_back({49, r, kFull, kDarkGrey});
    }
    w.push_back({32, 8, ' '});
    w.push_back({33, 8, kFull, kWhite});
    w.push_back({34, 8, ' ', -1, kGrey});
    w.push_back({35, 8, kUpper, kDarkGrey, kGrey});
    for (int c = 36; c <= 47; ++c) w.push_back({c, 8, kUpper, kWhite, kGrey});
    w.push_back({48, 8, ' ', -1, kGrey});
    w.push_back({49, 8, kFull, kDarkGrey});
    w.push_back({50, 8, ' '});
    w.push_back({32, 9, ' '});
    w.push_back({33, 9, kUpper, kWhite});
    for (int c = 34; c <= 49; ++c) w.push_back({c, 9, kUpper, kDarkGrey});
    w.push_back({50, 9, ' '});
    return w;
}

// Whether pm's box (or the bar's place inside it) stands on the cell.
bool in_box(int col, int row) {
    if (row == 8 || row == 9) return col >= 32 && col <= 50;
    return row >= 2 && row <= 7 && col >= 33 && col <= 49;
}

TEST(QlmappMenu, ScreenBoxCellByCell) {
    for (const uint8_t console_attr : {qlm::kLightGrey, make_attr(kGrey, kBlue)}) {
        SCOPED_TRACE("console attribute " + std::to_string(console_attr));
        Flow f(console_attr);
        f.call(pm);
        expect_cells(f.screen(), box_cells(console_attr));
        // The stream ends reset, at column 1 of row 9.
        EXPECT_EQ(f.screen().col(), 1);
        EXPECT_EQ(f.screen().row(), 9);
        EXPECT_EQ(f.screen().attr(), qlm::kLightGrey);
    }
}

// Outside the box the screen is the logo drawn alone from row 7, and the box covers it where
// they meet; on rows 2 to 7 columns 32 and 50 show what the logo has there.
TEST(QlmappMenu, ScreenLogoFromRowSevenUnderTheBox) {
    Flow f;
    f.call(pm);
    qlm::Screen logo;
    logo.gotoxy(1, 7);
    logo.write(std::string_view(reinterpret_cast<const char*>(qlm_logo), qlm_logo_len));
    // The logo's first and third letters (cyan and green) reach up under both of the box's
    // bottom rows, which cut them.
    for (int colour : {3, 2}) {
        for (int r = 8; r <= 9; ++r) {
            int covered = 0;
            for (int c = 32; c <= 50; ++c) {
                covered +=
                    logo.at(c, r).ch != ' ' && (qlm::attr_fg(logo.at(c, r).attr) & 7) == colour;
            }
            EXPECT_GT(covered, 0) << "no letter top in colour " << colour << " under row " << r;
        }
    }
    for (int r = 1; r <= qlm::kRows; ++r)
        for (int c = 1; c <= qlm::kCols; ++c) {
            if (in_box(c, r)) continue;
            SCOPED_TRACE("cell (" + std::to_string(c) + ", " + std::to_string(r) + ")");
            EXPECT_EQ(f.screen().at(c, r), logo.at(c, r));
        }
}

// The cells the logo's own rules fix and the menu screen relies on: the blue block where the
// cursor waits, and the dotted name line on row 23.
TEST(QlmappMenu, ScreenBlueBlockAndNameLine) {
    Flow f;
    f.call(pm);
    const qlm::Screen& s = f.screen();
    expect_cells(s, {{32, 13, 0xDB, kBrightBlue, kBlue}});
    const std::string name = "\xfa\xfa\xfaQ\xfau\xfai\xfal\xfal\xfam\xfao\xfao\xfar\xfa\xfa\xfa";
    const int from = 41 - int(name.size()) / 2;
    EXPECT_EQ(text(s, 23, from, from + int(name.size()) - 1), name);
    std::vector<Want> colours;
    for (size_t i = 0; i < name.size(); ++i) {
        const char ch = name[i];
        const int fg = ch == '\xfa' ? kDarkGrey : ch == 'Q' ? kBrightMagenta : kMagenta;
        colours.push_back({from + int(i), 23, uint8_t(ch), fg});
    }
    expect_cells(s, colours);
}

// Start-up asks for the 80x25 screen, through COMSPEC when it is set and ignoring the answer.
TEST(QlmappMenu, StartupAsksForTheScreenAndGoesOn) {
    struct Case {
        const char* comspec;  // nullptr: not set
        int status;           // what the interpreter returns
        std::vector<std::string> commands;
        std::vector<std::pair<int, int>> sizes;
    };
    const Case cases[] = {
        {nullptr, 0, {}, {{80, 25}}},
        {"/bin/false", 1, {"/bin/false|mode 80,25"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comspec ? c.comspec : "no COMSPEC");
        Flow f;
        if (c.comspec) setenv("COMSPEC", c.comspec, 1);
        f.port.command_status = c.status;
        f.port.keys(" ");
        f.run();
        unsetenv("COMSPEC");
        EXPECT_EQ(f.port.commands, c.commands);
        EXPECT_EQ(f.port.size_requests, c.sizes);
        // It went on to the menu, where the keys ran out.
        ASSERT_TRUE(f.ended);
        EXPECT_TRUE(f.ended->as_break);
        EXPECT_EQ(text(f.screen(), 4, 36, 46), " Dist Site ");
    }
}

// The bar after a run of keys: the selected label bright cyan, the rest light grey, the cursor
// waiting on the blue block.
TEST(QlmappMenu, BarMovesWithWrapAround) {
    struct Case {
        const char* name;
        std::string keys;  // after the key that ends the first pause
        int row;           // where the bar must stand
    };
    const Case cases[] = {
        {"start", "", 4},
        {"down", "\0P"s, 5},
        {"up from the top wraps", "\0H"s, 7},
        {"up twice", "\0H\0H"s, 6},
        {"down three times", "\0P\0P\0P"s, 7},
        {"down from the bottom wraps", "\0P\0P\0P\0P"s, 4},
        {"up all the way round", "\0H\0H\0H\0H"s, 4},
        {"down then up", "\0P\0H"s, 4},
        {"capital P is Down", "P", 5},
        {"capital H is Up", "H", 7},
        {"lower case h and p do nothing", "hp", 4},
        {"the 0 alone only redraws", "\0"s, 4},
        {"Ctrl-C only redraws", "\x03P", 5},
        {"bytes from 128 up match nothing", "\xc8\xd0\x8d", 4},
        {"other keys", "x\x1b\t ", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flow f;
        f.port.keys(" ");
        f.port.keys(c.keys);
        f.run();
        ASSERT_TRUE(f.ended);
        EXPECT_TRUE(f.ended->as_break) << "the run ended only when the keys ran out";
        const qlm::Screen& s = f.screen();
        for (int r = 4; r <= 7; ++r) {
            SCOPED_TRACE("row " + std::to_string(r));
            const bool on = r == c.row;
            // A row not redrawn since start-up still shows the box's own text from column 37.
            EXPECT_EQ(text(s, r, 37, 46), std::string(kLabels[r - 4]).substr(1));
            for (int col = 37; col <= 46; ++col) {
                if (s.at(col, r).ch == ' ') continue;
                EXPECT_EQ(int(s.at(col, r).attr), on ? make_attr(kBrightCyan, 0) : kGrey)
                    << "column " << col;
            }
        }
        EXPECT_EQ(s.col(), 32);
        EXPECT_EQ(s.row(), 13);
    }
}

// One arrow key is two reads: the 0 and the scan code. Each read is one pass that ends in a
// redraw, and the waiting cursor is placed before every read.
TEST(QlmappMenu, OneArrowIsTwoPasses) {
    Flow f;
    f.port.keys(" ");
    const long kAt = 100000;  // well after the intro and the first pause
    f.port.keys("\0P"s, kAt);
    struct Wait {
        long at;
        bool courier_lit;
        bool operator==(const Wait&) const = default;
    };
    std::vector<Wait> waits;  // each flush at the menu with the cursor on the blue block
    f.port.on_flush = [&](const qlm::Screen& s, long now) {
        if (s.col() == 32 && s.row() == 13 && s.at(33, 2).ch == 0xDC)
            waits.push_back({now, s.at(38, 5).attr == make_attr(kBrightCyan, 0)});
    };
    f.run();
    // The first wait, the 0's pass (only a redraw), the scan code's pass (the bar moves), then
    // the read that finds no more keys and the break's own flush.
    ASSERT_EQ(waits.size(), 4u);
    EXPECT_LT(waits[0].at, kAt);
    EXPECT_FALSE(waits[0].courier_lit);
    const std::vector<Wait> want = {{kAt, false}, {kAt, true}, {kAt, true}};
    EXPECT_EQ(std::vector<Wait>(waits.begin() + 1, waits.end()), want);
}

// An arrow pressed at the pause: its 0 ends the pause and the scan code is the menu's first
// read, so the bar moves at once.
TEST(QlmappMenu, ArrowAtThePauseMovesTheBarAtOnce) {
    Flow f;
    f.port.keys("\0P"s);
    f.run();
    EXPECT_EQ(int(f.screen().at(38, 5).attr), make_attr(kBrightCyan, 0));
    EXPECT_EQ(int(f.screen().at(37, 4).attr), kGrey);
}

// The pause sign: eight frames 50 ms apart, each on row 25 from column 38 with one position
// lit in white, the cursor back at column 38.
TEST(QlmappMenu, PauseFramesAndTheirTimes) {
    Flow f;
    struct Frame {
        long at;
        std::string sign;
        std::vector<int> attrs;
        int col;
        std::string left;  // columns 1 to 37
    };
    std::vector<Frame> seen;
    f.port.on_flush = [&](const qlm::Screen& s, long now) {
        Frame fr{now, text(s, 25, 38, 45), {}, s.col(), text(s, 25, 1, 37)};
        for (int c = 38; c <= 45; ++c) fr.attrs.push_back(s.at(c, 25).attr);
        seen.push_back(fr);
    };
    f.port.keys("k", 370);
    f.call(ps);
    ASSERT_FALSE(f.ended);
    // Eight frames from the delays, then the key test and the key read see frame 8 again.
    ASSERT_EQ(seen.size(), 10u);
    const std::string lit[8] = {"\xfepaused\xf9", "\xf9Paused\xf9", "\xf9pAused\xf9",
                                "\xf9paUsed\xf9", "\xf9pauSed\xf9", "\xf9pausEd\xf9",
                                "\xf9pauseD\xf9", "\xf9paused\xfe"};
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k + 1));
        EXPECT_EQ(seen[k].at, 50 * k);
        EXPECT_EQ(seen[k].sign, lit[k]);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(seen[k].attrs[i], i == k ? make_attr(kWhite, 0) : kGrey) << "position " << i;
        EXPECT_EQ(seen[k].col, 38);
        EXPECT_EQ(seen[k].left, std::string(37, ' '));
    }
    EXPECT_EQ(seen[9].sign, lit[7]) << "the sign stays as frame 8 left it";
    EXPECT_EQ(f.port.now(), 400);
}

// When the pause ends: a key is seen only after frame 8 of a sweep, a key already waiting
// still lets one full sweep run, and exactly one key byte is taken.
TEST(QlmappMenu, PauseEndsAfterTheSweepInWhichAKeyCame) {
    struct Case {
        const char* name;
        long key_at;  // -1: waiting before the pause starts
        std::string keys;
        long ends_at;
        int next;  // the byte left for the next reader, -1 none
    };
    const Case cases[] = {
        {"already waiting", -1, "a", 400, -1},
        {"during frame 1", 10, "a", 400, -1},
        {"as frame 8 ends", 400, "a", 400, -1},
        {"just after the first test", 401, "a", 800, -1},
        {"in the third sweep", 1000, "a", 1200, -1},
        {"an arrow leaves its scan code", -1, "\0P"s, 400, 80},
        {"two keys leave the second", 30, "ab", 400, 'b'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flow f;
        f.port.keys(c.keys, c.key_at);
        f.call(ps);
        ASSERT_FALSE(f.ended);
        EXPECT_EQ(f.port.now(), c.ends_at);
        EXPECT_EQ(f.port.keys_left(), c.next >= 0 ? 1u : 0u);
        if (c.next >= 0) {
            EXPECT_EQ(f.port.read_key(), c.next);
        }
    }
}

// Ctrl-C at the pause is seen by the key test after the sweep and ends the run as a break.
TEST(QlmappMenu, PauseCtrlCEndsTheRunAsABreak) {
    Flow f;
    f.port.keys("\x03", 20);
    f.call(ps);
    ASSERT_TRUE(f.ended);
    EXPECT_TRUE(f.ended->as_break);
    EXPECT_EQ(f.ended->status, qlm::kBreakStatus);
    EXPECT_EQ(f.port.now(), 400);
}

// The edge-lit colours of a text standing at columns from.. on a row.
void expect_edgelit(const qlm::Screen& s, int row, int from, const std::string& t) {
    const int n = int(t.size());
    EXPECT_EQ(text(s, row, from, from + n - 1), t);
    for (int i = 0; i < n; ++i) {
        const int fg = (i == 0 || i == n - 1)   ? kWhite
                       : (i == 1 || i == n - 2) ? kBrightCyan
                                                : kCyan;
        EXPECT_EQ(int(s.at(from + i, row).attr), make_attr(fg, 0)) << "character " << i + 1;
    }
}

// "Outa Here": the title on row 24, the credit on row 25, both centred and edge-lit, the leading
// spaces written in white, the cursor home and status 0.
TEST(QlmappMenu, SignOffTitleCreditCursorAndStatus) {
    struct Case {
        const char* name;
        std::string keys;
        uint8_t console_attr;
    };
    const Case cases[] = {
        {"up to Outa Here", "\0H\r"s, qlm::kLightGrey},
        {"down three times", "\0P\0P\0P\r"s, qlm::kLightGrey},
        {"a console in grey on blue", "H\r", make_attr(kGrey, kBlue)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flow f(c.console_attr);
        f.port.keys(" ");
        f.port.keys(c.keys);
        f.run();
        ASSERT_TRUE(f.ended);
        EXPECT_EQ(f.ended->status, 0);
        EXPECT_FALSE(f.ended->as_break);
        const qlm::Screen& s = f.screen();
        EXPECT_EQ(s.col(), 1);
        EXPECT_EQ(s.row(), 1);
        EXPECT_EQ(s.attr(), qlm::kLightGrey);
        for (int r = 1; r <= 23; ++r) {
            SCOPED_TRACE("row " + std::to_string(r));
            EXPECT_EQ(line(s, r), "");
            EXPECT_EQ(int(s.at(1, r).attr), c.console_attr);
        }
        const std::string title = "QLM Application Generator 1.0";
        EXPECT_EQ(text(s, 24, 1, 26), std::string(26, ' '));
        EXPECT_EQ(int(s.at(1, 24).attr), make_attr(kWhite, 0));
        expect_edgelit(s, 24, 27, title);
        EXPECT_EQ(line(s, 24).size(), 55u);

        const std::string credit = line(s, 25).substr(line(s, 25).find_first_not_of(' '));
        EXPECT_TRUE(std::regex_match(credit, std::regex(R"(Coded By \S+ \[\S+\] \d\d/\d\d)")))
            << credit;
        const int from = 41 - int(credit.size()) / 2;
        EXPECT_EQ(text(s, 25, 1, from - 1), std::string(from - 1, ' '));
        EXPECT_EQ(int(s.at(1, 25).attr), make_attr(kWhite, 0));
        expect_edgelit(s, 25, from, credit);
    }
}

}  // namespace
