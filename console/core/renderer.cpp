// The diffing renderer: compares how the Screen looks with a shadow of what the terminal shows
// and sends only the cells that look different, choosing by cost among writing glyphs (a solid
// colour always as a blank in it), repeating an ASCII one (REP), erasing in
// the background colour (ECH, EL to either end, ED for the whole screen), scrolling a region
// by whole rows first, the cursor moves between them and the colour changes they need; then
// puts the terminal's cursor where the Screen has it. Only rows whose cells changed since the
// last frame are looked at.
//
// The choice is a search over each row, cell by cell, of the states the terminal can be left
// in (where its cursor is, which colours it has), keeping the cheapest way to each: writing a
// cell that is already right can cost less than moving past it, and a blank whose foreground
// does not show takes whatever foreground the terminal has. A frame that would erase much is
// also priced as a cleared screen, and one that is the last moved by whole rows as the region
// scrolled first; each of these ways is searched only while a floor under its bytes (its runs
// of looks, the cells between them crossed, the move onto each row from where the row before
// can leave the cursor, each colour set) is below the cheapest found, and given up part way as
// soon as its cheapest state and the floor under the rows left reach it; the cheapest is sent.
// Steps a state can be shown to gain nothing by (one its parent took for no more bytes to the
// same end, one a state passed on over cells took already, writing on where it erases the rest
// of the row for less) are not searched; cells that offer only a write take their states on
// without the search's bookkeeping, and a run of them after a single state is one step. The
// search holds the ways through one row at a time: after each row only the steps that lead to
// the states it ended in are kept.
//
// The terminal's cursor and colours are tracked as values; whenever the renderer cannot be sure
// where the terminal left its cursor (after the last column, after a glyph some terminals do
// not print, after a clear) it forgets the position and the next move is absolute.
#include "renderer.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "cp437.h"

namespace qlm {

namespace {

constexpr char kSyncBegin[] = "\x1b[?2026h";
constexpr char kSyncEnd[] = "\x1b[?2026l";
constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";
// The most bytes of changes a frame may hold to be sent without marks, its colour changes not
// counted (a 24-bit one is long, and draws nothing).
constexpr size_t kSmallFrame = 24;

// The steps a frame's search keeps room for from the start: a busy screen's. Set aside at once
// (a block of its own, its pages only touched as they are used) rather than grown, which would
// touch every smaller copy on the way.
constexpr size_t kRoomForNodes = 8192;
// A frame is priced as scrolled first when a scroll would leave this many of its rows shown.
constexpr int kScrollRows = 2;
// A frame is priced as a cleared screen too once it has this many cells to blank.
constexpr int kClearWorthTrying = 80;
// A frame whose cells to do are less than this share blanks (in percent) is drawn over what the
// terminal shows first.
constexpr int kGlyphsFirstPercent = 35;

// Raw CP437 output: bytes in the control range that terminals act on (or answer, like ENQ) are
// never sent; a printable look-alike stands in for each. To a terminal that shows no glyph for
// the rest of the control range (any but a BBS caller's: an ECMA-48 terminal takes 0x18 as CAN,
// 0x19 as EM), those have one too. 0 keeps the byte. (The Screen acts on NUL, BEL, BS, TAB, LF,
// CR and ESC rather than storing them; they are here all the same.)
constexpr uint8_t raw_substitute(uint8_t ch, bool control_glyphs) {
    if (!control_glyphs) {
        switch (ch) {
            case 0x01:  // smiling faces
            case 0x02:
                return 'o';
            case 0x03:  // heart, diamond, spade
            case 0x04:
            case 0x06:
                return '*';
            case 0x10:  // right-pointing triangle
            case 0x1A:  // right arrow
                return '>';
            case 0x11:  // left-pointing triangle
                return '<';
            case 0x12:  // up-down arrows
            case 0x17:
                return '|';
            case 0x13:  // double exclamation mark
                return '!';
            case 0x14:  // pilcrow
                return 'P';
            case 0x15:  // section sign
                return 'S';
            case 0x16:  // black rectangle
                return 0xDC;
            case 0x18:  // up arrow, up-pointing triangle
            case 0x1E:
                return '^';
            case 0x19:  // down arrow, down-pointing triangle
            case 0x1F:
                return 'v';
            case 0x1C:  // right angle
                return 0xC0;
            case 0x1D:  // left-right arrow
                return '-';
            default:
                break;
        }
    }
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

// UTF-8, raw to a BBS terminal, raw to any other.
enum class Wire : uint8_t { Utf8, RawControlGlyphs, Raw };

struct GlyphTable {
    Glyph by_wire[3][256];
    GlyphTable() {
        for (int b = 0; b < 256; ++b) {
            Glyph& u = by_wire[0][b];
            u.len = uint8_t(utf8_encode(cp437_to_unicode(uint8_t(b)), u.bytes));
            u.lost_cursor = false;
            for (int w = 1; w <= 2; ++w) {
                Glyph& r = by_wire[w][b];
                const uint8_t sub = raw_substitute(uint8_t(b), w == 1);
                r.bytes[0] = char(sub ? sub : b);
                r.len = 1;
                r.lost_cursor = !sub && b < 0x20;
            }
        }
    }
};

const GlyphTable kGlyphs;

const Glyph& glyph(Wire wire, uint8_t ch) {
    return kGlyphs.by_wire[int(wire)][ch];
}

// ---------------------------------------------------------------- bytes

// Where a step's bytes go: only counted, to price it (by arithmetic, nothing formatted)...
struct Counter {
    static constexpr bool kCountOnly = true;
    size_t n = 0;
    bool moved = false;
    void put(char) { ++n; }
    void put(const char*, size_t len) { n += len; }
    std::string* str() { return nullptr; }  // bytes a writer elsewhere counted only
    void add(size_t len) { n += len; }
};
// ...or written.
struct Writer {
    static constexpr bool kCountOnly = false;
    std::string& out;
    size_t n = 0;
    bool moved = false;
    size_t colours = 0;  // bytes of colour changes
    void put(char c) {
        out.push_back(c);
        ++n;
    }
    void put(const char* s, size_t len) {
        out.append(s, len);
        n += len;
    }
    std::string* str() { return &out; }  // bytes a writer elsewhere appended
    void add(size_t len) {
        n += len;
        colours += len;
    }
};

template <typename Sink>
void put_num(Sink& out, int v) {
    char b[12];
    int k = 0;
    do {
        b[k++] = char('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (k > 0) out.put(b[--k]);
}

constexpr size_t digits(int v) {
    return v >= 100 ? 3 : v >= 10 ? 2 : 1;
}

// "ESC [ n final", n left out when it is 1.
template <typename Sink>
void csi_n(Sink& out, int n, char final_byte) {
    if constexpr (Sink::kCountOnly) {
        out.n += n == 1 ? 3 : 3 + digits(n);
        return;
    }
    out.put("\x1b[", 2);
    if (n != 1) put_num(out, n);
    out.put(final_byte);
}
constexpr size_t csi_n_len(int n) {
    return n == 1 ? 3 : 3 + digits(n);
}

// ---------------------------------------------------------------- cursor moves

// The cheapest way to take the cursor from (fc, fr) to (tc, tr), and its bytes; from col 0
// (unknown) the move is absolute.
struct Move {
    size_t len;
    bool absolute;
    bool by_cr;  // relative: the horizontal part a carriage return and a move right
};
// A relative move's horizontal part, the cheaper of a move left or right (a backspace for one
// cell left) and a carriage return and a move right.
struct Horiz {
    size_t len;
    bool by_cr;
};
constexpr Horiz horiz_move(int fc, int tc) {
    const int dc = tc - fc;
    if (dc == 0) return {0, false};
    const size_t step = dc == -1 ? 1 : csi_n_len(dc < 0 ? -dc : dc);
    const size_t cr = 1 + (tc > 1 ? csi_n_len(tc - 1) : 0);
    return cr < step ? Horiz{cr, true} : Horiz{step, false};
}
constexpr Move plan_move(bool ansi_sys, int fc, int fr, int tc, int tr) {
    // Absolute: parameters that are 1 left out (ANSI.SYS terminals get both, the row only, or
    // none for the home position).
    const bool home_row = tr == 1 && (!ansi_sys || tc == 1);
    const size_t abs = tc == 1 ? (home_row ? 3 : 3 + digits(tr))
                               : (home_row ? 4 + digits(tc) : 4 + digits(tr) + digits(tc));
    if (fc == 0) return {abs, true, false};
    // Relative: a vertical part, then the cheapest horizontal one. No line feed: what it does
    // depends on the tty's output processing and the terminal.
    const int dr = tr - fr;
    const size_t vert = dr == 0 ? 0 : csi_n_len(dr < 0 ? -dr : dr);
    const Horiz horiz = horiz_move(fc, tc);
    if (abs <= vert + horiz.len) return {abs, true, false};
    return {vert + horiz.len, false, horiz.by_cr};
}

// The same bytes only counted, as the search prices every step: from tables for the columns
// and rows of the screen.
constexpr int kMoveCells = kCols + 2;  // cursor columns 0 (unknown) to one past the last
struct MoveTable {
    uint8_t abs[2][kMoveCells][kRows + 1];  // by ANSI.SYS or not, column, row
    uint8_t horiz[kMoveCells][kMoveCells];  // relative, from a column to another
    uint8_t vert[kRows + 1];                // relative, by the rows moved
    constexpr MoveTable() : abs{}, horiz{}, vert{} {
        for (int a = 0; a < 2; ++a)
            for (int c = 1; c < kMoveCells; ++c)
                for (int r = 1; r <= kRows; ++r)
                    abs[a][c][r] = uint8_t(plan_move(a == 1, 0, 0, c, r).len);
        for (int f = 1; f < kMoveCells; ++f)
            for (int t = 1; t < kMoveCells; ++t) horiz[f][t] = uint8_t(horiz_move(f, t).len);
        for (int d = 1; d <= kRows; ++d) vert[d] = uint8_t(csi_n_len(d));
    }
};
constexpr MoveTable kMoves;

constexpr size_t move_len(bool ansi_sys, int fc, int fr, int tc, int tr) {
    if (fc >= kMoveCells || tc >= kMoveCells || fr > kRows || tr > kRows || fr < 0 || tr < 1) {
        return plan_move(ansi_sys, fc, fr, tc, tr).len;
    }
    const size_t abs = kMoves.abs[ansi_sys][tc][tr];
    if (fc == 0) return abs;
    const int dr = tr > fr ? tr - fr : fr - tr;
    return std::min(abs, size_t(kMoves.vert[dr]) + kMoves.horiz[fc][tc]);
}

// The cheapest bytes that take the cursor from (fc, fr) to (tc, tr). Nothing when it is there.
// (The search prices a few thousand steps a frame: its small helpers are always inlined.)
template <typename Sink>
[[gnu::always_inline]] inline void write_move(bool ansi_sys, int fc, int fr, int tc, int tr,
                                              Sink& out) {
    if (fc == tc && fr == tr) return;
    out.moved = true;
    if constexpr (Sink::kCountOnly) {
        out.n += move_len(ansi_sys, fc, fr, tc, tr);
        return;
    }
    const Move m = plan_move(ansi_sys, fc, fr, tc, tr);
    if (m.absolute) {
        const bool home_row = tr == 1 && (!ansi_sys || tc == 1);
        out.put("\x1b[", 2);
        if (!home_row) put_num(out, tr);
        if (tc != 1) {
            out.put(';');
            put_num(out, tc);
        }
        out.put('H');
        return;
    }
    const int dr = tr - fr, dc = tc - fc;
    if (dr < 0) csi_n(out, -dr, 'A');
    if (dr > 0) csi_n(out, dr, 'B');
    if (dc == 0) return;
    if (m.by_cr) {
        out.put('\r');
        if (tc > 1) csi_n(out, tc - 1, 'C');
    } else if (dc == -1) {
        out.put('\b');
    } else {
        csi_n(out, dc < 0 ? -dc : dc, dc < 0 ? 'D' : 'C');
    }
}

// ---------------------------------------------------------------- colours

}  // namespace

template <typename Sink>
[[gnu::always_inline]] inline Pen Renderer::colours(Pen from, uint8_t fg, uint8_t bg,
                                                    Sink& out) const {
    Pen to;
    // Colours the terminal has already (or that do not show) cost nothing.
    if (from.fg != Pen::kUnknown && (fg == Look::kAny || fg == from.fg) &&
        (bg == Look::kAny || bg == from.bg)) {
        return from;
    }
    if constexpr (Sink::kCountOnly) {
        out.n += pen_sgr_bytes(from, fg, bg, opt_.colour, &to);
        return to;
    }
    out.add(append_pen_sgr(out.str(), from, fg, bg, opt_.colour, &to));
    return to;
}

// ---------------------------------------------------------------- setup

Renderer::Renderer(RenderOptions options) : opt_(options) {
    opt_.cols = std::max(opt_.cols, 1);
    opt_.search_states = std::max(opt_.search_states, 1U);
    for (Plan& p : plan_) p.nodes.reserve(kRoomForNodes);
    opt_.rows = std::max(opt_.rows, 1);
    Features& f = opt_.features;
    if (opt_.colour == Colour::AnsiSys) {
        for (Feature no :
             {Feature::Rep, Feature::Sync, Feature::Bg16, Feature::Rgb, Feature::Scroll})
            f.set(no, false);
    }
    if (opt_.colour == Colour::Truecolor) f.set(Feature::Bg16);  // any colour, as a background too
    // Erasing in the terminal's own colours is of no use: only the erases in colour are sent.
    if (!f.has(Feature::Bce)) f.set(Feature::Ech, false).set(Feature::El1, false);
    wire_ = opt_.utf8 ? 0 : f.has(Feature::Cp437Ctl) ? 1 : 2;
    // Each byte's glyph on this wire and what it shows. A blank (space, 0x00, 0xFF) shows only
    // its background, a full block only its foreground. Block glyphs two columns wide would
    // push the row out of line: each is drawn as a blank in the colour it shows most of (a half
    // block's, the ink's).
    const bool wide = opt_.utf8 && f.has(Feature::WideBlock);
    for (int b = 0; b < 256; ++b) {
        uint8_t ch = uint8_t(b);
        if (wire_ != 0) {
            if (const uint8_t sub = raw_substitute(ch, wire_ == 1)) ch = sub;
        }
        glyph_of_[size_t(b)] = ch;
        Shape& shape = shape_of_[size_t(b)];
        shape = Shape::Glyph;
        if (ch == ' ' || ch == 0x00 || ch == 0xFF) {
            shape = Shape::Blank;
        } else if (wide && ((ch >= 0xDB && ch <= 0xDF) || ch == 0xB1 || ch == 0xB2)) {
            shape = Shape::Ink;
        } else if (wide && ch == 0xB0) {
            shape = Shape::Paper;
        } else if (ch == 0xDB) {
            shape = Shape::Full;
        }
    }
}

void Renderer::resize(int cols, int rows) {
    opt_.cols = std::max(cols, 1);
    opt_.rows = std::max(rows, 1);
    invalidate();
}

void Renderer::invalidate() {
    valid_ = false;
    cur_col_ = cur_row_ = 0;
    pen_ = Pen{};
}

int Renderer::visible_cols() const {
    return std::min(opt_.cols, kCols);
}
int Renderer::visible_rows() const {
    return std::min(opt_.rows, kRows);
}

bool Renderer::drawable(int col, int row) const {
    // Terminals that wrap and scroll at once would scroll on the bottom-right cell: the
    // screen's, and the terminal's own when that one is smaller. It is erased instead.
    if (opt_.colour != Colour::AnsiSys) return true;
    return !(col == kCols && row == kRows) && !(col == opt_.cols && row == opt_.rows);
}

// Erasing reaches the terminal's edges: a terminal larger than the screen is only ever erased
// inside the screen, so the colours around it stay the terminal's own.
// A terminal without colour erase clears only in its own colours, which the screen never shows.
bool Renderer::can_clear_screen() const {
    return opt_.cols <= kCols && opt_.rows <= kRows && has(Feature::Bce);
}
bool Renderer::can_erase_right() const {
    return opt_.cols <= kCols && has(Feature::Bce);
}

// ---------------------------------------------------------------- steps

namespace {

// A glyph whose ink reaches its cell's right edge: drawn a pixel wide, it spills into the next.
bool inks_right_edge(uint8_t ch) {
    return ch == 0xDB || ch == 0xDC || ch == 0xDE || ch == 0xDF || (ch >= 0xB0 && ch <= 0xB2);
}

}  // namespace

[[gnu::always_inline]] inline bool Renderer::breaks_run(const Node& from, const Node& step,
                                                        const Look& l) const {
    if (!has(Feature::Overhang)) return false;
    const bool wrote = from.act == Node::Act::Write || from.act == Node::Act::Repeat ||
                       from.act == Node::Act::Text;
    if (!wrote || from.at_row != step.at_row) return false;
    // Only straight after the cell before, with nothing sent between (no move, no colours).
    const int last = from.to;
    if (last + 1 != step.from || from.col != step.from || step.pen != from.pen) return false;
    const uint8_t before = target_[step.at_row - 1][last - 1].ch;
    // The same glyph again in the same colours hides what spills over.
    return inks_right_edge(before) && before != l.ch;
}

template <Renderer::Node::Act A, typename Sink>
[[gnu::always_inline]] inline void Renderer::act_as(const Node& from, Node& step, Sink& out) const {
    using Act = Node::Act;
    const bool ansi_sys = opt_.colour == Colour::AnsiSys;
    const int row = step.at_row;
    if constexpr (A == Act::Clear) {
        if (step.colour == Look::kAny) {
            out.put("\x1b[0m", 4);
            step.pen = Pen{Pen::kDefault, Pen::kDefault};
        } else {
            step.pen = colours(from.pen, Look::kAny, step.colour, out);
        }
        out.put("\x1b[2J", 4);
        step.col = step.row = 0;  // some terminals home the cursor, some leave it
    } else if constexpr (A == Act::ScrollUp || A == Act::ScrollDown) {
        // The region, the cursor to its top row (setting the region homes it), the rows
        // deleted or inserted there, and the region back to the whole screen, which homes the
        // cursor again.
        step.pen =
            step.colour == Look::kAny ? from.pen : colours(from.pen, Look::kAny, step.colour, out);
        out.put("\x1b[", 2);
        put_num(out, step.from);
        out.put(';');
        put_num(out, step.to);
        out.put('r');
        if (step.from != 1) {
            out.put("\x1b[", 2);
            put_num(out, step.from);
            out.put('H');
        }
        csi_n(out, step.at_row, A == Act::ScrollUp ? 'M' : 'L');
        out.put("\x1b[r", 3);
        out.moved = true;
        step.col = step.row = 1;
    } else if constexpr (A == Act::Write || A == Act::Repeat) {
        const Look& l = target_[row - 1][step.from - 1];
        const Glyph& g = glyph(Wire(wire_), l.ch);
        write_move(ansi_sys, from.col, from.row, step.from, row, out);
        const uint8_t fg = l.fg == Look::kAny ? step.hint_fg : l.fg;
        const uint8_t bg = l.bg == Look::kAny ? step.hint_bg : l.bg;
        step.pen = colours(from.pen, fg, bg, out);
        if (breaks_run(from, step, l)) out.put('\0');
        out.put(g.bytes, g.len);
        int last = step.from;
        if constexpr (A == Act::Repeat) {
            csi_n(out, step.to - step.from, 'b');
            last = step.to;
        }
        // In the terminal's last column the cursor stays (auto-wrap off) or wraps (ANSI.SYS
        // terminals); either way the next move is made absolute.
        const bool lost = g.lost_cursor || last >= opt_.cols;
        step.col = lost ? 0 : uint8_t(last + 1);
        step.row = lost ? 0 : uint8_t(row);
    } else if constexpr (A == Act::Text) {
        Node at = from;
        for (int c = step.from; c <= step.to; ++c) {
            Node write = step;
            write.act = Act::Write;
            write.from = write.to = uint8_t(c);
            act_as<Act::Write>(at, write, out);
            at = write;
        }
        step.col = at.col;
        step.row = at.row;
        step.pen = at.pen;
    } else if constexpr (A == Act::EraseChars || A == Act::EraseRight || A == Act::EraseLeft) {
        const int col = A == Act::EraseLeft ? step.to : step.from;
        write_move(ansi_sys, from.col, from.row, col, row, out);
        step.pen = colours(from.pen, step.hint_fg, step.colour, out);
        if constexpr (A == Act::EraseChars) {
            csi_n(out, step.to - step.from + 1, 'X');
        } else if constexpr (A == Act::EraseRight) {
            out.put("\x1b[K", 3);
        } else {
            out.put("\x1b[1K", 4);
        }
        step.col = uint8_t(col);  // erasing leaves the cursor where it is
        step.row = uint8_t(row);
    }
}

template <typename Sink>
void Renderer::act(const Node& from, Node& step, Sink& out) const {
    using Act = Node::Act;
    switch (step.act) {
        case Act::Start:
            break;
        case Act::Clear:
            return act_as<Act::Clear>(from, step, out);
        case Act::ScrollUp:
            return act_as<Act::ScrollUp>(from, step, out);
        case Act::ScrollDown:
            return act_as<Act::ScrollDown>(from, step, out);
        case Act::Write:
            return act_as<Act::Write>(from, step, out);
        case Act::Repeat:
            return act_as<Act::Repeat>(from, step, out);
        case Act::Text:
            return act_as<Act::Text>(from, step, out);
        case Act::EraseChars:
            return act_as<Act::EraseChars>(from, step, out);
        case Act::EraseRight:
            return act_as<Act::EraseRight>(from, step, out);
        case Act::EraseLeft:
            return act_as<Act::EraseLeft>(from, step, out);
    }
}

// ---------------------------------------------------------------- the search

uint32_t Renderer::conversion(const Node& from, const Node& to) const {
    constexpr uint32_t kNever = 1U << 20;
    uint32_t bytes = 0;
    // A cursor not known is met by any (the next move is absolute); colours not known likewise
    // (the next change resets). The terminal's own colours can only be had by a reset.
    if (to.col != 0 && (to.col != from.col || to.row != from.row)) {
        if (from.col == 0) return kNever;
        bytes +=
            uint32_t(move_len(opt_.colour == Colour::AnsiSys, from.col, from.row, to.col, to.row));
    }
    if (to.pen.fg == Pen::kUnknown || to.pen == from.pen) return bytes;
    if (to.pen.fg < 0 || to.pen.bg < 0) return kNever;
    Counter sgr;
    const Pen left = colours(from.pen, uint8_t(to.pen.fg), uint8_t(to.pen.bg), sgr);
    return left == to.pen ? bytes + uint32_t(sgr.n) : kNever;
}

void Renderer::Filing::reset() {
    if (++stamp_ == 0) {  // wrapped: slots of an old row could match
        slots_.fill(Slot{});
        stamp_ = 1;
    }
    used_ = 0;
    overflow_ = false;
}

[[gnu::always_inline]] inline int32_t* Renderer::Filing::find(std::vector<int32_t>& set, int id,
                                                              const Node& n,
                                                              const std::vector<Node>& nodes) {
    if (overflow_) {  // a row with more states than the slots take: looked for one by one
        for (int32_t& other : set) {
            const Node& o = nodes[size_t(other)];
            if (o.col == n.col && o.row == n.row && o.pen == n.pen) return &other;
        }
        return nullptr;
    }
    key_ = uint32_t(id) << 22 | uint32_t(n.col) << 15 | uint32_t(n.row) << 10 |
           uint32_t(n.pen.fg + 2) << 5 | uint32_t(n.pen.bg + 2);
    slot_ = (key_ * 2654435761U) >> (32 - kSlotBits);
    for (;; slot_ = (slot_ + 1) & (kSlots - 1)) {
        const Slot& sl = slots_[slot_];
        if (sl.stamp != stamp_) return nullptr;
        if (sl.key == key_) return &set[sl.pos];
    }
}

[[gnu::always_inline]] inline void Renderer::Filing::filed(const std::vector<int32_t>& set) {
    if (overflow_) return;
    slots_[slot_] = Slot{key_, stamp_, uint16_t(set.size() - 1)};
    overflow_ = ++used_ > kSlots / 2;
}

namespace {

// The cells c is among of one look: [first, last].
std::pair<int, int> look_run(const std::array<Look, kCols>& want, int vc, int c) {
    int first = c, last = c;
    while (first > 1 && want[first - 2] == want[c - 1]) --first;
    while (last < vc && want[last] == want[c - 1]) ++last;
    return {first, last};
}

}  // namespace

std::pair<int, int> Renderer::first_step_span(const std::array<Look, kCols>& want, int c) const {
    if (!erasable(want[c - 1])) return {c, c};
    // An erase from the start of c's run on, or to the start of the row (leaving the cursor at
    // the run's end, or after it to write the next glyph).
    const auto [first, last] = look_run(want, visible_cols(), c);
    return {first, first == 1 && has(Feature::El1) ? last + 1 : c};
}

std::pair<int, int> Renderer::first_step_cols(int row, const Shown& shown) const {
    const auto& want = target_[row - 1];
    const auto& have = *shown[row - 1];
    for (int c = 1; c <= visible_cols(); ++c) {
        const Look& w = want[c - 1];
        if (!(w == have[c - 1]) && (drawable(c, row) || erasable(w))) {
            return first_step_span(want, c);
        }
    }
    return {0, 0};
}

void Renderer::plan_row(int row, const Shown& shown, Plan& p, int near_lo, int near_hi) {
    const int vc = visible_cols(), cols = opt_.cols;
    const bool rep = has(Feature::Rep), bce = has(Feature::Bce);
    const bool overhang = has(Feature::Overhang);
    const auto& want = target_[row - 1];
    const auto& have = *shown[row - 1];

    // The cells to do: those that look different and that the terminal can be made to show;
    // need_upto[c] the last cell to do at or before c, run_from[c] the first cell of the solid
    // run c is in.
    bool need[kCols + 2] = {};
    int need_upto[kCols + 2], run_from[kCols + 2];
    int lo = 0, hi = 0;
    need_upto[0] = 0;
    for (int c = 1; c <= vc; ++c) {
        const Look& w = want[c - 1];
        need[c] = have[c - 1] != w && (drawable(c, row) || erasable(w));
        if (need[c]) {
            if (lo == 0) lo = c;
            hi = c;
        }
        need_upto[c] = need[c] ? c : need_upto[c - 1];
        run_from[c] = c > 1 && w.solid() && want[c - 2] == w ? run_from[c - 1] : c;
    }
    if (lo == 0) return;

    // same_to[c]: the last cell of the run of one look from c; solid_to[c] the same for a solid
    // colour (0: not solid). A colour that does not show may as well be the one the next glyph
    // wants: setting both at once can save a change later. next_fg[c] / next_bg[c]: those of
    // the first cell after c that has them.
    int solid_to[kCols + 2], same_to[kCols + 2];
    uint8_t next_fg[kCols + 2], next_bg[kCols + 2];
    same_to[vc] = vc;
    solid_to[vc] = want[vc - 1].solid() ? vc : 0;
    next_fg[vc] = next_bg[vc] = Look::kAny;
    for (int c = vc - 1; c >= 1; --c) {
        const Look& l = want[c - 1];
        const Look& n = want[c];
        same_to[c] = n == l ? same_to[c + 1] : c;
        solid_to[c] = l.solid() ? same_to[c] : 0;
        next_fg[c] = n.fg != Look::kAny ? n.fg : next_fg[c + 1];
        next_bg[c] = n.bg != Look::kAny ? n.bg : next_bg[c + 1];
    }
    const int lead_end = solid_to[1];  // cells 1..lead_end are one solid colour
    // Cells tail_from..vc are one solid colour.
    const int tail_from = want[vc - 1].solid() ? run_from[vc] : vc + 1;

    auto& layers = p.layers;
    for (int c = lo; c <= hi + 1; ++c) layers[c].clear();
    layers[lo].swap(p.states);
    std::vector<int32_t>& done = p.states;  // states with every cell of the row done
    done.clear();
    filing_.reset();
    // The set of the states whose next cell to do is `next`, and its number in the filing.
    auto set_of = [&](int next) -> std::pair<std::vector<int32_t>*, int> {
        if (next > hi) return {&done, kCols + 2};
        return {&layers[size_t(next)], next};
    };

    using Act = Node::Act;
    constexpr std::integral_constant<Act, Act::Write> kWrite;
    constexpr std::integral_constant<Act, Act::Repeat> kRepeat;
    constexpr std::integral_constant<Act, Act::EraseChars> kEraseChars;
    constexpr std::integral_constant<Act, Act::EraseRight> kEraseRight;
    constexpr std::integral_constant<Act, Act::EraseLeft> kEraseLeft;

    // Adds state idx to a set, keeping only the cheapest of those that leave the terminal alike.
    auto offer = [&](int next, int32_t idx) {
        const auto [set, id] = set_of(next);
        const Node& n = p.nodes[size_t(idx)];
        if (int32_t* other = filing_.find(*set, id, n, p.nodes)) {
            if (n.cost < p.nodes[size_t(*other)].cost) *other = idx;
        } else {
            set->push_back(idx);
            filing_.filed(*set);
        }
    };

    // Files a step taken and priced under the next cell to do. A step that leads nowhere
    // cheaper than a state already filed is not kept at all.
    auto file = [&](const Node& n, int next) {
        const auto [set, id] = set_of(next);
        int32_t* other = filing_.find(*set, id, n, p.nodes);
        if (other && p.nodes[size_t(*other)].cost <= n.cost) return;
        p.nodes.push_back(n);
        const int32_t idx = int32_t(p.nodes.size() - 1);
        if (other) {
            *other = idx;
        } else {
            set->push_back(idx);
            filing_.filed(*set);
        }
    };
    // Takes a step from state s and files the state it leads to under the next cell to do.
    // (Each kind of step is priced by code of its own: `a` names it.)
    auto step = [&](auto a, int32_t s, Node n, int next) {
        const Node& from = p.nodes[size_t(s)];
        Counter cost;
        act_as<decltype(a)::value>(from, n, cost);
        n.cost = from.cost + uint32_t(cost.n);
        n.parent = s;
        file(n, next);
    };
    auto make = [&](auto a, int from, int to, uint8_t colour) {
        Node n;
        n.act = a();
        n.at_row = uint8_t(row);
        n.from = uint8_t(from);
        n.to = uint8_t(to);
        n.colour = colour;
        return n;
    };
    // A step, and when some colour of it does not show, the same step setting that colour for
    // what comes next.
    auto both = [&](auto a, int32_t s, int from, int to, uint8_t colour, int next) {
        Node n = make(a, from, to, colour);
        const Pen pen = p.nodes[size_t(s)].pen;
        step(a, s, n, next);
        const Look& l = want[from - 1];
        constexpr bool writes = a() == Node::Act::Write || a() == Node::Act::Repeat;
        // An erase shows no foreground.
        const bool free_fg = !writes || l.fg == Look::kAny;
        const bool free_bg = writes && l.bg == Look::kAny;
        n.hint_fg = next_fg[to];
        n.hint_bg = next_bg[to];
        // Not where the terminal has that colour already: that is the same step again.
        if ((free_fg && n.hint_fg != Look::kAny && int(n.hint_fg) != pen.fg) ||
            (free_bg && n.hint_bg != Look::kAny && int(n.hint_bg) != pen.bg)) {
            step(a, s, n, next);
        }
    };

    // The write of cell c from state s (its colours where the look shows none: the hints),
    // priced: its move, colours and glyph.
    auto written_from = [&](const Node& from, int32_t s, int c, uint8_t hint_fg, uint8_t hint_bg)
        __attribute__((always_inline)) {
        Node n{.parent = s,
               .act = Act::Write,
               .at_row = uint8_t(row),
               .from = uint8_t(c),
               .to = uint8_t(c),
               .hint_fg = hint_fg,
               .hint_bg = hint_bg};
        Counter cost;
        act_as<Act::Write>(from, n, cost);
        n.cost = from.cost + uint32_t(cost.n);
        return n;
    };
    auto written = [&](int32_t s, int c, uint8_t hint_fg, uint8_t hint_bg)
        __attribute__((always_inline)) {
        return written_from(p.nodes[size_t(s)], s, c, hint_fg, hint_bg);
    };
    // A glyph to do that offers only its write (no repeat), nothing filed yet where it leads.
    auto plain = [&](int c) __attribute__((always_inline)) {
        const Look& w = want[c - 1];
        return need[c] && !w.solid() && drawable(c, row) &&
               !(rep && same_to[c] > c && w.ch >= 0x20 && w.ch < 0x7F) &&
               set_of(c + 1).first->empty();
    };

    for (int c = lo; c <= hi; ++c) {
        std::vector<int32_t>& here = layers[c];
        if (here.empty()) continue;
        // Glyphs to do after one state: each written from the state the one before left, with
        // nothing to compare it with; one step for them all.
        if (here.size() == 1 && plain(c)) {
            const int32_t s = here[0];
            Node last = written(s, c, Look::kAny, Look::kAny);
            int k = c;
            while (k < hi && plain(k + 1)) {
                last = written_from(last, s, ++k, Look::kAny, Look::kAny);
            }
            if (k > c) {
                last.act = Act::Text;
                last.from = uint8_t(c);
            }
            p.nodes.push_back(last);
            set_of(k + 1).first->push_back(int32_t(p.nodes.size() - 1));
            c = k;
            continue;
        }
        if (here.size() > 1) prune(here, p);
        const Look& w = want[c - 1];

        // What the cell offers, whichever state takes it: a write where the terminal can show
        // a glyph; the same glyph again over the cells after it, short of the last column (only
        // an ASCII one, since some terminals (tmux) repeat nothing else), to the end of its run
        // or to the last cell to do in it; an erase of a solid colour as far as the last cell
        // to do in its run, or over the rest of the row when all of it is that colour.
        const bool draw = drawable(c, row);
        int rep_end = 0, rep_needed = 0;
        if (draw && rep && w.ch >= 0x20 && w.ch < 0x7F) {
            const int end = std::max(c, std::min(same_to[c], cols - 1));
            if (end > c && csi_n_len(end - c) < size_t(end - c) * glyph(Wire(wire_), w.ch).len) {
                rep_end = end;
                const int last_needed = need_upto[end];
                if (last_needed > c && last_needed < end) rep_needed = last_needed;
            }
        }
        const bool erase = w.solid() && bce;
        int to = 0;
        bool ech = false, erase_right = false, reached = false, same_bytes = false;
        if (erase) {
            to = need_upto[solid_to[c]];
            // A run of one or two blanks is written for less than ECH's three bytes, and
            // leaves the cursor further on.
            const bool short_run = solid_to[c] - run_from[c] < 2 && drawable(solid_to[c], row);
            ech = to >= c && has(Feature::Ech) && !short_run;
            erase_right = c >= tail_from && can_erase_right();
            reached = c >= near_lo && c <= near_hi;
            same_bytes = csi_n_len(to - c + 2) > csi_n_len(to - c + 1);
        }
        const bool erase_left = c == lo && lead_end >= lo && has(Feature::El1);

        // A cell that offers only a write (and, when it needs nothing, a pass on), where
        // nothing is filed yet where the states lead: those states and nothing else go there,
        // and are compared with each other alone.
        std::vector<int32_t>* const next_set = set_of(c + 1).first;
        if (draw && !rep_end && !(erase && (ech || erase_right)) && !erase_left &&
            next_set->empty()) {
            std::vector<int32_t>& set = *next_set;
            const uint8_t hint_fg = next_fg[c], hint_bg = next_bg[c];
            auto alike = [&](const Node& n) __attribute__((always_inline))->int32_t* {
                for (int32_t& o : set) {
                    const Node& m = p.nodes[size_t(o)];
                    if (m.col == n.col && m.row == n.row && m.pen == n.pen) return &o;
                }
                return nullptr;
            };
            auto write = [&](int32_t s, uint8_t hint_fg, uint8_t hint_bg)
                __attribute__((always_inline)) {
                const Node n = written(s, c, hint_fg, hint_bg);
                int32_t* other = alike(n);
                if (other && p.nodes[size_t(*other)].cost <= n.cost) return;
                p.nodes.push_back(n);
                if (other) {
                    *other = int32_t(p.nodes.size() - 1);
                } else {
                    set.push_back(int32_t(p.nodes.size() - 1));
                }
            };
            for (const int32_t s : here) {
                const Node& from = p.nodes[size_t(s)];
                if (!need[c]) {
                    if (int32_t* other = alike(from)) {
                        if (from.cost < p.nodes[size_t(*other)].cost) *other = s;
                    } else {
                        set.push_back(s);
                    }
                    // Written only to go on from it, as below.
                    if (c > 1 && from.row == row && from.col != 0 && from.col != c && !overhang) {
                        continue;
                    }
                }
                const Pen pen = from.pen;
                write(s, Look::kAny, Look::kAny);
                // A blank's twin, setting the foreground the next glyph wants.
                if ((w.fg == Look::kAny && hint_fg != Look::kAny && int(hint_fg) != pen.fg) ||
                    (w.bg == Look::kAny && hint_bg != Look::kAny && int(hint_bg) != pen.bg)) {
                    write(s, hint_fg, hint_bg);
                }
            }
            continue;
        }
        const bool same_before = c > 1 && want[c - 2] == w;

        for (size_t k = 0; k < here.size(); ++k) {
            const int32_t s = here[k];
            // A state that has just written the cell before (or repeated up to it), in this
            // look, from a state of the search (not from an erase to the start of the row,
            // taken together with it): a repeat from here, or an erase from the start of the
            // run, that state took for no more bytes to the same end.
            const Node& at = p.nodes[size_t(s)];
            const int at_col = at.col, at_row = at.row;
            // (A run of glyphs written in one step took the last after another of them.)
            const bool went_on =
                same_before && at.at_row == row && at.to == c - 1 &&
                ((at.act == Act::Text && at.from < at.to) ||
                 ((at.act == Act::Write || at.act == Act::Repeat || at.act == Act::Text) &&
                  p.nodes[size_t(at.parent)].act != Act::EraseLeft));
            // A state passed on from the cell before, which needed nothing, rather than led
            // here by a step of its own (the states from the row before start at lo).
            const bool own_row =
                at.at_row == row &&
                (at.act == Act::Write || at.act == Act::Repeat || at.act == Act::Text ||
                 at.act == Act::EraseChars || at.act == Act::EraseLeft);
            const bool passed_on = own_row ? at.to + 1 < c : c > lo;
            if (!need[c]) offer(c + 1, s);
            // A cell with nothing to do is written only to go on from it: not by a state whose
            // cursor is elsewhere in the row (moving on past it from there costs no more),
            // but at the first column, which a carriage return reaches for a byte, nor where
            // glyphs overhang: the cuts between them are left out of that reckoning.
            const bool pass_by =
                !need[c] && c > 1 && at_row == row && at_col != 0 && at_col != c && !overhang;
            // Where this state erases the rest of the row from here (three bytes after the move
            // and colours a write takes too) and two cells or more are left to do, writing this
            // cell on costs no less (each cell to do is written, or moved over for three bytes)
            // and leaves the cursor further on, which no move after the row gains by when it
            // goes no further right than here.
            const bool erased_here =
                erase_right && !(went_on && !reached) && hi >= c + 2 && near_hi <= c;
            if (draw && !pass_by && !erased_here) {
                // The write, and for a blank its twin setting the foreground the next glyph
                // wants, where the terminal has another.
                const Pen pen = at.pen;
                file(written(s, c, Look::kAny, Look::kAny), c + 1);
                if ((w.fg == Look::kAny && next_fg[c] != Look::kAny && int(next_fg[c]) != pen.fg) ||
                    (w.bg == Look::kAny && next_bg[c] != Look::kAny && int(next_bg[c]) != pen.bg)) {
                    file(written(s, c, next_fg[c], next_bg[c]), c + 1);
                }
            }
            if (rep_end && !went_on && !erased_here) {
                // A state passed on from the cell before, in the same look, repeated from
                // there already, for no more unless the count loses a digit here.
                const bool repeated = passed_on && same_before;
                auto fresh = [&](int to) {
                    return !repeated || csi_n_len(to - c) < csi_n_len(to - c + 1);
                };
                if (fresh(rep_end)) both(kRepeat, s, c, rep_end, 0, rep_end + 1);
                if (rep_needed && fresh(rep_needed)) {
                    both(kRepeat, s, c, rep_needed, 0, rep_needed + 1);
                }
            }
            if (erase && (ech || erase_right)) {
                // Erase from here, or from where the cursor already is, or from the start of
                // the run of this colour (cells done already in it are erased to what they
                // are)...
                int starts[3] = {c, run_from[c], c};
                if (at_row == row && at_col >= run_from[c] && at_col < c) starts[2] = at_col;
                for (int k = 0; k < 3; ++k) {
                    const int from = starts[k];
                    if (k > 0 && (from == c || from == starts[k - 1])) continue;
                    if (k == 1 && went_on) continue;
                    // A state passed on from the cell before in this run took these same
                    // steps there.
                    if (k > 0 && passed_on && run_from[c] < c) continue;
                    // ...as far as the last cell to do in the run...
                    // (From here just after a blank written in its run, an erase leaves the
                    // cursor a cell on from where the state before, erasing from that blank,
                    // leaves it, for a byte more, or for as many when the count loses a digit.
                    // The cell on is worth that byte only to a move to it: within the row the
                    // next move goes further on, where a cell nearer saves a byte at the most;
                    // after the row, to the next row's first step or the cursor's place.)
                    const bool went_on_here = k == 0 && went_on;
                    const bool wasted =
                        went_on_here &&
                        (to == hi ? (same_bytes ? near_hi < c : !reached) : !same_bytes);
                    // ...or the rest of the row, when all of it is that colour: no more bytes
                    // than erasing as far as the last cell to do, which it does, to the same
                    // end.
                    const bool rest = erase_right && !(went_on_here && !reached);
                    if (ech && !wasted && !(rest && to == hi)) {
                        both(kEraseChars, s, from, to, w.bg, to + 1);
                    }
                    if (rest) step(kEraseRight, s, make(kEraseRight, from, vc, w.bg), vc + 1);
                }
            }
            // The start of the row up to here (or up to the cell before a glyph), when all of
            // it is one colour: taken first, as it undoes anything done before it.
            if (erase_left) {
                const uint8_t colour = want[0].bg;
                both(kEraseLeft, s, 1, lead_end, colour, lead_end + 1);
                const int g = lead_end + 1;  // erased, then written with the cursor still there
                if (g <= vc && drawable(g, row)) {
                    Node erase_to = make(kEraseLeft, 1, g, colour);
                    const Node& from = p.nodes[size_t(s)];
                    Counter cost;
                    act_as<Node::Act::EraseLeft>(from, erase_to, cost);
                    erase_to.cost = from.cost + uint32_t(cost.n);
                    erase_to.parent = s;
                    p.nodes.push_back(erase_to);
                    step(kWrite, int32_t(p.nodes.size() - 1), make(kWrite, g, g, 0), g + 1);
                }
            }
        }
    }
}

void Renderer::prune(std::vector<int32_t>& set, const Plan& p) const {
    if (set.size() <= 1) return;
    // Cheapest first, states of one cost in the order they were filed (so that pruning a set
    // twice keeps what once does).
    auto cost = [&p](int32_t s) { return p.nodes[size_t(s)].cost; };
    for (size_t i = 1; i < set.size(); ++i) {
        const int32_t s = set[i];
        size_t j = i;
        for (; j > 0 && cost(set[j - 1]) > cost(s); --j) set[j] = set[j - 1];
        set[j] = s;
    }
    const Node& best = p.nodes[size_t(set[0])];
    size_t keep = 1;
    for (size_t k = 1; k < set.size() && keep < opt_.search_states; ++k) {
        const Node& n = p.nodes[size_t(set[k])];
        if (n.cost > best.cost + opt_.search_margin) break;
        // A state the cheapest can be turned into for no more than it costs beyond the
        // cheapest has nothing to offer.
        if (best.cost + conversion(best, n) <= n.cost) continue;
        set[keep++] = set[k];
    }
    set.resize(keep);
}

void Renderer::keep_paths(Plan& p, size_t base) {
    // Steps are filed after the step they follow, so one pass in order marks, moves down and
    // renumbers them: remap[i] is the new place of step base + i, -1 while it is not kept.
    const size_t count = p.nodes.size() - base;
    p.remap.assign(count, -1);
    for (int32_t s : p.states) {
        for (int32_t i = s; i >= int32_t(base) && p.remap[size_t(i) - base] < 0;
             i = p.nodes[size_t(i)].parent) {
            p.remap[size_t(i) - base] = 0;
        }
    }
    size_t kept = base;
    for (size_t i = 0; i < count; ++i) {
        if (p.remap[i] < 0) continue;
        Node n = p.nodes[base + i];
        if (n.parent >= int32_t(base)) n.parent = p.remap[size_t(n.parent) - base];
        p.remap[i] = int32_t(kept);
        p.nodes[kept++] = n;
    }
    p.nodes.resize(kept);
    for (int32_t& s : p.states) {
        if (s >= int32_t(base)) s = p.remap[size_t(s) - base];
    }
}

int32_t Renderer::plan(const Shown& shown, const bool* rows, const Node& start, int end_col,
                       int end_row, Plan& p, size_t cap, const Suffixes* suffixes) {
    p.nodes.clear();
    p.nodes.push_back(start);
    p.states.assign(1, 0);
    const int vr = visible_rows();
    int last = vr;  // the last row planned
    while (rows && last > 0 && !rows[last - 1]) --last;
    // After each row, the columns the next move can go to: where the first step of the next
    // row with something to do can start, or after the last the cursor's place.
    int near_lo[kRows + 1], near_hi[kRows + 1];
    for (int r = last, lo = end_col, hi = end_col; r >= 1; --r) {
        near_lo[r] = lo;
        near_hi[r] = hi;
        if (rows && !rows[r - 1]) continue;
        if (const auto [first, next] = first_step_cols(r, shown); first != 0) {
            lo = first;
            hi = next;
        }
    }
    for (int r = 1; r <= last; ++r) {
        if (rows && !rows[r - 1]) continue;
        const size_t base = p.nodes.size();
        plan_row(r, shown, p, near_lo[r], near_hi[r]);
        // The next row searches on from only the cheapest few of these; the last row's all
        // go on to the cursor's parking.
        if (r < last) prune(p.states, p);
        keep_paths(p, base);
        // Given up once the cheapest state so far and a floor under the rows still to do reach
        // the cap: no way on from here can come in under it.
        if (suffixes && r < last) {
            uint32_t cheapest = p.nodes[size_t(p.states[0])].cost;
            for (int32_t s : p.states) cheapest = std::min(cheapest, p.nodes[size_t(s)].cost);
            if (cheapest + size_t((*suffixes)[size_t(r + 1)]) >= cap) return -1;
        }
    }
    // The cursor to where it waits.
    int32_t best = -1;
    size_t best_cost = 0;
    for (int32_t s : p.states) {
        const Node& n = p.nodes[size_t(s)];
        Counter park;
        write_move(opt_.colour == Colour::AnsiSys, n.col, n.row, end_col, end_row, park);
        if (best < 0 || n.cost + park.n < best_cost) {
            best = s;
            best_cost = n.cost + park.n;
        }
    }
    return best;
}

bool Renderer::emit(const Plan& p, int32_t end, const Node& start) {
    std::vector<int32_t>& path = path_;
    size_t steps = 0;
    for (int32_t s = end; s >= 0; s = p.nodes[size_t(s)].parent) ++steps;
    path.resize(steps);
    for (int32_t s = end; s >= 0; s = p.nodes[size_t(s)].parent) path[--steps] = s;
    const int vc = visible_cols(), vr = visible_rows();
    const bool overhang = has(Feature::Overhang);
    const Glyph* glyphs = kGlyphs.by_wire[wire_];
    Node state = start;
    Writer out{body_};
    // Such glyphs one after another are held, and go out together.
    char text[256];
    size_t held = 0;
    auto flush = [&] {
        if (held == 0) return;
        out.put(text, held);
        held = 0;
    };
    auto hold = [&](const Glyph& g) {
        if (held + sizeof g.bytes > sizeof text) flush();
        std::memcpy(text + held, g.bytes, sizeof g.bytes);
        held += g.len;
    };
    for (size_t i = 0; i < path.size(); ++i) {
        Node step = p.nodes[size_t(path[i])];
        const int r = step.at_row;
        // A glyph written where the cursor is, in the colours the terminal has (the step's
        // pen is the one it found): its bytes alone.
        if (step.act == Node::Act::Write && state.col == step.from && state.row == r &&
            step.pen == state.pen && !overhang) {
            const Look l = target_[r - 1][step.from - 1];
            hold(glyphs[l.ch]);
            shadow_[r - 1][step.from - 1] = l;
            state = step;
            continue;
        }
        // A run of glyphs: each likewise where it can be, else written as a step of its own.
        if (step.act == Node::Act::Text) {
            for (int c = step.from; c <= step.to; ++c) {
                const Look l = target_[r - 1][c - 1];
                if (state.col == c && state.row == r && state.pen.fg == l.fg &&
                    state.pen.bg == l.bg && !overhang) {
                    const Glyph& g = glyphs[l.ch];
                    hold(g);
                    const bool lost = g.lost_cursor || c >= opt_.cols;
                    state.col = lost ? 0 : uint8_t(c + 1);
                    state.row = lost ? 0 : uint8_t(r);
                    continue;
                }
                flush();
                Node write = step;
                write.act = Node::Act::Write;
                write.from = write.to = uint8_t(c);
                act_as<Node::Act::Write>(state, write, out);
                state = write;
            }
        } else {
            flush();
            act(state, step, out);
        }
        switch (step.act) {
            case Node::Act::Start:
                break;
            case Node::Act::Clear:
                for (int y = 0; y < vr; ++y) {
                    for (int x = 0; x < vc; ++x) {
                        shadow_[y][x] =
                            step.colour == Look::kAny ? Look{} : Look{' ', Look::kAny, step.colour};
                    }
                }
                break;
            case Node::Act::ScrollUp:
            case Node::Act::ScrollDown: {
                Row blank;
                blank.fill(scrolled_blank(step));
                scroll_rows(shadow_, step, blank);
            } break;
            case Node::Act::Write:
            case Node::Act::Repeat: {
                const Look l = target_[r - 1][step.from - 1];
                for (int c = step.from; c <= step.to; ++c) shadow_[r - 1][c - 1] = l;
                break;
            }
            case Node::Act::Text:
                for (int c = step.from; c <= step.to; ++c)
                    shadow_[r - 1][c - 1] = target_[r - 1][c - 1];
                break;
            case Node::Act::EraseChars:
            case Node::Act::EraseRight:
            case Node::Act::EraseLeft:
                for (int c = step.from; c <= step.to; ++c) {
                    shadow_[r - 1][c - 1] = Look{' ', Look::kAny, step.colour};
                }
                break;
        }
        state = step;
    }
    flush();
    cur_col_ = state.col;
    cur_row_ = state.row;
    pen_ = state.pen;
    body_colours_ = out.colours;
    return out.moved;
}

// ---------------------------------------------------------------- frames

Renderer::Scroll Renderer::find_scroll() const {
    const int vc = visible_cols(), vr = visible_rows();
    const size_t row_bytes = size_t(vc) * sizeof(Look);
    // A few cells of each row taken together: rows that differ there are not compared whole.
    auto sample = [vc](const Row& row) {
        uint32_t a, b, c;
        std::memcpy(&a, &row[0], sizeof a);
        std::memcpy(&b, &row[size_t(vc / 2)], sizeof b);
        std::memcpy(&c, &row[size_t(vc - 1)], sizeof c);
        return (uint64_t(a) << 32 | b) ^ (uint64_t(c) << 16);
    };
    uint64_t want_key[kRows], have_key[kRows];
    for (int r = 0; r < vr; ++r) {
        want_key[r] = sample(target_[size_t(r)]);
        have_key[r] = sample(shadow_[size_t(r)]);
    }
    auto same = [&](int target_row, int shown_row) {
        return want_key[target_row - 1] == have_key[shown_row - 1] &&
               std::memcmp(target_[size_t(target_row - 1)].data(),
                           shadow_[size_t(shown_row - 1)].data(), row_bytes) == 0;
    };
    bool shown[kRows];  // rows that show this frame's looks already
    for (int r = 1; r <= vr; ++r) shown[r - 1] = same(r, r);
    // By how many rows up (0) or down (1) a scroll could bring each row not shown yet from
    // one the terminal shows, as far as a few of their cells tell: a scroll that could bring
    // fewer rows than are worth it is not looked at.
    uint8_t could[2][kRows] = {};
    for (int r = 1; r <= vr; ++r) {
        if (shown[r - 1]) continue;
        for (int from = 1; from <= vr; ++from) {
            if (from == r || want_key[r - 1] != have_key[from - 1]) continue;
            ++could[from > r ? 0 : 1][from > r ? from - r : r - from];
        }
    }
    Scroll best;
    for (const bool up : {true, false}) {
        for (int n = 1; n < vr; ++n) {
            if (could[up ? 0 : 1][n] < kScrollRows) continue;
            // Runs of rows a..b whose looks the terminal shows n rows below (up) or above.
            for (int a = up ? 1 : 1 + n, last = up ? vr - n : vr; a <= last;) {
                int b = a - 1, saved = 0;
                while (b + 1 <= last && same(b + 1, up ? b + 1 + n : b + 1 - n)) {
                    ++b;
                    saved += !shown[b - 1];
                }
                if (b < a) {
                    ++a;
                    continue;
                }
                if (saved > best.saved) {
                    best = Scroll{up, up ? a : a - n, up ? b + n : b, n, saved};
                }
                a = b + 1;
            }
        }
    }
    return best;
}

Look Renderer::scrolled_blank(const Node& scroll) const {
    // Rows come in blank in the terminal's background where it erases in colour.
    if (!has(Feature::Bce) || scroll.pen.bg < 0) return Look{};
    return Look{' ', Look::kAny, uint8_t(scroll.pen.bg)};
}

template <typename Rows, typename Blank>
void Renderer::scroll_rows(Rows& rows, const Node& scroll, const Blank& blank) {
    const int top = scroll.from, bottom = scroll.to, n = scroll.at_row;
    if (scroll.act == Node::Act::ScrollUp) {
        for (int r = top; r <= bottom; ++r) {
            rows[size_t(r - 1)] = r + n <= bottom ? rows[size_t(r + n - 1)] : blank;
        }
    } else {
        for (int r = bottom; r >= top; --r) {
            rows[size_t(r - 1)] = r - n >= top ? rows[size_t(r - n - 1)] : blank;
        }
    }
}

size_t Renderer::colour_param_bytes(bool background, uint8_t c) const {
    // A parameter's digits and the separator or final byte after it.
    auto digits = [](uint32_t v) { return v >= 100 ? 3 : v >= 10 ? 2 : 1; };
    switch (opt_.colour) {
        case Colour::Truecolor: {  // 38;2;r;g;b
            const uint32_t rgb = kVgaRgb[c & 15];
            return size_t(2 + 1 + digits(rgb >> 16) + digits((rgb >> 8) & 0xFF) +
                          digits(rgb & 0xFF) + 5);
        }
        case Colour::Ansi16:  // 30-37 and 90-97, 40-47 and 100-107
            return background && (c & 8) ? 4 : 3;
        case Colour::AnsiSys:  // a brighter foreground may be "1" alone
            return background ? 3 : 2;
    }
    return 2;
}

size_t Renderer::floor_bytes(const Shown& shown, const bool* rows, int from_col, int from_row,
                             size_t enough, Suffixes* suffixes) const {
    // Every step draws one look, over cells in a row that want it (an erase to the start of the
    // row may take one cell more, then written, and costs more than the two are counted here),
    // and the steps go along the row in order. So:
    // - each run of cells to do that want one look (with the cells between that need nothing
    //   and look alike, which one step may cover too) costs at least the cheapest way to draw
    //   its cells to do alone: blanks one byte each or an erase of three, a glyph its bytes
    //   each or, where it repeats, once and a repeat of three;
    // - the cells between two runs that look like neither run next to them are crossed, by
    //   writing each or by a move forward;
    // - the cursor is taken onto every row with something to do (but the first, when it is
    //   there already) from where the row before can have left it, by the cheapest move from
    //   any of those cells to any where the row's first step can start;
    // - between two runs that show a colour differently that colour is set: a parameter of
    //   its own in some colour change between them, and the change's ESC [ and m unless all it
    //   sets is a foreground that a blank drawn before may have set already, to go on.
    const bool ansi_sys = opt_.colour == Colour::AnsiSys;
    size_t bytes = 0;
    uint8_t fg = Look::kAny, bg = Look::kAny;  // the colours the last run showed
    bool after_solid = false;                  // and whether it was a solid colour
    // Where the cursor can be: on row at_row, in one of the cells at_lo..at_hi (0: not known).
    int at_row = from_row, at_lo = from_col, at_hi = from_col;
    const int vc = visible_cols(), vr = visible_rows();
    const Glyph* glyphs = kGlyphs.by_wire[wire_];
    const bool rep = has(Feature::Rep);
    auto run_bytes = [&](const Look& w, size_t cells) {
        const size_t g = glyphs[w.ch].len;
        if (cells == 1) return w.solid() ? 1 : g;  // most runs
        if (w.solid()) return std::min<size_t>(cells, 3);
        if (rep && w.ch >= 0x20 && w.ch < 0x7F) return std::min(cells * g, g + 3);
        return cells * g;
    };
    auto onto_row = [&](int r, int lo, int hi) -> size_t {
        const size_t abs = move_len(ansi_sys, 0, 0, lo, r);
        if (at_lo == 0) return abs;
        const size_t vert = r == at_row ? 0 : csi_n_len(r > at_row ? r - at_row : at_row - r);
        size_t horiz = 0;
        if (hi < at_lo || lo > at_hi) {
            const int dc = hi < at_lo ? hi - at_lo : lo - at_hi;
            const size_t step = dc == -1 ? 1 : csi_n_len(dc < 0 ? -dc : dc);
            horiz = std::min(step, 1 + (lo > 1 ? csi_n_len(lo - 1) : 0));
        }
        return std::min(abs, vert + horiz);
    };
    // Each row's share, and that share less what it owes to the rows before (the move onto
    // it, its first colour change), plus a move onto it from any row before.
    uint32_t share[kRows + 1] = {}, alone[kRows + 1] = {};
    for (int r = 1; r <= vr && bytes < enough; ++r) {
        if (rows && !rows[r - 1]) continue;
        const auto& want = target_[r - 1];
        const auto& have = *shown[r - 1];
        if (std::memcmp(want.data(), have.data(), size_t(vc) * sizeof(Look)) == 0) continue;
        const size_t row_from = bytes;
        size_t owed = 0;
        auto needed = [&](int c) {
            return want[c - 1] != have[c - 1] && (drawable(c, r) || erasable(want[c - 1]));
        };
        int last_end = 0;  // the last cell of the run counted last in this row
        size_t cells = 0;  // the cells to do of that run
        for (int c = 1; c <= vc;) {
            if (!needed(c)) {
                ++c;
                continue;
            }
            const Look& w = want[c - 1];
            int end = c;
            while (end < vc && want[end] == w && needed(end + 1)) ++end;
            const size_t run = size_t(end - c + 1);
            if (last_end == 0) {
                const auto [lo, hi] = first_step_span(want, c);
                bytes += onto_row(r, lo, hi);
            } else if (c > last_end + 1) {
                // The cells between that look like neither run next to them.
                int x = last_end + 1, y = c - 1;
                while (x <= y && want[x - 1] == want[last_end - 1]) ++x;
                while (y >= x && want[y - 1] == w) --y;
                if (x > y && want[last_end - 1] == w) {  // one run with the one before
                    cells += run;
                    last_end = end;
                    c = end + 1;
                    continue;
                }
                if (x <= y) {
                    size_t written = 0;
                    for (int k = x; k <= y && written < 5;) {
                        const int e = std::min(look_run(want, vc, k).second, y);
                        written += run_bytes(want[k - 1], size_t(e - k + 1));
                        k = e + 1;
                    }
                    bytes += std::min(written, csi_n_len(y - x + 1));
                }
            }
            if (last_end != 0) bytes += run_bytes(want[last_end - 1], cells);
            const bool set_fg = w.fg != Look::kAny && fg != Look::kAny && w.fg != fg;
            const bool set_bg = w.bg != Look::kAny && bg != Look::kAny && w.bg != bg;
            if (set_fg) bytes += colour_param_bytes(false, w.fg);
            if (set_bg) bytes += colour_param_bytes(true, w.bg);
            if (set_bg || (set_fg && !after_solid)) bytes += 2;
            if (last_end == 0) owed = bytes - row_from;
            after_solid = w.solid();
            if (w.fg != Look::kAny) fg = w.fg;
            if (w.bg != Look::kAny) bg = w.bg;
            cells = run;
            last_end = end;
            c = end + 1;
            // Glyphs straight after, each unlike the one before and in the colours it left:
            // each run costs what the one before it does, and nothing between them.
            if (after_solid) continue;
            for (; c <= vc && needed(c); c = last_end + 1) {
                const Look& n = want[c - 1];
                if (n.solid() || n.fg != fg || n.bg != bg) break;
                int e = c;
                while (e < vc && want[e] == n && needed(e + 1)) ++e;
                bytes += run_bytes(want[last_end - 1], cells);
                cells = size_t(e - c + 1);
                last_end = e;
            }
        }
        if (last_end == 0) continue;
        bytes += run_bytes(want[last_end - 1], cells);
        share[r] = uint32_t(bytes - row_from);
        alone[r] = uint32_t(bytes - row_from - owed + 3);
        // Where the row's last step leaves the cursor: after the last cell it drew (a repeat
        // or an erase may go on over cells of the same look, an erase to the start of the row
        // be followed by the glyph after it), or where an erase started.
        const auto [first, last] = look_run(want, vc, last_end);
        const bool erased = erasable(want[last_end - 1]);
        at_row = r;
        at_lo = erased ? first : last_end + 1;
        at_hi = std::min(last + (erased && first == 1 && has(Feature::El1) ? 2 : 1), opt_.cols);
        if (at_lo > at_hi) at_lo = at_hi = 0;  // written in the last column: no longer known
    }
    if (suffixes) {
        // From row r on: the first row with something to do alone, every later one its share.
        uint32_t later = 0;
        (*suffixes)[size_t(vr + 1)] = 0;
        for (int r = vr; r >= 1; --r) {
            if (share[r] == 0) {
                (*suffixes)[size_t(r)] = (*suffixes)[size_t(r + 1)];
                continue;
            }
            (*suffixes)[size_t(r)] = alone[r] + later;
            later += share[r];
        }
    }
    return bytes;
}

void Renderer::frame(const Screen& screen, std::string& out) {
    body_.clear();
    const bool full = !valid_;
    const int vc = visible_cols(), vr = visible_rows();
    // The cursor where the Screen has it, or as near as the terminal's size allows.
    const int end_col = std::min(screen.col(), vc), end_row = std::min(screen.row(), vr);

    // This frame's looks where its cells changed, and what there is to do. Every row the last
    // frame left as its looks were, so a row whose cells did not change has nothing to do.
    int to_do = 0, to_blank = 0;
    bool dirty[kRows] = {};
    for (int r = 1; r <= vr; ++r) {
        const auto& cells = screen.line(r);
        auto& last = last_[r - 1];
        if (!full && std::memcmp(cells.data(), last.data(), sizeof cells) == 0) continue;
        dirty[r - 1] = true;
        last = cells;
        auto& solid = solid_[r - 1];
        solid.fill(0);
        for (int c = 1; c <= vc; ++c) {
            const Look l = look_of(cells[size_t(c - 1)]);
            target_[r - 1][c - 1] = l;
            if (l.solid()) solid[l.bg]++;
            if (l != shadow_[r - 1][c - 1] && (drawable(c, r) || erasable(l))) {
                ++to_do;
                if (l.solid()) ++to_blank;
            }
        }
    }
    if (!full && to_do == 0 && (end_col == cur_col_ && end_row == cur_row_)) return;

    // The most common colour of the blanks is the one a clear paints.
    int solid_count[16] = {};
    for (int r = 0; r < vr; ++r) {
        for (int k = 0; k < 16; ++k) solid_count[k] += solid_[size_t(r)][size_t(k)];
    }
    const uint8_t clear_colour =
        uint8_t(std::max_element(solid_count, solid_count + 16) - solid_count);
    Node start;
    start.col = uint8_t(full ? 0 : cur_col_);
    start.row = uint8_t(full ? 0 : cur_row_);
    start.pen = full ? Pen{} : pen_;
    Node clear = start;
    clear.act = Node::Act::Clear;
    clear.colour = can_clear_screen() ? clear_colour : Look::kAny;
    {
        Counter cost;
        act(start, clear, cost);
        clear.cost = uint32_t(cost.n);
        clear.parent = -1;
    }
    // What a cleared screen shows, made again only when the clear's colour changes.
    const Look blank = clear.colour == Look::kAny ? Look{} : Look{' ', Look::kAny, clear.colour};
    if (!(cleared_[0] == blank)) cleared_.fill(blank);
    Shown as_is, cleared;
    for (int r = 0; r < kRows; ++r) {
        as_is[size_t(r)] = &shadow_[size_t(r)];
        cleared[size_t(r)] = &cleared_;
    }

    // A first frame clears; a later one may, when that is cheaper.
    int32_t end = -1;
    const Plan* chosen = nullptr;
    if (full) {
        end = plan(cleared, nullptr, clear, end_col, end_row, plan_[0]);
        chosen = &plan_[0];
    } else {
        // The ways to draw the frame: over what the terminal shows, over the region scrolled
        // first, over a cleared screen. They are planned from the one with the lowest floor
        // under its bytes on (a floor counted only as far as it can change the order), each
        // only while it can still cost less than the cheapest planned already, and the cheapest
        // is sent (of two alike, the first of those three).
        struct Way {
            const Shown* shown;
            const bool* rows;
            Node start;
            size_t first;  // the bytes of the way's first step
            size_t floor;  // those and a floor under the rest
            int rank;
            bool complete = true;  // the floor counted over every row, its suffixes with it
            Suffixes suffixes = {};
            // Counts the floor, no further than `enough` beyond the first step.
            void count(const Renderer& r, size_t enough) {
                const size_t rest =
                    r.floor_bytes(*shown, rows, start.col, start.row, enough, &suffixes);
                floor = first + rest;
                complete = rest < enough;
            }
        };
        Way ways[3];
        int count = 0;
        constexpr size_t kAll = size_t(-1);

        // A frame that is the last one moved by whole rows inside a region may scroll them
        // first, the rows it leaves to draw planned as any others.
        int dirty_rows = 0;
        for (int r = 0; r < vr; ++r) dirty_rows += dirty[r];
        const Scroll sc = has(Feature::Scroll) && opt_.cols <= kCols && dirty_rows >= kScrollRows
                              ? find_scroll()
                              : Scroll{};
        Shown scrolled = as_is;
        Row scrolled_in;  // what the rows that come in show
        bool scrolled_rows[kRows] = {};
        if (sc.saved >= kScrollRows) {
            Node scroll = start;
            scroll.act = sc.up ? Node::Act::ScrollUp : Node::Act::ScrollDown;
            scroll.from = uint8_t(sc.top);
            scroll.to = uint8_t(sc.bottom);
            scroll.at_row = uint8_t(sc.n);
            // The rows that come in, blank in the colour most of their blanks have.
            int solid_in[16] = {};
            const int in_from = sc.up ? sc.bottom - sc.n + 1 : sc.top;
            for (int r = in_from; r < in_from + sc.n; ++r) {
                for (int k = 0; k < 16; ++k) solid_in[k] += solid_[size_t(r - 1)][size_t(k)];
            }
            const int most = int(std::max_element(solid_in, solid_in + 16) - solid_in);
            scroll.colour = has(Feature::Bce) && solid_in[most] > 0 ? uint8_t(most) : Look::kAny;
            Counter cost;
            act(start, scroll, cost);
            scroll.cost = uint32_t(cost.n);
            scrolled_in.fill(scrolled_blank(scroll));
            scroll_rows(scrolled, scroll, &scrolled_in);
            for (int r = 1; r <= vr; ++r) {
                scrolled_rows[r - 1] = r < sc.top || r > sc.bottom
                                           ? dirty[r - 1]
                                           : std::memcmp(scrolled[size_t(r - 1)]->data(),
                                                         target_[size_t(r - 1)].data(),
                                                         size_t(vc) * sizeof(Look)) != 0;
            }
            ways[count] = {&scrolled, scrolled_rows, scroll, scroll.cost, 0, 1};
            ways[count++].count(*this, kAll);
        }
        if (can_clear_screen() && to_blank >= kClearWorthTrying) {
            // Counted no further than it can matter: past the scroll's floor, it comes after.
            const size_t enough =
                count ? (ways[0].floor > clear.cost ? ways[0].floor - clear.cost + 1 : 0) : kAll;
            ways[count] = {&cleared, nullptr, clear, clear.cost, 0, 2};
            ways[count++].count(*this, enough);
        }
        // The frame over what the terminal shows: its floor counted only as far as it can
        // change the order. Where the other way is a cleared screen and most of what changes
        // are glyphs (a page of text over another), it is taken first without one: the cleared
        // screen has to beat it all the same, and seldom does.
        size_t others = 0;
        for (int k = 0; k < count; ++k) others = std::max(others, ways[k].floor);
        const bool mostly_glyphs =
            count == 1 && ways[0].rank == 2 && to_blank * 100 < to_do * kGlyphsFirstPercent;
        const size_t enough = count && !mostly_glyphs ? others + 1 : 0;
        ways[count] = {&as_is, dirty, start, 0, 0, 0};
        ways[count++].count(*this, enough);
        std::sort(ways, ways + count, [](const Way& x, const Way& y) {
            return x.floor != y.floor ? x.floor < y.floor : x.rank < y.rank;
        });

        auto total = [&](const Plan& p, int32_t e) {
            const Node& n = p.nodes[size_t(e)];
            return n.cost +
                   move_len(opt_.colour == Colour::AnsiSys, n.col, n.row, end_col, end_row);
        };
        size_t best = kAll;
        int best_rank = 0;
        for (int k = 0; k < count; ++k) {
            Way& w = ways[k];
            // Once a way is found, each other is counted in full, row by row: it is not searched
            // when its floor cannot come in under the cheapest so far (of two alike, the first
            // of the three wins), and given up part way once it cannot.
            size_t cap = kAll;
            if (chosen) {
                cap = w.rank < best_rank ? best + 1 : best;
                if (!w.complete && w.floor < cap) w.count(*this, cap - w.first);
                if (w.floor >= cap) continue;
            }
            Plan& p = chosen == &plan_[0] ? plan_[1] : plan_[0];
            const int32_t e = plan(*w.shown, w.rows, w.start, end_col, end_row, p, cap,
                                   chosen ? &w.suffixes : nullptr);
            if (e < 0) continue;
            const size_t t = total(p, e);
            if (!chosen || t < best || (t == best && w.rank < best_rank)) {
                chosen = &p;
                end = e;
                best = t;
                best_rank = w.rank;
            }
        }
    }
    const bool hopped = emit(*chosen, end, start);
    {
        Writer park{body_};
        write_move(opt_.colour == Colour::AnsiSys, cur_col_, cur_row_, end_col, end_row, park);
    }
    cur_col_ = end_col;
    cur_row_ = end_row;
    valid_ = true;

    if (body_.empty()) return;  // nothing changed and the cursor is in place: nothing to send
    // A small change goes out bare: one short write reaches the terminal in one read and is drawn
    // at once, so there is nothing to synchronize and no cursor trail to hide, and on a slow
    // link the marks would cost more than the change itself.
    if (!full && body_.size() - body_colours_ <= kSmallFrame) {
        out += body_;
        return;
    }
    // Where the terminal has no synchronized output the marks would only cost bytes.
    const bool sync = has(Feature::Sync);
    const bool hide = full || hopped;
    if (sync) out += kSyncBegin;
    if (hide) out += kHideCursor;
    out += body_;
    if (hide) out += kShowCursor;
    if (sync) out += kSyncEnd;
}

}  // namespace qlm
