// Checking the socket a drop file names.
#include "door_io.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace qlm {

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

}  // namespace qlm
