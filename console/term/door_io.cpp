// Reading the drop file and checking the socket it names.
#include "door_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/socket.h>
#else
// Windows has no such flags: a handle is not passed on to a child unless asked, no device
// becomes a controlling terminal, and opening a pipe's name does not wait for a writer. The
// socket check is the Windows port's own (win/door_socket.h).
#define O_CLOEXEC 0
#define O_NOCTTY 0
#define O_NONBLOCK 0
#endif

#include <cerrno>
#include <cstring>

namespace qlm {

bool load_door32(const std::string& path, net::Door32& door, std::string& error) {
    // O_NONBLOCK: a FIFO at the name must not hang the door; it is refused below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = path + ": not a regular file";
        return false;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buf, size_t(n));
        if (text.size() > net::kMaxDoor32Bytes) {
            close(fd);
            error = path + ": too large for a drop file";
            return false;
        }
    }
    close(fd);
    net::Door32Fault fault;
    const auto parsed = net::parse_door32(text, fault);
    if (!parsed) {
        error = path + ":" + std::to_string(fault.line) + ": " + fault.reason;
        return false;
    }
    door = *parsed;
    return true;
}

#ifndef _WIN32
bool connected_socket(int fd, std::string& reason) {
    const std::string name = "handle " + std::to_string(fd);
    if (fd < 0 || fcntl(fd, F_GETFD) < 0) {
        reason = name + " is not open";
        return false;
    }
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
        reason = name + (errno == ENOTSOCK
                             ? " is not a socket"
                             : std::string(" cannot be examined: ") + std::strerror(errno));
        return false;
    }
    if (type != SOCK_STREAM) {
        reason = name + " is not a stream socket";
        return false;
    }
    sockaddr_storage peer{};
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
        reason = name + " is not connected";
        return false;
    }
    return true;
}

#endif

}  // namespace qlm
