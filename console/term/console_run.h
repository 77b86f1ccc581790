// The programs' entry on the real terminal. Only a program's main links the terminal port and
// includes this.
#pragma once

// Runs program on the terminal the process was started on: sets up the terminal device and the
// port, attaches the console, calls program, and ends with status 0 if it returns. A terminal
// that cannot show the screen (TERM dumb or unset, with a terminal as output) is told so on the
// error stream, under the program's name (the name it was started by when none is given), and
// the run ends with status 1 before anything is sent to it.
int console_run(void (*program)(), const char* name = nullptr);
