// The peer of the wire and render benchmarks: an ncursesw program on a pseudo-terminal, given
// the same frames as our renderer. Apart from the benchmarks because the library's header and
// the console's calls share names.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "screen.h"

// One step of a script: frame `frame` drawn; with repaint, the terminal's contents are taken
// as unknown first, so the whole frame is painted again.
struct PeerStep {
    size_t frame;
    bool repaint = false;
};

// What a script sent: the bytes of each step, and the CPU each step's drawing took (the
// drawing thread's own CPU clock, in microseconds, the write to the terminal included).
struct PeerRun {
    std::vector<std::string> bytes;
    std::vector<double> cpu_us;
};

// The calling thread's CPU so far, in microseconds (CLOCK_THREAD_CPUTIME_ID): what a frame's
// drawing costs, whatever else the machine runs meanwhile.
double thread_cpu_us();

// Runs draw(cpu_us) in a child process on a fresh 80x25 pseudo-terminal in raw mode,
// whose output the parent drains as it comes. draw() must draw each step, write a NUL (which
// no frame holds) after it, set cpu_us[step], and return normally. An empty run when the child
// failed or its output did not split into `steps` frames.
PeerRun pty_run(size_t steps, const std::function<bool(double* cpu_us)>& draw);

// The library's run of a script under TERM=term in the locale named (made under locpath when
// that is not empty): for each step every cell of its frame is given to the library, the cursor
// put where the Screen has it, and the screen refreshed; the CPU is that of the refresh
// (wnoutrefresh and doupdate). An empty run when it could not be run.
PeerRun library_run(const char* term, const char* locale, const char* locpath,
                    const std::vector<qlm::Screen>& frames, const std::vector<PeerStep>& steps);

// The bytes the library sends for each frame in turn.
std::vector<std::string> library_frames(const char* term, const char* locale, const char* locpath,
                                        const std::vector<qlm::Screen>& frames);
