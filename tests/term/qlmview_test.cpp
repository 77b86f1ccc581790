// The built viewer end to end in a real terminal (tmux at 80x25): the title, page 1, page 2, the
// beep at the end, back to page 1, and q to the quit screen, with the terminal left as found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "term/tmux.h"

namespace {

using namespace qlm::test;

const std::vector<std::string> kEnv = {"TERM=screen", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};

// The footer as the terminal shows it (UTF-8 arrows; capture-pane drops trailing blanks).
std::string footer(int page) {
    return " Page " + std::to_string(page) + "  " + std::string(43, ' ') +
           "\u2193, \u2191 Change Page - Q Quits";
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
    EXPECT_TRUE(l[0].starts_with("\u2588")) << l[0];  // the block over the header's first cell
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
    l = t.lines();
    EXPECT_EQ(l[0], "");
    EXPECT_NE(l[19].find("Q\u00b7u\u00b7i\u00b7l\u00b7l\u00b7m\u00b7o\u00b7o\u00b7r"),
              std::string::npos)
        << l[19];
    EXPECT_EQ(l[21], std::string(68, ' ') + "Glowmoth");
    EXPECT_EQ(t.screen().find("Page"), std::string::npos) << "no page is left standing";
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
