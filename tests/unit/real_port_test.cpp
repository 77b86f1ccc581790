// The real port's pure decisions: how TERM, COLORTERM and the locale choose the encoding and the
// colours, the UTF-8 to CP437 conversion of redirected lines, and the window-size request.
#include "real_port.h"

#include <gtest/gtest.h>

namespace {

using qlm::Colour;

TEST(RealPortChoice, BbsTerminals) {
    struct Case {
        const char* term;
        bool bbs;
    };
    const Case cases[] = {
        {"ansi-bbs", true},    {"pc3", true},      {"ansi", true},       {"syncterm", true},
        {"ANSI-BBS", true},    {"SyncTERM", true}, {"xterm", false},     {"screen", false},
        {"linux", false},      {"", false},        {"ansi-bbs2", false}, {"ansi-m", false},
        {"xterm-ansi", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        EXPECT_EQ(qlm::is_bbs_terminal(c.term), c.bbs);
    }
}

TEST(RealPortChoice, LocaleCodeset) {
    struct Case {
        const char* codeset;
        const char* locale_name;
        bool utf8;
    };
    const Case cases[] = {
        {"UTF-8", "", true},
        {"UTF-8", "C", true},  // the codeset decides when the locale loaded
        {"utf8", "", true},
        {"ISO-8859-1", "de_DE.UTF-8", false},  // a loaded Latin-1 locale is not UTF-8
        {"ANSI_X3.4-1968", "", false},
        {"ANSI_X3.4-1968", "C", false},
        {"ANSI_X3.4-1968", "POSIX", false},
        // Locale data missing: the name asked for still tells what the terminal speaks.
        {"ANSI_X3.4-1968", "en_US.UTF-8", true},
        {"ANSI_X3.4-1968", "xx_YY.utf8", true},
        {"ANSI_X3.4-1968", "en_US.ISO-8859-15", false},
        {"ANSI_X3.4-1968", "utf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codeset) + " / " + c.locale_name);
        EXPECT_EQ(qlm::locale_is_utf8(c.codeset, c.locale_name), c.utf8);
    }
}

TEST(RealPortChoice, RenderOptions) {
    struct Case {
        const char* term;
        const char* colorterm;
        bool utf8_locale;
        bool utf8;
        Colour colour;
    };
    const Case cases[] = {
        {"xterm-256color", "", true, true, Colour::Ansi16},
        {"xterm-256color", "truecolor", true, true, Colour::Truecolor},
        {"xterm-256color", "24bit", true, true, Colour::Truecolor},
        {"tmux-256color", "TrueColor", true, true, Colour::Truecolor},
        {"xterm-256color", "yes", true, true, Colour::Ansi16},
        // Not a UTF-8 locale: raw CP437 and ANSI.SYS colours, whatever COLORTERM says.
        {"xterm", "truecolor", false, false, Colour::AnsiSys},
        {"linux", "", false, false, Colour::AnsiSys},
        // A BBS terminal: raw CP437 even in a UTF-8 locale, and never 24-bit colour.
        {"ansi-bbs", "", true, false, Colour::AnsiSys},
        {"syncterm", "truecolor", true, false, Colour::AnsiSys},
        {"pc3", "24bit", false, false, Colour::AnsiSys},
        {"", "", true, true, Colour::Ansi16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.term) + " / " + c.colorterm + (c.utf8_locale ? " utf8" : ""));
        qlm::RenderOptions o =
            qlm::choose_render_options(c.term, c.colorterm, c.utf8_locale, 120, 40);
        EXPECT_EQ(o.utf8, c.utf8);
        EXPECT_EQ(o.colour, c.colour);
        EXPECT_EQ(o.cols, 120);
        EXPECT_EQ(o.rows, 40);
    }
}

TEST(RealPortChoice, UnknownSizeIsTheDosScreen) {
    struct Case {
        int cols, rows, want_cols, want_rows;
    };
    const Case cases[] = {{0, 0, 80, 25}, {-1, 30, 80, 30}, {100, 0, 100, 25}, {40, 10, 40, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        qlm::RenderOptions o = qlm::choose_render_options("xterm", "", true, c.cols, c.rows);
        EXPECT_EQ(o.cols, c.want_cols);
        EXPECT_EQ(o.rows, c.want_rows);
    }
}

TEST(RealPortLines, Utf8ToCp437) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"ASCII passes", "Hello, world 123", "Hello, world 123"},
        {"accented letters", "caf\xC3\xA9 \xC3\xBC", "caf\x82 \x81"},
        {"box drawing", "\xE2\x94\x80\xE2\x95\x90\xE2\x96\x88", "\xC4\xCD\xDB"},
        {"no CP437 byte",
         "a\xE2\x82\xAC"
         "b",
         "a?b"},  // the euro sign
        {"four-byte character", "\xF0\x9F\x98\x80!", "?!"},
        {"lone continuation byte",
         "a\x80"
         "b",
         "a?b"},
        {"truncated sequence at end", "ab\xC3", "ab?"},
        {"truncated then ASCII", "\xE2\x94z", "??z"},
        {"overlong slash", "\xC0\xAF", "??"},
        {"overlong three-byte", "\xE0\x80\xAF", "???"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"invalid lead bytes", "\xF8\xFF", "??"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qlm::utf8_to_cp437(c.in), c.out);
    }
}

TEST(RealPortSize, RequestGrowsNeverShrinks) {
    struct Case {
        int cur_cols, cur_rows, cols, rows;
        const char* request;
    };
    const Case cases[] = {
        {80, 24, 80, 25, "\x1b[8;25;80t"},
        {60, 30, 80, 25, "\x1b[8;30;80t"},  // rows already enough: kept, not shrunk
        {132, 20, 80, 25, "\x1b[8;25;132t"},
        {40, 10, 80, 25, "\x1b[8;25;80t"},
        {80, 25, 80, 25, ""},
        {200, 60, 80, 25, ""},
        {0, 0, 80, 25, ""},  // size unknown: nothing asked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cur_cols) + "x" + std::to_string(c.cur_rows));
        EXPECT_EQ(qlm::size_request(c.cur_cols, c.cur_rows, c.cols, c.rows), c.request);
    }
}

}  // namespace
