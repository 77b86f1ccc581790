// The renderer: every frame is replayed through a small terminal model and must leave it
// showing exactly the Screen, in every encoding and colour mode, from the first full paint to
// an unchanged frame, at any terminal size.
#include "renderer.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

#include "unit/frames.h"
#include "unit/vt_replay.h"

namespace qlm {
namespace {

using test::compare_with;
using test::VtReplay;

struct Mode {
    const char* name;
    bool utf8;
    Colour colour;
    bool repeat = false;       // the terminal takes REP
    const char* changes = "";  // features added or taken away, as QLM_TERM_FEATURES names them
};

const Mode kModes[] = {
    {"utf8 ansi16", true, Colour::Ansi16},
    {"utf8 ansi16 rep", true, Colour::Ansi16, true},
    {"utf8 truecolor", true, Colour::Truecolor},
    {"raw ansi16", false, Colour::Ansi16},
    {"raw ansi.sys", false, Colour::AnsiSys},
    {"utf8 ansi.sys rep", true, Colour::AnsiSys, true},  // REP asked for, never sent
    {"utf8 ansi16 without colour erase (GNU screen)", true, Colour::Ansi16, false, "-bce,-bg16"},
    {"utf8 ansi16 8 backgrounds", true, Colour::Ansi16, true, "-bg16"},
};

Features features_of(const Mode& m) {
    Features f = m.colour == Colour::AnsiSys ? kAnsiSysFeatures : kXtermBaseFeatures;
    return apply_feature_overrides(f.set(Feature::Rep, m.repeat), m.changes);
}

// A small frame's bytes may grow this much over what the renderer sends for it today before a
// test calls it a regression.
constexpr size_t kByteMargin = 3;
// The most a small frame may send in mode m: today's bytes (truecolor: the same frame with 24-bit
// colours, whose parameters are longer) and the margin.
size_t ceiling(const Mode& m, size_t bytes, size_t truecolor_bytes) {
    return (m.colour == Colour::Truecolor ? truecolor_bytes : bytes) + kByteMargin;
}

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
          renderer(RenderOptions{m.utf8, m.colour, c, r, features_of(m)}),
          vt(VtReplay::Options{c, r, m.utf8, m.colour == Colour::AnsiSys, false,
                               features_of(m).has(Feature::Bce),
                               features_of(m).has(Feature::Overhang)}) {}

    // What a frame that hides the cursor begins and ends with: ANSI.SYS terminals have no
    // synchronized output.
    std::string opening() const {
        return std::string(mode.colour == Colour::AnsiSys ? "" : "\e[?2026h") + "\e[?25l";
    }
    std::string closing() const {
        return std::string("\e[?25h") + (mode.colour == Colour::AnsiSys ? "" : "\e[?2026l");
    }

    size_t frame(const Screen& s) {
        last.clear();
        renderer.frame(s, last);
        vt.feed(last);
        return last.size();
    }

    // The terminal shows the Screen (every cell of it in the Screen's colours, none left in the
    // terminal's own), the stream was sound and the frame closed properly.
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
        EXPECT_EQ(rig.last.rfind(rig.opening(), 0), 0u) << "begins with the marks";
        EXPECT_TRUE(rig.last.ends_with(rig.closing()));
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
        // after the clear in black, "\e[0;40m": only a reset takes brightness away
        {Colour::AnsiSys, {"\e[1;33;44mY", "\e[0;32;40mg", "\e[1;30mk"}},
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
        uint8_t out;    // to a BBS terminal
        uint8_t plain;  // to any other, which shows nothing for a control byte
    };
    // (The Screen acts on NUL, BEL, BS, TAB, LF, CR and ESC, so no cell holds those.)
    const Sub cases[] = {
        {0x05, '*', '*'},
        {0x0B, 'o', 'o'},
        {0x0C, '+', '+'},
        {0x0E, '*', '*'},
        {0x0F, '*', '*'},
        {0x7F, '^', '^'},
        // harmless outside a sequence: sent as they are for the BBS terminal to show, a
        // printable stand-in elsewhere
        {0x18, 0x18, '^'},
        {0x19, 0x19, 'v'},
        {0x1A, 0x1A, '>'},
        {0x01, 0x01, 'o'},
        {0x1F, 0x1F, 'v'},
        {0x16, 0x16, 0xDC},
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
            EXPECT_EQ(rig.vt.at(10, 3).ch, char32_t(colour == Colour::AnsiSys ? c.out : c.plain));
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
        EXPECT_EQ(rig.frame(s), 0u);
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
        const char* write;              // written to the Screen after the first frame
        size_t bytes, truecolor_bytes;  // what it sends today (see ceiling)
    };
    const Step steps[] = {
        // typed character echoed at the cursor: the glyph alone
        {"one cell at the cursor", "x", 1, 1},
        // backspace over it: blank, cursor one left
        {"erase the cell before the cursor", "\b \b", 1, 1},
        {"the cursor alone moves", "\e[12;40H", 8, 8},
        {"a word at the cursor", "hello", 5, 5},
        {"one cell elsewhere, in another colour", "\e[s\e[20;70H\e[1;31mQ\e[u", 23, 61},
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
            EXPECT_LE(n, ceiling(m, st.bytes, st.truecolor_bytes))
                << testing::PrintToString(rig.last);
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
        s.write("\e[0;37m\e[2Jx\e[H");  // the terminal has the colours after this
        rig.frame(s);
        s.write("\e[12;40Hy\e[H");  // one far cell, the cursor back home
        rig.frame(s);
        EXPECT_LE(rig.last.size(), ceiling(m, 12, 12)) << testing::PrintToString(rig.last);
        EXPECT_EQ(rig.last.find("\e[?2026"), std::string::npos);
        rig.expect_shows(s);
        s.write("\e[3;5Hsome words\e[20;30Hand more words\e[H");
        rig.frame(s);
        EXPECT_EQ(rig.last.rfind(rig.opening(), 0), 0u) << testing::PrintToString(rig.last);
        EXPECT_TRUE(rig.last.ends_with(rig.closing()));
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

// The bottom-right cell shows the Screen's colour in every mode. An ANSI.SYS terminal, which
// wraps and scrolls at once, never gets a glyph there: the cell is erased instead (the replay
// of such a terminal scrolls on a glyph in it).
TEST(Renderer, BottomRightCellShowsTheScreensColourAndNeverScrolls) {
    struct Step {
        const char* name;
        const char* write;
        int bg;  // the corner's background after it
    };
    const Step steps[] = {
        {"a clear in red, the first frame", "\e[1;33;41m\e[2J", 4},
        {"a clear in black", "\e[0;32m\e[2J", 0},
        {"the last row erased in blue", "\e[25;1H\e[0;44m\e[K\e[H", 1},
        {"its last cell alone in cyan", "\e[25;80H\e[46m\e[K\e[H", 3},
    };
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        Rig rig(m);
        Screen s;
        for (const Step& st : steps) {
            SCOPED_TRACE(st.name);
            s.write(st.write);
            rig.frame(s);
            rig.expect_shows(s);
            EXPECT_EQ(rig.vt.at(80, 25).bg, test::kVgaRgb[st.bg]);
        }
    }
}

// Blanks are erased rather than written where that costs less: to the end of a row, from its
// start, a run inside it, the whole screen; always in the blanks' own background, so that no
// cell is left in the terminal's colours. A terminal with REP may repeat a blank instead.
TEST(Renderer, ErasesBlanksInTheirBackground) {
    const std::string text(70, 'x');
    const std::string row5 = "\e[0;37;40m\e[2J\e[5;1H" + text;
    struct Case {
        const char* name;
        std::string before;             // drawn and sent first
        std::string after;              // then drawn over it
        const char* sends;              // what the second frame must use (a regular expression)
        size_t bytes, truecolor_bytes;  // what the second frame sends today (see ceiling)
    };
    const Case cases[] = {
        {"a line cut short: EL to its end", row5, "\e[5;11H\e[K", "\x1b\\[K", 8, 8},
        {"a line's start blanked, then a glyph: EL to its start", row5,
         "\e[5;1H" + std::string(69, ' ') + "Signed", "\x1b\\[1KSigned", 11, 11},
        // (a terminal with REP may repeat a blank instead, when that costs no more)
        {"a gap inside a line: ECH", row5, "\e[5;10H" + std::string(40, ' ') + "\e[H",
         "\x1b\\[40X|\x1b\\[39b", 13, 13},
        {"a row erased in blue", row5, "\e[5;1H\e[0;44m\e[K\e[H", "\x1b\\[K", 12, 22},
        {"most of the screen gone: ED",
         "\e[0;37;40m\e[2J\e[2;1H" + text + "\n" + text + "\n" + text + "\n" + text,
         "\e[2J\e[13;36HQuillmoor\e[H", "\x1b\\[2J", 24, 24},
        {"a screen cleared in blue: ED in blue", row5, "\e[1;33;44m\e[2J", "\x1b\\[2J", 12, 22},
    };
    for (const Mode& m : kModes) {
        if (!features_of(m).has(Feature::Bce)) continue;  // erases in its own colours only
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.name) + ": " + c.name);
            Rig rig(m);
            Screen s;
            s.write(c.before);
            rig.frame(s);
            rig.expect_shows(s);
            s.write(c.after);
            rig.frame(s);
            rig.expect_shows(s);
            EXPECT_TRUE(std::regex_search(rig.last, std::regex(c.sends)))
                << testing::PrintToString(rig.last);
            EXPECT_LE(rig.last.size(), ceiling(m, c.bytes, c.truecolor_bytes))
                << testing::PrintToString(rig.last);
            EXPECT_EQ(rig.last.find("     "), std::string::npos) << "blanks written out";
        }
    }
}

// REP goes only to a terminal known to have it, never to an ANSI.SYS one, only for an ASCII
// glyph (some terminals repeat nothing else), and only where it costs less than the glyphs
// themselves; it repeats the glyph written just before it.
TEST(Renderer, RepeatsAGlyphWhereTheTerminalHasRepAndItPays) {
    struct Case {
        const char* name;
        const char* write;
        bool pays;
    };
    const Case cases[] = {
        {"a row of letters alike", "\e[3;5H\e[1;34;40m==========", true},
        {"a row of blocks", "\e[3;5H\e[1;34;40m\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc", false},
        {"two letters alike", "\e[3;5H\e[0;37;40mxx", false},
        {"a run up to the last column", "\e[3;60H\e[0;32;40m====================", true},
    };
    for (const Mode& m : kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.name) + ": " + c.name);
            Rig rig(m);
            Screen s;
            s.write("\e[0;37;40m\e[2J");
            rig.frame(s);
            s.write(c.write);
            s.gotoxy(1, 1);
            rig.frame(s);
            rig.expect_shows(s);
            const bool sent = std::regex_search(rig.last, std::regex("\x1b\\[\\d*b"));
            EXPECT_EQ(sent, c.pays && m.repeat && m.colour != Colour::AnsiSys)
                << testing::PrintToString(rig.last);
        }
    }
}

// Cells that look the same are the same: a change that nothing shows sends nothing, whatever
// the mode.
TEST(Renderer, CellsThatLookAlikeSendNothing) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
        bool alike;
    };
    const Case cases[] = {
        {"a blank's foreground", "\e[0;37;40m   ", "\e[1;36;40m   ", true},
        {"a space and 0xFF", "\e[0;37;41m ", "\e[0;32;41m\xff", true},
        {"a full block's background", "\e[0;31;40m\xdb", "\e[0;31;46m\xdb", true},
        {"a glyph in its background's colour", "\e[0;34;44mX", "\e[0;37;44m ", true},
        {"a full block and a blank of its colour", "\e[0;32;40m\xdb", "\e[0;37;42m ", true},
        {"a bright full block and a blank", "\e[1;32;40m\xdb", "\e[0;37;42m ", false},
        {"a blank's background", "\e[0;37;40m ", "\e[0;37;41m ", false},
        {"a half block's background", "\e[0;31;40m\xdc", "\e[0;31;44m\xdc", false},
        {"a glyph's foreground", "\e[0;31;40mA", "\e[0;32;40mA", false},
    };
    for (const Mode& m : kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.name) + ": " + c.name);
            Rig rig(m);
            Screen s;
            s.write("\e[0;37;40m\e[2J\e[7;9H");
            s.write(c.before);
            s.gotoxy(1, 1);
            rig.frame(s);
            s.write("\e[7;9H");
            s.write(c.after);
            s.gotoxy(1, 1);
            const size_t n = rig.frame(s);
            rig.expect_shows(s);
            if (c.alike) {
                EXPECT_EQ(n, 0u) << testing::PrintToString(rig.last);
            } else {
                EXPECT_GT(n, 0u);
            }
        }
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

namespace qlm {
namespace {

// A screen of blocks: full and half blocks, bright and dark, over backgrounds of every kind,
// and blanks and glyphs in equal colours among them.
Screen block_screen() {
    Screen s;
    s.write("\e[0;34;44m\e[2J");
    const char* rows[] = {
        "\e[3;5H\e[1;37;44m\xdb\xdb\xdb\e[0;31;40m\xdb\xdb\e[1;33;41m\xdb\xdc\xdf\xdd\xde",
        "\e[4;5H\e[1;36;42m\xdb\xdb \xdb\e[0;32;42mxx\xdb\e[1;35;40m\xdc\xdc\xdb",
        "\e[5;5H\e[1;30;47m\xdb\xb0\xb1\xb2\e[0;37;40mEdge\e[1;32;46m\xdb",
    };
    for (const char* r : rows) s.write(r);
    return s;
}

// Every mode: the blocks shown right, and solid cells sent as blanks wherever the terminal has
// the backgrounds for it, so no full-block glyph leaves a seam of another colour; where it has
// only 8 (ANSI.SYS), a bright full block shows over the background the cell has.
TEST(Renderer, SolidCellsGoOutAsBlanksSoNoFontLeavesASeam) {
    const Screen s = block_screen();
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        Rig rig(m);
        rig.frame(s);
        rig.expect_shows(s);
        const bool bright_blanks =
            features_of(m).has(Feature::Bg16) || m.colour == Colour::Truecolor;
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) {
                const test::VtCell got = rig.vt.at(c, r);
                const bool block = got.ch == (m.utf8 ? U'\u2588' : 0xDB);
                if (!block) continue;
                EXPECT_FALSE(bright_blanks) << c << "," << r << ": a full block where a blank goes";
                EXPECT_EQ(got.bg, test::kVgaRgb[attr_bg(s.at(c, r).attr)])
                    << c << "," << r << ": a seam in another colour";
            }
        }
    }
}

// Where a glyph may spill a pixel past its cell (xterm with many TrueType fonts), a block glyph
// and the different cell written straight after it in the same colours are cut apart with a NUL,
// so the terminal paints the second cell on its own; the same glyph again needs no cut, nor a
// cell that comes after a colour change; without the feature nothing is cut.
TEST(Renderer, ABlockGlyphsRunIsBrokenWhereGlyphsOverhang) {
    Screen s;
    s.write(
        "\e[0;30;47m\xdc \xdc\xdc\xdf\xdf"
        "A\e[1;37m\xdc\e[0;30;47mx");
    struct Case {
        const char* changes;
        size_t nuls;
    };
    // Cuts after the first lower half block (a blank follows), after the second of the two
    // (an upper half block follows), after the upper half blocks (a letter follows); none
    // after the bright one, whose cell comes after a colour change and before another.
    for (const Case& c : {Case{"+overhang", 3}, Case{"-overhang", 0}}) {
        SCOPED_TRACE(c.changes);
        const Mode m{"xterm", true, Colour::Ansi16, false, c.changes};
        Rig rig(m);
        rig.frame(s);
        rig.expect_shows(s);
        EXPECT_EQ(size_t(std::count(rig.last.begin(), rig.last.end(), '\0')), c.nuls)
            << testing::PrintToString(rig.last);
    }
}

// A terminal without colour erase (GNU screen) erases in its own colours: nothing is erased,
// every blank is written in its colour, and the screen still shows whole, later frames too.
TEST(Renderer, WithoutColourEraseBlanksAreWritten) {
    const Mode m{"screen", true, Colour::Ansi16, false, "-bce,-bg16"};
    Rig rig(m);
    Screen s = block_screen();
    rig.frame(s);
    rig.expect_shows(s);
    s.write("\e[0;37;44m\e[2J\e[10;10HBlue\e[12;1H\e[0;30;47m\e[K");
    rig.frame(s);
    rig.expect_shows(s);
    const std::regex erase("\x1b\\[[0-9]*[JKX]");
    EXPECT_FALSE(std::regex_search(rig.last, erase)) << testing::PrintToString(rig.last);
}

// Block glyphs two columns wide would push a row out of line: none is sent, each cell goes out
// as a blank in the colour the glyph shows most of.
TEST(Renderer, WideBlockGlyphsGoOutAsBlanks) {
    const Screen s = block_screen();
    for (const char* changes : {"+wideblock", "+wideblock,-bg16"}) {
        SCOPED_TRACE(changes);
        Rig rig(Mode{"wide", true, Colour::Ansi16, false, changes});
        rig.frame(s);
        EXPECT_EQ(rig.last.find("\xe2\x96"), std::string::npos) << "a block glyph sent";
        // Upper half block, bright yellow on red: a blank in the ink's colour, as bright as the
        // backgrounds go.
        const int yellow = std::string_view(changes) == "+wideblock" ? 14 : 6;
        EXPECT_EQ(rig.vt.at(12, 3).bg, test::kVgaRgb[yellow]);
        EXPECT_EQ(rig.vt.at(12, 3).ch, U' ');
        // Light shade on white: the background's colour; the rest of the row in line.
        EXPECT_EQ(rig.vt.at(6, 5).bg, test::kVgaRgb[7]);
        EXPECT_EQ(rig.vt.at(9, 5).ch, U'E');
    }
}

}  // namespace
}  // namespace qlm

namespace qlm {
namespace {

// A frame that is the last one moved by whole rows inside a region (the bars above and below
// staying) scrolls the region where the terminal has one, and draws only the row that comes in;
// the region is the whole screen again afterwards, and the cells are those of the Screen.
TEST(Renderer, ScrollsARegionWhereTheFrameIsTheLastMovedByRows) {
    const Mode modes[] = {
        {"utf8 ansi16 rep", true, Colour::Ansi16, true},
        {"without colour erase", true, Colour::Ansi16, false, "-bce,-bg16"},
        {"raw ansi.sys: no scroll region", false, Colour::AnsiSys},
        {"scroll taken away", true, Colour::Ansi16, true, "-scroll"},
    };
    for (const Mode& m : modes) {
        for (const test::FrameCase& f : test::scrolled_frames()) {
            SCOPED_TRACE(std::string(m.name) + ": " + f.name);
            const bool scrolls = features_of(m).has(Feature::Scroll) && m.colour != Colour::AnsiSys;
            Rig rig(m), plain(Mode{m.name, m.utf8, m.colour, m.repeat, "-scroll"});
            rig.frame(f.before);
            plain.frame(f.before);
            const size_t bytes = rig.frame(f.after), without = plain.frame(f.after);
            rig.expect_shows(f.after);
            EXPECT_EQ(rig.last.find("\e[2;24r") != std::string::npos, scrolls) << rig.last;
            if (scrolls) {
                EXPECT_LT(bytes * 4, without);
                // The region is the whole screen again: a line feed on row 24 moves the cursor
                // down and scrolls nothing.
                rig.vt.feed("\e[24;1H\n");
                EXPECT_EQ(compare_with(f.after, rig.vt, kCols, kRows, m.utf8), "");
                EXPECT_EQ(rig.vt.row(), 25);
            } else {
                EXPECT_EQ(bytes, without);
            }
        }
    }
}

// The rows a scroll brings in, and rows changed besides it, above, below and inside the region,
// in either direction and by more than one row: the cells are those of the Screen.
TEST(Renderer, ScrolledFramesWithOtherChangesShowTheScreen) {
    Rig rig(Mode{"utf8 ansi16 rep", true, Colour::Ansi16, true});
    int scrolled = 0;
    for (int first : {1, 4, 2, 9, 8, 1}) {
        Screen s = test::text_page(first);
        s.write("\e[1;33;44m");
        s.gotoxy(5, 1);
        s.write("page " + std::to_string(first));  // the bar above changes too
        s.gotoxy(3, 12);
        s.write("\e[0;31;47mmarked");  // and a row inside the region
        s.gotoxy(7, 20);
        rig.frame(s);
        rig.expect_shows(s);
        scrolled += rig.last.find("r\e[") != std::string::npos;
    }
    EXPECT_GE(scrolled, 3);
}

}  // namespace
}  // namespace qlm
