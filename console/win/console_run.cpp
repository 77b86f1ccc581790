// The run entry on Windows: the command line read into a setup, then the port it names (the
// console's, or the byte path for a stdio door or a DOOR32.SYS door's socket), the console
// attached to it and the session's limits set.
#include "console_run.h"

// Winsock 2 before windows.h, which would bring in the older winsock.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "command_line.h"
#include "console.h"
#include "console_port.h"
#include "door_socket.h"
#include "stream_port.h"

namespace qlm {
namespace {

// The byte path's output: raw code page 437 with ANSI.SYS colours, what BBS callers' terminals
// take; UTF-8 when QLM_CHARSET says so.
RenderOptions byte_path_options() {
    const char* charset = std::getenv("QLM_CHARSET");
    const bool utf8 = charset != nullptr && std::string_view(charset) == "utf8";
    RenderOptions o;
    o.utf8 = utf8;
    o.colour = utf8 ? Colour::Ansi16 : Colour::AnsiSys;
    o.features = utf8 ? kXtermBaseFeatures : kAnsiSysFeatures;
    return o;
}

}  // namespace

int console_setup(int argc, char** argv, const char* name, const char* summary, RunSetup& setup) {
    net::Options o;
    if (const int status =
            read_command_line(argc, argv, name, summary, win::connected_socket, o, setup);
        status >= 0)
        return status;
    if (o.mode == net::Options::Mode::Telnet) {
        // Windows has no inetd to hand a connection over as the standard streams.
        std::fprintf(stderr,
                     "%s: --telnet: not on Windows, which has no service that hands a "
                     "connection over as the standard streams; a board runs --door32\n",
                     name);
        return 2;
    }
    return -1;
}

bool refuse_caller(const RunSetup& setup, const char* line, const std::string& reason) {
    // A door's caller across the network hears one plain line; the reason goes to the sysop on
    // standard error, which is the board's, not the caller's.
    if (setup.via != RunSetup::Via::DoorSocket) return false;
    std::fprintf(stderr, "qlmapp: %s\n", reason.c_str());
    const std::string text = std::string(line) + "\r\n";
    send(SOCKET(setup.socket), text.data(), int(text.size()), 0);
    return true;
}

}  // namespace qlm

int console_run(void (*program)(), const qlm::RunSetup& setup) {
    using qlm::RunSetup;
    if (setup.via == RunSetup::Via::DoorSocket) {
        // A caller across the network runs no command on this machine, and a command started
        // later (none is) does not get the connection.
        _putenv("COMSPEC=");
        SetHandleInformation(HANDLE(uintptr_t(setup.socket)), HANDLE_FLAG_INHERIT, 0);
        static qlm::win::SocketWire wire(SOCKET(setup.socket));
        static qlm::win::StreamPort port(wire, qlm::byte_path_options());
        console_attach(port, qlm::kLightGrey);
    } else if (qlm::win::output_is_console()) {
        static qlm::win::ConsolePort port;
        console_attach(port, port.console_attr());
    } else {
        // A stdio door: the caller's connection is the standard streams.
        static qlm::win::PipeWire wire(GetStdHandle(STD_INPUT_HANDLE),
                                       GetStdHandle(STD_OUTPUT_HANDLE));
        static qlm::win::StreamPort port(wire, qlm::byte_path_options());
        console_attach(port, qlm::kLightGrey);
    }
    console_limit_session(setup.idle_ms, setup.total_ms);
    program();
    con_exit(0);
}
