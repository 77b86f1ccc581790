// The terminal device transport: key bytes from the terminal the program was started on (or a
// BBS door's standard input, the caller's connection), the screen to standard output.
#pragma once

#include "transport.h"

namespace qlm {

class TerminalDevice : public Transport {
public:
    // Chooses the streams. Keys come from standard input when it is a terminal, else from the
    // controlling terminal when one can be opened, else from standard input after all (a door).
    // The screen goes to standard output, even when that is no terminal while the keys come
    // from one: output redirected is what the user asked for.
    TerminalDevice();
    // Closes the controlling terminal it opened.
    ~TerminalDevice() override;
    TerminalDevice(const TerminalDevice&) = delete;
    TerminalDevice& operator=(const TerminalDevice&) = delete;

    // Where plain lines come from when they do not come with the keys: standard input, when it
    // is redirected while the keys come from the controlling terminal; -1 when lines are typed
    // on the key source.
    int lines_fd() const { return own_key_fd_ ? 0 : -1; }

    int input_fd() const override { return key_fd_; }
    Input read_input(std::string& keys) override;
    bool write_all(std::string_view bytes) override;
    int keys_terminal() const override { return key_fd_; }
    int screen_terminal() const override { return out_fd_; }
    int restore_fd() const override { return out_fd_; }
    // A door's caller: the keys come from a socket or a pipe.
    bool caller() const override { return keys_from_caller_; }
    // Whether fd, not a terminal, is a socket or a pipe: a caller's keys.
    static bool keys_from_caller(int fd);

private:
    int key_fd_ = 0;                 // where key bytes come from
    int out_fd_ = 1;                 // where the screen goes
    bool own_key_fd_ = false;        // key_fd_ is the controlling terminal opened here
    bool key_is_tty_ = false;        // key_fd_ is a terminal: its reads end only in a hang-up
    bool keys_from_caller_ = false;  // key_fd_ is a socket or a pipe
    bool screen_lost_ = false;       // the screen's file refused a write: nothing more is sent
};

}  // namespace qlm
