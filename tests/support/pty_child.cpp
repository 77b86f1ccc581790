// A console program in a child process on a pseudo-terminal of its own.
#include "support/pty_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console_run.h"
#include "support/wait.h"

namespace qlm::test {

// Runs a console program in a forked child and lets the test feed it, watch it and hang up its
// terminal. The constructor wires the pipes and the pseudo-terminal, then blocks until the child
// is set up. After that the test sends input and collects the report into one growing string,
// which later waits search again from its start. This descriptor is set only in the child; in the
// test's process it stays -1.
int g_report_fd = -1;

PtyChild::PtyChild(void (*program)(), Input input, bool ignore_hup, const char* screen) {
    int in[2], rep[2], ready[2];
    if (pipe(in) != 0 || pipe(rep) != 0 || pipe(ready) != 0) return;
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    const std::string slave = ptsname(master);
    pid = fork();
    if (pid == 0) {
        // A new session has no controlling terminal, so the first terminal opened after this, the
        // slave, becomes it.
        setsid();
        const int tty = open(slave.c_str(), O_RDWR);  // the new session's controlling tty
        const int null_fd = open("/dev/null", O_RDWR);
        const int screen_fd = open(screen, O_WRONLY);
        if (tty < 0 || null_fd < 0 || screen_fd < 0) _exit(120);
        // A copy of master left open here would keep the terminal alive after hang_up closes the
        // test's own.
        for (int fd : {in[1], rep[0], ready[0], master}) close(fd);  // the test's ends
        dup2(input == Input::Terminal ? tty : in[0], 0);
        dup2(screen_fd, 1);
        dup2(null_fd, 2);
        if (input == Input::NonBlockingPipe) fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
        if (ignore_hup) signal(SIGHUP, SIG_IGN);
        g_report_fd = rep[1];
        close(ready[1]);  // the test waits for this before writing: the program has started
        console_run(program);
    }
    close(in[0]);
    // With the test's copy of the write end closed, reads on report can reach end of file once the
    // child's copies are gone.
    close(rep[1]);
    close(ready[1]);
    to_stdin = in[1];
    report = rep[0];
    // The child closes its copy of ready's write end once it runs; the end of file tells.
    char b;
    while (read(ready[0], &b, 1) < 0 && errno == EINTR) {
    }
    close(ready[0]);
}

PtyChild::~PtyChild() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    for (int fd : {to_stdin, report, master}) {
        if (fd >= 0) close(fd);
    }
}

bool PtyChild::wait_until_waiting() {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    return wait_until([&] {
        char stat[512] = {};
        if (FILE* f = fopen(path.c_str(), "r")) {
            [[maybe_unused]] size_t n = fread(stat, 1, sizeof stat - 1, f);
            fclose(f);
        }
        // The program name sits in parentheses and may itself contain one, so the search is for
        // the last: in "41 (qlm) S 1" p[2] is 'S'. An unreadable stat file leaves no parenthesis
        // and counts as ended.
        const char* p = strrchr(stat, ')');
        return p == nullptr || p[1] == '\0' || p[2] == 'S' || p[2] == 'Z';
    });
}

int PtyChild::hang_up() {
    close(master);
    master = -1;
    const int ws = wait_exit(pid);
    if (ws == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // The child has been reaped and its number may be reused, so the destructor must not signal
    // it.
    pid = -1;
    return ws;
}

void PtyChild::read_report_to_end() {
    char buf[512];
    ssize_t n;
    while ((n = read(report, buf, sizeof buf)) > 0) reported.append(buf, size_t(n));
}

void PtyChild::send(const std::string& bytes) {
    [[maybe_unused]] ssize_t w = write(to_stdin, bytes.data(), bytes.size());
}

bool PtyChild::wait_report(const std::string& want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Searching everything gathered so far finds text that arrived split over two reads.
    while (reported.find(want) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{report, POLLIN, 0}, {master, POLLIN, 0}};
        if (poll(fds, 2, int(left.count())) <= 0) continue;
        char buf[512];
        if (fds[1].revents & POLLIN) {
            [[maybe_unused]] ssize_t n = read(master, buf, sizeof buf);
        }
        // A pipe whose writers have closed may raise POLLHUP alone, and the read then returns 0 to
        // end the wait.
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = read(report, buf, sizeof buf);
            if (n <= 0) return reported.find(want) != std::string::npos;
            reported.append(buf, size_t(n));
        }
    }
    return true;
}

}  // namespace qlm::test
