// Line input as the DOS console edits it: typed characters echo at the cursor and are kept up to
// a limit, Backspace takes the last one back, Enter ends the line; control bytes and extended
// keys never enter the text.
#include "line_editor.h"

#include <string_view>

namespace qlm {

namespace {
constexpr uint8_t kCtrlC = 3, kCtrlD = 4, kBackspace = 8, kEnter = 13, kCtrlZ = 26, kEsc = 27,
                  kDel = 127;

// Bytes that are typed characters: printable ASCII and every code page 437 byte above 0x7F.
bool typed(uint8_t b) {
    return b >= 0x20 && b != kDel;
}
}  // namespace

LineEditor::Result LineEditor::key(uint8_t byte, Screen& screen) {
    if (after_zero_) {  // the scan code of an extended key, whatever it looks like
        after_zero_ = false;
        return Result::More;
    }
    switch (byte) {
        case 0:
            after_zero_ = true;
            return Result::More;
        case kCtrlC:
            return Result::Break;
        case kCtrlD:
        case kCtrlZ:
            return text_.empty() ? Result::EndOfInput : Result::More;
        case kEnter:
            screen.write("\n");
            return Result::Done;
        case kBackspace:
            if (!text_.empty()) erase_last(screen);
            return Result::More;
        case kEsc:  // clears the typed line, on screen as well
            while (!text_.empty()) erase_last(screen);
            return Result::More;
        default:
            break;
    }
    if (!typed(byte)) return Result::More;
    if (text_.size() >= max_) return Result::Beep;
    text_.push_back(char(byte));
    char c = char(byte);
    screen.write(std::string_view(&c, 1));
    return Result::More;
}

void LineEditor::erase_last(Screen& screen) {
    text_.pop_back();
    int col = screen.col(), row = screen.row();
    if (col > 1) {
        --col;
    } else if (row > 1) {
        col = kCols;
        --row;
    } else {
        return;  // the echo is no longer on the screen
    }
    // Blank the cell in the current attribute, then put the cursor on it. Writing the blank
    // moves the cursor on (or wraps it at column 80), so it is placed again afterwards.
    screen.gotoxy(col, row);
    screen.write(" ");
    screen.gotoxy(col, row);
}

void LineEditor::reset() {
    text_.clear();
    after_zero_ = false;
}

}  // namespace qlm
