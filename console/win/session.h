// The end of a Windows run on every path: one restore, run once, whether the program ends
// normally, by a break, because its console window is closed, the user logs off or the machine
// shuts down, or it crashes. The ports register what to put back; a save's pending file is
// removed on every end that is not a normal one.
#pragma once

namespace qlm::win {

// What a port puts back at the end (the console's modes, code pages, cursor and buffer). It must
// be safe to call from the control handler's thread while the program's own thread is
// anywhere.
using RestoreFn = void (*)();

// Installs the console control handler and the crash filter, with restore as what to run
// before the process ends. Once per process.
void take_ends(RestoreFn restore);

// Runs the restore, once: later calls do nothing.
void restore_once();

// The exit code of a run a break ended, as Windows gives a program that Ctrl+C ended.
inline constexpr unsigned kBreakExit = 0xC000013AU;

// Ends the process as a break or a hang-up does: the pending file removed, the restore run,
// the exit code given.
[[noreturn]] void die(unsigned code);

}  // namespace qlm::win
