// Checking the socket a drop file names.
#include "door_io.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "door32.h"

namespace qlm {

// Each test relies on the one before it: open, a socket, a stream, connected. The first to fail
// fills reason and returns; on success reason is left alone.
bool connected_socket(int fd, std::string& reason, bool* gone) {
    using net::HandleFault;
    if (gone != nullptr) *gone = false;
    if (fd < 0 || fcntl(fd, F_GETFD) < 0) {
        reason = net::handle_fault(fd, HandleFault::NotOpen);
        return false;
    }
    int type = 0;
    socklen_t len = sizeof type;
    // Asking for the type also tells sockets from other descriptors: a file or pipe fails with
    // ENOTSOCK.
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
        reason = errno == ENOTSOCK
                     ? net::handle_fault(fd, HandleFault::NotSocket)
                     : net::handle_fault(fd, HandleFault::CannotExamine, std::strerror(errno));
        return false;
    }
    if (type != SOCK_STREAM) {
        reason = net::handle_fault(fd, HandleFault::NotStream);
        return false;
    }
    sockaddr_storage peer{};
    // getsockopt stored the size of an int in len, so it is set again to the whole address buffer.
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
        reason = net::handle_fault(fd, HandleFault::NotConnected);
        // A socket that never listened was a connection once: its caller is gone already.
        int listening = 0;
        len = sizeof listening;
        // A listening socket has no peer either, but it reports SO_ACCEPTCONN as 1, so gone stays
        // false and the handle counts as unusable.
        if (gone != nullptr && errno == ENOTCONN &&
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && !listening)
            *gone = true;
        return false;
    }
    return true;
}

}  // namespace qlm
