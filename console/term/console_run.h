// The programs' entry on the real terminal. Only a program's main links the terminal port and
// includes this.
#pragma once

// Runs program on the terminal the process was started on: sets up the terminal device and the
// port, attaches the console, calls program, and ends with status 0 if it returns.
int console_run(void (*program)());
