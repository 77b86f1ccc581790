// The run entry: the command line read into a setup, then the transport it names (the terminal
// device, or a telnet connection), the real port over it, the console attached to the port and
// the session's limits set.
#include "console_run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_line.h"
#include "console.h"
#include "door_io.h"
#include "encoding.h"
#include "real_port.h"
#include "telnet_connection.h"
#include "terminal.h"
#include "terminal_device.h"

namespace qlm {
namespace {

// How long the opening offers wait for their answers before the program starts anyway.
constexpr int kNegotiationMs = 300;

// Whether the process has a controlling terminal to take keys from.
bool has_terminal() {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// The end of a session whose caller is gone before anything was drawn: as SIGHUP ends it.
[[noreturn]] void hang_up() {
    signal(SIGHUP, SIG_DFL);
    raise(SIGHUP);
    _exit(128 + SIGHUP);
}

// The socket a drop file names, checked; a caller already gone is a hang-up.
bool door_socket(long handle, std::string& reason) {
    bool gone = false;
    if (connected_socket(int(handle), reason, &gone)) return true;
    if (gone) hang_up();
    return false;
}

}  // namespace

int console_setup(int argc, char** argv, const char* name, const char* summary, RunSetup& setup) {
    net::Options o;
    if (const int status = read_command_line(argc, argv, name, summary, door_socket, o, setup);
        status >= 0)
        return status;
    switch (o.mode) {
        case net::Options::Mode::Local:
            // A terminal that cannot show the screen is told so before anything is sent to it;
            // a door's caller (no terminal) is served whatever TERM says.
            if (isatty(1) == 1) {
                if (const auto why = refusal(name, std::getenv("TERM"))) {
                    std::fprintf(stderr, "%s\n", why->c_str());
                    return 1;
                }
            }
            // Logged in over ssh without a terminal: the keys would come a line at a time and
            // be echoed twice. Said before anything is drawn. (Standard input redirected on a
            // session that has a terminal is fine: the keys come from the terminal.)
            if (isatty(0) != 1 && std::getenv("SSH_CONNECTION") != nullptr && !has_terminal()) {
                std::fprintf(stderr, "%s: this session has no terminal; connect with ssh -t\n",
                             name);
                return 2;
            }
            break;
        case net::Options::Mode::Telnet:
            // inetd and systemd hand over the connection as both standard streams.
            for (int fd : {0, 1}) {
                std::string reason;
                bool gone = false;
                if (!connected_socket(fd, reason, &gone)) {
                    if (gone) hang_up();
                    std::fprintf(stderr, "%s: --telnet: standard %s is not a connection (%s)\n",
                                 name, fd == 0 ? "input" : "output", reason.c_str());
                    return 2;
                }
            }
            setup.via = RunSetup::Via::Telnet;
            break;
        case net::Options::Mode::Door32:
            break;  // read_command_line has read the drop file and checked its socket
    }
    return -1;
}

bool refuse_caller(const RunSetup& setup, const char* line, const std::string& reason) {
    const int fd = setup.via == RunSetup::Via::DoorSocket ? setup.socket : 1;
    bool caller = setup.via != RunSetup::Via::Terminal;
    // A door's streams, unless the keys would come from a terminal at hand after all.
    if (!caller && TerminalDevice::keys_from_caller(0)) caller = !has_terminal();
    if (!caller) return false;
    log_for_sysop(setup.via == RunSetup::Via::DoorSocket ? setup.socket : 0, reason);
    const std::string text = std::string(line) + "\r\n";
    signal(SIGPIPE, SIG_IGN);
    terminal::write_fully(fd, text.data(), text.size(), true);
    return true;
}

}  // namespace qlm

int console_run(void (*program)(), const qlm::RunSetup& setup) {
    using qlm::RunSetup;
    if (setup.via == RunSetup::Via::Terminal) {
        static qlm::TerminalDevice device;
        static qlm::RealPort port(device, device.lines_fd());
        console_attach(port, qlm::kLightGrey);  // the cell under the cursor cannot be read back
    } else {
        // A caller that is gone shows as a failed write, not as a signal that would end the
        // program before it could tell.
        signal(SIGPIPE, SIG_IGN);
        // A caller across the network runs no command on this machine.
        unsetenv("COMSPEC");
        const bool door = setup.via == RunSetup::Via::DoorSocket;
        const int in = door ? setup.socket : 0;
        const int out = door ? setup.socket : 1;
        // A command started later (none is, but a library might) does not get the connection.
        if (door) fcntl(setup.socket, F_SETFD, fcntl(setup.socket, F_GETFD) | FD_CLOEXEC);
        static qlm::TelnetConnection connection(
            in, out,
            door ? qlm::net::TelnetCodec::Start::Inherited : qlm::net::TelnetCodec::Start::Offer,
            setup.write_limit_ms);
        // Gone before the start: a hang-up, with nothing drawn yet.
        if (!connection.negotiate(qlm::kNegotiationMs)) qlm::hang_up();
        static qlm::RealPort port(connection, -1);
        console_attach(port, qlm::kLightGrey);
    }
    console_limit_session(setup.idle_ms, setup.total_ms);
    program();
    con_exit(0);
}
