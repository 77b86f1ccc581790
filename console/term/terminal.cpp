// The terminal: raw mode held for the whole run, and every way out (a normal end, a break, end
// of input, a fatal or terminating signal, a stop) restoring the terminal through one
// idempotent, async-signal-safe routine that works on state saved at the start.
#include "terminal.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "port.h"

// What a signal handler runs is kept out of the address sanitizer's instrumentation: before a
// call that does not return it inserts a stack clean-up that takes the sanitizer's allocator
// lock, which the interrupted code may hold (a signal in the middle of a malloc), and the
// process would hang there with the terminal raw.
#define QLM_SIGNAL_PATH __attribute__((no_sanitize("address")))

namespace qlm::terminal {
namespace {

// Put back on the way out: attributes, cursor shown, auto-wrap on, Alt-key mode off, and the
// end of a synchronized update in case a frame was cut short.
constexpr char kLeaveModes[] = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1036l\x1b[?2026l";
// Set on the way in: Esc-prefixed Alt keys, auto-wrap off. No alternate screen: the last
// screen stays standing after the end.
constexpr char kEnterModes[] = "\x1b[?1036h\x1b[?7l";
// The cursor as a blinking underline, and back to the terminal's own style.
constexpr char kUnderlineCursor[] = "\x1b[3 q";
constexpr char kOwnCursor[] = "\x1b[0 q";
// The Linux console's bell back to its own pitch and length.
constexpr char kBellDefaults[] = "\x1b[10]\x1b[11]";

// A bounded write waits for room this many times, this long each: about five seconds.
constexpr int kStallLimit = 50;
constexpr int kStallWaitMs = 100;

struct Saved {
    int key_fd = -1;
    int out_fd = -1;
    bool key_is_tty = false;
    bool linux_console = false;
    bool cursor_style = false;   // the cursor was made an underline
    bool scroll_region = false;  // frames may set a scroll region, and reset it before they end
    termios original{};          // the key terminal as we found it
    termios raw{};               // the same in raw mode
};
Saved g_saved;                          // filled once at start, read by the handlers
std::atomic<int> g_active{0};           // 1 while the terminal is ours to restore
volatile sig_atomic_t g_resized = 0;    // SIGWINCH seen
volatile sig_atomic_t g_continued = 0;  // SIGCONT seen: take raw mode back, repaint
volatile sig_atomic_t g_mid_frame = 0;  // a frame is being written: a sequence may be cut
int g_wake[2] = {-1, -1};               // self-pipe: a signal wakes a blocked wait
// The program is dying of a signal: the restore's few bytes go out if there is room for them,
// and it waits for none (a caller who reads nothing must not hold the end up).
volatile sig_atomic_t g_dying = 0;

// Raw mode: no line editing, echo, signals from keys, flow control or output processing; eight
// clean bits; a read returns as soon as one byte is there.
termios raw_modes(termios t) {
    t.c_iflag &= ~tcflag_t(ICRNL | IXON | ISTRIP | INLCR | IGNCR | BRKINT | PARMRK);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

// Whether setting the terminal's modes now would stop the process: it is not in the terminal's
// foreground, and SIGTTOU is neither ignored nor blocked. Async-signal-safe.
QLM_SIGNAL_PATH bool touching_would_stop() {
    if (!g_saved.key_is_tty) return false;
    const pid_t fg = tcgetpgrp(g_saved.key_fd);
    if (fg <= 0 || fg == getpgrp()) return false;
    struct sigaction ttou {};
    sigaction(SIGTTOU, nullptr, &ttou);
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    return ttou.sa_handler != SIG_IGN && !sigismember(&blocked, SIGTTOU);
}

void wake() {
    const int saved_errno = errno;
    if (g_wake[1] >= 0) {
        char b = 1;
        // A full pipe already holds a wake-up that has not been drained: nothing is lost.
        [[maybe_unused]] ssize_t r = write(g_wake[1], &b, 1);
    }
    errno = saved_errno;
}

// Terminating and fatal signals.
QLM_SIGNAL_PATH void on_fatal(int sig) {
    die_of_signal(sig);
}

// A stop asked for from outside: restore, then stop for real. The stop signal is SIGSTOP so
// that this handler is not entered again.
QLM_SIGNAL_PATH void on_tstp(int) {
    const int saved_errno = errno;
    restore();
    kill(getpid(), SIGSTOP);
    errno = saved_errno;
}

void on_cont(int) {
    g_continued = 1;
    wake();
}

void on_winch(int) {
    g_resized = 1;
    wake();
}

// Signals that mean the program did something fatal: handled whatever the parent set.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
// Signals sent from outside whose default action ends the program. One a parent ignored (nohup,
// a door's BBS) stays ignored. The real-time signals, which end it too, are added in a loop.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE,
                                  SIGXCPU, SIGXFSZ,   SIGALRM, SIGUSR1, SIGUSR2,
                                  SIGPROF, SIGVTALRM, SIGIO,   SIGPWR,  SIGSTKFLT};

// Room for the fatal handler when the stack itself has overflowed.
alignas(16) char g_alt_stack[64 * 1024];

void install_handlers() {
    stack_t ss{};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = sizeof g_alt_stack;
    // Without the alternate stack the handlers still run, on the normal one; only a stack
    // overflow then goes unrestored.
    sigaltstack(&ss, nullptr);

    // sigaction fails only for a signal number it does not know, and these are all known.
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK;
    sa.sa_handler = on_fatal;
    for (int sig : kCrashSignals) sigaction(sig, &sa, nullptr);
    auto ending = [&sa](int sig) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
    };
    for (int sig : kEndingSignals) ending(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) ending(sig);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = on_tstp;
    struct sigaction old_tstp {};
    sigaction(SIGTSTP, nullptr, &old_tstp);
    // Started without job control (stops ignored): stay that way.
    if (old_tstp.sa_handler != SIG_IGN) sigaction(SIGTSTP, &sa, nullptr);

    sa.sa_handler = on_cont;
    sigaction(SIGCONT, &sa, nullptr);
    sa.sa_handler = on_winch;
    sigaction(SIGWINCH, &sa, nullptr);
}

}  // namespace

QLM_SIGNAL_PATH bool write_fully(int fd, const char* p, size_t n, bool bounded) {
    int stalls = 0;
    while (n > 0) {
        // A bounded write never blocks on a socket whose caller takes nothing in: it is sent
        // without waiting, and the wait for room below is the bound's.
        ssize_t w = bounded ? send(fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL) : -1;
        if (!bounded || (w < 0 && errno == ENOTSOCK)) w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= size_t(w);
            stalls = 0;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            (!bounded || stalls++ < (g_dying ? 0 : kStallLimit))) {
            pollfd pfd{fd, POLLOUT, 0};
            poll(&pfd, 1, kStallWaitMs);
            continue;
        }
        return false;
    }
    return true;
}

// The terminal counts as ours until the restore is complete: a signal that cuts into a restore
// of the main flow restores whole itself (doing some of it twice does no harm) rather than find
// the work claimed and leave the terminal half raw. The restore's own writes and mode changes
// are not checked: on the way out there is nothing left to do about a terminal that refuses.
QLM_SIGNAL_PATH void restore() {
    if (g_active.load() == 0) return;
    const int saved_errno = errno;
    if (g_saved.linux_console) ioctl(g_saved.out_fd, KIOCSOUND, 0);
    // A background job (one that was stopped while taking the terminal, then sent on its way)
    // has not got the terminal: another job or the shell has it, and touching it from here
    // would only stop this process again (SIGTTOU), with no way left to end it.
    if (touching_would_stop()) {
        g_active.store(0);
        errno = saved_errno;
        return;
    }
    // CAN ends an escape sequence a signal cut short, so what follows is read afresh.
    if (g_mid_frame) {
        write_fully(g_saved.out_fd, "\x18", 1, true);
        // A frame cut between setting a scroll region and resetting it: the whole screen
        // scrolls again (the cursor goes home, as it may be anywhere in a cut frame).
        if (g_saved.scroll_region) write_fully(g_saved.out_fd, "\x1b[r", 3, true);
    }
    if (g_saved.linux_console) {
        write_fully(g_saved.out_fd, kBellDefaults, sizeof kBellDefaults - 1, true);
    }
    write_fully(g_saved.out_fd, kLeaveModes, sizeof kLeaveModes - 1, true);
    if (g_saved.cursor_style) write_fully(g_saved.out_fd, kOwnCursor, sizeof kOwnCursor - 1, true);
    if (g_saved.key_is_tty) tcsetattr(g_saved.key_fd, TCSANOW, &g_saved.original);
    g_active.store(0);
    errno = saved_errno;
}

// The terminal counts as ours before raw mode is set, so that a signal arriving in between
// still restores it; a stop that gave it back in the middle (SIGTSTP) means taking it again
// from the start. A failed write or mode change is not retried: the run goes on with the
// terminal as it is, and the restore still puts back what was saved.
void retake() {
    do {
        g_active.store(1);
        if (g_saved.key_is_tty) tcsetattr(g_saved.key_fd, TCSANOW, &g_saved.raw);
        write_fully(g_saved.out_fd, kEnterModes, sizeof kEnterModes - 1, true);
        if (g_saved.cursor_style) {
            write_fully(g_saved.out_fd, kUnderlineCursor, sizeof kUnderlineCursor - 1, true);
        }
    } while (g_active.load() == 0);
}

void set_scroll_region_used(bool used) {
    g_saved.scroll_region = used;
}

void set_cursor_style(bool underline) {
    g_saved.cursor_style = underline;
    if (underline && g_active.load() != 0) {
        write_fully(g_saved.out_fd, kUnderlineCursor, sizeof kUnderlineCursor - 1, true);
    }
}

void take(int keys_tty, int out_fd, bool linux_console) {
    // Without the wake-up a signal still interrupts a wait (EINTR); it is only less sure.
    if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;

    g_saved.key_fd = keys_tty;
    g_saved.out_fd = out_fd;
    g_saved.linux_console = linux_console;
    g_saved.key_is_tty = keys_tty >= 0 && tcgetattr(keys_tty, &g_saved.original) == 0;
    if (g_saved.key_is_tty) g_saved.raw = raw_modes(g_saved.original);
    install_handlers();
    atexit(restore);
    at_quick_exit(restore);
    retake();
}

QLM_SIGNAL_PATH void die_of_signal(int sig) {
    g_dying = 1;
    if (const char* name = pending_file.name()) unlink(name);
    restore();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);  // only if the default action did not end the process
}

bool take_continued() {
    if (!g_continued) return false;
    g_continued = 0;
    return true;
}

bool take_resized() {
    if (!g_resized) return false;
    g_resized = 0;
    return true;
}

void frame_begins() {
    g_mid_frame = 1;
}
void frame_ends() {
    g_mid_frame = 0;
}

Wait wait_for_input(int fd, int timeout_ms, int hup_fd) {
    // poll skips an entry whose descriptor is -1; POLLHUP is reported without being asked for.
    pollfd fds[3] = {{fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}, {hup_fd, 0, 0}};
    const int r = poll(fds, 3, timeout_ms);
    if (r < 0) return errno == EINTR ? Wait::Nothing : Wait::Failed;
    if (fds[2].revents & POLLHUP) return Wait::HungUp;
    if (fds[1].revents & POLLIN) {
        char drain[64];
        while (read(g_wake[0], drain, sizeof drain) > 0) {
        }
    }
    return fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL) ? Wait::Ready : Wait::Nothing;
}

bool window_size(int fd, int& cols, int& rows) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    cols = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

std::string size_request(int cur_cols, int cur_rows, int cols, int rows) {
    if (cur_cols <= 0 || cur_rows <= 0) return {};  // unknown: nothing sensible to ask
    if (cur_cols >= cols && cur_rows >= rows) return {};
    char buf[48];
    snprintf(buf, sizeof buf, "\x1b[8;%d;%dt", std::max(cur_rows, rows), std::max(cur_cols, cols));
    return buf;
}

}  // namespace qlm::terminal
