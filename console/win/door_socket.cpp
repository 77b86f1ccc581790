// Checking the socket handle a board handed its door.
#include "door_socket.h"

// Winsock 2 before windows.h, which would bring in the older winsock.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "door32.h"

namespace qlm::win {

// Each test relies on the one before it, and reason is written only when the result is false.
bool connected_socket(long handle, std::string& reason) {
    using net::HandleFault;
    WSADATA wsa;
    // No path here calls WSACleanup, so Winsock stays up for later sends on the handle.
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        reason = net::handle_fault(handle, HandleFault::CannotExamine, "Winsock cannot be started");
        return false;
    }
    const SOCKET s = SOCKET(handle);
    int type = 0;
    int len = sizeof type;
    if (handle <= 0 ||
        getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) != 0) {
        // Read first, since GetHandleInformation can overwrite the thread's last error.
        const int err = WSAGetLastError();
        DWORD flags = 0;
        // Winsock alone can't tell a closed handle from an open file, so Windows is asked; 0 or a
        // negative handle counts as not open.
        const bool open = handle > 0 && GetHandleInformation(HANDLE(uintptr_t(handle)), &flags);
        reason = !open                ? net::handle_fault(handle, HandleFault::NotOpen)
                 : err == WSAENOTSOCK ? net::handle_fault(handle, HandleFault::NotSocket)
                                      : net::handle_fault(handle, HandleFault::CannotExamine,
                                                          "Winsock error " + std::to_string(err));
        return false;
    }
    if (type != SOCK_STREAM) {
        reason = net::handle_fault(handle, HandleFault::NotStream);
        return false;
    }
    sockaddr_storage peer{};
    // getsockopt left len at the size of an int, too small for an address.
    len = sizeof peer;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
        reason = net::handle_fault(handle, HandleFault::NotConnected);
        return false;
    }
    return true;
}

}  // namespace qlm::win
