// The calls the programs make, over whichever Port the console is attached to: output goes into
// the Screen, and the port is brought up to date before every wait (a key read, a key test, line
// input, a delay, the end), so each picture the user waits on is complete.
#include "console.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "line_editor.h"
#include "mode_command.h"

namespace {

// The console's state: one console per process, reset by console_attach.
struct Console {
    qlm::Port* port = nullptr;   // where keys come from and the screen goes
    qlm::Screen screen;          // what the program has drawn
    bool input_ended = false;    // line input has reached the end of input; it stays there
    unsigned bells_sounded = 0;  // Screen bells already passed on to the port
    bool scan_next = false;      // getch gave the 0 of an extended key: its scan code comes next
    long idle_ms = 0;            // no key for this long ends the session; 0: no limit
    long last_key_at = 0;        // when the last key was read, on the port's clock
    long ends_at = LONG_MAX;     // when the session's time is up, on the port's clock
};

Console& con() {
    static Console c;
    return c;
}

qlm::Port& port() {
    qlm::Port* p = con().port;
    if (p == nullptr) {
        std::fputs("console: used before console_attach\n", stderr);
        std::abort();
    }
    return *p;
}

void flush() {
    port().flush(con().screen);
}

// Every BEL the Screen has taken since the last look becomes one bell on the port.
void sound_new_bells() {
    Console& c = con();
    while (c.bells_sounded < c.screen.bells()) {
        ++c.bells_sounded;
        port().bell();
    }
}

void write_screen(std::string_view bytes) {
    con().screen.write(bytes);
    sound_new_bells();
}

// ---------------------------------------------------------------------------------------------
// Session limits

bool limited() {
    return con().idle_ms > 0 || con().ends_at != LONG_MAX;
}

// When the next limit passes, on the port's clock.
long session_deadline() {
    const Console& c = con();
    long d = c.ends_at;
    if (c.idle_ms > 0)
        d = std::min(d,
                     c.last_key_at > LONG_MAX - c.idle_ms ? LONG_MAX : c.last_key_at + c.idle_ms);
    return d;
}

// The end at a limit: the notice on row 25 (never its last cell, which would scroll an ANSI.SYS
// terminal), the screen brought up to date, and a normal end. Nothing is saved: the programs
// write files only between key waits, never across one.
[[noreturn]] void end_session() {
    Console& c = con();
    char notice[96];
    if (port().now_ms() >= c.ends_at) {
        std::snprintf(notice, sizeof notice, "Your time is up: the session has ended.");
    } else {
        const long minutes = c.idle_ms / 60000;
        if (minutes >= 1) {
            std::snprintf(notice, sizeof notice, "No key for %ld minute%s: the session has ended.",
                          minutes, minutes == 1 ? "" : "s");
        } else {
            std::snprintf(notice, sizeof notice, "No key for too long: the session has ended.");
        }
    }
    char line[128];
    std::snprintf(line, sizeof line, "\x1b[0m%-79s", notice);
    c.screen.gotoxy(1, qlm::kRows);
    c.screen.write(line);
    port().flush(c.screen);
    port().end(0, false);
    std::abort();  // a port's end() never returns
}

// A key read that honours the session's limits.
int read_key_limited() {
    if (!limited()) return port().read_key();
    if (port().now_ms() >= session_deadline()) end_session();
    const int k = port().read_key_until(session_deadline());
    if (k == qlm::kTimedOut) end_session();
    con().last_key_at = port().now_ms();
    return k;
}

[[noreturn]] void end_as_break() {
    flush();
    port().end(qlm::kBreakStatus, true);
    std::abort();  // a port's end() never returns; if one did, the program must still stop
}

// A line the program asked for, typed and edited on the key source. Returns false at the end
// of input, with buf untouched.
bool edit_line(char* buf, size_t size) {
    Console& c = con();
    qlm::LineEditor editor(size - 1);
    // A burst of refused keys (a paste into a full answer) rings once: the bell sounds for the
    // first, and again only after a key is taken or the refused keys have paused.
    static constexpr long kBurstGapMs = 100;
    bool rang = false;
    long refused_at = 0;
    // con_gets has flushed before the first key; a later read that has to wait does so behind a
    // flush, so the echo of what was typed is seen before every wait (keys that are already
    // there, a paste, are echoed together).
    for (bool first = true;; first = false) {
        if (!first && !port().key_waiting()) flush();
        int k = read_key_limited();
        if (k == qlm::kEndOfInput) {
            c.input_ended = true;
            if (editor.text().empty()) return false;
            // The input closed in the middle of a line: what was typed is kept as the answer,
            // as the last line of a redirected file without a line end would be.
            write_screen("\n");
            break;
        }
        qlm::LineEditor::Result r = editor.key(uint8_t(k), c.screen);
        if (r == qlm::LineEditor::Result::Done) break;
        if (r == qlm::LineEditor::Result::Break) end_as_break();
        if (r == qlm::LineEditor::Result::EndOfInput) {
            c.input_ended = true;
            return false;
        }
        if (r == qlm::LineEditor::Result::Beep) {
            const long now = port().now_ms();
            if (!rang || now - refused_at > kBurstGapMs) port().bell();
            rang = true;
            refused_at = now;
        } else {
            rang = false;
        }
    }
    const std::string& text = editor.text();
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    return true;
}

// A line read plainly from redirected standard input: no echo, a trailing CR dropped, the first
// size - 1 bytes kept.
bool read_redirected_line(char* buf, size_t size) {
    std::string line;
    if (!port().read_line(line)) {
        con().input_ended = true;
        return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t n = std::min(line.size(), size - 1);
    std::memcpy(buf, line.data(), n);
    buf[n] = '\0';
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Binding

void console_attach(qlm::Port& port, uint8_t console_attr) {
    Console& c = con();
    c.port = &port;
    c.screen = qlm::Screen(console_attr);
    c.input_ended = false;
    c.bells_sounded = 0;
    c.scan_next = false;
    c.idle_ms = 0;
    c.last_key_at = 0;
    c.ends_at = LONG_MAX;
}

void console_limit_session(long idle_ms, long total_ms) {
    Console& c = con();
    const long now = port().now_ms();
    c.idle_ms = std::max(0L, idle_ms);
    c.last_key_at = now;
    c.ends_at = total_ms >= 0 && now <= LONG_MAX - total_ms ? now + total_ms : LONG_MAX;
}

// The test accessors, declared with the scripted port (scripted_port.h).
qlm::Screen& console_screen() {
    return con().screen;
}
qlm::Port& console_port() {
    return port();
}

// ---------------------------------------------------------------------------------------------
// Output

void clrscr() {
    con().screen.clrscr();
}
void gotoxy(int col, int row) {
    con().screen.gotoxy(col, row);
}

int con_printf(const char* fmt, ...) {
    // Longer output is cut at the buffer's end, as a fixed buffer would cut it.
    static constexpr size_t kBufferSize = 8192;
    char buf[kBufferSize];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return n;
    size_t len = std::min(size_t(n), sizeof buf - 1);
    write_screen(std::string_view(buf, len));
    return int(len);
}

void con_write(const char* bytes, size_t len) {
    write_screen(std::string_view(bytes, len));
}

void con_perror(const char* s) {
    int err = errno;  // writing must not disturb the error being reported
    std::string text;
    if (s != nullptr && *s != '\0') {
        text += s;
        text += ": ";
    }
    text += std::strerror(err);
    text += '\n';
    write_screen(text);
    errno = err;
}

// ---------------------------------------------------------------------------------------------
// Input

int getch() {
    flush();
    int k = read_key_limited();
    if (k == qlm::kEndOfInput) end_as_break();
    con().scan_next = !con().scan_next && k == 0;
    return k;
}

int kbhit() {
    flush();
    if (!port().key_waiting()) {
        if (limited() && port().now_ms() >= session_deadline()) end_session();
        return 0;
    }
    // A 3 that is the scan code after a 0 (Ctrl+@) is no Ctrl-C.
    if (port().peek_key() == 3 && !con().scan_next) {
        port().read_key();  // the break takes the Ctrl-C
        end_as_break();
    }
    return 1;
}

char* con_gets(char* buf, size_t size) {
    flush();
    if (buf == nullptr || size == 0) return nullptr;
    if (con().input_ended) return nullptr;
    bool got = port().lines_from_keys() ? edit_line(buf, size) : read_redirected_line(buf, size);
    return got ? buf : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Time, sound, the command interpreter, the end

void delay(unsigned ms) {
    flush();
    if (limited()) {
        const long left = session_deadline() - port().now_ms();
        if (left <= long(ms)) {
            if (left > 0) port().sleep_ms(unsigned(left));
            end_session();
        }
    }
    port().sleep_ms(ms);
}

void sound(unsigned hz) {
    port().tone(hz);
}
void nosound() {
    port().tone(0);
}

int con_system(const char* line) {
    // The longest line the interpreter takes on its command line.
    static constexpr size_t kMaxLine = 123;
    if (line == nullptr || std::strlen(line) > kMaxLine) return -1;
    const char* comspec = std::getenv("COMSPEC");
    if (comspec != nullptr && *comspec != '\0') {
        flush();  // the command runs on the same terminal and waits
        return port().run_command(comspec, line);
    }
    // With no interpreter, the console carries out the mode command itself.
    int cols = 0, rows = 0;
    if (!qlm::parse_mode_command(line, cols, rows)) return -1;
    flush();
    port().request_size(cols, rows);
    return 0;
}

bool con_unlink_on_signal(const char* path) {
    return qlm::pending_file.set(path);
}

bool con_caller() {
    return port().caller();
}

void con_log(const char* fmt, ...) {
    if (!port().caller()) return;
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0) port().log(std::string_view(buf, std::min(size_t(n), sizeof buf - 1)));
}

void con_exit(int status) {
    flush();
    port().end(status, false);
    std::abort();  // as in end_as_break
}
