// The port for a web page: the program runs as WebAssembly, and the page around it (web/front.js)
// shows the screen, takes the keys and plays the tones. Blocking calls wait on the page's events
// through ASYNCIFY, so a waiting program leaves the browser idle.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "keys.h"
#include "pacer.h"
#include "port.h"

namespace qlm {

class WebPort : public Port {
public:
    WebPort() = default;
    WebPort(const WebPort&) = delete;
    WebPort& operator=(const WebPort&) = delete;

    void flush(const Screen& screen) override;
    int read_key() override;
    // Milliseconds on the page's monotonic clock.
    long now_ms() override;
    bool key_waiting() override;
    int peek_key() override;
    // Lines are typed on the page, like keys.
    bool lines_from_keys() override { return true; }
    bool read_line(std::string&) override { return false; }
    void sleep_ms(unsigned ms) override;
    void tone(unsigned hz) override;
    void bell() override;
    // A page has no command interpreter.
    int run_command(const std::string&, const std::string&) override { return -1; }
    // The page always shows the whole 80x25 screen.
    void request_size(int, int) override {}
    [[noreturn]] void end(int status, bool as_break) override;

private:
    // Moves the bytes the page has queued into the decoder and lets a pending Esc resolve.
    void take_input();
    // Hands every application saved since the last look to the page as a download.
    void offer_saved_files();

    KeyDecoder decoder_{true};  // the page sends typed text as UTF-8
    Pacer pacer_;
    std::array<uint8_t, kCols * kRows * 2> shown_{};  // the cells the page shows
    int shown_col_ = 0, shown_row_ = 0;               // and its cursor; 0 before the first frame
};

// Runs a program on the page: attaches the console to the web port, calls program, ends with
// status 0 if it returns.
[[noreturn]] void web_run(void (*program)());

// Tells the page the program cannot start, with the reason shown in place of the screen, and
// ends with status.
[[noreturn]] void web_refuse(const std::string& message, int status);

}  // namespace qlm
