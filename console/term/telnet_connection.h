// The telnet connection transport: a caller's TCP connection (standard input and output under
// inetd or systemd's socket activation, or the socket a BBS hands its door), spoken to in telnet.
// Commands and subnegotiations are taken out of what arrives, 0xFF is doubled in what goes out,
// and the terminal type the caller announces chooses the encoding.
#pragma once

#include <string>

#include "telnet.h"
#include "transport.h"

namespace qlm {

class TelnetConnection : public Transport {
public:
    // in_fd and out_fd: the connection (the same socket, or two descriptors of it). start: Offer
    // for a connection of our own, Inherited for one a board has negotiated already.
    // write_limit_ms: how long one write may wait for the caller to take it in; a caller who
    // takes nothing for that long counts as gone, and nothing is read from it any more.
    TelnetConnection(int in_fd, int out_fd, net::TelnetCodec::Start start, long write_limit_ms);

    // Sends the opening offers and waits up to wait_ms for the answers; what the caller types
    // meanwhile is kept for the first read. Returns false when the connection is already gone.
    bool negotiate(int wait_ms);

    int input_fd() const override { return in_fd_; }
    bool input_buffered() const override { return !held_.empty(); }
    Input read_input(std::string& keys) override;
    bool write_all(std::string_view bytes) override;
    int restore_fd() const override { return out_fd_; }
    // The caller's announced type, or "ansi" when it announced none: a telnet caller that does
    // not say is taken for a BBS caller's terminal.
    std::string terminal_type() const override;
    bool describes_terminal() const override { return true; }
    bool caller() const override { return true; }

private:
    // One read from the connection through the codec: data appended to keys, answers sent.
    Input receive(std::string& keys);
    // Sends all of bytes within the write limit, never blocking past it: the connection is
    // written without waiting and watched for room in between, so an ending signal is taken at
    // once. False when the caller is gone or took too long.
    bool send_within_limit(std::string_view bytes);

    int in_fd_;
    int out_fd_;
    long write_limit_ms_;
    bool stalled_ = false;  // a write ran out of time: the caller counts as gone
    net::TelnetCodec codec_;
    std::string held_;     // key data that arrived during the negotiation
    std::string replies_;  // reused buffer for the answers owed
    std::string wire_;     // reused buffer for what goes out
};

}  // namespace qlm
