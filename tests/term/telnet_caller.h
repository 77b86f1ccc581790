// A telnet caller for the tests and the load tool: one end of a TCP connection on 127.0.0.1,
// the telnet client's side of the protocol (TelnetPeer), and the screen the caller sees, kept
// by a small terminal (VtReplay) in the encoding its terminal type asks for.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "term/telnet_peer.h"
#include "unit/vt_replay.h"

namespace qlm::test {

// A listening socket on 127.0.0.1, on a port of the kernel's choosing.
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 16) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port_ = ntohs(a.sin_port);
        }
    }
    ~Listener() { close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return port_; }
    int fd() const { return fd_; }
    // A connection from 127.0.0.1 to it, and the accepted end: {caller, board}; -1s on failure.
    std::pair<int, int> connect_pair() const {
        const int c = connect_to(port_, false);
        const int s = c >= 0 ? accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        return {c, s};
    }

    // A connection to 127.0.0.1:port (non-blocking when asked: the connect is then under way).
    static int connect_to(int port, bool nonblocking) {
        const int fd =
            socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
            close(fd);
            return -1;
        }
        return fd;
    }

private:
    int fd_ = -1;
    int port_ = -1;
};

class TelnetCaller {
public:
    using Clock = std::chrono::steady_clock;

    // fd: the caller's end of the connection, owned from here on. terminal_type: what the
    // caller answers when asked (none refuses); a BBS terminal's name gets raw CP437 with
    // ANSI.SYS colours, any other UTF-8.
    TelnetCaller(int fd, std::optional<std::string> terminal_type, bool bbs_terminal)
        : fd_(fd),
          peer_(std::move(terminal_type)),
          vt_(VtReplay::Options{80, 25, !bbs_terminal, bbs_terminal}) {}
    ~TelnetCaller() {
        if (fd_ >= 0) close(fd_);
    }
    TelnetCaller(const TelnetCaller&) = delete;
    TelnetCaller& operator=(const TelnetCaller&) = delete;

    int fd() const { return fd_; }
    bool closed() const { return closed_; }
    // Everything the program sent, telnet commands included.
    const std::string& received() const { return received_; }
    const TelnetPeer& peer() const { return peer_; }
    const VtReplay& vt() const { return vt_; }

    // Reads what has arrived without waiting long; false once the connection has closed.
    bool receive() {
        if (closed_) return false;
        char buf[8192];
        const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        received_.append(buf, size_t(n));
        std::string data, replies;
        peer_.feed(std::string_view(buf, size_t(n)), data, replies);
        vt_.feed(data);
        if (!replies.empty() && !mute) write_raw(replies);
        return true;
    }

    // A caller whose client answers no negotiation at all.
    bool mute = false;

    // Waits until cond holds, reading as bytes arrive; false at the deadline or when the
    // connection closes first.
    bool wait_for(const std::function<bool()>& cond,
                  std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        const auto until = Clock::now() + deadline;
        for (;;) {
            if (cond()) return true;
            if (closed_) return false;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, int(std::min<long>(left.count(), 100))) > 0) receive();
        }
    }
    // Waits for the program to close the connection.
    bool wait_closed(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        wait_for([] { return false; }, deadline);
        return closed_;
    }

    // Typed keys, as a telnet client sends them (Enter as CR NUL, 0xFF doubled).
    void type(std::string_view keys) { write_raw(TelnetPeer::wire(keys)); }
    // Bytes exactly as given.
    void write_raw(std::string_view bytes) {
        while (!bytes.empty() && !closed_) {
            const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(size_t(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p{fd_, POLLOUT, 0};
                poll(&p, 1, 100);
            } else {
                return;  // the program has gone; what it saw is what it got
            }
        }
    }
    // Closes the caller's end: a hang-up.
    void hang_up() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        closed_ = true;
    }

    // The screen as text: the characters of a row (CP437 bytes, or Unicode cut to a byte for a
    // UTF-8 caller; the tests look for ASCII).
    std::string row(int r) const {
        std::string s;
        for (int c = 1; c <= 80; ++c) s += char(vt_.at(c, r).ch);
        return s;
    }
    bool shows(const std::string& text) const {
        for (int r = 1; r <= 25; ++r) {
            if (row(r).find(text) != std::string::npos) return true;
        }
        return false;
    }
    // The pause sign on row 25, whichever of its letters is lit.
    bool pausing() const {
        std::string s = row(25);
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        return s.find("paused") != std::string::npos;
    }
    // The menu bar on label: its first letter in bright cyan.
    bool lit(const std::string& label) const {
        for (int r = 4; r <= 7; ++r) {
            const size_t at = row(r).find(label);
            if (at != std::string::npos && vt_.at(int(at) + 1, r).fg == kVgaRgb[11]) return true;
        }
        return false;
    }

private:
    int fd_;
    bool closed_ = false;
    TelnetPeer peer_;
    VtReplay vt_;
    std::string received_;
};

// From the pause sign, already shown, to a courier's general questions: a key ends the pause,
// Down moves the bar to "Courier", Enter chooses it. Empty when every step showed in time, else
// what did not.
inline std::string choose_courier(TelnetCaller& c) {
    c.type(" ");
    if (!c.wait_for([&] { return c.lit("Dist Site"); })) return "no menu with its bar on Dist Site";
    c.type("\x1b[B");
    if (!c.wait_for([&] { return c.lit("Courier"); })) return "the bar did not move to Courier";
    c.type("\r");
    if (!c.wait_for([&] { return c.shows("General Information"); })) return "no general questions";
    return "";
}

}  // namespace qlm::test
