// Turns a Screen into the bytes that make a real terminal show it, sending only what changed
// since the last frame. Pure: the real port writes the bytes.
#pragma once

#include <array>
#include <string>

#include "colour.h"
#include "screen.h"

namespace qlm {

struct RenderOptions {
    bool utf8 = true;  // UTF-8 glyphs; otherwise raw CP437 bytes
    Colour colour = Colour::Ansi16;
    int cols = kCols;  // the terminal's size: what of the 80x25 screen fits is drawn
    int rows = kRows;
};

class Renderer {
public:
    explicit Renderer(RenderOptions options);

    // The terminal's size changed or its contents are unknown: the next frame repaints whole.
    void resize(int cols, int rows);
    void invalidate();

    // Appends to out the bytes that bring the terminal from the last frame to this Screen,
    // cursor placed where the Screen has it (or parked at the nearest cell the terminal shows).
    // An unchanged Screen with the cursor in place appends nothing at all. Any other frame is
    // wrapped in synchronized-output marks, and the cursor is hidden while it jumps about to
    // draw (a frame that only writes on from the cursor, like an echo, does not hide it).
    void frame(const Screen& screen, std::string& out);

    const RenderOptions& options() const { return opt_; }

private:
    int visible_cols() const;
    int visible_rows() const;
    bool drawable(int col, int row) const;
    // The bytes that take the terminal's cursor to (col, row), cheapest form; 0 when it is there.
    size_t move_bytes(int col, int row, char* buf) const;
    void move_to(int col, int row);
    bool write_through(const Screen& screen, int col, int row);
    void set_attr(uint8_t attr);
    void put_glyph(uint8_t ch, int col);

    RenderOptions opt_;
    std::array<std::array<Cell, kCols>, kRows> shadow_{};
    bool valid_ = false;             // shadow_ matches the terminal
    int cur_col_ = 0, cur_row_ = 0;  // where the terminal's cursor is, 0 when unknown
    int cur_attr_ = -1;              // the terminal's SGR state, -1 when unknown
    std::string body_;               // one frame's changes, kept to reuse its buffer
};

}  // namespace qlm
