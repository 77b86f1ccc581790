// The real port: the console on a terminal reached through a transport. The Screen is rendered
// as a difference against what the terminal shows and sent before every wait; keys come
// through the decoder; the terminal's modes, signals and size are the terminal module's.
#include "real_port.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "clock.h"
#include "encoding.h"
#include "terminal.h"

extern char** environ;

namespace qlm {
namespace {

// The PC's timer clock: the speaker sounds at this rate divided by the divisor it is given.
constexpr unsigned kTimerHz = 1193180;
// The length of the programs' one beep, for the Linux console's bell.
constexpr unsigned kBeepMs = 100;

// The keys' terminal, when lines come from elsewhere (redirected standard input): it is watched
// for a hang-up while a line is awaited. -1 when there is nothing to watch.
int hang_up_watch(const Transport& transport, int lines_fd) {
    const int keys = transport.keys_terminal();
    return lines_fd >= 0 && keys >= 0 && keys != lines_fd && isatty(keys) ? keys : -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Set-up

RealPort::RealPort(Transport& transport, int lines_fd)
    : RealPort(transport, lines_fd, charset_for(transport)) {}

RealPort::RealPort(Transport& transport, int lines_fd, Charset charset)
    : transport_(transport),
      lines_from_keys_(lines_fd < 0),
      linux_console_(is_linux_console(transport)),
      keys_(transport, charset == Charset::Utf8),
      lines_(lines_fd, charset == Charset::Utf8, hang_up_watch(transport, lines_fd)),
      renderer_(render_options_for(transport, charset == Charset::Utf8)) {
    terminal::take(transport.keys_terminal(), transport.restore_fd(), linux_console_);
    if (can_probe(transport)) {
        // The terminal is asked what it does, in raw mode so that its answers are neither
        // echoed nor held for a line, all in one round trip: what a probe character takes when
        // nothing says what it speaks, whether it repeats, how wide a block glyph is. Only the
        // character set is waited for; the rest is guessed from the terminal's type meanwhile,
        // and its answers, taken as keys are read, mend a wrong guess.
        const bool ask = charset == Charset::Ask;
        std::string questions = ask ? kCharsetProbe : "";
        questions += kRepProbe;
        if (charset != Charset::Cp437) questions += kBlockProbe;
        if (ask) {
            int cols[3] = {};
            keys_.ask_cursor_columns(questions, 3, kCharsetProbeMs, cols);
            write_out(kCharsetProbeErase);
            const bool utf8 = probe_says_utf8(cols[0]);
            keys_.set_utf8(utf8);
            lines_.set_utf8(utf8);
            ProbeAnswers answers{cols[1], utf8 ? cols[2] : 0};
            renderer_ = Renderer(render_options_for(transport_, utf8, answers));
        } else if (keys_.ask_without_waiting(questions, charset != Charset::Cp437 ? 2 : 1)) {
            write_out(kCharsetProbeErase);
            answers_owed_ = charset != Charset::Cp437 ? 2 : 1;
            answers_until_ = now_ms() + kCharsetProbeMs;
        }
    }
    // The PC's text cursor: a blinking underline, where the terminal here has cursor styles (a
    // caller across a network keeps its own: its terminal is not restored from here).
    terminal::set_cursor_style(!transport.describes_terminal() &&
                               renderer_.options().features.has(Feature::Cursor));
    terminal::set_scroll_region_used(!transport.describes_terminal() &&
                                     renderer_.options().features.has(Feature::Scroll));
}

RealPort::~RealPort() {
    terminal::restore();
}

// ---------------------------------------------------------------------------------------------
// Output

void RealPort::write_out(std::string_view bytes) {
    if (bytes.empty()) return;
    if (gone_) return;
    terminal::frame_begins();
    const bool sent = transport_.write_all(bytes);
    terminal::frame_ends();
    // The other side is gone (or takes nothing in time): a hang-up. What it typed before is
    // taken in first and still acted on, so an application whose last Enter arrived is saved;
    // when those keys are used up the program ends as SIGHUP ends it (even where SIGHUP is
    // ignored), and nothing more is written.
    if (!sent) {
        gone_ = true;
        while (!keys_.hung_up() && !keys_.ended() && keys_.input_ready()) keys_.pump(0);
    }
}

void RealPort::end_if_hung_up() {
    if (!keys_.has_key() && (gone_ || keys_.hung_up())) terminal::die_of_signal(SIGHUP);
}

void RealPort::draw() {
    if (last_screen_ == nullptr) return;
    frame_.clear();
    renderer_.frame(*last_screen_, frame_);
    write_out(frame_);
}

void RealPort::repaint_whole(bool always) {
    int cols = 0, rows = 0;
    const bool sized = terminal::window_size(transport_.screen_terminal(), cols, rows);
    if (!sized && !always) return;
    if (sized) renderer_.resize(cols, rows);
    renderer_.invalidate();
    draw();
}

void RealPort::take_answers() {
    if (answers_owed_ == 0) return;
    int cols[2] = {};
    if (!keys_.answered(answers_owed_, cols)) {
        if (now_ms() >= answers_until_) answers_owed_ = 0;  // none came: the guess stands
        return;
    }
    answers_owed_ = 0;
    const RenderOptions o =
        render_options_for(transport_, renderer_.options().utf8, ProbeAnswers{cols[0], cols[1]});
    if (o.features == renderer_.options().features) return;
    // The guess was wrong: the screen is drawn again with what the terminal does.
    renderer_ = Renderer(o);
    draw();
}

void RealPort::service_signals() {
    take_answers();
    if (terminal::take_continued()) {
        // The shell may have changed the terminal while we were stopped; take it back whole.
        terminal::retake();
        terminal::take_resized();  // the repaint is at the window's new size already
        repaint_whole(true);
    }
    // Only a screen on the terminal whose window changed is painted again.
    if (terminal::take_resized()) repaint_whole(false);
}

void RealPort::flush(const Screen& screen) {
    last_screen_ = &screen;
    service_signals();
    draw();
}

// ---------------------------------------------------------------------------------------------
// Keys and lines

long RealPort::now_ms() {
    return monotonic_ms();
}

int RealPort::read_key() {
    return read_key_until(LONG_MAX);
}

int RealPort::read_key_until(long deadline_ms) {
    for (;;) {
        service_signals();
        if (keys_.has_key()) return keys_.pop();
        end_if_hung_up();
        if (keys_.ended()) return kEndOfInput;
        int wait = keys_.wait_ms();
        if (deadline_ms != LONG_MAX) {
            const long now = now_ms();
            if (now >= deadline_ms) return kTimedOut;
            const int left = int(std::min(deadline_ms - now, kLongestWaitMs));
            wait = wait < 0 ? left : std::min(wait, left);
        }
        keys_.pump(wait);
    }
}

bool RealPort::key_waiting() {
    service_signals();
    if (!keys_.has_key() && !keys_.ended() && !keys_.hung_up()) keys_.pump(0);
    end_if_hung_up();
    // At the end of input a key read returns at once (and ends the program), so it counts as
    // waiting: a program that polls for a key before reading one must not poll for ever.
    return keys_.has_key() || keys_.ended();
}

int RealPort::peek_key() {
    return key_waiting() && keys_.has_key() ? keys_.peek() : kNoKey;
}

bool RealPort::read_line(std::string& line) {
    return lines_.read_line(line, [this] { service_signals(); });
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
        const int divisor = hz > 0 ? int(kTimerHz / hz) : 0;
        if (ioctl(transport_.screen_terminal(), KIOCSOUND, divisor) == 0) return;
        if (hz > 0 && hz != was) {
            char buf[48];
            snprintf(buf, sizeof buf, "\x1b[10;%u]\x1b[11;%u]\a", hz, kBeepMs);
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
    terminal::restore();

    // The system's switch character before the c: on this system a dash.
    std::string arg0 = interpreter, arg1 = "-c", arg2 = line;
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    // The attribute calls fail only for arguments that are wrong by construction here.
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

    // As system() does: while the command runs, a break at the keyboard is the command's. (The
    // calls cannot fail for these two signals.)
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

    terminal::retake();
    repaint_whole(true);  // the command may have drawn anything
    return status;
}

void RealPort::log(std::string_view line) {
    log_for_sysop(transport_.input_fd(), line);
}

void log_for_sysop(int caller_fd, std::string_view line) {
    // Under inetd standard error is the caller's connection too: the line goes to the system
    // log there, never to the caller.
    struct stat err {
    }, in{};
    const bool err_is_caller = fstat(2, &err) == 0 && fstat(caller_fd, &in) == 0 &&
                               err.st_dev == in.st_dev && err.st_ino == in.st_ino;
    if (err_is_caller || fcntl(2, F_GETFD) < 0) {
        openlog(program_invocation_short_name, LOG_PID, LOG_DAEMON);
        syslog(LOG_INFO, "%.*s", int(line.size()), line.data());
        return;
    }
    std::string text = std::string(program_invocation_short_name) + ": ";
    text.append(line);
    text += '\n';
    terminal::write_fully(2, text.data(), text.size(), true);
}

void RealPort::request_size(int cols, int rows) {
    int cur_cols = 0, cur_rows = 0;
    if (!terminal::window_size(transport_.screen_terminal(), cur_cols, cur_rows)) return;
    write_out(terminal::size_request(cur_cols, cur_rows, cols, rows));
}

// ---------------------------------------------------------------------------------------------
// The end

void RealPort::end(int status, bool as_break) {
    // The last picture whole on the terminal (the console flushes first; this is cheap then).
    if (last_screen_ != nullptr) flush(*last_screen_);
    if (tone_hz_ != 0) tone(0);
    terminal::restore();
    // A break dies of SIGINT, as a program a break ended does, so a shell or a batch sees it.
    if (as_break) terminal::die_of_signal(SIGINT);
    exit(status);
}

}  // namespace qlm
