// The built generator end to end in a real terminal (tmux at 80x25): the pause sign, the menu
// and its bar, a courier application compared byte for byte, the sign-off and a failed save, with
// the terminal left as it was found every time; a hang-up in the middle of the questions,
// which writes nothing; and the port under it: the start-up command run on the restored
// terminal, answers from a redirected standard input. (A refused settings file is the system
// suite's.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/application.h"
#include "support/wait.h"
#include "term/qlmapp_screen.h"
#include "term/tmux.h"

namespace {

using namespace qlm::test;

// A terminal that cannot show the screen (TERM dumb, or none at all) is told so, by either
// program under its own name, with status 1 and the terminal untouched: nothing is drawn and
// no mode is changed.
TEST(QlmappTerm, BothProgramsRefuseATerminalThatCannotDraw) {
    struct Case {
        const char* program;
        std::vector<std::string> env;
        const char* said;
    };
    const Case cases[] = {
        {"qlmapp",
         {"TERM=dumb"},
         "qlmapp: this terminal (TERM=dumb) cannot show the screen; set TERM"},
        {"qlmview",
         {"-u", "TERM"},
         "qlmview: this terminal (no TERM) cannot show the screen; set TERM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        TempDir dir;
        Tmux t(script(dir, built(c.program)), Tmux::Options{80, 25, c.env, ""});
        ASSERT_TRUE(t.wait_for([&] { return finished(dir); })) << t.screen();
        EXPECT_EQ(read_text(dir.file("status")), "1");
        EXPECT_EQ(read_text(dir.file("stderr")), c.said);
        expect_terminal_restored(t, dir);
        EXPECT_EQ(t.screen().find_first_not_of(" \n"), std::string::npos) << "nothing drawn:\n"
                                                                          << t.screen();
    }
}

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

    // As typed, but in code page 437: the e-acute is 0x82.
    std::vector<std::string> saved = general;
    saved[0] = "Caf\x82 100%";
    const std::string want = courier_application(saved, {"Yes", "%s%d", "Never"});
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

// The port under the generator: the start-up command on the restored terminal, answers from
// a redirected standard input while the keys come from the terminal, and a stop and a window
// change while a redirected line is awaited.
const std::vector<std::string> kPortEnv = {"TERM=screen", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};

// ---------------------------------------------------------------------------------------------
// The command interpreter: qlmapp runs "mode 80,25" through COMSPEC at its start

TEST(QlmappTerm, CommandRunsOnTheRestoredTerminal) {
    TempDir dir;
    // The interpreter records its arguments and the terminal's settings while it runs.
    const std::string comspec = dir.file("comspec");
    {
        std::ofstream f(comspec);
        f << "#!/bin/sh\nstty -g > '" << dir.file("during") << "'\nprintf '%s|' \"$@\" > '"
          << dir.file("args") << "'\nexit 0\n";
    }
    chmod(comspec.c_str(), 0755);
    std::vector<std::string> env = kPortEnv;
    env.push_back("COMSPEC=" + comspec);
    env.push_back("HOME=" + dir.path());
    Tmux t(noting_stty(dir, "exec '" + built("qlmapp") + "'"), {80, 25, env, ""});
    // The file exists as soon as the shell opens it, before printf has written to it.
    ASSERT_TRUE(wait_until([&] { return !read_text(dir.file("args")).empty(); })) << t.screen();
    EXPECT_EQ(read_text(dir.file("args")), "-c|mode 80,25|")
        << "the switch character of this system";
    const std::string before = read_text(dir.file("before"));
    EXPECT_EQ(read_text(dir.file("during")), before);
    // Raw again afterwards, and the program goes on drawing.
    const std::string tty = t.query("#{pane_tty}");
    EXPECT_TRUE(wait_until([&] { return stty_of(tty) != before; }));
    EXPECT_TRUE(t.wait_for([&] { return t.query("#{wrap_flag}") == "0"; }));
    ASSERT_EQ(kill(t.pid(), SIGTERM), 0);
    ASSERT_TRUE(t.wait_dead());
    EXPECT_EQ(t.dead_signal(), SIGTERM);
}

// ---------------------------------------------------------------------------------------------
// Standard input redirected: keys come from the terminal, lines plainly from the file

TEST(QlmappTerm, LinesFromRedirectedInputKeysFromTheTerminal) {
    if (access(built("qlmapp").c_str(), X_OK) != 0) GTEST_SKIP() << "qlmapp not built";
    TempDir dir;
    {
        // UTF-8 text, a line with a CR before its line feed, a line longer than an answer.
        std::ofstream f(dir.file("answers.txt"), std::ios::binary);
        f << "Caf\xC3\xA9 Owner\nJo Doe\r\n30\nXY\n"
          << std::string(100, 'k') << "\n555-0100\nTown\nNone\nNone\nyes\nyes\nno\n";
    }
    std::vector<std::string> env = kPortEnv;
    env.push_back("HOME=" + dir.path());
    Tmux t("cd '" + dir.path() + "' && exec '" + built("qlmapp") + "' < answers.txt",
           {80, 25, env, ""});
    ASSERT_TRUE(t.wait_text("paused")) << t.screen();
    t.keys("Space");
    ASSERT_TRUE(t.wait_text("Courier")) << t.screen();
    t.keys("Down");
    t.keys("Enter");
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir.file("XY-QLM.APP")); }))
        << t.screen();
    ASSERT_TRUE(t.wait_text("paused")) << t.screen();  // written and closed by now
    std::ifstream in(dir.file("XY-QLM.APP"), std::ios::binary);
    const std::string app((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(app.find("Caf\x82 Owner\r\n"), std::string::npos) << app;  // CP437 e-acute
    EXPECT_NE(app.find(" Jo Doe\r\n"), std::string::npos) << app;        // its CR dropped
    EXPECT_NE(app.find(" " + std::string(80, 'k') + "\r\n"), std::string::npos) << app;
    EXPECT_NE(app.find(" no\r\n"), std::string::npos) << app;  // the last line, the last answer
    ASSERT_EQ(kill(t.pid(), SIGTERM), 0);
    EXPECT_TRUE(t.wait_dead());
}

TEST(QlmappTerm, StopAndWindowChangeWhileWaitingForARedirectedLine) {
    // Lines come from a pipe that has nothing yet: the program waits for one, and a stop from
    // outside and a window change are still dealt with while it waits.
    if (access(built("qlmapp").c_str(), X_OK) != 0) GTEST_SKIP() << "qlmapp not built";
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("lines").c_str(), 0600), 0);
    std::vector<std::string> env = kPortEnv;
    env.push_back("HOME=" + dir.path());
    // The pipe is held open for writing too (nothing is written), so qlmapp's reads wait.
    Tmux t(script(dir, built("qlmapp"), " 3<>lines < lines"), {80, 25, env, ""});
    ASSERT_TRUE(t.wait_text("paused")) << t.screen();
    t.keys("Space");
    ASSERT_TRUE(t.wait_text("Courier")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.wait_text("Handle")) << t.screen();
    const std::string before = read_text(dir.file("before"));
    const std::string tty = t.query("#{pane_tty}");
    const int pid = std::atoi(read_text(dir.file("pid")).c_str());
    ASSERT_GT(pid, 0);

    ASSERT_EQ(kill(pid, SIGTSTP), 0);
    ASSERT_TRUE(wait_until([&] { return process_state(pid) == 'T'; }));
    EXPECT_EQ(stty_of(tty), before);
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    EXPECT_TRUE(wait_until([&] { return stty_of(tty) != before; })) << "raw again while waiting";
    EXPECT_TRUE(t.wait_for([&] { return t.query("#{wrap_flag}") == "0"; }));

    // Wiped and resized: the screen comes back while the line is still awaited.
    t.tmux("send-keys -R -t qlm:0.0");
    t.tmux("clear-history -t qlm:0.0");
    t.tmux("resize-window -t qlm -x 90 -y 30");
    EXPECT_TRUE(t.wait_text("Handle")) << t.screen();
    kill(pid, SIGTERM);
}

}  // namespace
