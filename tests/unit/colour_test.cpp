// The SGR writer: from every attribute, and from an unknown one, to every attribute, in each way
// of speaking colours and each style a stream uses, a terminal ends in the colours wanted and
// is told nothing it does not take; no change sends nothing. A stream that leaves the reset's
// own colours unnamed is meant for the DOS console, whose reset is light grey on black, and is
// replayed there; the others on a terminal with colours of its own behind a reset.
#include "colour.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen.h"
#include "unit/vt_replay.h"

namespace qlm {
namespace {

TEST(Colour, SgrReachesEveryAttributeFromEveryOther) {
    using R = SgrStyle::ResetColours;
    struct Case {
        const char* what;
        Colour kind;
        SgrStyle style;
        bool on_dos_console;
    };
    const Case cases[] = {
        {"24-bit", Colour::Truecolor, {}, false},
        {"16 colours", Colour::Ansi16, {}, false},
        {"ANSI.SYS, colours named after every reset", Colour::AnsiSys, {R::Always, false}, false},
        {"ANSI.SYS, after the first reset", Colour::AnsiSys, {R::WhenUnknown, false}, true},
        {"ANSI.SYS, never the reset's own", Colour::AnsiSys, {R::Never, false}, true},
        {"ANSI.SYS, the foreground whole", Colour::AnsiSys, {R::Never, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int from = -1; from < 128; ++from) {
            for (int to = 0; to < 128; ++to) {
                SCOPED_TRACE("from " + std::to_string(from) + " to " + std::to_string(to));
                std::string setup = "\x1b[1;33;45m";  // unknown: anything may be in force
                if (from >= 0) {
                    setup.clear();
                    append_sgr(setup, -1, uint8_t(from), c.kind, c.style);
                }
                std::string change;
                append_sgr(change, from, uint8_t(to), c.kind, c.style);
                if (from == to) {
                    EXPECT_EQ(change, "");
                    continue;
                }
                ASSERT_NE(change, "\x1b[m") << "a bare reset";
                if (c.on_dos_console) {
                    Screen screen;
                    screen.write(setup + change);
                    ASSERT_EQ(screen.attr(), to) << change.substr(1);
                    continue;
                }
                test::VtReplay vt({1, 1, true, c.kind == Colour::AnsiSys});
                vt.feed(setup + change + "x");
                ASSERT_TRUE(vt.errors().empty()) << vt.errors().front();
                ASSERT_EQ(vt.at(1, 1).fg, test::kVgaRgb[attr_fg(uint8_t(to))]) << change.substr(1);
                ASSERT_EQ(vt.at(1, 1).bg, test::kVgaRgb[attr_bg(uint8_t(to))]) << change.substr(1);
            }
        }
    }
}

// What the renderer's search counts for a colour change is what the writer writes, and leaves
// the pen the writer leaves: from every pen (unknown, the terminal's own colours, each known
// one) to every pair of colours, either of them any, in each way of speaking colours.
TEST(Colour, PenChangeCountedIsThePenChangeWritten) {
    std::vector<Pen> pens = {Pen{}, Pen{Pen::kDefault, Pen::kDefault}};
    for (int fg = 0; fg < 16; ++fg)
        for (int bg = 0; bg < 16; ++bg) pens.push_back(Pen{int8_t(fg), int8_t(bg)});
    std::vector<uint8_t> colours = {kAnyColour};
    for (uint8_t c = 0; c < 16; ++c) colours.push_back(c);
    for (Colour kind : {Colour::Truecolor, Colour::Ansi16, Colour::AnsiSys}) {
        for (const Pen& from : pens) {
            for (uint8_t fg : colours) {
                for (uint8_t bg : colours) {
                    std::string written;
                    Pen wrote, counted;
                    append_pen_sgr(&written, from, fg, bg, kind, &wrote);
                    ASSERT_EQ(pen_sgr_bytes(from, fg, bg, kind, &counted), written.size())
                        << int(kind) << " from " << int(from.fg) << "," << int(from.bg) << " to "
                        << int(fg) << "," << int(bg) << ": " << written.substr(1);
                    ASSERT_EQ(counted, wrote) << int(kind);
                }
            }
        }
    }
}

}  // namespace
}  // namespace qlm
