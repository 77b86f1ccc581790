// The DOS text screen and its ANSI.SYS-style escape interpreter.
//
// Bytes go through a small DEC/ANSI state machine (ground, escape, CSI parameters, CSI
// ignore). Every limit is enforced where the byte arrives, so no input can overflow a count,
// a parameter or the cursor, and a sequence cut across two writes resumes where it stopped.
#include "screen.h"

#include <algorithm>

#include "colour.h"

namespace qlm {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kSub = 0x1A;

// The ground-state controls that act instead of printing a glyph.
bool is_acting_control(uint8_t ch) {
    switch (ch) {
        case 0x00:  // NUL
        case 0x07:  // BEL
        case 0x08:  // BS
        case 0x09:  // TAB
        case 0x0A:  // LF
        case 0x0D:  // CR
            return true;
        default:
            return false;
    }
}

}  // namespace

bool acted_on(uint8_t byte) {
    return byte == kEsc || is_acting_control(byte);
}

Screen::Screen(uint8_t console_attr)
    : attr_(console_attr & 0x7F), console_attr_(console_attr & 0x7F) {
    for (auto& row : cells_) row.fill(Cell{' ', console_attr_});
}

// ---------------------------------------------------------------- direct operations

void Screen::clrscr() {
    for (auto& row : cells_) row.fill(Cell{' ', console_attr_});
    col_ = 1;
    row_ = 1;
}

void Screen::gotoxy(int col, int row) {
    if (col < 1 || col > kCols || row < 1 || row > kRows) return;
    col_ = col;
    row_ = row;
}

std::array<uint8_t, kCols * kRows * 2> Screen::bin() const {
    std::array<uint8_t, kCols * kRows * 2> out{};
    size_t i = 0;
    for (const auto& row : cells_) {
        for (const Cell& c : row) {
            out[i++] = c.ch;
            out[i++] = c.attr;
        }
    }
    return out;
}

// ---------------------------------------------------------------- the state machine

void Screen::write(std::string_view bytes) {
    for (char c : bytes) {
        const auto ch = static_cast<uint8_t>(c);
        if (state_ == State::Ground) {
            ground(ch);
            continue;
        }
        // In a sequence: CAN and SUB cancel it, ESC starts a new one, and the controls that act
        // in the ground state act here too (as xterm does); other C0 bytes and DEL are ignored.
        if (ch == kCan || ch == kSub) {
            state_ = State::Ground;
        } else if (ch == kEsc) {
            state_ = State::Escape;
        } else if (ch < 0x20 || ch == 0x7F) {
            if (is_acting_control(ch)) control(ch);
        } else if (state_ == State::Escape) {
            if (ch == '[') {
                state_ = State::Csi;
                nparams_ = 0;
                private_ = 0;
                nintermediates_ = 0;
            } else if (ch < 0x30) {
                state_ = State::EscapeIntermediate;  // as in ESC ( B: on to its final byte
            } else {
                state_ = State::Ground;  // ESC and one byte, consumed and dropped
            }
        } else if (state_ == State::EscapeIntermediate) {
            if (ch >= 0x30) state_ = State::Ground;  // the final byte, or a stray high byte
        } else {
            csi(ch);
        }
    }
}

void Screen::ground(uint8_t ch) {
    if (ch == kEsc) {
        state_ = State::Escape;
    } else if (is_acting_control(ch)) {
        control(ch);
    } else {
        put(ch);  // every other byte shows its code page 437 glyph, 0x18 and 0x19 included
    }
}

void Screen::control(uint8_t ch) {
    switch (ch) {
        case 0x07:
            ++bells_;
            break;
        case 0x08:
            if (col_ > 1) --col_;
            break;
        case 0x09:
            // Blanks up to the next stop; from column 73 on that wraps onto the next row.
            do put(' ');
            while ((col_ - 1) % 8 != 0);
            break;
        case 0x0A:
            col_ = 1;
            line_feed();
            break;
        case 0x0D:
            col_ = 1;
            break;
        default:  // NUL
            break;
    }
}

void Screen::csi(uint8_t ch) {
    if (ch >= 0x40 && ch <= 0x7E) {
        if (state_ == State::Csi) csi_dispatch(ch);
        state_ = State::Ground;
        return;
    }
    if (state_ == State::CsiIgnore) return;

    if ((ch >= '0' && ch <= '9') || ch == ';') {
        if (nintermediates_ > 0) {  // parameters after an intermediate: malformed
            state_ = State::CsiIgnore;
            return;
        }
        if (nparams_ == 0) {
            nparams_ = 1;
            params_[0] = 0;
        }
        if (ch == ';') {
            // The same bound as the digit path: a parameter past the last slot is dropped.
            if (nparams_ < kMaxParams) params_[nparams_] = 0;
            if (nparams_ <= kMaxParams) ++nparams_;
        } else if (nparams_ <= kMaxParams) {
            int& v = params_[nparams_ - 1];
            v = std::min(v * 10 + (ch - '0'), kMaxParamValue);
        }
    } else if (ch >= '<' && ch <= '?') {
        // A private marker only counts before anything else.
        if (nparams_ > 0 || private_ != 0 || nintermediates_ > 0) {
            state_ = State::CsiIgnore;
        } else {
            private_ = ch;
        }
    } else if (ch >= 0x20 && ch <= 0x2F) {
        if (++nintermediates_ > kMaxIntermediates) state_ = State::CsiIgnore;
    } else {
        state_ = State::CsiIgnore;  // ':' sub-parameters and bytes from 0x80 up
    }
}

int Screen::param(int i, int dflt) const {
    if (i >= nparams() || params_[i] == 0) return dflt;
    return params_[i];
}

// ---------------------------------------------------------------- output

void Screen::put(uint8_t ch) {
    cells_[row_ - 1][col_ - 1] = Cell{ch, attr_};
    if (++col_ > kCols) {
        col_ = 1;
        line_feed();
    }
}

void Screen::line_feed() {
    if (row_ < kRows) {
        ++row_;
    } else {
        scroll_up();
    }
}

void Screen::scroll_up() {
    std::move(cells_.begin() + 1, cells_.end(), cells_.begin());
    cells_[kRows - 1].fill(Cell{' ', attr_});  // the new row takes the current attribute
    ++scrolls_;
}

void Screen::fill(int row, int from_col, int to_col, uint8_t attr) {
    auto& r = cells_[row - 1];
    std::fill(r.begin() + (from_col - 1), r.begin() + to_col, Cell{' ', attr});
}

// ---------------------------------------------------------------- sequences

void Screen::csi_dispatch(uint8_t final_byte) {
    // Private modes (ESC[=7h, ESC[?25l) and anything with intermediates have no effect here.
    if (private_ != 0 || nintermediates_ > 0) return;
    switch (final_byte) {
        case 'H':
        case 'f':
            row_ = std::min(param(0, 1), kRows);
            col_ = std::min(param(1, 1), kCols);
            break;
        case 'A':
            row_ = std::max(row_ - param(0, 1), 1);
            break;
        case 'B':
            row_ = std::min(row_ + param(0, 1), kRows);
            break;
        case 'C':
            col_ = std::min(col_ + param(0, 1), kCols);
            break;
        case 'D':
            col_ = std::max(col_ - param(0, 1), 1);
            break;
        case 's':
            saved_col_ = col_;
            saved_row_ = row_;
            break;
        case 'u':
            col_ = saved_col_;
            row_ = saved_row_;
            break;
        case 'J':
            erase_display(param(0, 0));
            break;
        case 'K':
            erase_line(param(0, 0));
            break;
        case 'm':
            sgr();
            break;
        default:
            break;  // consumed and dropped
    }
}

void Screen::erase_display(int mode) {
    switch (mode) {
        case 0:  // cursor to the end of the screen
            fill(row_, col_, kCols, attr_);
            for (int r = row_ + 1; r <= kRows; ++r) fill(r, 1, kCols, attr_);
            break;
        case 1:  // start of the screen to the cursor
            for (int r = 1; r < row_; ++r) fill(r, 1, kCols, attr_);
            fill(row_, 1, col_, attr_);
            break;
        case 2:  // all, and home as ANSI.SYS does
            for (int r = 1; r <= kRows; ++r) fill(r, 1, kCols, attr_);
            col_ = 1;
            row_ = 1;
            break;
        default:
            break;
    }
}

void Screen::erase_line(int mode) {
    switch (mode) {
        case 0:
            fill(row_, col_, kCols, attr_);
            break;
        case 1:
            fill(row_, 1, col_, attr_);
            break;
        case 2:
            fill(row_, 1, kCols, attr_);
            break;
        default:
            break;
    }
}

void Screen::sgr() {
    const int n = nparams();
    if (n == 0) {
        attr_ = kLightGrey;
        return;
    }
    int fg = attr_fg(attr_), bg = attr_bg(attr_);
    for (int i = 0; i < n; ++i) {
        const int p = params_[i];
        if (p == 0) {
            fg = attr_fg(kLightGrey);
            bg = attr_bg(kLightGrey);
        } else if (p == 1) {
            fg |= 8;
        } else if (p == 22) {
            fg &= 7;
        } else if (p == 7) {  // reverse: the colours swap, brightness stays with the foreground
            const int old_fg = fg;
            fg = (fg & 8) | bg;
            bg = old_fg & 7;
        } else if (p == 8) {  // concealed: text in the background colour
            fg = bg;
        } else if (p >= 30 && p <= 37) {
            fg = (fg & 8) | ansi_to_pc(p - 30);
        } else if (p == 39) {
            fg = (fg & 8) | 7;
        } else if (p >= 40 && p <= 47) {
            bg = ansi_to_pc(p - 40);
        } else if (p == 49) {
            bg = 0;
        } else if (p == 38 || p == 48) {
            // Extended colours are not ours to show, but their arguments are not SGR codes:
            // skip them so that 38;5;42 does not turn the background green.
            if (i + 1 < n && params_[i + 1] == 5) {
                i += 2;
            } else if (i + 1 < n && params_[i + 1] == 2) {
                i += 4;
            }
        }
        // 5 (blink) and every other value: no effect, cells hold no blink bit.
    }
    attr_ = make_attr(fg, bg);
}

}  // namespace qlm
