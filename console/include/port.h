// Where the console meets the world. The real port talks to a terminal; the scripted port
// serves the tests. The calls in console.h cannot tell them apart.
#pragma once

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include "screen.h"

namespace qlm {

// read_key's answer when input has ended: the end of a pipe or a file, a closed descriptor.
// A terminal that hangs up is no end of input; the port ends the program as SIGHUP does.
inline constexpr int kEndOfInput = -1;
// peek_key's answers when it has no key byte to show: nothing is waiting, or the port cannot
// look ahead.
inline constexpr int kNoKey = -1;
inline constexpr int kPeekUnknown = -2;
// read_key_until's answer when its deadline came before a key.
inline constexpr int kTimedOut = -3;
// The status the console passes to end() for a break (Ctrl-C, or input gone): 128 + SIGINT,
// what a shell reports for a program a break ended.
inline constexpr int kBreakStatus = 130;

// The file an end by a signal or a hang-up removes before the program dies: the temporary file
// of a save in progress, so that such an end leaves nothing half made behind. One per process,
// named and cleared through the console (con_unlink_on_signal); the ports that catch signals
// remove it. A signal handler may read it at any moment: the name is whole before `armed` says
// so, and `armed` is cleared before the name changes.
class PendingFile {
public:
    static constexpr size_t kMax = 4096;

    // Names the file; nullptr names none. False, naming none, when the name does not fit.
    bool set(const char* name) noexcept {
        armed_ = 0;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (name == nullptr) return true;
        const size_t n = std::strlen(name);
        if (n >= kMax) return false;
        std::memcpy(name_, name, n + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        armed_ = 1;
        return true;
    }
    // The file's name, nullptr when none is named. Async-signal-safe.
    const char* name() const noexcept { return armed_ ? name_ : nullptr; }

private:
    char name_[kMax] = {};
    volatile std::sig_atomic_t armed_ = 0;
};
inline PendingFile pending_file;

class Port {
public:
    virtual ~Port() = default;

    // Brings what the user sees up to date with the Screen. Called before every wait.
    virtual void flush(const Screen& screen) = 0;

    // Blocks for one DOS key byte (0-255), or returns kEndOfInput.
    virtual int read_key() = 0;
    // The port's clock in milliseconds, monotonic (virtual time on the scripted port). A port
    // without a clock keeps this default, and no deadline ever passes on it.
    virtual long now_ms() { return 0; }
    // read_key that gives up at deadline_ms on the port's clock and returns kTimedOut then. A
    // port without a clock keeps this default and waits for the key.
    virtual int read_key_until(long deadline_ms) {
        (void)deadline_ms;
        return read_key();
    }
    // True when a key byte is ready; consumes nothing.
    virtual bool key_waiting() = 0;
    // The byte read_key would return next if one is ready now (consuming nothing), kNoKey when
    // none is. kbhit uses it to see a waiting Ctrl-C. A port that cannot look ahead keeps this
    // default, and a waiting Ctrl-C then reaches the program as a key.
    virtual int peek_key() { return kPeekUnknown; }

    // True when lines are typed on the same source as keys and edited interactively; false when
    // standard input is redirected while keys come from a terminal.
    virtual bool lines_from_keys() = 0;
    // One plain line from redirected standard input, without its line end ('\n'; a '\r' before
    // it may remain and the console drops it), as code page 437 bytes (a port whose input is
    // UTF-8 converts it first); false at its end.
    virtual bool read_line(std::string& line) = 0;

    virtual void sleep_ms(unsigned ms) = 0;
    // Starts a continuous tone (hz > 0) or stops it (hz == 0).
    virtual void tone(unsigned hz) = 0;
    // A short bell, for a refused key in line input.
    virtual void bell() = 0;

    // Runs the interpreter directly (no shell) with the system's switch character and c ("-c"
    // here) and line as its arguments; waits and returns its exit status, or -1 when it could
    // not be run.
    virtual int run_command(const std::string& interpreter, const std::string& line) = 0;
    // Asks the terminal to grow to at least cols x rows; never shrinks it. Best effort.
    virtual void request_size(int cols, int rows) = 0;

    // Whether the session is a caller's from elsewhere (see con_caller), and a line for the log
    // of the service that serves such callers. The defaults: a local session, which logs
    // nothing.
    virtual bool caller() const { return false; }
    virtual void log(std::string_view line) { (void)line; }

    // Ends the program: restores the terminal and leaves the last screen standing. as_break:
    // the end is a break (Ctrl-C seen, or input gone), not a normal exit.
    [[noreturn]] virtual void end(int status, bool as_break) = 0;
};

}  // namespace qlm
