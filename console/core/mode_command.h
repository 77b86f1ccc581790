// The DOS mode command a program runs to set the screen's size: "mode COLS,ROWS". Pure: the
// console carries it out where no command interpreter is named, and the Windows console's port
// in place of the interpreter.
#pragma once

#include <string_view>

namespace qlm {

// Reads "mode COLS,ROWS" (the word in any case, blanks around the parts allowed, each number 1
// to 4 digits and above 0); false for any other line.
bool parse_mode_command(std::string_view line, int& cols, int& rows);

}  // namespace qlm
