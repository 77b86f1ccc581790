// The real port: the console on a Linux terminal or a BBS door's standard streams.
//
// Raw mode is held for the whole run, the Screen is rendered as a difference against what the
// terminal shows, keys are decoded from terminal sequences, and every way out (a normal end, a
// break, end of input, a fatal or terminating signal) restores the terminal through one
// idempotent, async-signal-safe routine that works on state saved at start.
#include "real_port.h"

#include <fcntl.h>
#include <langinfo.h>
#include <linux/kd.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "console.h"
#include "cp437.h"

extern char** environ;

namespace qlm {

// ---------------------------------------------------------------------------------------------
// Classification

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// "UTF-8", "utf8", "UTF8" and the like.
bool names_utf8(std::string_view s) {
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (!iequals(s.substr(i, 3), "utf")) continue;
        std::string_view rest = s.substr(i + 3);
        if (!rest.empty() && rest[0] == '-') rest.remove_prefix(1);
        if (!rest.empty() && rest[0] == '8') return true;
    }
    return false;
}

}  // namespace

bool is_bbs_terminal(std::string_view term) {
    for (std::string_view name : {"ansi-bbs", "pc3", "ansi", "syncterm"}) {
        if (iequals(term, name)) return true;
    }
    return false;
}

bool locale_is_utf8(std::string_view codeset, std::string_view locale_name) {
    if (names_utf8(codeset)) return true;
    // A C or POSIX codeset with a UTF-8 locale asked for: the locale data is missing, but the
    // terminal was set up for UTF-8 all the same.
    return (codeset.empty() || iequals(codeset, "ANSI_X3.4-1968")) && names_utf8(locale_name);
}

RenderOptions choose_render_options(std::string_view term, std::string_view colorterm,
                                    bool utf8_locale, int cols, int rows) {
    RenderOptions o;
    const bool bbs = is_bbs_terminal(term);
    o.utf8 = utf8_locale && !bbs;
    if (!o.utf8) {
        o.colour = Colour::AnsiSys;
    } else if (iequals(colorterm, "truecolor") || iequals(colorterm, "24bit")) {
        o.colour = Colour::Truecolor;
    } else {
        o.colour = Colour::Ansi16;
    }
    o.cols = cols > 0 ? cols : kCols;
    o.rows = rows > 0 ? rows : kRows;
    return o;
}

std::string utf8_to_cp437(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t b = uint8_t(text[i]);
        if (b < 0x80) {
            out += char(b);
            ++i;
            continue;
        }
        int len = b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
        if (b >= 0xF8) len = 0;
        char32_t c = len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
        bool ok = len > 0 && i + size_t(len) <= text.size();
        for (int k = 1; ok && k < len; ++k) {
            const uint8_t cont = uint8_t(text[i + size_t(k)]);
            if ((cont & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (cont & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters.
        if (ok && ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
                   (c >= 0xD800 && c <= 0xDFFF))) {
            ok = false;
        }
        if (!ok) {
            out += '?';
            ++i;  // resynchronise on the next byte
            continue;
        }
        const int byte = unicode_to_cp437(c);
        out += byte < 0 ? '?' : char(byte);
        i += size_t(len);
    }
    return out;
}

std::string size_request(int cur_cols, int cur_rows, int cols, int rows) {
    if (cur_cols <= 0 || cur_rows <= 0) return {};  // unknown: nothing sensible to ask
    if (cur_cols >= cols && cur_rows >= rows) return {};
    char buf[48];
    snprintf(buf, sizeof buf, "\x1b[8;%d;%dt", std::max(cur_rows, rows), std::max(cur_cols, cols));
    return buf;
}

// ---------------------------------------------------------------------------------------------
// Saved terminal state and the restore, shared with the signal handlers

namespace {

// Put back on the way out: attributes, cursor shown, auto-wrap on, Alt-key mode off, and the
// end of a synchronized update in case a frame was cut short.
constexpr char kLeaveModes[] = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1036l\x1b[?2026l";
// Set on the way in: Esc-prefixed Alt keys, auto-wrap off. No alternate screen: the last
// screen stays standing after the end.
constexpr char kEnterModes[] = "\x1b[?1036h\x1b[?7l";
// The Linux console's bell back to its own pitch and length.
constexpr char kBellDefaults[] = "\x1b[10]\x1b[11]";

struct Saved {
    int key_fd = -1;
    int out_fd = -1;
    bool key_is_tty = false;
    bool linux_console = false;
    termios original{};  // the key terminal as we found it
    termios raw{};       // the same in raw mode
};
Saved g_saved;                          // filled once at start, read by the handlers
std::atomic<int> g_active{0};           // 1 while the terminal is ours to restore
volatile sig_atomic_t g_resized = 0;    // SIGWINCH seen
volatile sig_atomic_t g_continued = 0;  // SIGCONT seen: take raw mode back, repaint
volatile sig_atomic_t g_mid_frame = 0;  // a frame is being written: a sequence may be cut
int g_wake[2] = {-1, -1};               // self-pipe: a signal wakes a blocked key read

// write() everything, over partial writes and EINTR; EAGAIN waits for room (in a signal handler,
// bounded: about five seconds). Gives up on any other error. Async-signal-safe.
bool write_all(int fd, const char* p, size_t n, bool bounded) {
    int stalls = 0;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= size_t(w);
            stalls = 0;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && (!bounded || stalls++ < 50)) {
            pollfd pfd{fd, POLLOUT, 0};
            poll(&pfd, 1, 100);
            continue;
        }
        return false;
    }
    return true;
}

// Whether setting the terminal's modes now would stop the process: it is not in the terminal's
// foreground, and SIGTTOU is neither ignored nor blocked. Async-signal-safe.
bool touching_would_stop() {
    if (!g_saved.key_is_tty) return false;
    const pid_t fg = tcgetpgrp(g_saved.key_fd);
    if (fg <= 0 || fg == getpgrp()) return false;
    struct sigaction ttou {};
    sigaction(SIGTTOU, nullptr, &ttou);
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    return ttou.sa_handler != SIG_IGN && !sigismember(&blocked, SIGTTOU);
}

// Leaves the terminal as it was found. Safe in a signal handler; once the terminal is given
// back, later calls do nothing. The terminal counts as ours until the restore is complete: a
// signal that cuts into a restore of the main flow restores whole itself (doing some of it
// twice does no harm) rather than find the work claimed and leave the terminal half raw.
void restore_terminal() {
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
    if (g_mid_frame) write_all(g_saved.out_fd, "\x18", 1, true);
    if (g_saved.linux_console) {
        write_all(g_saved.out_fd, kBellDefaults, sizeof kBellDefaults - 1, true);
    }
    write_all(g_saved.out_fd, kLeaveModes, sizeof kLeaveModes - 1, true);
    if (g_saved.key_is_tty) tcsetattr(g_saved.key_fd, TCSANOW, &g_saved.original);
    g_active.store(0);
    errno = saved_errno;
}

// Takes the terminal (again): raw mode and the run's modes. The terminal counts as ours before
// raw mode is set, so that a signal arriving in between still restores it; a stop that gave it
// back in the middle (SIGTSTP) means taking it again from the start.
void take_terminal() {
    do {
        g_active.store(1);
        if (g_saved.key_is_tty) tcsetattr(g_saved.key_fd, TCSANOW, &g_saved.raw);
        write_all(g_saved.out_fd, kEnterModes, sizeof kEnterModes - 1, true);
    } while (g_active.load() == 0);
}

void wake() {
    const int saved_errno = errno;
    if (g_wake[1] >= 0) {
        char b = 1;
        [[maybe_unused]] ssize_t r = write(g_wake[1], &b, 1);
    }
    errno = saved_errno;
}

// Terminating and fatal signals: restore, then die of the same signal with its default action
// (the shell, or the door's BBS, sees what happened).
void on_fatal(int sig) {
    restore_terminal();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);  // only if the default action did not end the process
}

// A stop asked for from outside: restore, then stop for real. The stop signal is SIGSTOP so
// that this handler is not entered again.
void on_tstp(int) {
    const int saved_errno = errno;
    restore_terminal();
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
    sigaltstack(&ss, nullptr);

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

long monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool terminal_size(int fd, int& cols, int& rows) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    cols = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

const char* env_or_empty(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

// The locale name that decides the character set, as setlocale would pick it.
const char* ctype_locale_name() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = getenv(name);
        if (v && *v) return v;
    }
    return "";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Set-up

struct RealPort::Setup {
    int key_fd = 0;
    int out_fd = 1;
    bool own_key_fd = false;
    bool lines_from_keys = true;
    bool linux_console = false;
    RenderOptions options;

    Setup() {
        // A standard stream the program was started without is opened on /dev/null: a closed
        // standard input then reads as its end, and no descriptor opened later (the terminal,
        // the wake-up pipe) takes its number and is mistaken for it.
        for (int fd = 0; fd <= 2; ++fd) {
            if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
                const int null_fd = open("/dev/null", O_RDWR);
                if (null_fd >= 0 && null_fd != fd) close(null_fd);  // fd was taken meanwhile
            }
        }
        // Keys from the terminal: standard input when it is one, else the controlling terminal,
        // else standard input after all (a BBS door: the caller's connection). Lines always
        // come from standard input, so they share the key source unless the tty was opened.
        if (!isatty(0)) {
            int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (fd >= 0) {
                key_fd = fd;
                own_key_fd = true;
                lines_from_keys = false;
            }
        }
        // The screen goes to standard output even when it is not a terminal while the keys come
        // from one: output redirected is what the user asked for.
        out_fd = 1;

        // LC_CTYPE only: the character set is all the port needs, and numbers and messages
        // keep the C locale the programs were written for.
        setlocale(LC_CTYPE, "");
        const bool utf8_locale = locale_is_utf8(nl_langinfo(CODESET), ctype_locale_name());

        // The size of the terminal the screen goes to; a screen that goes elsewhere (a file, a
        // pipe) has none and is written whole, whatever the window the keys come from.
        int cols = 0, rows = 0;
        terminal_size(out_fd, cols, rows);
        options = choose_render_options(env_or_empty("TERM"), env_or_empty("COLORTERM"),
                                        utf8_locale, cols, rows);
        int mode = 0;
        linux_console = std::string_view(env_or_empty("TERM")) == "linux" ||
                        ioctl(out_fd, KDGETMODE, &mode) == 0;
    }
};

RealPort::RealPort() : RealPort(Setup()) {}

RealPort::RealPort(const Setup& s)
    : key_fd_(s.key_fd),
      out_fd_(s.out_fd),
      own_key_fd_(s.own_key_fd),
      lines_from_keys_(s.lines_from_keys),
      utf8_(s.options.utf8),
      linux_console_(s.linux_console),
      decoder_(s.options.utf8),
      renderer_(s.options) {
    if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;

    g_saved.key_fd = key_fd_;
    g_saved.out_fd = out_fd_;
    g_saved.linux_console = linux_console_;
    g_saved.key_is_tty = tcgetattr(key_fd_, &g_saved.original) == 0;
    if (g_saved.key_is_tty) {
        termios t = g_saved.original;
        t.c_iflag &= ~tcflag_t(ICRNL | IXON | ISTRIP | INLCR | IGNCR | BRKINT | PARMRK);
        t.c_oflag &= ~tcflag_t(OPOST);
        t.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
        t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
        t.c_cflag |= CS8;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        g_saved.raw = t;
    }
    install_handlers();
    atexit(restore_terminal);
    at_quick_exit(restore_terminal);
    take_terminal();
}

RealPort::~RealPort() {
    restore_terminal();
    if (own_key_fd_) close(key_fd_);
}

// ---------------------------------------------------------------------------------------------
// Output

void RealPort::write_out(std::string_view bytes) {
    if (output_dead_ || bytes.empty()) return;
    g_mid_frame = 1;
    if (!write_all(out_fd_, bytes.data(), bytes.size(), false)) output_dead_ = true;
    g_mid_frame = 0;
}

void RealPort::service_signals() {
    if (g_continued) {
        g_continued = 0;
        // The shell may have changed the terminal while we were stopped; take it back whole.
        take_terminal();
        int cols = 0, rows = 0;
        if (terminal_size(out_fd_, cols, rows)) renderer_.resize(cols, rows);
        renderer_.invalidate();
        g_resized = 0;
        repaint();
    }
    if (g_resized) {
        g_resized = 0;
        // Only a screen on the terminal whose window changed is painted again.
        int cols = 0, rows = 0;
        if (terminal_size(out_fd_, cols, rows)) {
            renderer_.resize(cols, rows);
            renderer_.invalidate();
            repaint();
        }
    }
}

void RealPort::repaint() {
    if (last_screen_ == nullptr) return;
    frame_.clear();
    renderer_.frame(*last_screen_, frame_);
    write_out(frame_);
}

void RealPort::flush(const Screen& screen) {
    last_screen_ = &screen;
    service_signals();
    frame_.clear();
    renderer_.frame(screen, frame_);
    write_out(frame_);
}

// ---------------------------------------------------------------------------------------------
// Keys

void RealPort::pump(int timeout_ms) {
    pollfd fds[2] = {{key_fd_, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    const int nfds = g_wake[0] >= 0 ? 2 : 1;
    int r = poll(fds, nfds, timeout_ms);
    if (r < 0) return;  // EINTR: the caller looks at the flags and comes back
    if (nfds == 2 && (fds[1].revents & POLLIN)) {
        char drain[64];
        while (read(g_wake[0], drain, sizeof drain) > 0) {
        }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
        char buf[256];
        ssize_t n = read(key_fd_, buf, sizeof buf);
        if (n > 0) {
            decoder_.feed(std::string_view(buf, size_t(n)), monotonic_ms());
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            // End of file, EIO from a hung-up terminal, or a closed descriptor.
            input_ended_ = true;
            decoder_.flush_pending();
        }
    }
    decoder_.tick(monotonic_ms());
}

long RealPort::now_ms() {
    return monotonic_ms();
}

int RealPort::read_key() {
    return read_key_until(LONG_MAX);
}

int RealPort::read_key_until(long deadline_ms) {
    for (;;) {
        service_signals();
        if (decoder_.has_key()) return decoder_.pop();
        if (input_ended_) return kEndOfInput;
        const long now = monotonic_ms();
        if (now >= deadline_ms) return kTimedOut;
        // Wake for the decoder's Esc timeout, for the deadline, and at least once a second.
        long until = deadline_ms;
        if (auto d = decoder_.deadline()) until = std::min(until, *d);
        const int timeout = until == LONG_MAX && !decoder_.deadline()
                                ? -1
                                : int(std::clamp(until - now, 0L, 1000L));
        pump(timeout);
    }
}

bool RealPort::key_waiting() {
    service_signals();
    if (!decoder_.has_key() && !input_ended_) pump(0);
    // At the end of input a key read returns at once (and ends the program), so it counts as
    // waiting: a program that polls for a key before reading one must not poll for ever.
    return decoder_.has_key() || input_ended_;
}

int RealPort::peek_key() {
    return key_waiting() && decoder_.has_key() ? decoder_.peek() : kNoKey;
}

bool RealPort::read_line(std::string& line) {
    // A line longer than this keeps its start; the console keeps fewer still.
    static constexpr size_t kMaxKept = 4096;
    line.clear();
    bool got_any = false;
    for (;;) {
        size_t nl = line_buf_.find('\n');
        if (nl != std::string::npos) {
            line.append(line_buf_, 0, std::min(nl, kMaxKept - std::min(line.size(), kMaxKept)));
            line_buf_.erase(0, nl + 1);
            got_any = true;
            break;
        }
        if (line_eof_) {
            if (line_buf_.empty() && !got_any) return false;
            line.append(line_buf_, 0, kMaxKept - std::min(line.size(), kMaxKept));
            line_buf_.clear();
            break;
        }
        // Past the bound, the middle of the line is dropped as it arrives.
        if (line_buf_.size() > kMaxKept) {
            line.append(line_buf_, 0, kMaxKept - std::min(line.size(), kMaxKept));
            line_buf_.clear();
            got_any = true;
        }
        // Wait for the input, or for a signal's wake-up: a stop and a window change are dealt
        // with while a line is awaited, as while a key is.
        pollfd fds[2] = {{0, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
        const int nfds = g_wake[0] >= 0 ? 2 : 1;
        const int r = poll(fds, nfds, -1);
        const bool poll_failed = r < 0 && errno != EINTR;
        if (nfds == 2 && r > 0 && (fds[1].revents & POLLIN)) {
            char drain[64];
            while (read(g_wake[0], drain, sizeof drain) > 0) {
            }
        }
        service_signals();
        if (poll_failed) line_eof_ = true;
        if (r <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
        char buf[4096];
        ssize_t n = read(0, buf, sizeof buf);
        if (n > 0) {
            line_buf_.append(buf, size_t(n));
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Interrupted, or a non-blocking input with nothing yet: not its end; wait again.
        } else {
            line_eof_ = true;
        }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (utf8_) line = utf8_to_cp437(line);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Time and sound

void RealPort::sleep_ms(unsigned ms) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += long(ms % 1000) * 1000000;
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        service_signals();
    }
}

void RealPort::tone(unsigned hz) {
    const unsigned was = tone_hz_;
    tone_hz_ = hz;
    if (linux_console_) {
        // The speaker itself where the console lets us; else its bell at the tone's pitch
        // for the length of the programs' one beep, as the tone's end is not known yet.
        const int divisor = hz > 0 ? int(1193180 / hz) : 0;
        if (ioctl(out_fd_, KIOCSOUND, divisor) == 0) return;
        if (hz > 0 && hz != was) {
            char buf[48];
            snprintf(buf, sizeof buf, "\x1b[10;%u]\x1b[11;100]\a", hz);
            write_out(buf);
        }
        return;
    }
    if (hz > 0 && was == 0) write_out("\a");
}

void RealPort::bell() {
    write_out("\a");
}

// ---------------------------------------------------------------------------------------------
// The command interpreter and the window size

int RealPort::run_command(const std::string& interpreter, const std::string& line) {
    // The command gets the terminal as the user's shell would give it.
    restore_terminal();

    std::string arg0 = interpreter, arg1 = "/c", arg2 = line;
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // As system() does: while the command runs, a break at the keyboard is the command's.
    struct sigaction ign {
    }, old_int{}, old_quit{};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGINT, &ign, &old_int);
    sigaction(SIGQUIT, &ign, &old_quit);

    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, interpreter.c_str(), nullptr, &attr, argv, environ) == 0) {
        int ws = 0;
        pid_t r;
        while ((r = waitpid(pid, &ws, 0)) < 0 && errno == EINTR) {
        }
        if (r == pid) {
            status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        }
    }
    posix_spawnattr_destroy(&attr);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);

    take_terminal();
    renderer_.invalidate();  // the command may have drawn anything
    int cols = 0, rows = 0;
    if (terminal_size(out_fd_, cols, rows)) renderer_.resize(cols, rows);
    repaint();
    return status;
}

void RealPort::request_size(int cols, int rows) {
    int cur_cols = 0, cur_rows = 0;
    if (!terminal_size(out_fd_, cur_cols, cur_rows)) return;
    write_out(size_request(cur_cols, cur_rows, cols, rows));
}

// ---------------------------------------------------------------------------------------------
// The end

void RealPort::end(int status, bool as_break) {
    // The last picture whole on the terminal (the console flushes first; this is cheap then).
    if (last_screen_ != nullptr) flush(*last_screen_);
    if (tone_hz_ != 0) tone(0);
    restore_terminal();

    if (as_break) {
        // Die of SIGINT as a program a break ended does, so a shell or a batch sees a break.
        signal(SIGINT, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        raise(SIGINT);
        _exit(kBreakStatus);
    }
    exit(status);
}

}  // namespace qlm

// ---------------------------------------------------------------------------------------------
// The programs' entry

int console_run(void (*program)()) {
    static qlm::RealPort port;
    console_attach(port, qlm::kLightGrey);  // the cell under the cursor cannot be read back
    program();
    con_exit(0);
}
