// The part of a run's start-up that is the same on every system: the command line read,
// --help and --version answered, a fault told, the session's limits set, and a door's drop
// file read with its connection checked. Each port adds what is its own (terminals, sockets)
// around it.
#pragma once

#include <string>

#include "console_run.h"
#include "door32.h"
#include "options.h"

namespace qlm {

// Whether the socket handle a drop file names can be used; if not, why not ("handle 7 is not
// a socket"). Each port checks its own kind of handle.
using SocketCheck = bool (*)(long handle, std::string& reason);

// Reads the command line into options and setup (see console_setup). --help and --version are
// printed on standard output and give 0; a wrong option, a drop file that cannot be read or a
// socket that check refuses is told on standard error as console_setup says and gives 2.
// Otherwise the result is -1: the idle and write limits are set, and in the door mode the drop
// file's minutes and, for a telnet door, its socket.
int read_command_line(int argc, char** argv, const char* name, const char* summary,
                      SocketCheck check, net::Options& options, RunSetup& setup);

// Reads and parses the drop file at path. On failure, error is "PATH:LINE: reason", or
// "PATH: reason" when the file itself cannot be read.
bool load_door32(const std::string& path, net::Door32& door, std::string& error);

}  // namespace qlm
