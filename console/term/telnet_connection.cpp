// The telnet connection: reads through the codec, writes escaped, and the opening negotiation
// bounded in time.
#include "telnet_connection.h"

#include <unistd.h>

#include <cerrno>

#include "clock.h"
#include "terminal.h"

namespace qlm {

TelnetConnection::TelnetConnection(int in_fd, int out_fd, net::TelnetCodec::Start start)
    : in_fd_(in_fd), out_fd_(out_fd), codec_(start) {}

bool TelnetConnection::negotiate(int wait_ms) {
    const std::string opening = codec_.opening();
    if (!opening.empty() && !terminal::write_fully(out_fd_, opening.data(), opening.size(), false))
        return false;
    const long until = monotonic_ms() + wait_ms;
    while (!codec_.settled()) {
        const long left = until - monotonic_ms();
        if (left <= 0) break;
        const terminal::Wait w = terminal::wait_for_input(in_fd_, int(left));
        if (w == terminal::Wait::Failed) return false;
        if (w != terminal::Wait::Ready) continue;
        const Input in = receive(held_);
        if (in == Input::HangUp || in == Input::End) return false;
    }
    return true;
}

Transport::Input TelnetConnection::receive(std::string& keys) {
    char buf[1024];
    const ssize_t n = read(in_fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return Input::NotYet;
    // A connection that closed, or was reset, or cannot be read: the caller is gone.
    if (n <= 0) return Input::HangUp;
    replies_.clear();
    const size_t before = keys.size();
    codec_.receive(std::string_view(buf, size_t(n)), keys, replies_);
    if (!replies_.empty() &&
        !terminal::write_fully(out_fd_, replies_.data(), replies_.size(), false)) {
        return Input::HangUp;
    }
    return keys.size() > before ? Input::Data : Input::NotYet;
}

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
    return terminal::write_fully(out_fd_, wire_.data(), wire_.size(), false);
}

std::string TelnetConnection::terminal_type() const {
    return codec_.terminal_type().value_or("ansi");
}

}  // namespace qlm
