// Reading the drop file and checking the socket it names.
#include "door_io.h"

#include <fcntl.h>
#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <cerrno>
#include <cstring>

#include "regular_file.h"

namespace qlm {

bool load_door32(const std::string& path, net::Door32& door, std::string& error) {
    // A FIFO at the name must not hang the door: it is refused, as is anything but a file.
    std::string text;
    if (const int err = read_regular_file(path, net::kMaxDoor32Bytes, text)) {
        error = path + ": " +
                (err == kNotRegularFile ? "not a regular file"
                 : err == EFBIG         ? "too large for a drop file"
                                        : std::strerror(err));
        return false;
    }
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
bool connected_socket(int fd, std::string& reason, bool* gone) {
    if (gone != nullptr) *gone = false;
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
        // A socket that never listened was a connection once: its caller is gone already.
        int listening = 0;
        len = sizeof listening;
        if (gone != nullptr && errno == ENOTCONN &&
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && !listening)
            *gone = true;
        return false;
    }
    return true;
}

#endif

}  // namespace qlm
