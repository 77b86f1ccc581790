// The port that talks to a real terminal over a transport: key bytes decoded, the Screen
// rendered as a difference against what the terminal shows, delays that sleep, the speaker or
// the bell, child commands, and a terminal restored on every way out, signals included.
#pragma once

#include <string>
#include <string_view>

#include "encoding.h"
#include "input.h"
#include "port.h"
#include "renderer.h"
#include "transport.h"

namespace qlm {

// One per process: it owns the terminal's state and the signal handlers.
class RealPort : public Port {
public:
    // Takes the terminal behind transport for the run: raw mode where the keys come from a
    // terminal, the handlers, the run's modes. lines_fd: where plain lines come from when they
    // are not typed on the key source (standard input redirected while the keys come from the
    // terminal), -1 when they are.
    explicit RealPort(Transport& transport, int lines_fd = -1);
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
    RealPort(Transport& transport, int lines_fd, Charset charset);

    // Deals with what the signal handlers flagged: a resumed process takes raw mode back and
    // repaints whole; a resized window repaints at its new size.
    void service_signals();
    // Takes the terminal's answers to the start-up questions once they are in, and draws again
    // when they show the features guessed wrong.
    void take_answers();
    // Paints the last Screen whole, at the window's size when the screen's terminal tells it.
    // Unless always, nothing is painted when it tells none.
    void repaint_whole(bool always);
    // Sends what brings the terminal up to date with the last Screen.
    void draw();
    void write_out(std::string_view bytes);

    Transport& transport_;
    bool lines_from_keys_;
    bool linux_console_;
    unsigned tone_hz_ = 0;    // the tone sounding now, 0 for none
    int answers_owed_ = 0;    // answers to the start-up questions still to take
    long answers_until_ = 0;  // when those that did not come count as none

    KeyInput keys_;
    LineInput lines_;
    Renderer renderer_;
    std::string frame_;                    // reused output buffer
    const Screen* last_screen_ = nullptr;  // the Screen of the last flush, for repaints
};

}  // namespace qlm
