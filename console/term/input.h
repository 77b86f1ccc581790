// The terminal port's input sources: keys, decoded from what the transport brings, and plain
// lines from a redirected standard input. Both wait on their descriptor together with the
// signals' wake-up, so a stop or a window change is dealt with while input is awaited.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "keys.h"
#include "transport.h"

namespace qlm {

class KeyInput {
public:
    // utf8: typed text arrives as UTF-8 (else as CP437 bytes).
    KeyInput(Transport& transport, bool utf8) : transport_(transport), decoder_(utf8) {}

    // Reads what the transport has into the decoder, waiting at most timeout_ms (-1 for ever)
    // or until a signal wakes the wait, then lets a pending Esc resolve once its time is up.
    void pump(int timeout_ms);
    // How long a wait for a key may last before the decoder must be looked at again: for ever
    // (-1) unless the start of a sequence is pending.
    int wait_ms() const;

    bool has_key() const { return decoder_.has_key(); }
    uint8_t peek() const { return decoder_.peek(); }
    uint8_t pop() { return decoder_.pop(); }

    // Typed text from now on arrives as UTF-8 (or as CP437 bytes).
    void set_utf8(bool utf8) { decoder_.set_utf8(utf8); }

    // Sends request (which asks the terminal where its cursor is) and waits up to timeout_ms
    // for the report; returns its column, 0 when none came in time. Keys typed meanwhile stay
    // queued for the program, and a report that comes later is still taken, not typed.
    int ask_cursor_column(std::string_view request, int timeout_ms);
    // The same for a request holding n such questions (at most KeyDecoder::kMaxReports): waits
    // until all n reports came, or the time ran out. The columns go to cols in order, 0 for
    // each that did not come; returns how many came.
    int ask_cursor_columns(std::string_view request, int n, int timeout_ms, int* cols);
    // The same without the wait: sends the request (false when that failed); the reports are
    // taken as keys are read, and answered(n, cols) then gives their columns, once all n came.
    bool ask_without_waiting(std::string_view request, int n);
    bool answered(int n, int* cols);

    // Nothing more will come: the key source is closed or hung up, or the port ended it.
    bool ended() const { return ended_; }
    // Ends the input now; a pending Esc becomes the Esc key.
    void end();

private:
    Transport& transport_;
    KeyDecoder decoder_;
    std::string bytes_;  // one read's bytes, kept to reuse its buffer
    bool ended_ = false;
};

class LineInput {
public:
    // fd: redirected standard input, -1 for none. utf8: lines arrive as UTF-8 and are turned
    // into CP437 ('?' for what it lacks); else they are CP437 already. hup_fd: the keys'
    // terminal, watched while a line is awaited: its hang-up ends the program as SIGHUP does.
    LineInput(int fd, bool utf8, int hup_fd = -1) : fd_(fd), utf8_(utf8), hup_fd_(hup_fd) {}
    void set_utf8(bool utf8) { utf8_ = utf8; }

    // One line without its line end (and a CR before it), its first 4096 bytes kept; false at
    // the end of the input. After every wake-up, service deals with what a signal flagged.
    bool read_line(std::string& line, const std::function<void()>& service);

private:
    int fd_;
    bool utf8_;
    int hup_fd_;
    std::string buf_;  // input read ahead of the lines
    bool eof_ = false;
};

}  // namespace qlm
