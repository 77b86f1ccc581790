// A child process running a console program on the real terminal port, for the port's tests:
// its controlling terminal a fresh pseudo-terminal (where the keys come from), standard input a
// pipe the test writes lines into (or the terminal itself), the screen going to a file of the
// test's choosing. What the child's program saw comes back on a report pipe.
#pragma once

#include <sys/types.h>

#include <string>

namespace qlm::test {

// Where the child's standard input comes from: a pipe the test writes lines into (left in
// non-blocking mode, as a parent may leave it), or the terminal itself.
enum class Input { Pipe, NonBlockingPipe, Terminal };

// In the child: its end of the report pipe, for the program to write what it saw.
extern int g_report_fd;

struct PtyChild {
    pid_t pid = -1;
    int to_stdin = -1;  // the test's end of the child's standard input
    int report = -1;    // the test's end of the report pipe
    int master = -1;
    std::string reported;

    // Starts program through console_run in the child and returns once it runs.
    // ignore_hup: the child starts with SIGHUP ignored, as some BBSes start their doors.
    // screen: where the child's standard output, the screen, goes.
    PtyChild(void (*program)(), Input input, bool ignore_hup = false,
             const char* screen = "/dev/null");
    ~PtyChild();  // kills the child if it still runs
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    // Waits until the child sleeps (blocked on a read or poll) or has ended.
    bool wait_until_waiting();
    // Hangs the terminal up (its last master closed) and waits at most ten seconds for the
    // child to end; its wait status, or -1 when it did not end (it is killed then).
    int hang_up();
    // Reads the rest of the report, once the child has ended.
    void read_report_to_end();
    void send(const std::string& bytes);
    // Reads the report until it holds want or ten seconds pass; the pty's output is drained
    // meanwhile, so the child never blocks on it.
    bool wait_report(const std::string& want);
};

}  // namespace qlm::test
