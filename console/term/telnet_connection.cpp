// The telnet connection: reads through the codec, writes escaped, and the opening negotiation
// bounded in time.
#include "telnet_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "clock.h"
#include "terminal.h"

namespace qlm {

TelnetConnection::TelnetConnection(int in_fd, int out_fd, net::TelnetCodec::Start start,
                                   long write_limit_ms)
    : in_fd_(in_fd), out_fd_(out_fd), write_limit_ms_(write_limit_ms), codec_(start) {}

// False means the connection failed. Running out of wait_ms still returns true, and the session
// goes on with whatever was agreed by then. Keys that arrive among the replies collect in held_
// for read_input.
bool TelnetConnection::negotiate(int wait_ms) {
    const std::string opening = codec_.opening();
    if (!send_within_limit(opening)) return false;
    const long until = monotonic_ms() + wait_ms;
    while (!codec_.settled()) {
        const long left = until - monotonic_ms();
        if (left <= 0) break;
        const terminal::Wait w = terminal::wait_for_input(in_fd_, int(left));
        if (w == terminal::Wait::Failed) return false;
        // A wait that brought no input goes back to the time check, so wake-ups don't lengthen the
        // negotiation.
        if (w != terminal::Wait::Ready) continue;
        const Input in = receive(held_);
        if (in == Input::HangUp || in == Input::End) return false;
    }
    return true;
}

Transport::Input TelnetConnection::receive(std::string& keys) {
    if (stalled_) return Input::HangUp;
    char buf[4096];
    const ssize_t n = read(in_fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return Input::NotYet;
    // A connection that closed, or was reset, or cannot be read: the caller is gone.
    if (n <= 0) return Input::HangUp;
    replies_.clear();
    // keys may already hold text, as held_ does after an earlier read, so only growth counts as
    // new data.
    const size_t before = keys.size();
    codec_.receive(std::string_view(buf, size_t(n)), keys, replies_);
    if (!send_within_limit(replies_)) return Input::HangUp;
    // A read can consist of telnet commands alone, which is no key and no end either.
    return keys.size() > before ? Input::Data : Input::NotYet;
}

// Keys held from the negotiation go first, without a read, so typing order is kept.
Transport::Input TelnetConnection::read_input(std::string& keys) {
    if (!held_.empty()) {
        keys += held_;
        held_.clear();
        return Input::Data;
    }
    return receive(keys);
}

bool TelnetConnection::write_all(std::string_view bytes) {
    wire_.clear();
    codec_.encode(bytes, wire_);
    return send_within_limit(wire_);
}

// The limit covers the whole of bytes, and partial sends don't extend it. With 2500 ms and a peer
// that takes nothing, the polls last about 1000, 1000 and 500 ms, then the send gives up.
bool TelnetConnection::send_within_limit(std::string_view bytes) {
    if (stalled_) return false;
    const long until = monotonic_ms() + write_limit_ms_;
    while (!bytes.empty()) {
        // MSG_DONTWAIT keeps a full socket from blocking past the limit; MSG_NOSIGNAL turns a
        // closed peer into an error instead of SIGPIPE.
        const ssize_t n = send(out_fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const long left = until - monotonic_ms();
            if (left <= 0) {
                // This is never cleared here: later sends fail at once and receive reports a
                // hang-up.
                stalled_ = true;
                return false;
            }
            // A signal cuts the wait short; an ending one ends the program in its handler.
            pollfd p{out_fd_, POLLOUT, 0};
            poll(&p, 1, int(std::min(left, 1000L)));
            continue;
        }
        return false;
    }
    return true;
}

std::string TelnetConnection::terminal_type() const {
    return codec_.terminal_type().value_or("ansi");
}

}  // namespace qlm
