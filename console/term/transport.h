// The transport: where the terminal port's bytes come from and where they go. The port's own
// logic (raw mode, the encoding choice, the rendering cadence, the key decoder) sits on this
// interface and assumes no tty: the terminal device (a local tty, or a door's pipes) is one
// transport; a network connection, whose transport strips its own commands from what arrives
// and escapes its own bytes in what it sends, is another.
#pragma once

#include <string>
#include <string_view>

namespace qlm {

class Transport {
public:
    virtual ~Transport() = default;

    // What one read found.
    enum class Input {
        Data,    // bytes arrived (a transport that strips its own commands may have added none)
        NotYet,  // nothing after all: an interrupted read, or a non-blocking input still empty
        End,     // the input is closed: end of file
        HangUp,  // the other side is gone: a terminal that hung up (EIO), a connection reset
    };

    // The descriptor that becomes readable when input arrives or the input closes. The port
    // waits on it together with the signals' wake-up; once it is ready, read_input does not
    // block.
    virtual int input_fd() const = 0;
    // Whether input is held already (read while the transport set itself up): read_input then
    // returns it at once, without waiting on input_fd.
    virtual bool input_buffered() const { return false; }
    // Appends the key bytes that have arrived to keys. A transport that has to answer its peer
    // (a negotiation) writes the answer itself.
    virtual Input read_input(std::string& keys) = 0;
    // Sends all of bytes, over partial writes and interruptions. False when the other side is
    // gone and nothing can be delivered any more: the port takes that as a hang-up.
    virtual bool write_all(std::string_view bytes) = 0;

    // The terminal devices behind the transport, -1 where there is none (a socket). Raw mode is
    // taken on the keys' terminal, and suspending and resuming give it back and take it again;
    // the window size, and with it the repaint at a window change, and the Linux console's
    // speaker belong to the screen's terminal. A descriptor given here that is no terminal (a
    // door's pipe) is left alone.
    virtual int keys_terminal() const { return -1; }
    virtual int screen_terminal() const { return -1; }
    // Where the restore writes its few bytes with a plain write(2), from a signal handler too:
    // they are short escape sequences without a 0xFF, so a transport that escapes its output
    // may let them through as they are.
    virtual int restore_fd() const = 0;
    // The terminal type the other side announced, empty when it announced none. A type given
    // here is used in place of TERM when the encoding and the colours are chosen.
    virtual std::string terminal_type() const { return {}; }
    // Whether the terminal is described by the transport alone (a caller across a network):
    // then TERM, COLORTERM and the locale, which tell of this process's own surroundings, are
    // not consulted, and the terminal type alone chooses the encoding.
    virtual bool describes_terminal() const { return false; }
    // Whether the keys come from a caller elsewhere (a network connection, a socket or a pipe)
    // rather than from a terminal at hand.
    virtual bool caller() const { return false; }
};

}  // namespace qlm
