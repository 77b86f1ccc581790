// The terminal device transport: plain reads and writes on the terminal's descriptors.
#include "terminal_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "terminal.h"

namespace qlm {

TerminalDevice::TerminalDevice() {
    // A standard stream the program was started without is opened on /dev/null: a closed
    // standard input then reads as its end, and no descriptor opened later (the terminal,
    // the wake-up pipe) takes its number and is mistaken for it.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null_fd = open("/dev/null", O_RDWR);
            if (null_fd >= 0 && null_fd != fd) close(null_fd);  // fd was taken meanwhile
        }
    }
    // Lines always come from standard input, so they share the key source unless the
    // terminal is opened here.
    if (!isatty(0)) {
        const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            key_fd_ = fd;
            own_key_fd_ = true;
        }
    }
    key_is_tty_ = isatty(key_fd_) == 1;
    keys_from_caller_ = keys_from_caller(key_fd_);
}

bool TerminalDevice::keys_from_caller(int fd) {
    struct stat st {};
    return isatty(fd) != 1 && fstat(fd, &st) == 0 && (S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode));
}

TerminalDevice::~TerminalDevice() {
    if (own_key_fd_) close(key_fd_);
}

Transport::Input TerminalDevice::read_input(std::string& keys) {
    char buf[256];
    const ssize_t n = read(key_fd_, buf, sizeof buf);
    if (n > 0) {
        keys.append(buf, size_t(n));
        return Input::Data;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Input::NotYet;
    // A terminal in raw mode (a read waits for one byte) ends only by hanging up: it reads as
    // nothing or as EIO then. The end of a file or a pipe, or a descriptor that cannot be read
    // at all, is the end of the input.
    if (key_is_tty_ || (n < 0 && errno == EIO)) return Input::HangUp;
    return Input::End;
}

bool TerminalDevice::write_all(std::string_view bytes) {
    if (screen_lost_) return true;
    if (terminal::write_fully(out_fd_, bytes.data(), bytes.size(), false)) return true;
    switch (errno) {
        case EPIPE:
        case EIO:
        case ENXIO:
        case ECONNRESET:
        case ENOTCONN:
        case EBADF:
            return false;  // the terminal, the pipe or the caller's connection is gone
        default:
            // A screen redirected to a file that takes no more (a full disk): what it holds
            // stays, nothing more is written, and the program goes on with its keys from the
            // terminal, as when the screen goes to a file the user does not watch.
            screen_lost_ = true;
            return true;
    }
}

}  // namespace qlm
