// The programs' entry on the real terminal or a caller's connection. Only a program's main
// links the terminal port and includes this.
#pragma once

#include <string>

namespace qlm {

// Where the program meets its user and for how long, from its command line.
struct RunSetup {
    enum class Via {
        Terminal,    // the terminal it was started on (or a stdio door's streams)
        Telnet,      // standard input and output are a telnet caller's connection
        DoorSocket,  // the telnet connection a BBS handed its door, as an inherited handle
    };
    Via via = Via::Terminal;
    int socket = -1;     // Via::DoorSocket: the caller's connection
    long idle_ms = 0;    // no key for this long ends the session; 0: never
    long total_ms = -1;  // the time the session has (a drop file's minutes left); negative: any
    long write_limit_ms =
        60 * 1000;  // a telnet caller who takes in no screen for this long is gone
};

// Reads the command line (see the usage text). --help and --version are printed on standard
// output and give 0. A wrong option prints "name: reason" and the usage on standard error, and a
// drop file or a connection that cannot be used prints "name: reason" ("name: FILE:LINE:
// reason" for a drop file's fault); both give 2, with nothing sent to the caller. A terminal
// that cannot show the screen (TERM dumb or unset, with a terminal as output) is told so as
// "name: this terminal (TERM=dumb) cannot show the screen; set TERM", and gives 1, the terminal
// untouched. A session over ssh without a terminal is told that it needs one (ssh -t) and gives
// 2. A connection whose caller is gone before the start ends as a hang-up (SIGHUP), saying
// nothing. Otherwise the result is -1 and setup says how to run. summary: one line on what
// the program does.
int console_setup(int argc, char** argv, const char* name, const char* summary, RunSetup& setup);

// When the session is a caller's (the telnet and door modes): logs reason for the sysop (see
// log_for_sysop), tells the caller line as one plain line, and returns true. On a local
// terminal it does nothing and returns false.
bool refuse_caller(const RunSetup& setup, const char* line, const std::string& reason);

}  // namespace qlm

// Runs program as setup says: sets up the transport and the port, attaches the console, sets
// the session's limits, calls program, and ends with status 0 if it returns.
int console_run(void (*program)(), const qlm::RunSetup& setup = {});
