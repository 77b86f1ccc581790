// The byte-count peer of the wire benchmark: an ncursesw program on a pseudo-terminal. Apart
// from the benchmark because the library's header and the console's calls share names.
#pragma once

#include <string>
#include <vector>

#include "screen.h"

// The bytes the library sends for each frame, drawn under TERM=term in the locale named (made
// under locpath when that is not empty); an empty list when it could not be run. Each frame's
// every cell is given to the library, the cursor put where the Screen has it, and the screen
// refreshed.
std::vector<std::string> library_frames(const char* term, const char* locale, const char* locpath,
                                        const std::vector<qlm::Screen>& frames);
