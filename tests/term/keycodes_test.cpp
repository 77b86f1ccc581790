// The real port end to end through the keycodes tool in a real terminal (tmux): key presses
// arrive as DOS key bytes, the terminal is left as it was found on every way out, a stop from
// outside suspends and resumes cleanly, and a window change repaints. (The generator's own
// uses of the port are in qlmapp_test, a BBS door's piped streams in door_test.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "term/tmux.h"

namespace {

using qlm::test::built;
using qlm::test::noting_stty;
using qlm::test::process_state;
using qlm::test::read_file;
using qlm::test::read_text;
using qlm::test::script;
using qlm::test::stty_of;
using qlm::test::TempDir;
using qlm::test::Tmux;
using qlm::test::wait_until;
using namespace std::chrono_literals;

const std::vector<std::string> kEnv = {"TERM=screen", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// The lines keycodes prints for a run of DOS key bytes, counting from key number n.
std::vector<std::string> expected_lines(const std::string& dos, unsigned& n) {
    std::vector<std::string> out;
    char line[64];
    for (size_t i = 0; i < dos.size(); ++i) {
        const int b = uint8_t(dos[i]);
        ++n;
        if (b == 0 && i + 1 < dos.size()) {
            const int code = uint8_t(dos[++i]);
            snprintf(line, sizeof line, "%4u:   0 0x00  %3d 0x%02X", n, code, code);
        } else {
            snprintf(line, sizeof line, "%4u: %3d 0x%02X", n, b, b);
        }
        out.push_back(line);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Keys in a terminal

struct KeyCase {
    const char* what;
    bool raw;         // send the bytes as a terminal would (send-keys -H); else tmux key names
    std::string in;   // what is sent
    std::string dos;  // the DOS key bytes that must arrive, in order
};

const std::string kZero(1, '\0');
std::string ext(int code) {
    return kZero + char(code);
}

const KeyCase kKeyCases[] = {
    // Normal cursor mode: the sequences tmux's own terminal sends.
    {"Up", false, "Up", ext(72)},
    {"Down", false, "Down", ext(80)},
    {"Left", false, "Left", ext(75)},
    {"Right", false, "Right", ext(77)},
    {"Home", false, "Home", ext(71)},
    {"End", false, "End", ext(79)},
    {"PgUp", false, "PPage", ext(73)},
    {"PgDn", false, "NPage", ext(81)},
    {"Ins", false, "IC", ext(82)},
    {"Del", false, "DC", ext(83)},
    {"F1", false, "F1", ext(59)},
    {"F5", false, "F5", ext(63)},
    {"F10", false, "F10", ext(68)},
    {"F11", false, "F11", ext(133)},
    {"F12", false, "F12", ext(134)},
    {"Shift+F1", false, "S-F1", ext(84)},
    {"Alt+X", false, "M-x", ext(45)},
    {"Enter", false, "Enter", "\r"},
    {"Backspace", false, "BSpace", "\b"},
    {"Tab", false, "Tab", "\t"},
    {"Esc alone", false, "Escape", "\x1b"},
    {"Ctrl-C is a key", false, "C-c", "\x03"},
    {"Ctrl-Z is a key", false, "C-z", "\x1a"},
    {"letters", false, "a Q", "aQ"},
    // Application cursor mode: SS3 forms.
    {"SS3 Up", true, "\x1bOA", ext(72)},
    {"SS3 Down", true, "\x1bOB", ext(80)},
    {"SS3 Right", true, "\x1bOC", ext(77)},
    {"SS3 Left", true, "\x1bOD", ext(75)},
    {"SS3 Home", true, "\x1bOH", ext(71)},
    {"SS3 End", true, "\x1bOF", ext(79)},
    {"SS3 F1", true, "\x1bOP", ext(59)},
    // Other terminals' forms, and sequences run together in one read.
    {"Linux console F1", true, "\x1b[[A", ext(59)},
    {"rxvt F1", true, "\x1b[11~", ext(59)},
    {"Home as 1~", true, "\x1b[1~", ext(71)},
    {"Esc then Up", true, "\x1b\x1b[A", "\x1b" + ext(72)},
    {"two keys in one read", true, "\x1b[Bz", ext(80) + "z"},
    {"UTF-8 e-acute as CP437", true, "\xc3\xa9", "\x82"},
    {"CR from Enter", true, "\r", "\r"},
    {"DEL as Backspace", true, "\x7f", "\b"},
};

TEST(KeycodesTerm, KeysArriveAsDosBytes) {
    Tmux t("exec '" + built("keycodes") + "'", {80, 25, kEnv, ""});
    ASSERT_TRUE(t.wait_text("Esc twice quits")) << t.screen();
    // UTF-8 locale: the CP437 line glyph is drawn as U+2500.
    EXPECT_NE(t.screen().find("\u2500\u2500\u2500"), std::string::npos) << t.screen();

    unsigned n = 0;
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(c.what);
        if (c.raw) {
            t.bytes(c.in);
        } else {
            t.keys(c.in);
        }
        for (const std::string& line : expected_lines(c.dos, n)) {
            EXPECT_TRUE(t.wait_text(line, 5s)) << "missing: " << line << "\n" << t.screen();
        }
    }
    // Nothing more arrived than the table says: the next key gets the next number.
    t.keys("Escape Escape");
    unsigned m = n;
    auto last = expected_lines("\x1b\x1b", m);
    EXPECT_TRUE(t.wait_text(last.back())) << t.screen();
    ASSERT_TRUE(t.wait_dead());
    EXPECT_EQ(t.exit_status(), 0);
    EXPECT_EQ(t.dead_signal(), 0);
}

// ---------------------------------------------------------------------------------------------
// Leaving the terminal as it was found

// Runs keycodes from a shell that records the terminal's settings before and after, its pid and
// its exit status, then stays so the pane's modes can be read.
struct Recorded {
    TempDir dir;
    std::unique_ptr<Tmux> tmux;
    int pid = 0;

    Recorded() {
        tmux =
            std::make_unique<Tmux>(script(dir, built("keycodes")), Tmux::Options{80, 25, kEnv, ""});
    }
    // Waits for the tool to run and read keys, then shows one key so a screen stands.
    bool start() {
        if (!tmux->wait_text("Esc twice quits")) return false;
        if (!wait_until([&] { return exists(dir.file("pid")); })) return false;
        pid = std::atoi(read_text(dir.file("pid")).c_str());
        tmux->keys("x");
        return tmux->wait_text("'x'");
    }
    bool finished() {
        return tmux->wait_for([&] { return qlm::test::finished(dir); });
    }
    std::string tty() { return tmux->query("#{pane_tty}"); }
};

struct EndCase {
    const char* what;
    int signal;  // sent from outside; 0: Esc twice, the tool's normal end
    int status;  // what the shell sees
};

TEST(KeycodesTerm, TerminalRestoredOnEveryEnd) {
    const EndCase cases[] = {
        {"normal end", 0, 0},
        {"SIGTERM", SIGTERM, 128 + SIGTERM},
        {"SIGHUP", SIGHUP, 128 + SIGHUP},
        {"SIGINT", SIGINT, 128 + SIGINT},
        {"SIGQUIT", SIGQUIT, 128 + SIGQUIT},
        {"SIGSEGV", SIGSEGV, 128 + SIGSEGV},
        // Signals whose default action also ends the program: a stray one from outside must
        // not leave the terminal raw either.
        {"SIGUSR1", SIGUSR1, 128 + SIGUSR1},
        {"SIGALRM", SIGALRM, 128 + SIGALRM},
        {"SIGSYS", SIGSYS, 128 + SIGSYS},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        Recorded r;
        ASSERT_TRUE(r.start()) << r.tmux->screen();
        const std::string before = read_text(r.dir.file("before"));
        // Raw while it runs.
        EXPECT_NE(stty_of(r.tty()), before);
        EXPECT_EQ(r.tmux->query("#{wrap_flag}"), "0");

        if (c.signal == 0) {
            r.tmux->keys("Escape Escape");
        } else {
            ASSERT_EQ(kill(r.pid, c.signal), 0);
        }
        ASSERT_TRUE(r.finished()) << r.tmux->screen();
        EXPECT_EQ(read_text(r.dir.file("status")), std::to_string(c.status));
        EXPECT_EQ(read_text(r.dir.file("after")), before);
        EXPECT_EQ(r.tmux->query("#{cursor_flag}"), "1");
        EXPECT_EQ(r.tmux->query("#{wrap_flag}"), "1");
        // The last screen stays standing: no alternate screen was used.
        EXPECT_NE(r.tmux->screen().find("'x'"), std::string::npos) << r.tmux->screen();
    }
}

TEST(KeycodesTerm, StopFromOutsideRestoresAndResumeRepaints) {
    Recorded r;
    ASSERT_TRUE(r.start()) << r.tmux->screen();
    const std::string before = read_text(r.dir.file("before"));
    const std::string tty = r.tty();

    ASSERT_EQ(kill(r.pid, SIGTSTP), 0);
    ASSERT_TRUE(wait_until([&] { return process_state(r.pid) == 'T'; }));
    // Stopped: the terminal is the shell's again.
    EXPECT_EQ(stty_of(tty), before);
    EXPECT_EQ(r.tmux->query("#{cursor_flag}"), "1");
    EXPECT_EQ(r.tmux->query("#{wrap_flag}"), "1");

    // Wipe the terminal while stopped; resuming must repaint the screen whole.
    r.tmux->tmux("send-keys -R -t qlm:0.0");
    r.tmux->tmux("clear-history -t qlm:0.0");
    ASSERT_TRUE(r.tmux->wait_for([&] { return r.tmux->screen().find("'x'") == std::string::npos; }))
        << r.tmux->screen();

    ASSERT_EQ(kill(r.pid, SIGCONT), 0);
    EXPECT_TRUE(r.tmux->wait_text("Esc twice quits")) << r.tmux->screen();
    EXPECT_TRUE(r.tmux->wait_text("'x'")) << r.tmux->screen();
    EXPECT_TRUE(wait_until([&] { return stty_of(tty) != before; }));  // raw again
    EXPECT_TRUE(r.tmux->wait_for([&] { return r.tmux->query("#{wrap_flag}") == "0"; }));

    // Keys still arrive, and the end restores as usual.
    r.tmux->keys("y");
    EXPECT_TRUE(r.tmux->wait_text("'y'")) << r.tmux->screen();
    r.tmux->keys("Escape Escape");
    ASSERT_TRUE(r.finished()) << r.tmux->screen();
    EXPECT_EQ(read_text(r.dir.file("status")), "0");
    EXPECT_EQ(read_text(r.dir.file("after")), before);
    EXPECT_EQ(r.tmux->query("#{wrap_flag}"), "1");
}

TEST(KeycodesTerm, StartedInTheBackgroundLeavesTheTerminalAsFound) {
    // A shell with job control starts the tool as a background job and stays. Taking raw mode
    // from there stops the tool (SIGTTOU), and the terminal under the foreground is untouched;
    // unless the shell ignores SIGTTOU for its jobs, when the tool does take the terminal and
    // must give it back. Either way the shell can end the job (SIGTERM, then SIGCONT).
    struct Case {
        const char* what;
        const char* setup;  // shell commands before the job starts
        bool takes_terminal;
    };
    const Case cases[] = {
        {"SIGTTOU stops it", "", false},
        {"SIGTTOU ignored", "trap \"\" TTOU; ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Tmux t(noting_stty(dir, std::string("sh -c 'set -m; ") + c.setup +
                                    "\"$0\" & echo $! > pid; exec sleep 600' '" +
                                    built("keycodes") + "'"),
               {80, 25, kEnv, ""});
        // The shell makes the file before it writes the pid into it.
        ASSERT_TRUE(wait_until([&] { return !read_text(dir.file("pid")).empty(); })) << t.screen();
        const int pid = std::atoi(read_text(dir.file("pid")).c_str());
        ASSERT_GT(pid, 0);
        const std::string before = read_text(dir.file("before"));
        const std::string tty = t.query("#{pane_tty}");
        if (c.takes_terminal) {
            // The end comes after the first frame stands whole, not in the middle of it.
            EXPECT_TRUE(t.wait_text("Esc twice quits")) << t.screen();
            EXPECT_TRUE(wait_until([&] { return stty_of(tty) != before; }));
            EXPECT_TRUE(t.wait_for([&] { return t.query("#{wrap_flag}") == "0"; }));
        } else {
            EXPECT_TRUE(wait_until([&] { return process_state(pid) == 'T'; }))
                << process_state(pid);
            EXPECT_EQ(stty_of(tty), before);
            EXPECT_EQ(t.query("#{wrap_flag}"), "1");
        }
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        ASSERT_EQ(kill(pid, SIGCONT), 0);
        EXPECT_TRUE(wait_until([&] {
            const char st = process_state(pid);
            return st == 'Z' || st == '?';
        })) << process_state(pid);
        EXPECT_EQ(stty_of(tty), before);
        // The restore's modes reach the pane after the process is gone: wait for them.
        EXPECT_TRUE(t.wait_for([&] { return t.query("#{wrap_flag}") == "1"; }))
            << t.query("#{wrap_flag}");
        // A job that did not end is not left behind (ESRCH once it is gone).
        kill(pid, SIGKILL);
    }
}

TEST(KeycodesTerm, DiesOfTheSignalItWasSent) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        Tmux t("exec '" + built("keycodes") + "'", {80, 25, kEnv, ""});
        ASSERT_TRUE(t.wait_text("Esc twice quits")) << t.screen();
        t.keys("x");
        ASSERT_TRUE(t.wait_text("'x'"));
        ASSERT_EQ(kill(t.pid(), sig), 0);
        ASSERT_TRUE(t.wait_dead());
        EXPECT_EQ(t.dead_signal(), sig);
        // (tmux hides the cursor of a dead pane itself; the cursor is checked in the test above)
        EXPECT_EQ(t.query("#{wrap_flag}"), "1");
        EXPECT_NE(t.screen().find("'x'"), std::string::npos) << t.screen();
    }
}

TEST(KeycodesTerm, WindowChangeRepaintsWhole) {
    Tmux t("exec '" + built("keycodes") + "'", {80, 25, kEnv, ""});
    ASSERT_TRUE(t.wait_text("Esc twice quits")) << t.screen();
    t.keys("x");
    ASSERT_TRUE(t.wait_text("'x'"));

    // Smaller than the screen: the part that fits is drawn.
    t.tmux("resize-window -t qlm -x 60 -y 12");
    ASSERT_TRUE(t.wait_for([&] { return t.query("#{pane_width}x#{pane_height}") == "60x12"; }));
    t.keys("y");
    EXPECT_TRUE(t.wait_text("'y'")) << t.screen();

    // Wiped while small, then back to full size: only a whole repaint brings every row back.
    t.tmux("send-keys -R -t qlm:0.0");
    t.tmux("clear-history -t qlm:0.0");
    t.tmux("resize-window -t qlm -x 80 -y 25");
    EXPECT_TRUE(t.wait_text("Press keys to see the DOS bytes they make; Esc twice quits"))
        << t.screen();
    std::string rule;
    for (int i = 0; i < 79; ++i) rule += "\u2500";
    EXPECT_TRUE(t.wait_text(rule)) << t.screen();
    EXPECT_TRUE(t.wait_text("'x'"));
    EXPECT_TRUE(t.wait_text("'y'"));
    // The cursor is back where the Screen has it: the start of the row after the last key.
    EXPECT_EQ(t.query("#{cursor_x},#{cursor_y}"), "0,4");
}

TEST(KeycodesTerm, RedirectedOutputGetsTheWholeScreenWhateverTheWindow) {
    // Keys from the terminal, the screen into a file: the file holds the whole 80x25 screen
    // even though the window is smaller, and a change of the window does not paint it again.
    TempDir dir;
    Tmux t("cd '" + dir.path() + "' && exec '" + built("keycodes") + "' > out", {60, 12, kEnv, ""});
    const std::string out = dir.file("out");
    const std::string title = "Press keys to see the DOS bytes they make; Esc twice quits";
    ASSERT_TRUE(wait_until([&] { return read_file(out).find(title) != std::string::npos; }));
    t.tmux("resize-window -t qlm -x 70 -y 20");
    ASSERT_TRUE(t.wait_for([&] { return t.query("#{pane_width}x#{pane_height}") == "70x20"; }));
    t.keys("x");
    ASSERT_TRUE(wait_until([&] { return read_file(out).find("'x'") != std::string::npos; }));
    t.keys("Escape Escape");
    ASSERT_TRUE(t.wait_dead());
    const std::string bytes = read_file(out);
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("\u2500"), 79u) << "the whole rule, once";
    EXPECT_EQ(count(title), 1u);
}

}  // namespace
