// The real port end to end, mostly through the keycodes tool: key presses in a real terminal
// (tmux) arrive as DOS key bytes, the terminal is left as it was found on every way out, a stop
// from outside suspends and resumes cleanly, a window change repaints, a command runs on the
// restored terminal, and a BBS door's piped streams get raw code page 437 and never hang.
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

#include "term/tmux.h"

namespace {

using qlm::test::built;
using qlm::test::noting_stty;
using qlm::test::read_file;
using qlm::test::read_text;
using qlm::test::script;
using qlm::test::TempDir;
using qlm::test::Tmux;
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

// The terminal settings of a tty, as `stty -g` prints them.
std::string stty_of(const std::string& tty) {
    std::string cmd = "stty -g < '" + tty + "' 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The state letter of a process (R, S, T, Z, ...), or '?' when it is gone.
char process_state(int pid) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    size_t p = stat.rfind(')');
    return p == std::string::npos || p + 2 >= stat.size() ? '?' : stat[p + 2];
}

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds deadline = 10s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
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
        ASSERT_TRUE(wait_until([&] { return exists(dir.file("pid")); })) << t.screen();
        const int pid = std::atoi(read_text(dir.file("pid")).c_str());
        ASSERT_GT(pid, 0);
        const std::string before = read_text(dir.file("before"));
        const std::string tty = t.query("#{pane_tty}");
        if (c.takes_terminal) {
            EXPECT_TRUE(wait_until([&] { return stty_of(tty) != before; }));
        } else {
            EXPECT_TRUE(wait_until([&] { return process_state(pid) == 'T'; }))
                << process_state(pid);
            EXPECT_EQ(stty_of(tty), before);
            EXPECT_EQ(t.query("#{wrap_flag}"), "1");
        }
        kill(pid, SIGTERM);
        kill(pid, SIGCONT);
        EXPECT_TRUE(wait_until([&] {
            const char st = process_state(pid);
            return st == 'Z' || st == '?';
        })) << process_state(pid);
        EXPECT_EQ(stty_of(tty), before);
        EXPECT_EQ(t.query("#{wrap_flag}"), "1");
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

// ---------------------------------------------------------------------------------------------
// The command interpreter: qlmapp runs "mode 80,25" through COMSPEC at its start

TEST(RealPortTerm, CommandRunsOnTheRestoredTerminal) {
    TempDir dir;
    // The interpreter records its arguments and the terminal's settings while it runs.
    const std::string comspec = dir.file("comspec");
    {
        std::ofstream f(comspec);
        f << "#!/bin/sh\nstty -g > '" << dir.file("during") << "'\nprintf '%s|' \"$@\" > '"
          << dir.file("args") << "'\nexit 0\n";
    }
    chmod(comspec.c_str(), 0755);
    std::vector<std::string> env = kEnv;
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

TEST(RealPortTerm, LinesFromRedirectedInputKeysFromTheTerminal) {
    if (access(built("qlmapp").c_str(), X_OK) != 0) GTEST_SKIP() << "qlmapp not built";
    TempDir dir;
    {
        // UTF-8 text, a line with a CR before its line feed, a line longer than an answer.
        std::ofstream f(dir.file("answers.txt"), std::ios::binary);
        f << "Caf\xC3\xA9 Owner\nJo Doe\r\n30\nXY\n"
          << std::string(100, 'k') << "\n555-0100\nTown\nNone\nNone\nyes\nyes\nno\n";
    }
    std::vector<std::string> env = kEnv;
    env.push_back("HOME=" + dir.path());
    Tmux t("cd '" + dir.path() + "' && exec '" + built("qlmapp") + "' < answers.txt",
           {80, 25, env, ""});
    ASSERT_TRUE(t.wait_text("paused")) << t.screen();
    t.keys("Space");
    ASSERT_TRUE(t.wait_text("Courier")) << t.screen();
    t.keys("Down");
    t.keys("Enter");
    ASSERT_TRUE(wait_until([&] { return exists(dir.file("XY-QLM.APP")); })) << t.screen();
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

TEST(RealPortTerm, StopAndWindowChangeWhileWaitingForARedirectedLine) {
    // Lines come from a pipe that has nothing yet: the program waits for one, and a stop from
    // outside and a window change are still dealt with while it waits.
    if (access(built("qlmapp").c_str(), X_OK) != 0) GTEST_SKIP() << "qlmapp not built";
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("lines").c_str(), 0600), 0);
    std::vector<std::string> env = kEnv;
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

// ---------------------------------------------------------------------------------------------
// A BBS door: standard input and output are the caller's connection, no terminal at all

class Door {
public:
    // stdin_closed: the program starts with no standard input at all, not even a pipe.
    explicit Door(const std::vector<std::string>& env, const std::string& program = "keycodes",
                  bool stdin_closed = false) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            setsid();  // no controlling terminal: /dev/tty cannot be opened
            if (stdin_closed) {
                close(0);
            } else {
                dup2(in[0], 0);
            }
            dup2(out[1], 1);
            std::vector<char*> envp;
            for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            std::string bin = built(program);

            char* argv[] = {bin.data(), nullptr};
            execve(bin.c_str(), argv, envp.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Door() {
        if (to_ >= 0) close(to_);
        close(from_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void send(const std::string& bytes) {
        [[maybe_unused]] ssize_t w = write(to_, bytes.data(), bytes.size());
    }
    void hang_up() {
        close(to_);
        to_ = -1;
    }
    // Reads output until it contains text (at or after offset from) or the deadline passes.
    bool wait_output(const std::string& text, size_t from = 0,
                     std::chrono::milliseconds deadline = 10s) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (output_.find(text, from) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = read(from_, buf, sizeof buf);
            if (n <= 0) return output_.find(text, from) != std::string::npos;
            output_.append(buf, size_t(n));
        }
        return true;
    }
    // Waits for the process to end; its wait status, or -1 past the deadline.
    int wait_exit(std::chrono::milliseconds deadline = 10s) {
        int ws = -1;
        bool done = wait_until([&] { return waitpid(pid_, &ws, WNOHANG) == pid_; }, deadline);
        if (!done) return -1;
        reaped_ = true;
        wait_output("\x1b[?7h", 0, 1s);  // whatever is left in the pipe

        return ws;
    }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    bool reaped_ = false;
    std::string output_;
};

TEST(KeycodesDoor, BbsTerminalGetsRawCp437AndEndOfInputIsABreak) {
    // A UTF-8 locale, but TERM names a BBS terminal: bytes go out as CP437 all the same.
    Door d({"TERM=ansi-bbs", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"});
    ASSERT_TRUE(d.wait_output("Esc twice quits"));
    ASSERT_TRUE(d.wait_output("\xC4\xC4\xC4"));
    EXPECT_EQ(d.output().find("\xE2\x94\x80"), std::string::npos);  // no UTF-8 line glyph

    // Keys from the connection: an arrow, and a CP437 byte taken as itself (not UTF-8).
    d.send("\x1b[A");
    EXPECT_TRUE(d.wait_output("0x48"));
    d.send("\x82");
    EXPECT_TRUE(d.wait_output("'\x82'"));
    // SyncTERM's DoorWay form: NUL and the scan code.
    d.send(std::string("\0\x50", 2));
    EXPECT_TRUE(d.wait_output("0x50"));

    // The caller hangs up: the program ends as a break does, nothing spins.
    d.hang_up();
    const int ws = d.wait_exit();
    ASSERT_NE(ws, -1) << "still running after end of input";
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGINT) << "wait status " << ws;
    // The modes are put back even on a connection that is not a terminal.
    EXPECT_NE(d.output().rfind("\x1b[?7h"), std::string::npos);
    EXPECT_NE(d.output().rfind("\x1b[0m"), std::string::npos);
}

}  // namespace

TEST(RealPortDoor, ProgramsEndWhenTheCallerHangsUp) {
    // The programs wait in animated loops that test for a key before reading it; with the
    // connection gone they must still come to an end, as a break, and promptly.
    for (const char* program : {"keycodes", "qlmapp", "qlmview"}) {
        SCOPED_TRACE(program);
        if (access(built(program).c_str(), X_OK) != 0) GTEST_SKIP() << program << " not built";
        TempDir home;
        Door d({"TERM=ansi-bbs", "LANG=C", "HOME=" + home.path()}, program);
        d.hang_up();
        const int ws = d.wait_exit();
        ASSERT_NE(ws, -1) << "still running after end of input";
        EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGINT) << "wait status " << ws;
    }
}

TEST(RealPortDoor, ClosedStandardInputIsTheEndOfInput) {
    // Started with standard input closed and no terminal to open: there is nothing to read keys
    // from, so the first key read ends the program as a break, and the screen still comes out.
    Door d({"TERM=ansi-bbs", "LANG=C"}, "keycodes", true);
    const int ws = d.wait_exit();
    ASSERT_NE(ws, -1) << "still waiting for a key from a closed input";
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGINT) << "wait status " << ws;
    EXPECT_NE(d.output().find("Esc twice quits"), std::string::npos);
    EXPECT_NE(d.output().rfind("\x1b[?7h"), std::string::npos);
}

// A door has no terminal: it is served whatever TERM says, none included.
TEST(RealPortDoor, ADoorWithoutTermIsServed) {
    if (access(built("qlmview").c_str(), X_OK) != 0) GTEST_SKIP() << "qlmview not built";
    Door d({"LANG=C"}, "qlmview");
    ASSERT_TRUE(d.wait_output("paused")) << "the title is drawn";
    d.send("xq");
    const int ws = d.wait_exit();
    ASSERT_NE(ws, -1);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "wait status " << ws;
}

TEST(RealPortDoor, ToneIsOneBellAndTheNormalEndIsStatusZero) {
    if (access(built("qlmview").c_str(), X_OK) != 0) GTEST_SKIP() << "qlmview not built";
    Door d({"TERM=ansi-bbs", "LANG=C"}, "qlmview");
    // The title waits for a key; then the first page, where Up (or H) beeps. Each is drawn with
    // the cursor hidden, and shown again at the frame's end.
    ASSERT_TRUE(d.wait_output("\x1b[?25h"));
    d.send("x");
    ASSERT_TRUE(d.wait_output("\x1b[?25h", d.output().size()));
    const size_t before = d.output().size();
    EXPECT_EQ(d.output().find('\a'), std::string::npos);
    d.send("H");
    ASSERT_TRUE(d.wait_output("\a", before));
    // Then q quits through the normal end.
    d.send("q");
    const int ws = d.wait_exit();
    ASSERT_NE(ws, -1);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "wait status " << ws;
    const std::string after = d.output().substr(before);
    EXPECT_EQ(std::count(after.begin(), after.end(), '\a'), 1) << "one beep, one bell";
}
