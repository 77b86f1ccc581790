// The diffing renderer: compares the Screen with a shadow of what the terminal shows and emits
// only the cells that differ, with the cheapest cursor moves and colour changes that get them
// there, then puts the terminal's cursor where the Screen has it.
//
// The terminal's cursor and colours are tracked as values; whenever the renderer cannot be sure
// where the terminal left its cursor (after the last column, after a glyph some terminals do
// not print) it forgets the position and the next move is absolute.
#include "renderer.h"

#include <algorithm>
#include <cstdio>

#include "cp437.h"

namespace qlm {

namespace {

constexpr char kSyncBegin[] = "\x1b[?2026h";
constexpr char kSyncEnd[] = "\x1b[?2026l";
constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";
// The most bytes of changes a frame may hold to be sent without marks.
constexpr size_t kSmallFrame = 24;
constexpr char kClear[] = "\x1b[0m\x1b[H\x1b[2J";

// Raw CP437 output: bytes in the control range that terminals act on (or answer, like ENQ) are
// never sent; a printable look-alike stands in for each. 0 keeps the byte. (The Screen acts on
// NUL, BEL, BS, TAB, LF, CR and ESC rather than storing them; they are here all the same.)
constexpr uint8_t raw_substitute(uint8_t ch) {
    switch (ch) {
        case 0x00:
            return ' ';
        case 0x05:
            return '*';  // club
        case 0x07:
            return 0xF9;  // bullet
        case 0x08:
            return 0xDB;  // inverse bullet
        case 0x09:
            return 'o';  // circle
        case 0x0A:
            return 0xDB;  // inverse circle
        case 0x0B:
            return 'o';  // male sign
        case 0x0C:
            return '+';  // female sign
        case 0x0D:
            return '*';  // note
        case 0x0E:
            return '*';  // notes
        case 0x0F:
            return '*';  // sun
        case 0x1B:
            return '<';  // left arrow
        case 0x7F:
            return '^';  // house
        default:
            return 0;
    }
}

// A glyph's bytes on the wire.
struct Glyph {
    char bytes[4];
    uint8_t len;
    bool lost_cursor;  // a control-range byte sent raw: not every terminal advances over it
};

struct GlyphTable {
    Glyph utf8[256];
    Glyph raw[256];
    GlyphTable() {
        for (int b = 0; b < 256; ++b) {
            Glyph& u = utf8[b];
            u.len = uint8_t(utf8_encode(cp437_to_unicode(uint8_t(b)), u.bytes));
            u.lost_cursor = false;
            Glyph& r = raw[b];
            const uint8_t sub = raw_substitute(uint8_t(b));
            r.bytes[0] = char(sub ? sub : b);
            r.len = 1;
            r.lost_cursor = !sub && b < 0x20;
        }
    }
};

const Glyph& glyph(bool utf8, uint8_t ch) {
    static const GlyphTable table;
    return utf8 ? table.utf8[ch] : table.raw[ch];
}

// "ESC [ n final", n left out when it is 1.
size_t csi_n(char* buf, int n, char final_byte) {
    if (n == 1) return size_t(std::snprintf(buf, 16, "\x1b[%c", final_byte));
    return size_t(std::snprintf(buf, 16, "\x1b[%d%c", n, final_byte));
}

}  // namespace

// ---------------------------------------------------------------- setup

Renderer::Renderer(RenderOptions options) : opt_(options) {
    opt_.cols = std::max(opt_.cols, 1);
    opt_.rows = std::max(opt_.rows, 1);
}

void Renderer::resize(int cols, int rows) {
    opt_.cols = std::max(cols, 1);
    opt_.rows = std::max(rows, 1);
    invalidate();
}

void Renderer::invalidate() {
    valid_ = false;
    cur_col_ = cur_row_ = 0;
    cur_attr_ = -1;
}

int Renderer::visible_cols() const {
    return std::min(opt_.cols, kCols);
}
int Renderer::visible_rows() const {
    return std::min(opt_.rows, kRows);
}

bool Renderer::drawable(int col, int row) const {
    // Terminals that wrap and scroll at once would scroll on the bottom-right cell: the
    // screen's, and the terminal's own when that one is smaller.
    if (opt_.colour != Colour::AnsiSys) return true;
    return !(col == kCols && row == kRows) && !(col == opt_.cols && row == opt_.rows);
}

// ---------------------------------------------------------------- cursor moves

size_t Renderer::move_bytes(int col, int row, char* buf) const {
    if (col == cur_col_ && row == cur_row_) return 0;

    // Absolute: parameters that are 1 left out (ANSI.SYS terminals get both or the row only).
    size_t best;
    if (opt_.colour == Colour::AnsiSys) {
        best = col == 1 ? size_t(std::snprintf(buf, 32, "\x1b[%dH", row))
                        : size_t(std::snprintf(buf, 32, "\x1b[%d;%dH", row, col));
    } else if (row == 1) {
        best = col == 1 ? size_t(std::snprintf(buf, 32, "\x1b[H"))
                        : size_t(std::snprintf(buf, 32, "\x1b[;%dH", col));
    } else {
        best = col == 1 ? size_t(std::snprintf(buf, 32, "\x1b[%dH", row))
                        : size_t(std::snprintf(buf, 32, "\x1b[%d;%dH", row, col));
    }
    if (cur_col_ == 0) return best;

    // Relative: a vertical part, then the cheapest horizontal one.
    char rel[32];
    size_t n = 0;
    const int dr = row - cur_row_;
    // No line feed: what it does depends on the tty's output processing and the terminal.
    if (dr < 0) {
        n += csi_n(rel + n, -dr, 'A');
    } else if (dr > 0) {
        n += csi_n(rel + n, dr, 'B');
    }
    const int dc = col - cur_col_;
    if (dc != 0) {
        char a[16], b[1 + 16];  // b: a CR, then room for a whole csi_n
        size_t an, bn = 0;
        if (dc == -1) {
            a[0] = '\b';
            an = 1;
        } else {
            an = dc > 0 ? csi_n(a, dc, 'C') : csi_n(a, -dc, 'D');
        }
        b[bn++] = '\r';
        if (col > 1) bn += csi_n(b + bn, col - 1, 'C');
        const char* h = an <= bn ? a : b;
        const size_t hn = std::min(an, bn);
        std::copy(h, h + hn, rel + n);
        n += hn;
    }
    if (n < best) {
        std::copy(rel, rel + n, buf);
        best = n;
    }
    return best;
}

void Renderer::move_to(int col, int row) {
    char buf[32];
    body_.append(buf, move_bytes(col, row, buf));
    cur_col_ = col;
    cur_row_ = row;
}

// Reaching a cell a few columns to the right by writing the unchanged cells in between costs
// less than a move when they already have the terminal's colours.
bool Renderer::write_through(const Screen& screen, int col, int row) {
    if (cur_col_ == 0 || cur_row_ != row || cur_col_ >= col || col - cur_col_ > 6) return false;
    size_t cost = 0;
    for (int c = cur_col_; c < col; ++c) {
        const Cell& cell = screen.at(c, row);
        const Glyph& g = glyph(opt_.utf8, cell.ch);
        if (!drawable(c, row) || cell.attr != cur_attr_ || g.lost_cursor ||
            shadow_[row - 1][c - 1] != cell)
            return false;
        cost += g.len;
    }
    char buf[32];
    if (cost >= move_bytes(col, row, buf)) return false;
    for (int c = cur_col_; c < col; ++c) {
        const Glyph& g = glyph(opt_.utf8, screen.at(c, row).ch);
        body_.append(g.bytes, g.len);
    }
    cur_col_ = col;
    return true;
}

// ---------------------------------------------------------------- colours and glyphs

void Renderer::set_attr(uint8_t attr) {
    if (cur_attr_ == attr) return;
    // ANSI.SYS terminals are told both colours after every reset.
    append_sgr(body_, cur_attr_, attr, opt_.colour);
    cur_attr_ = attr;
}

void Renderer::put_glyph(uint8_t ch, int col) {
    const Glyph& g = glyph(opt_.utf8, ch);
    body_.append(g.bytes, g.len);
    // In the terminal's last column the cursor stays (auto-wrap off) or wraps (ANSI.SYS
    // terminals); either way the next move is made absolute.
    if (g.lost_cursor || col >= opt_.cols) {
        cur_col_ = cur_row_ = 0;
    } else {
        cur_col_ = col + 1;
    }
}

// ---------------------------------------------------------------- frames

void Renderer::frame(const Screen& screen, std::string& out) {
    body_.clear();
    const bool full = !valid_;
    bool hopped = false;  // the cursor jumps about while drawing: hide it meanwhile
    if (full) {
        body_ += kClear;
        cur_col_ = cur_row_ = 1;
        cur_attr_ = -1;
    }

    const int vc = visible_cols(), vr = visible_rows();
    for (int r = 1; r <= vr; ++r) {
        for (int c = 1; c <= vc; ++c) {
            const Cell& cell = screen.at(c, r);
            Cell& shown = shadow_[r - 1][c - 1];
            if ((!full && shown == cell) || !drawable(c, r)) continue;
            if ((c != cur_col_ || r != cur_row_) && !write_through(screen, c, r)) {
                move_to(c, r);
                hopped = true;
            }
            set_attr(cell.attr);
            put_glyph(cell.ch, c);
            shown = cell;
        }
    }

    // The cursor where the Screen has it, or as near as the terminal's size allows.
    move_to(std::min(screen.col(), vc), std::min(screen.row(), vr));
    valid_ = true;

    if (body_.empty()) return;  // nothing changed and the cursor is in place: nothing to send
    // A small change goes out bare: one short write reaches the terminal in one read and is drawn
    // at once, so there is nothing to synchronize and no cursor trail to hide, and on a slow
    // link the marks would cost more than the change itself.
    if (!full && body_.size() <= kSmallFrame) {
        out += body_;
        return;
    }
    const bool hide = full || hopped;
    out += kSyncBegin;
    if (hide) out += kHideCursor;
    out += body_;
    if (hide) out += kShowCursor;
    out += kSyncEnd;
}

}  // namespace qlm
