// Checking the socket handle a board handed its door.
#include "door_socket.h"

// Winsock 2 before windows.h, which would bring in the older winsock.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

namespace qlm::win {

bool connected_socket(long handle, std::string& reason) {
    const std::string name = "handle " + std::to_string(handle);
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        reason = name + " cannot be examined: Winsock cannot be started";
        return false;
    }
    const SOCKET s = SOCKET(handle);
    int type = 0;
    int len = sizeof type;
    if (handle <= 0 ||
        getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) != 0) {
        const int err = WSAGetLastError();
        DWORD flags = 0;
        const bool open = handle > 0 && GetHandleInformation(HANDLE(uintptr_t(handle)), &flags);
        reason = name + (!open ? " is not open"
                         : err == WSAENOTSOCK
                             ? " is not a socket"
                             : " cannot be examined: Winsock error " + std::to_string(err));
        return false;
    }
    if (type != SOCK_STREAM) {
        reason = name + " is not a stream socket";
        return false;
    }
    sockaddr_storage peer{};
    len = sizeof peer;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
        reason = name + " is not connected";
        return false;
    }
    return true;
}

}  // namespace qlm::win
