// The port on the Windows console's classic API, which is cell-based like the PC's text screen:
// the Screen's cells go out with WriteConsoleOutputW (code page 437 glyphs as UTF-16, the
// attribute as the cell's colours, only the rows that changed), keys come from
// ReadConsoleInputW's key records through the core's one table, waits block in
// WaitForSingleObject, the speaker is Beep. The console's modes, code pages, cursor and buffer
// are put back on every way out.
#pragma once

#include <windows.h>

#include <array>
#include <deque>
#include <string>

#include "port.h"
#include "screen.h"

namespace qlm::win {

// Whether standard output is a console this port can draw on.
bool output_is_console();

// One per process: it owns the console's state for the run.
class ConsolePort : public Port {
public:
    ConsolePort();
    ~ConsolePort() override;
    ConsolePort(const ConsolePort&) = delete;
    ConsolePort& operator=(const ConsolePort&) = delete;

    // The attribute of the cell under the cursor at the start, without the blink bit: what
    // clrscr clears in.
    uint8_t console_attr() const { return console_attr_; }

    void flush(const Screen& screen) override;
    int read_key() override;
    long now_ms() override;
    int read_key_until(long deadline_ms) override;
    bool key_waiting() override;
    int peek_key() override;
    bool lines_from_keys() override { return lines_ == nullptr; }
    bool read_line(std::string& line) override;
    void sleep_ms(unsigned ms) override;
    void tone(unsigned hz) override;
    void bell() override;
    int run_command(const std::string& interpreter, const std::string& line) override;
    void request_size(int cols, int rows) override;
    [[noreturn]] void end(int status, bool as_break) override;

private:
    // Takes the key records waiting, or waits up to wait_ms (INFINITE: for ever) for one.
    void pump(DWORD wait_ms);
    // Where the Screen's top-left cell sits in the buffer: the window's top-left.
    void place();
    void draw(bool whole);

    HANDLE out_;
    HANDLE keys_;             // the console's input: standard input, or CONIN$
    HANDLE lines_ = nullptr;  // redirected standard input, when the keys are CONIN$
    std::string line_buf_;    // bytes read from lines_ past the last line given
    bool lines_ended_ = false;
    uint8_t console_attr_ = kLightGrey;
    COORD origin_{0, 0};            // the buffer cell of the Screen's (1, 1)
    std::deque<uint8_t> queue_;     // DOS key bytes decoded and not yet read
    bool keys_ended_ = false;       // the console's input is gone
    wchar_t high_surrogate_ = 0;    // the first half of a character typed in two records
    const Screen* last_ = nullptr;  // the Screen of the last flush, for repaints
    std::array<std::array<CHAR_INFO, kCols>, kRows> shown_{};  // what the console shows
    bool valid_ = false;                                       // shown_ is what the console shows
};

}  // namespace qlm::win
