// The renderer: every frame is replayed through a small terminal model and must leave it
// showing exactly the Screen, in every encoding and colour mode, from the first full paint to
// an unchanged frame, at any terminal size.
#include "renderer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "unit/vt_replay.h"

namespace qlm {
namespace {

using test::compare_with;
using test::VtReplay;

struct Mode {
    const char* name;
    bool utf8;
    Colour colour;
};

const Mode kModes[] = {
    {"utf8 ansi16", true, Colour::Ansi16},    {"utf8 truecolor", true, Colour::Truecolor},
    {"raw ansi16", false, Colour::Ansi16},    {"raw ansi.sys", false, Colour::AnsiSys},
    {"utf8 ansi.sys", true, Colour::AnsiSys},
};

// A renderer and the terminal it draws on, kept in step frame by frame.
struct Rig {
    Mode mode;
    int cols, rows;
    Renderer renderer;
    VtReplay vt;
    std::string last;  // the bytes of the last frame

    explicit Rig(const Mode& m, int c = kCols, int r = kRows)
        : mode(m),
          cols(c),
          rows(r),
          renderer(RenderOptions{m.utf8, m.colour, c, r}),
          vt(VtReplay::Options{c, r, m.utf8, m.colour == Colour::AnsiSys}) {}

    size_t frame(const Screen& s) {
        last.clear();
        renderer.frame(s, last);
        vt.feed(last);
        return last.size();
    }

    // The terminal shows the Screen, the stream was sound and the frame closed properly.
    void expect_shows(const Screen& s) {
        EXPECT_EQ(compare_with(s, vt, cols, rows, mode.utf8, mode.colour == Colour::AnsiSys), "");
        EXPECT_TRUE(vt.errors().empty()) << vt.errors().front();
        EXPECT_EQ(vt.col(), std::min(s.col(), std::min(cols, kCols)));
        EXPECT_EQ(vt.row(), std::min(s.row(), std::min(rows, kRows)));
        EXPECT_TRUE(vt.cursor_visible());
        EXPECT_FALSE(vt.in_sync());
        EXPECT_EQ(vt.scrolls(), 0u);
        if (mode.colour != Colour::AnsiSys) {
            EXPECT_EQ(vt.bold_count(), 0u) << "bright colours must not use bold";
        }
    }
};

// Every colour pair, text in the control range, high glyphs, the last column and row.
Screen busy_screen() {
    Screen s;
    s.write("\e[2J");
    for (int fg = 0; fg < 16; ++fg) {
        for (int bg = 0; bg < 8; ++bg) {
            s.gotoxy(1 + bg * 10, 2 + fg);
            char buf[32];
            std::snprintf(buf, sizeof buf, "\e[0;%s3%d;4%dm%02d/%d\xdb\xb1", fg & 8 ? "1;" : "",
                          fg & 7, bg, fg, bg);
            s.write(buf);
        }
    }
    s.write(
        "\e[20;1H\e[1;33;44m \x18\x19\x1a\x10\x11\x01\x02 \xc4\xcd\xdc\xdd\xde\xdf\xf9\xfa\xfe");
    s.write("\e[1;80H\e[0;35m|\e[24;80H\e[1;36;41m>\e[25;1H\e[0;32mbottom row");
    s.gotoxy(80, 25);
    s.write("\e[1;37;42m");
    s.gotoxy(12, 7);
    return s;
}

// ---------------------------------------------------------------- full paint

TEST(Renderer, FirstFrameIsAFullPaintInEveryMode) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        Rig rig(m);
        rig.vt.feed("garbage left on the terminal\e[5;5Hmore");
        const Screen s = busy_screen();
        rig.frame(s);
        rig.expect_shows(s);
        EXPECT_EQ(rig.last.rfind("\e[?2026h\e[?25l", 0), 0u) << "begins with the marks";
        EXPECT_TRUE(rig.last.ends_with("\e[?25h\e[?2026l"));
    }
}

TEST(Renderer, ColourModesSpeakTheirOwnSgr) {
    Screen s;
    s.write("\e[1;33;44mY\e[0;32;40mg\e[1;30mk");
    struct Want {
        Colour colour;
        const char* contains[3];
    };
    const Want cases[] = {
        {Colour::Truecolor, {"38;2;255;255;85", "48;2;0;0;170", "38;2;85;85;85"}},
        {Colour::Ansi16, {"93;44m", "32;40m", "90m"}},
        {Colour::AnsiSys, {"\e[0;1;33;44mY", "\e[0;32;40mg", "\e[1;30mk"}},
    };
    for (const Want& w : cases) {
        Rig rig(Mode{"mode", true, w.colour});
        rig.frame(s);
        rig.expect_shows(s);
        for (const char* part : w.contains) {
            EXPECT_NE(rig.last.find(part), std::string::npos)
                << testing::PrintToString(part) << " in " << testing::PrintToString(rig.last);
        }
    }
}

TEST(Renderer, RawModeNeverSendsControlBytesTerminalsActOn) {
    struct Sub {
        uint8_t in;
        uint8_t out;
    };
    // (The Screen acts on NUL, BEL, BS, TAB, LF, CR and ESC, so no cell holds those.)
    const Sub cases[] = {
        {0x05, '*'},
        {0x0B, 'o'},
        {0x0C, '+'},
        {0x0E, '*'},
        {0x0F, '*'},
        {0x7F, '^'},
        // harmless outside a sequence: sent as they are, for the BBS terminal to show
        {0x18, 0x18},
        {0x19, 0x19},
        {0x1A, 0x1A},
        {0x01, 0x01},
        {0x1F, 0x1F},
    };
    for (const Sub& c : cases) {
        SCOPED_TRACE(int(c.in));
        for (Colour colour : {Colour::Ansi16, Colour::AnsiSys}) {
            Rig rig(Mode{"raw", false, colour});
            Screen s;
            s.gotoxy(10, 3);
            s.write(std::string_view(reinterpret_cast<const char*>(&c.in), 1));
            s.write("ab");  // the glyph after must still land in the next column
            rig.frame(s);
            EXPECT_TRUE(rig.vt.errors().empty()) << rig.vt.errors().front();
            EXPECT_EQ(rig.vt.at(10, 3).ch, char32_t(c.out));
            EXPECT_EQ(rig.vt.at(11, 3).ch, U'a');
            EXPECT_EQ(rig.vt.at(12, 3).ch, U'b');
            EXPECT_EQ(rig.vt.col(), 13);
        }
    }
}

// ---------------------------------------------------------------- small frames

TEST(Renderer, UnchangedFrameSendsNothing) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        Rig rig(m);
        const Screen s = busy_screen();
        rig.frame(s);
        EXPECT_LE(rig.frame(s), 16u);
        EXPECT_EQ(rig.last, "");
        Screen same = s;
        same.write("\e[2;1H\e[0;30;40m\e[12;7H");  // a redraw that changes nothing
        same.gotoxy(12, 7);
        EXPECT_EQ(rig.frame(same), 0u);
        rig.expect_shows(same);
    }
}

TEST(Renderer, SmallChangesCostFewBytes) {
    struct Step {
        const char* name;
        const char* write;  // written to the Screen after the first frame
        size_t max_bytes;
    };
    const Step steps[] = {
        // typed character echoed at the cursor
        {"one cell at the cursor", "x", 24},
        // backspace over it: blank, cursor one left
        {"erase the cell before the cursor", "\b \b", 24},
        {"the cursor alone moves", "\e[12;40H", 24},
        {"a word at the cursor", "hello", 28},
        {"one cell elsewhere, in another colour", "\e[s\e[20;70H\e[1;31mQ\e[u", 64},
    };
    for (const Mode& m : kModes) {
        for (const Step& st : steps) {
            SCOPED_TRACE(std::string(m.name) + ": " + st.name);
            Rig rig(m);
            Screen s;
            s.write("\e[0;37m\e[2J\e[5;10HName: ");
            rig.frame(s);
            s.write(st.write);
            const size_t n = rig.frame(s);
            EXPECT_LE(n, st.max_bytes) << testing::PrintToString(rig.last);
            rig.expect_shows(s);
        }
    }
}

// A change of a few bytes goes out bare; anything larger is wrapped in the synchronized-output
// marks, with the cursor hidden while it hops about.
TEST(Renderer, OnlyLargerFramesCarryTheMarks) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        Rig rig(m);
        Screen s;
        s.write("\e[0;37m\e[2J");
        rig.frame(s);
        s.write("\e[12;40Hy\e[H");  // one far cell, the cursor back home
        rig.frame(s);
        EXPECT_LE(rig.last.size(), 24u) << testing::PrintToString(rig.last);
        EXPECT_EQ(rig.last.find("\e[?2026"), std::string::npos);
        rig.expect_shows(s);
        s.write("\e[3;5Hsome words\e[20;30Hand more words\e[H");
        rig.frame(s);
        EXPECT_EQ(rig.last.rfind("\e[?2026h\e[?25l", 0), 0u) << testing::PrintToString(rig.last);
        EXPECT_TRUE(rig.last.ends_with("\e[?25h\e[?2026l"));
        rig.expect_shows(s);
    }
}

// ---------------------------------------------------------------- edges of the screen

TEST(Renderer, LastColumn) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        Rig rig(m);
        Screen s;
        rig.frame(s);
        // The last column of rows 1-24 (each wraps), then the first column of the next row.
        for (int r = 1; r < kRows; ++r) {
            s.gotoxy(80, r);
            s.write("\e[1;32m#\e[0;36m@");
        }
        rig.frame(s);
        rig.expect_shows(s);
        // Only last-column cells change, each after a cell the terminal's cursor cannot be
        // trusted to have passed.
        for (int r = 1; r < kRows; r += 2) {
            s.gotoxy(80, r);
            s.write("\e[1;33;45m%");
        }
        s.gotoxy(79, 3);
        rig.frame(s);
        rig.expect_shows(s);
    }
}

TEST(Renderer, BottomRightCellOnlyWhereTheTerminalDoesNotWrap) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        Rig rig(m);
        Screen s;
        s.write("\e[1;33;41m\e[2J");  // every cell, (80, 25) included, on red
        rig.frame(s);
        rig.expect_shows(s);  // an ANSI.SYS terminal model would scroll on (80, 25)
        const bool drawn = m.colour != Colour::AnsiSys;
        EXPECT_EQ(rig.vt.at(80, 25).bg == test::kVgaRgb[4], drawn);
        EXPECT_EQ(rig.vt.at(79, 25).bg, test::kVgaRgb[4]);
        s.write("\e[0;32m\e[2J\e[25;79H");  // and again in an incremental frame
        s.gotoxy(80, 25);
        rig.frame(s);
        rig.expect_shows(s);
        EXPECT_EQ(rig.vt.at(80, 25).bg == test::kVgaRgb[0], drawn);
    }
}

// ---------------------------------------------------------------- frame after frame

TEST(Renderer, RandomEditsFrameAfterFrame) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        std::mt19937 rng(1234);
        auto pick = [&](int n) { return int(rng() % unsigned(n)); };
        Rig rig(m);
        Screen s;
        for (int frame = 0; frame < 150; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            const int edits = pick(4) == 0 ? 0 : 1 + pick(12);
            for (int e = 0; e < edits; ++e) {
                char buf[64];
                switch (pick(6)) {
                    case 0:
                        std::snprintf(buf, sizeof buf, "\e[%d;%dH", 1 + pick(25), 1 + pick(80));
                        break;
                    case 1:
                        std::snprintf(buf, sizeof buf, "\e[0;%s3%d;4%dm", pick(2) ? "1;" : "",
                                      pick(8), pick(8));
                        break;
                    case 2:
                        buf[0] = char(pick(256));
                        buf[1] = 0;
                        if (buf[0] == '\e' || buf[0] == 0) buf[0] = '\xdb';
                        break;
                    case 3:
                        std::snprintf(buf, sizeof buf, "%.*s", 1 + pick(20),
                                      "The quick brown fox jumps over");
                        break;
                    case 4:
                        s.gotoxy(1 + pick(80), 1 + pick(25));
                        buf[0] = 0;
                        break;
                    default:
                        std::snprintf(buf, sizeof buf, "\e[%d%c", 1 + pick(5), "ABCD"[pick(4)]);
                        break;
                }
                s.write(buf);
            }
            if (pick(40) == 0) s.write("\e[2J");
            rig.frame(s);
            rig.expect_shows(s);
            if (HasFailure()) return;
        }
    }
}

// ---------------------------------------------------------------- terminal size

TEST(Renderer, SmallerTerminalShowsTheTopLeftAndParksTheCursor) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        Rig rig(m, 40, 10);
        Screen s = busy_screen();
        rig.frame(s);
        rig.expect_shows(s);  // the cursor (12, 7) is inside
        s.gotoxy(60, 20);
        s.write("far away");
        rig.frame(s);
        rig.expect_shows(s);  // parked at (40, 10)
        EXPECT_EQ(rig.vt.col(), 40);
        EXPECT_EQ(rig.vt.row(), 10);
        s.gotoxy(3, 4);
        s.write("\e[1;31mnear");
        rig.frame(s);
        rig.expect_shows(s);
        // Just past the right edge, then a change beside it: the move starts from where the
        // terminal really put the cursor.
        s.gotoxy(41, 10);
        rig.frame(s);
        s.gotoxy(39, 10);
        s.write("\e[1;32m*\e[10;41H");
        rig.frame(s);
        rig.expect_shows(s);
    }
}

TEST(Renderer, ResizeAndInvalidateRepaintWhole) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        const Screen s = busy_screen();
        Rig small(m, 40, 10);
        small.frame(s);

        // Grown to 100x30: the old picture stays on the terminal, with junk beside it.
        Rig big(m, 100, 30);
        big.vt.feed("\e[1;81Hjunk right\e[27;1Hjunk below\e[3;3Hjunk inside");
        big.vt.feed(small.last);
        small.renderer.resize(100, 30);
        std::string out;
        small.renderer.frame(s, out);
        big.vt.feed(out);
        big.last = out;
        big.expect_shows(s);  // outside 80x25 too: cleared to the terminal's default

        // Contents lost (a resume, another program's output): invalidate repaints.
        big.vt.feed("\e[10;10Hscribble\e[1;1H");
        small.renderer.invalidate();
        out.clear();
        small.renderer.frame(s, out);
        big.vt.feed(out);
        big.expect_shows(s);
        out.clear();
        small.renderer.frame(s, out);
        EXPECT_EQ(out, "") << "then nothing until the Screen changes";
    }
}

}  // namespace
}  // namespace qlm
