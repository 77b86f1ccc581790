// A BBS door end to end: the built programs with standard input and output the caller's
// connection (pipes) and no terminal at all. A BBS terminal gets raw code page 437, keys arrive
// in every form a caller's terminal sends, and the end of the connection ends every program
// promptly, as a break; a door without TERM is served, and the normal end is status zero.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/wait.h"
#include "term/tmux.h"

namespace {

using qlm::test::built;
using qlm::test::TempDir;
using namespace std::chrono_literals;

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
        return qlm::test::read_until(
            from_, output_, [&] { return output_.find(text, from) != std::string::npos; },
            deadline);
    }
    // Waits for the process to end; its wait status, or -1 past the deadline.
    int wait_exit(std::chrono::milliseconds deadline = 10s) {
        const int ws = qlm::test::wait_exit(pid_, deadline);
        if (ws == -1) return -1;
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

TEST(DoorTerm, BbsTerminalGetsRawCp437AndEndOfInputIsABreak) {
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

TEST(DoorTerm, ProgramsEndWhenTheCallerHangsUp) {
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

TEST(DoorTerm, ClosedStandardInputIsTheEndOfInput) {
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
TEST(DoorTerm, ADoorWithoutTermIsServed) {
    if (access(built("qlmview").c_str(), X_OK) != 0) GTEST_SKIP() << "qlmview not built";
    Door d({"LANG=C"}, "qlmview");
    ASSERT_TRUE(d.wait_output("paused")) << "the title is drawn";
    d.send("xq");
    const int ws = d.wait_exit();
    ASSERT_NE(ws, -1);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "wait status " << ws;
}

TEST(DoorTerm, ToneIsOneBellAndTheNormalEndIsStatusZero) {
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

}  // namespace
