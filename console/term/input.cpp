// The input sources: key bytes through the decoder, with the time it needs to tell a lone Esc
// from a sequence, and redirected lines read ahead and split.
#include "input.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "clock.h"
#include "cp437.h"
#include "terminal.h"

namespace qlm {

// ---------------------------------------------------------------------------------------------
// Keys

void KeyInput::pump(int timeout_ms) {
    const terminal::Wait ready = transport_.input_buffered()
                                     ? terminal::Wait::Ready
                                     : terminal::wait_for_input(transport_.input_fd(), timeout_ms);
    switch (ready) {
        case terminal::Wait::Failed:
            end();  // no key can arrive through a wait that fails
            break;
        case terminal::Wait::Nothing:
        case terminal::Wait::HungUp:  // not asked for here: only lines watch for it
            break;                    // the caller looks at the signals' flags and comes back
        case terminal::Wait::Ready:
            bytes_.clear();
            switch (transport_.read_input(bytes_)) {
                case Transport::Input::Data:
                    // They were waiting when we looked: in time for a pending Esc even when
                    // this process ran late (a loaded machine, a sender that splits a key).
                    decoder_.feed_waiting(bytes_, monotonic_ms());
                    break;
                case Transport::Input::NotYet:
                    break;
                case Transport::Input::End:
                    end();
                    break;
                case Transport::Input::HangUp:
                    // No end of input: once the keys that came before it are used, the port
                    // ends the program as a hang-up.
                    hung_up_ = true;
                    decoder_.flush_pending();
                    break;
            }
            break;
    }
    decoder_.tick(monotonic_ms());
}

bool KeyInput::input_ready() const {
    return transport_.input_buffered() ||
           terminal::wait_for_input(transport_.input_fd(), 0) == terminal::Wait::Ready;
}

int KeyInput::ask_cursor_column(std::string_view request, int timeout_ms) {
    int col = 0;
    ask_cursor_columns(request, 1, timeout_ms, &col);
    return col;
}

int KeyInput::ask_cursor_columns(std::string_view request, int n, int timeout_ms, int* cols) {
    n = std::min(n, KeyDecoder::kMaxReports);
    std::fill(cols, cols + n, 0);
    if (!ask_without_waiting(request, n)) return 0;
    const long until = monotonic_ms() + timeout_ms;
    // A terminal that answers at once is waited for no longer than its answers take.
    while (!ended_ && !hung_up_ && decoder_.reports_taken() < n) {
        const long left = until - monotonic_ms();
        if (left <= 0) break;
        pump(int(left));
    }
    const int got = decoder_.reports_taken();
    for (int i = 0; i < got; ++i) cols[i] = decoder_.take_cursor_report();
    return got;
}

bool KeyInput::ask_without_waiting(std::string_view request, int n) {
    decoder_.expect_cursor_report(n);
    return transport_.write_all(request);
}

bool KeyInput::answered(int n, int* cols) {
    if (decoder_.reports_taken() < n) return false;
    for (int i = 0; i < n; ++i) cols[i] = decoder_.take_cursor_report();
    return true;
}

int KeyInput::wait_ms() const {
    const auto deadline = decoder_.deadline();
    if (!deadline) return -1;
    return int(std::clamp(*deadline - monotonic_ms(), 0L, kLongestWaitMs));
}

void KeyInput::end() {
    ended_ = true;
    decoder_.flush_pending();
}

// ---------------------------------------------------------------------------------------------
// Lines

bool LineInput::read_line(std::string& line, const std::function<void()>& service) {
    // A line longer than this keeps its start; the console keeps fewer still.
    static constexpr size_t kMaxKept = 4096;
    line.clear();
    if (fd_ < 0) return false;
    bool got_any = false;
    for (;;) {
        size_t nl = buf_.find('\n');
        if (nl != std::string::npos) {
            line.append(buf_, 0, std::min(nl, kMaxKept - std::min(line.size(), kMaxKept)));
            buf_.erase(0, nl + 1);
            got_any = true;
            break;
        }
        if (eof_) {
            if (buf_.empty() && !got_any) return false;
            line.append(buf_, 0, kMaxKept - std::min(line.size(), kMaxKept));
            buf_.clear();
            break;
        }
        // Past the bound, the middle of the line is dropped as it arrives.
        if (buf_.size() > kMaxKept) {
            line.append(buf_, 0, kMaxKept - std::min(line.size(), kMaxKept));
            buf_.clear();
            got_any = true;
        }
        const terminal::Wait w = terminal::wait_for_input(fd_, -1, hup_fd_);
        if (w == terminal::Wait::HungUp) terminal::die_of_signal(SIGHUP);  // as for keys
        service();
        if (w == terminal::Wait::Failed) eof_ = true;
        if (w != terminal::Wait::Ready) continue;
        char buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) {
            buf_.append(buf, size_t(n));
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Interrupted, or a non-blocking input with nothing yet: not its end; wait again.
        } else {
            eof_ = true;
        }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (utf8_) line = utf8_to_cp437(line);
    return true;
}

}  // namespace qlm
