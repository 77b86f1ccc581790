// The port that talks to a real terminal: raw key bytes from the tty (or a BBS door's standard
// input), the Screen rendered to standard output, delays that sleep, the speaker or the bell,
// child commands, and a terminal restored on every way out, signals included.
#pragma once

#include <string>
#include <string_view>

#include "keys.h"
#include "port.h"
#include "renderer.h"

namespace qlm {

// ---------------------------------------------------------------------------------------------
// How the terminal is spoken to, decided from the environment. Pure, so it can be tested.

// TERM names a BBS caller's terminal (ansi-bbs, pc3, ansi, syncterm), which takes raw CP437
// bytes and ANSI.SYS colours because the BBS translates for its callers itself.
bool is_bbs_terminal(std::string_view term);

// The locale speaks UTF-8: its codeset says so, or, when the locale could not be loaded (no
// locale data installed), the name it was asked for (LC_ALL, LC_CTYPE or LANG) says so.
bool locale_is_utf8(std::string_view codeset, std::string_view locale_name);

// What the renderer is told, given TERM, COLORTERM, the locale and the terminal's size (0 or
// less when unknown: 80x25 is assumed).
RenderOptions choose_render_options(std::string_view term, std::string_view colorterm,
                                    bool utf8_locale, int cols, int rows);

// A line of UTF-8 text as CP437 bytes, '?' for a character code page 437 lacks and for each
// byte that is not valid UTF-8.
std::string utf8_to_cp437(std::string_view text);

// The xterm request that grows a terminal of cur_cols x cur_rows to at least cols x rows,
// never shrinking either dimension; empty when it is large enough already.
std::string size_request(int cur_cols, int cur_rows, int cols, int rows);

// ---------------------------------------------------------------------------------------------
// The port. One per process: it owns the terminal's state and the signal handlers.

class RealPort : public Port {
public:
    // Chooses the streams, takes raw mode, installs the handlers, sets up the terminal.
    RealPort();
    // Restores the terminal (once; every other way out does the same).
    ~RealPort() override;
    RealPort(const RealPort&) = delete;
    RealPort& operator=(const RealPort&) = delete;

    void flush(const Screen& screen) override;
    int read_key() override;
    long now_ms() override;
    int read_key_until(long deadline_ms) override;
    bool key_waiting() override;
    int peek_key() override;
    bool lines_from_keys() override { return lines_from_keys_; }
    bool read_line(std::string& line) override;
    void sleep_ms(unsigned ms) override;
    void tone(unsigned hz) override;
    void bell() override;
    int run_command(const std::string& interpreter, const std::string& line) override;
    void request_size(int cols, int rows) override;
    [[noreturn]] void end(int status, bool as_break) override;

    const RenderOptions& render_options() const { return renderer_.options(); }

private:
    struct Setup;
    explicit RealPort(const Setup& setup);

    // Deals with what the signal handlers flagged: a resumed process takes raw mode back and
    // repaints whole; a resized window repaints at its new size.
    void service_signals();
    // Reads what the key source has (waiting at most timeout_ms, -1 for ever) into the decoder.
    void pump(int timeout_ms);
    void write_out(std::string_view bytes);
    void enter_raw();
    void repaint();

    int key_fd_ = 0;           // where key bytes come from
    int out_fd_ = 1;           // where the screen goes
    bool own_key_fd_ = false;  // key_fd_ is the controlling terminal we opened
    bool lines_from_keys_ = true;
    bool utf8_ = false;  // UTF-8 in and out, not raw CP437
    bool linux_console_ = false;
    bool input_ended_ = false;  // the key source is closed or hung up
    bool output_dead_ = false;  // writes fail for good (the terminal is gone)
    unsigned tone_hz_ = 0;      // the tone sounding now, 0 for none

    KeyDecoder decoder_;
    Renderer renderer_;
    std::string frame_;                    // reused output buffer
    const Screen* last_screen_ = nullptr;  // the Screen of the last flush, for repaints
    std::string line_buf_;                 // redirected standard input read ahead of the lines
    bool line_eof_ = false;
};

}  // namespace qlm
