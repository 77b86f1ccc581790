// door_launch: a board's side of a DOOR32.SYS door on Windows, for the tests. It connects to a
// caller listening on 127.0.0.1:PORT (the test plays the caller), lets the connection be
// inherited, writes the drop file naming its handle (comm type 2, telnet) and runs the door
// with --door32 and the file, returning the door's exit code. With "file" in place of a port it
// names an inheritable file handle instead, which the door must refuse.
// usage: door_launch PORT|file DROPFILE DOOR.exe
// Winsock 2 before windows.h, which would bring in the older winsock.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: door_launch PORT|file DROPFILE DOOR.exe\n");
        return 2;
    }
    unsigned long long handle = 0;
    if (std::strcmp(argv[1], "file") == 0) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE h = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               OPEN_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return 3;
        handle = reinterpret_cast<uintptr_t>(h);
    } else {
        WSADATA wsa;
        if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 3;
        SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(u_short(std::atoi(argv[1])));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::fprintf(stderr, "door_launch: connect: %d\n", WSAGetLastError());
            return 3;
        }
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        handle = s;
    }
    FILE* f = std::fopen(argv[2], "wb");
    if (!f) return 3;
    std::fprintf(f,
                 "2\r\n%llu\r\n38400\r\nHollow Lantern BBS v2\r\n112\r\nRowan Tessaly\r\n"
                 "Quillfox\r\n30\r\n41\r\n1\r\n3\r\n",
                 handle);
    std::fclose(f);
    std::string cmd = std::string("\"") + argv[3] + "\" --door32 \"" + argv[2] + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(argv[3], cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi)) {
        std::fprintf(stderr, "door_launch: CreateProcess: %lu\n", GetLastError());
        return 3;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 3;
    GetExitCodeProcess(pi.hProcess, &code);
    return int(code);
}
