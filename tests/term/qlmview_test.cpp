// The built viewer end to end in a real terminal (tmux at 80x25): the title, page 1, page 2, the
// beep at the end, back to page 1, and q to the quit screen, with the terminal left as found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "term/qlmview_screen.h"
#include "term/tmux.h"

namespace {

using namespace qlm::test;

const std::vector<std::string> kEnv = {"TERM=screen", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};

// Whether the first cell of a coloured capture is glyph in a colour whose SGR code is given:
// the SGR sequences before the glyph name that code.
bool first_cell_is(const std::string& coloured, const std::string& code, const std::string& glyph) {
    size_t at = 0;
    bool named = false;
    while (coloured.compare(at, 2, "\x1b[") == 0) {
        const size_t end = coloured.find('m', at);
        if (end == std::string::npos) return false;
        const std::string params = ";" + coloured.substr(at + 2, end - at - 2) + ";";
        if (params.find(";" + code + ";") != std::string::npos) named = true;
        at = end + 1;
    }
    return named && coloured.compare(at, glyph.size(), glyph) == 0;
}

TEST(QlmviewTerm, TitlePagesBeepBackAndQuit) {
    TempDir dir;
    Tmux t(script(dir, built("qlmview")), Tmux::Options{80, 25, kEnv, ""});

    // Title: the two names centred over the still pause sign.
    ASSERT_TRUE(t.wait_text("Doc. Viewer")) << t.screen();
    ASSERT_TRUE(t.wait_text("\u2219paused\u2219")) << t.screen();
    std::vector<std::string> l = t.lines();
    ASSERT_GE(l.size(), 25u);
    EXPECT_EQ(l[12], std::string(36, ' ') + "Quillmoor");
    EXPECT_EQ(l[13], std::string(35, ' ') + "Doc. Viewer");
    EXPECT_EQ(l[24], std::string(36, ' ') + "\u2219paused\u2219");
    EXPECT_EQ(t.query("#{wrap_flag}"), "0") << "auto-wrap is off while the viewer runs";

    t.keys("Space");
    ASSERT_TRUE(t.wait_text(footer(1))) << t.screen();
    l = t.lines();
    // The blue block over the header's first cell: it looks as the header's blank there does,
    // so the cell shows blue, as a full block in blue or a blank on blue.
    EXPECT_TRUE(first_cell_is(t.screen(true), "34", "\u2588") ||
                first_cell_is(t.screen(true), "44", " "))
        << testing::PrintToString(t.screen(true).substr(0, 40));
    EXPECT_NE(l[0].find("Author - "), std::string::npos) << l[0];
    EXPECT_EQ(t.query("#{cursor_x},#{cursor_y}"), "0,0");

    t.keys("Down");
    ASSERT_TRUE(t.wait_text(footer(2))) << t.screen();
    EXPECT_EQ(t.query("#{window_bell_flag}"), "0") << "a page turn is silent";

    // Down on the last page beeps (the terminal's bell stands for the speaker) and stays.
    t.keys("Down");
    EXPECT_TRUE(t.wait_for([&] { return t.query("#{window_bell_flag}") == "1"; }));
    EXPECT_NE(t.screen().find(footer(2)), std::string::npos) << t.screen();

    t.keys("Up");
    ASSERT_TRUE(t.wait_text(footer(1))) << t.screen();

    t.keys("q");
    ASSERT_TRUE(t.wait_for([&] { return finished(dir); })) << t.screen();
    EXPECT_EQ(read_text(dir.file("status")), "0");
    expect_terminal_restored(t, dir);
    EXPECT_EQ(t.query("#{cursor_x},#{cursor_y}"), "0,21") << "column 1 of row 22";

    // The quit screen: the logo's name line on row 20, the credit from column 69 of row 22.
    ASSERT_NO_FATAL_FAILURE(expect_quit_screen(t));
    l = t.lines();
    EXPECT_EQ(l[0], "");
    EXPECT_EQ(l[21], std::string(68, ' ') + "Glowmoth");
}

// With no locale at all (common over ssh and in containers) the viewer asks the terminal, which
// takes UTF-8, and shows the real glyphs: the bullets of the pause sign, the footer's arrows,
// the logo's blocks and shades; none becomes a replacement character or a CP437 byte.
TEST(QlmviewTerm, WithoutALocaleTheTerminalIsAskedAndTheGlyphsAreReal) {
    TempDir dir;
    const std::vector<std::string> env = {"-u",       "LANG", "-u",          "LC_ALL",     "-u",
                                          "LC_CTYPE", "-u",   "QLM_CHARSET", "TERM=screen"};
    Tmux t(script(dir, built("qlmview")), Tmux::Options{80, 25, env, ""});
    ASSERT_TRUE(t.wait_text("\u2219paused\u2219")) << t.screen();
    EXPECT_EQ(t.lines()[0], "") << "the probe left nothing behind";
    t.keys("Space");
    ASSERT_TRUE(t.wait_text(footer(1))) << t.screen();
    t.keys("q");
    ASSERT_TRUE(t.wait_for([&] { return finished(dir); })) << t.screen();
    EXPECT_EQ(read_text(dir.file("status")), "0");
    const std::string quit = t.screen();
    for (const char* glyph : {"\u2588", "\u2593", "\u2592", "\u2591", "\u2580"}) {
        EXPECT_NE(quit.find(glyph), std::string::npos) << glyph << " in\n" << quit;
    }
    EXPECT_EQ(quit.find("\ufffd"), std::string::npos) << quit;
}

// The terminal's own key sequences: Down at the title ends it with its 0 byte and turns to page 2
// at once; Page Down quits like q.
TEST(QlmviewTerm, ArrowAtTitleAndPageDownQuit) {
    Tmux t("'" + built("qlmview") + "'", Tmux::Options{80, 25, kEnv, ""});
    ASSERT_TRUE(t.wait_text("Doc. Viewer")) << t.screen();
    t.keys("Down");
    ASSERT_TRUE(t.wait_text(footer(2))) << t.screen();
    t.keys("NPage");
    ASSERT_TRUE(t.wait_dead()) << t.screen();
    EXPECT_EQ(t.exit_status(), 0);
    EXPECT_EQ(t.dead_signal(), 0);
    EXPECT_NE(t.screen().find("Glowmoth"), std::string::npos) << t.screen();
}

}  // namespace
