// The DOS colour text screen: 80x25 cells, the cursor, the attributes, and the ANSI.SYS-style
// escape interpreter that the programs' output goes through. Pure: no I/O, no clock.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qlm {

inline constexpr int kCols = 80;
inline constexpr int kRows = 25;

// An attribute is the PC text-mode byte without the blink bit: bits 0-3 the foreground (0-15),
// bits 4-6 the background (0-7).
constexpr uint8_t make_attr(int fg, int bg) {
    return uint8_t((fg & 15) | ((bg & 7) << 4));
}
constexpr int attr_fg(uint8_t a) {
    return a & 15;
}
constexpr int attr_bg(uint8_t a) {
    return (a >> 4) & 7;
}
inline constexpr uint8_t kLightGrey = 0x07;  // light grey on black, what SGR 0 gives

// Whether the Screen acts on this code page 437 byte instead of showing its glyph: NUL, BEL,
// BS, TAB, LF and CR, and ESC, which starts a sequence. Every other byte shows, the display
// glyphs of the rest of the control range (the arrows 0x18 and 0x19 among them) and 0x7F too.
bool acted_on(uint8_t byte);

struct Cell {
    uint8_t ch = ' ';  // a code page 437 byte
    uint8_t attr = kLightGrey;
    bool operator==(const Cell&) const = default;
};

class Screen {
public:
    // console_attr: the attribute of the cell under the cursor when the program started; clrscr
    // uses it. The current attribute starts as the same value.
    explicit Screen(uint8_t console_attr = kLightGrey);

    // Writes bytes at the cursor through the escape interpreter. A sequence split across calls
    // is parsed as if it had come in one piece.
    void write(std::string_view bytes);

    // Every cell a blank in the console attribute, cursor to (1, 1); the current attribute stays.
    void clrscr();
    // Cursor to (col, row), 1-based; a position off the screen is ignored.
    void gotoxy(int col, int row);

    // 1-based accessors.
    const Cell& at(int col, int row) const { return cells_[row - 1][col - 1]; }
    const std::array<Cell, kCols>& line(int row) const { return cells_[row - 1]; }
    int col() const { return col_; }
    int row() const { return row_; }
    uint8_t attr() const { return attr_; }
    uint8_t console_attr() const { return console_attr_; }

    // BEL bytes written so far; the console turns new ones into a beep.
    unsigned bells() const { return bells_; }
    // Rows scrolled off the top so far.
    unsigned scrolls() const { return scrolls_; }

    // The screen as an 80x25 BIN image: character and attribute byte pairs, row by row.
    std::array<uint8_t, kCols * kRows * 2> bin() const;

    bool operator==(const Screen& o) const { return cells_ == o.cells_; }

private:
    enum class State : uint8_t { Ground, Escape, EscapeIntermediate, Csi, CsiIgnore };
    static constexpr int kMaxParams = 16;
    static constexpr int kMaxIntermediates = 2;
    static constexpr int kMaxParamValue = 9999;

    void ground(uint8_t ch);
    void control(uint8_t ch);
    void csi(uint8_t ch);
    void put(uint8_t ch);
    void line_feed();
    void scroll_up();
    void fill(int row, int from_col, int to_col, uint8_t attr);
    void csi_dispatch(uint8_t final_byte);
    void erase_display(int mode);
    void erase_line(int mode);
    void sgr();
    int nparams() const { return nparams_ < kMaxParams ? nparams_ : kMaxParams; }
    int param(int i, int dflt) const;

    std::array<std::array<Cell, kCols>, kRows> cells_{};
    int col_ = 1, row_ = 1;
    uint8_t attr_;
    uint8_t console_attr_;
    int saved_col_ = 1, saved_row_ = 1;
    unsigned bells_ = 0;
    unsigned scrolls_ = 0;

    // Parser state.
    State state_ = State::Ground;
    std::array<int, kMaxParams> params_{};
    int nparams_ = 0;      // parameters begun so far; past kMaxParams the extra ones are dropped
    uint8_t private_ = 0;  // a leading '<', '=', '>' or '?', if any
    int nintermediates_ = 0;
};

}  // namespace qlm
