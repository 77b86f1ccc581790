// The calls the programs make: a DOS conio-style console over a Port. The names follow DOS
// where they do not collide with the C library; the console's own printf, perror, gets,
// system and exit are con_printf, con_perror, con_gets, con_system and con_exit.
#pragma once

#include <cstddef>

#include "port.h"
#include "screen.h"

// Binds the console to a port and starts a fresh Screen whose console attribute is attr. A
// program's main does this through console_run (the terminal port's console_run.h); tests and
// screenshots attach a scripted port.
void console_attach(qlm::Port& port, uint8_t console_attr = qlm::kLightGrey);

// Limits on the session, counted from now on the port's clock: no key for idle_ms, or total_ms
// in all, ends the program with a one-line notice on row 25 and status 0, wherever it waits (a
// key read, a key test, typed line input, a delay). An idle_ms of 0 (or less) and a negative
// total_ms are no limit; a total_ms of 0 ends the session at its first wait. An end like this comes
// between keys, never inside a routine that writes a file. Lines read plainly from redirected
// standard input are not timed. console_attach takes the limits away.
void console_limit_session(long idle_ms, long total_ms);

void clrscr();
void gotoxy(int col, int row);

// Text through the escape interpreter, printf-style into a fixed buffer (longer output is cut).
int con_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Bytes written verbatim through the escape interpreter: ANSI streams, any length.
void con_write(const char* bytes, size_t len);
// The error stream, which is the same screen: s, ": ", the text for errno, a line break.
void con_perror(const char* s);

// Waits for one key byte: 0 then the scan code for extended keys. End of input ends the
// program as a break does.
int getch();
// True when a key byte is waiting. A waiting Ctrl-C ends the program as a break does.
int kbhit();
// One line of at most size - 1 characters into buf, echoed in the current attribute; Enter ends
// it. At end of input nothing is stored and nullptr is returned, now and on every later call.
// Typed input that ends in the middle of a line gives that line; the end comes on the next call.
char* con_gets(char* buf, size_t size);

void delay(unsigned ms);
void sound(unsigned hz);
void nosound();

// Runs line through the interpreter named by COMSPEC, as "COMSPEC -c line"; with no COMSPEC,
// "mode COLS,ROWS" asks the terminal for that size. Anything else, or a line over 123
// characters, runs nothing and returns -1.
int con_system(const char* line);

// Names a file that an end by a signal or a hang-up removes before the program dies: the
// temporary file of a save in progress. nullptr names none; one file at a time. False, naming
// none, when the name is too long to keep.
bool con_unlink_on_signal(const char* path);

// True when the session is a caller's from elsewhere: the keys come from a network connection,
// a socket or a pipe (the telnet and door modes), not from a terminal at hand. Such sessions
// share the folder the applications land in with other callers.
bool con_caller();
// One line for whoever runs the service, printf-style: in a caller's session it goes to the
// service's log (standard error, or the system log where standard error is the caller's own
// connection); in a local session nothing is logged.
void con_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

[[noreturn]] void con_exit(int status);
