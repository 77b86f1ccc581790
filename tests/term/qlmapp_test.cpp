// The built generator end to end in a real terminal (tmux at 80x25): the pause sign, the menu
// The built generator end to end in a real terminal (tmux at 80x25): the pause sign, the menu
// and its bar, a courier application compared byte for byte, the sign-off and a failed save, with
// the terminal left as it was found every time; and a hang-up in the middle of the questions,
// which writes nothing. (A refused settings file is the system suite's.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "term/qlmapp_screen.h"
#include "term/tmux.h"

namespace {

using namespace qlm::test;

TEST(QlmappTerm, PauseMenuBarAndSignOff) {
    TempDir dir;
    Tmux t(script(dir, built("qlmapp")), Tmux::Options{80, 25, run_env(dir), ""});

    ASSERT_TRUE(t.wait_for([&] { return pausing(t); })) << t.screen();
    EXPECT_EQ(t.query("#{wrap_flag}"), "0") << "auto-wrap is off while the generator runs";
    t.keys("Space");
    ASSERT_TRUE(t.wait_text("Outa Here")) << t.screen();
    ASSERT_TRUE(t.wait_for([&] { return lit_label(t) == "Dist Site"; })) << t.screen(true);
    EXPECT_EQ(t.query("#{cursor_x},#{cursor_y}"), "31,12") << "waiting on the blue block";
    std::vector<std::string> l = t.lines();
    EXPECT_NE(l[22].find("Q\u00b7u\u00b7i\u00b7l\u00b7l\u00b7m\u00b7o\u00b7o\u00b7r"),
              std::string::npos)
        << l[22];

    struct Step {
        const char* keys;
        const char* label;
    };
    const Step steps[] = {{"Down", "Courier"},
                          {"Up", "Dist Site"},
                          {"H", "Outa Here"},
                          {"P", "Dist Site"},
                          {"Up", "Outa Here"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.keys);
        t.keys(s.keys);
        ASSERT_TRUE(t.wait_for([&] { return lit_label(t) == s.label; })) << t.screen(true);
    }

    t.keys("Enter");
    ASSERT_TRUE(t.wait_for([&] { return finished(dir); })) << t.screen();
    EXPECT_EQ(read_text(dir.file("status")), "0");
    expect_terminal_restored(t, dir);
    EXPECT_EQ(t.query("#{cursor_x},#{cursor_y}"), "0,0");
    l = t.lines();
    ASSERT_GE(l.size(), 25u);
    for (int r = 0; r < 23; ++r) EXPECT_EQ(l[r], "") << "row " << r + 1;
    EXPECT_EQ(l[23], std::string(26, ' ') + "QLM Application Generator 1.0");
    const size_t from = l[24].find_first_not_of(' ');
    ASSERT_NE(from, std::string::npos);
    const std::string credit = l[24].substr(from);
    EXPECT_TRUE(credit.starts_with("Coded By ")) << credit;
    EXPECT_EQ(int(from), 40 - int(credit.size()) / 2) << "centred";
}

TEST(QlmappTerm, CourierApplicationByteForByte) {
    TempDir dir;
    {
        std::ofstream conf(dir.file("app.conf"));
        conf << "# the board for this test\nhq_name = HOLLOWMERE\nhq_phone = 212.555.0100\n";
    }
    Tmux t(script(dir, built("qlmapp")),
           Tmux::Options{80, 25, run_env(dir, dir.file("app.conf")), ""});
    ASSERT_TRUE(t.wait_for([&] { return pausing(t); })) << t.screen();
    t.keys("Space");
    ASSERT_TRUE(t.wait_for([&] { return lit_label(t) == "Dist Site"; })) << t.screen(true);
    t.keys("Down");
    ASSERT_TRUE(t.wait_for([&] { return lit_label(t) == "Courier"; })) << t.screen(true);
    t.keys("Enter");
    ASSERT_TRUE(t.wait_text("General Information")) << t.screen();

    const std::string m80(80, 'm');
    const std::vector<std::string> general = {"Caf\u00e9 100%", "",         "17",   "QX", m80,
                                              "555-0100",       "Lowfield", "none", "-"};
    for (const std::string& a : general) {
        if (!a.empty()) t.type(a);
        t.keys("Enter");
    }
    ASSERT_TRUE(t.wait_text("Courier Information")) << t.screen();
    for (const char* a : {"Yes", "%s%d", "Never"}) {
        t.type(a);
        t.keys("Enter");
    }
    ASSERT_TRUE(t.wait_text("Application saved as QX-QLM.APP")) << t.screen();
    std::vector<std::string> l = t.lines();
    EXPECT_EQ(l[2],
              "Upload this to the HOLLOWMERE (212.555.0100) using handle QLM and password VLT");

    const std::string want =
        "\x1b[0;37;40m\r\n\r\n---GENERAL---\r\n\r\nHandle: Caf\x82 100%\r\nReal Name: \r\n"
        "Age: 17\r\nModem: " +
        m80 +
        "\r\nVoice #: 555-0100\r\nResidence: Lowfield\r\nAffiliations: none\r\nBoard: -\r\n"
        "\x1b[0;37m\r\n\r\n---COURIER---\r\n\r\nCall LD: Yes\r\nCan Call Out: %s%d\r\n"
        "Pays Bill: Never\r\n";
    EXPECT_EQ(read_file(dir.file("QX-QLM.APP")), want);

    ASSERT_TRUE(t.wait_for([&] { return pausing(t); })) << t.screen();
    t.keys("Space");
    ASSERT_TRUE(t.wait_for([&] { return lit_label(t) == "Courier"; })) << t.screen(true);
    t.keys("Up Up Enter");
    ASSERT_TRUE(t.wait_for([&] { return finished(dir); })) << t.screen();
    EXPECT_EQ(read_text(dir.file("status")), "0");
    expect_terminal_restored(t, dir);
}

TEST(QlmappTerm, FailedSaveEndsWithStatusOne) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("XY-QLM.APP").c_str(), 0755), 0);
    Tmux t(script(dir, built("qlmapp")), Tmux::Options{80, 25, run_env(dir), ""});
    ASSERT_TRUE(t.wait_for([&] { return pausing(t); })) << t.screen();
    t.keys("Space");
    ASSERT_TRUE(t.wait_for([&] { return lit_label(t) == "Dist Site"; })) << t.screen(true);
    t.keys("Down Enter");
    ASSERT_TRUE(t.wait_text("General Information")) << t.screen();
    for (const char* a : {"h", "r", "1", "XY", "m", "v", "c", "a", "b"}) {
        t.type(a);
        t.keys("Enter");
    }
    ASSERT_TRUE(t.wait_text("Courier Information")) << t.screen();
    t.keys("Enter Enter Enter");
    ASSERT_TRUE(t.wait_for([&] { return finished(dir); })) << t.screen();
    EXPECT_EQ(read_text(dir.file("status")), "1");
    expect_terminal_restored(t, dir);
    const std::vector<std::string> l = t.lines();
    EXPECT_EQ(l[0], "Error opening file. Abnormal program termination.: Is a directory");
    EXPECT_EQ(t.screen().find("Application saved"), std::string::npos);
}

// Started with SIGHUP ignored, as some BBSes start their doors, the generator has its pane
// killed in the middle of the questions: the hang-up is no end of input, so no application is
// written (nor its temporary file left), and the program is gone.
TEST(QlmappTerm, HangUpMidQuestionsWritesNothing) {
    TempDir dir;
    const std::string command =
        "cd '" + dir.path() + "' && trap '' HUP && exec '" + built("qlmapp") + "'";
    Tmux t(command, Tmux::Options{80, 25, run_env(dir), ""});
    ASSERT_TRUE(t.wait_for([&] { return pausing(t); })) << t.screen();
    t.keys("Space");
    ASSERT_TRUE(t.wait_for([&] { return lit_label(t) == "Dist Site"; })) << t.screen(true);
    t.keys("Enter");
    ASSERT_TRUE(t.wait_text("General Information")) << t.screen();
    for (const char* a : {"Hung", "Up", "20", "XY"}) {
        t.type(a);
        t.keys("Enter");
    }
    ASSERT_TRUE(t.wait_text("Modem Type/Speed:")) << t.screen();
    const int pid = t.pid();
    ASSERT_GT(pid, 1);
    t.tmux("kill-pane -t qlm:0.0");
    // Gone: no such process, or one that has ended and waits only to be reaped.
    const auto gone = [pid] {
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        const size_t p = stat.rfind(')');
        return p == std::string::npos || stat.compare(p, 3, ") Z") == 0;
    };
    EXPECT_TRUE(t.wait_for(gone)) << "the program still runs";
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << left[0];
}

}  // namespace
