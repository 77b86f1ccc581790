// The console's line input, as pure logic: DOS key bytes in, the echo written into the Screen,
// the finished line out. The port and the calls around it decide where the keys come from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "screen.h"

namespace qlm {

class LineEditor {
public:
    // max_chars: the longest line kept (80 for the programs' answer fields).
    explicit LineEditor(size_t max_chars = 80) : max_(max_chars) {}

    enum class Result : uint8_t {
        More,        // the key was taken; the line goes on
        Beep,        // the key was refused (line full); the caller sounds the bell
        Done,        // Enter: the line is in text(), a line break has been echoed
        EndOfInput,  // Ctrl-Z or Ctrl-D at the start of the line
        Break,       // Ctrl-C: the program ends as a break does
    };

    // One DOS key byte. Echo goes through screen.write in its current attribute.
    Result key(uint8_t byte, Screen& screen);

    const std::string& text() const { return text_; }  // CP437 bytes typed so far
    void reset();

private:
    // Removes the last typed character and blanks its cell, stepping back over a row boundary
    // when the echo had wrapped.
    void erase_last(Screen& screen);

    size_t max_;
    std::string text_;
    bool after_zero_ = false;  // the previous byte was the 0 of an extended key
};

}  // namespace qlm
