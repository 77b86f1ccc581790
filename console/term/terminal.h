// The terminal the port runs on: raw mode taken for the run and the terminal restored on every
// way out, the signal handlers (ending, crash, stop and resume, window change), the wake-up
// that lets a signal end a wait, and the window size. One per process: the signal handlers
// work on the state saved here.
#pragma once

#include <cstddef>
#include <string>

namespace qlm::terminal {

// Takes the terminal for the run: saves the modes of keys_tty (a descriptor that is no terminal,
// or -1, gets no raw mode), installs the handlers, opens the wake-up, has exit() restore, sets
// raw mode and writes the run's modes to out_fd. linux_console: the restore also stops the
// speaker and puts the console's bell back to its own pitch and length.
void take(int keys_tty, int out_fd, bool linux_console);
// Gives the terminal the PC's blinking underline cursor for the run (or not), put back to the
// terminal's own on every way out.
void set_cursor_style(bool underline);
// Frames may set a scroll region: one cut short by a signal is reset on the way out.
void set_scroll_region_used(bool used);
// Takes the terminal again after it was given back (a command ran, the process was resumed).
void retake();
// Leaves the terminal as it was found. Idempotent and async-signal-safe; once the terminal is
// given back, later calls do nothing until it is taken again.
void restore();
// Restores the terminal, then dies of sig with its default action, so that the shell or the
// door's BBS sees what ended the program.
// A file a save was making (named through the port's pending file) is removed first.
[[noreturn]] void die_of_signal(int sig);

// What the handlers saw since the last look, each flag cleared as it is read: the process was
// resumed after a stop, the window changed.
bool take_continued();
bool take_resized();

// A frame is being written: a signal that restores meanwhile first ends a sequence it cut.
void frame_begins();
void frame_ends();

// What a wait for input found.
enum class Wait {
    Ready,    // fd has input, or has closed: a read will not block
    Nothing,  // the time ran out, or a signal woke the wait (its flags say which)
    Failed,   // the wait itself failed for good
    HungUp,   // the terminal watched for a hang-up has hung up
};
// Waits until fd is ready, at most timeout_ms (-1 for ever), or until a signal wakes the wait.
// The wake-up is drained, so the next wait blocks again. hup_fd, when not -1, is a terminal
// watched meanwhile for a hang-up only (the keys' terminal while lines come from elsewhere).
Wait wait_for_input(int fd, int timeout_ms, int hup_fd = -1);

// The window size of the terminal on fd; false when fd is no terminal or tells none.
bool window_size(int fd, int& cols, int& rows);
// The xterm request that grows a terminal of cur_cols x cur_rows to at least cols x rows,
// never shrinking either dimension; empty when it is large enough already or its size is
// unknown.
std::string size_request(int cur_cols, int cur_rows, int cols, int rows);

// write(2) everything, over partial writes and EINTR; EAGAIN waits for room, for about five
// seconds when bounded (a signal handler must not hang on a stalled output) and for as long as
// it takes otherwise. A bounded write to a socket never blocks in the call itself (it is sent
// without waiting), and once the program is dying of a signal it waits for no room at all.
// False on any other error. Async-signal-safe.
bool write_fully(int fd, const char* p, size_t n, bool bounded);

}  // namespace qlm::terminal
