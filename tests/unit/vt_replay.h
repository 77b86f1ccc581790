// A tiny terminal for checking what the renderer sends: a grid of cols x rows with xterm
// semantics for the few sequences the renderer uses (CUP, CUU/CUD/CUF/CUB, CR, BS, SGR colours,
// ED, EL and ECH, which erase in the current background, REP, the ?25 / ?2026 / ?7 modes, and
// the scroll region's: DECSTBM, SU/SD, IL/DL, IND/RI and a line feed at the region's foot, save
// and restore of the cursor; none of these on an ANSI.SYS terminal),
// UTF-8 or raw bytes, auto-wrap off or (as ANSI.SYS terminals do) on with an immediate wrap.
// Anything else it is sent is recorded as an error, so a test can require a stream to be
// exactly what such a terminal understands.
//
// The terminal's own default colours (a white background, say) are told apart from every VGA
// colour: a cell left in them never compares equal to a cell of the Screen.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cp437.h"
#include "screen.h"

namespace qlm::test {

// Colours as 24-bit RGB; the terminal's own defaults are told apart from every VGA colour.
inline constexpr uint32_t kDefaultFg = 0x1000000;
inline constexpr uint32_t kDefaultBg = 0x2000000;

inline constexpr uint32_t kVgaRgb[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

struct VtCell {
    char32_t ch = ' ';  // Unicode in UTF-8 mode, the byte itself in raw mode
    uint32_t fg = kDefaultFg;
    uint32_t bg = kDefaultBg;
    bool operator==(const VtCell&) const = default;
};

class VtReplay {
public:
    struct Options {
        int cols = kCols;
        int rows = kRows;
        bool utf8 = true;
        // An ANSI.SYS (BBS) terminal: a glyph in the last column wraps at once, SGR 1 brightens
        // the foreground, and SGR takes only 0, 1, 30-37 and 40-47.
        bool ansi_sys = false;
        // Another program's output (the benchmark's screen library): also takes VPA, CHA, ICH
        // and DCH, and passes over what does not change the cells (character set and keypad
        // choices, other modes).
        bool lenient = false;
        // Erasing paints the current background; without (GNU screen by default) it paints the
        // terminal's own colours.
        bool bce = true;
        // NUL is taken as the fill byte it is and ignored (sent to break a run of text where a
        // glyph may spill past its cell); otherwise it is an error, as any control byte sent.
        bool nul_ignored = false;
    };

    explicit VtReplay(Options o) : o_(o), grid_(size_t(o.cols * o.rows)) {}

    void feed(std::string_view bytes) {
        for (char c : bytes) byte(uint8_t(c));
    }

    const VtCell& at(int col, int row) const {
        return grid_[size_t((row - 1) * o_.cols + col - 1)];
    }
    int col() const { return col_; }
    int row() const { return row_; }
    bool cursor_visible() const { return cursor_visible_; }
    bool in_sync() const { return in_sync_; }
    unsigned scrolls() const { return scrolls_; }
    unsigned bold_count() const { return bold_count_; }  // SGR 1 seen
    unsigned sync_begins() const { return sync_begins_; }
    // Everything the terminal was sent that it does not take: empty when the stream is sound.
    const std::vector<std::string>& errors() const { return errors_; }

private:
    enum class St { Ground, Esc, Csi, Charset };

    void error(std::string what) {
        if (errors_.size() < 20) errors_.push_back(std::move(what));
    }

    void byte(uint8_t b) {
        // REP repeats the glyph printed just before it, with nothing in between.
        const bool after_print = printed_;
        printed_ = false;
        switch (st_) {
            case St::Esc:
                if (b == '[') {
                    st_ = St::Csi;
                    params_.assign(1, -1);
                    private_ = 0;
                } else if (o_.lenient && (b == '(' || b == ')')) {
                    st_ = St::Charset;
                } else if (o_.lenient && (b == '=' || b == '>')) {
                    st_ = St::Ground;
                } else if (b == 'D' || b == 'M' || b == '7' || b == '8') {
                    st_ = St::Ground;
                    if (!scrolling_allowed()) return;
                    if (b == 'D') line_feed();
                    if (b == 'M') reverse_index();
                    if (b == '7')
                        saved_ = Saved{col_,    row_,     bold_,    fg_hi_,    fg_rgb_,
                                       bg_rgb_, fg_base_, bg_base_, fg_value_, bg_value_};
                    if (b == '8') {
                        col_ = saved_.col, row_ = saved_.row, bold_ = saved_.bold;
                        fg_hi_ = saved_.fg_hi, fg_rgb_ = saved_.fg_rgb, bg_rgb_ = saved_.bg_rgb;
                        fg_base_ = saved_.fg_base, bg_base_ = saved_.bg_base;
                        fg_value_ = saved_.fg_value, bg_value_ = saved_.bg_value;
                    }
                } else {
                    error("ESC followed by " + std::to_string(b));
                    st_ = St::Ground;
                }
                return;
            case St::Csi:
                csi(b);
                return;
            case St::Charset:
                st_ = St::Ground;
                return;
            case St::Ground:
                break;
        }
        if (utf8_left_ > 0) {
            if ((b & 0xC0) != 0x80) {
                error("bad UTF-8 continuation");
                utf8_left_ = 0;
            } else {
                code_ = (code_ << 6) | (b & 0x3F);
                if (--utf8_left_ == 0) print(code_);
                return;
            }
        }
        if (b == 0x1B) {
            st_ = St::Esc;
            repeatable_ = after_print;
        } else if (b == '\r') {
            if (poisoned_) error("CR with the cursor column unknown");
            col_ = 1;
        } else if (b == '\b') {
            if (poisoned_) error("BS with the cursor column unknown");
            if (col_ > 1) --col_;
        } else if (b == '\n') {
            line_feed();
        } else if (b == 0x00 && o_.nul_ignored) {
            // ignored, as ECMA-48 terminals ignore it
        } else if (b < 0x20 || b == 0x7F) {
            raw_control(b);
        } else if (!o_.utf8 || b < 0x80) {
            print(b);
        } else if ((b & 0xE0) == 0xC0) {
            code_ = b & 0x1F, utf8_left_ = 1;
        } else if ((b & 0xF0) == 0xE0) {
            code_ = b & 0x0F, utf8_left_ = 2;
        } else if ((b & 0xF8) == 0xF0) {
            code_ = b & 0x07, utf8_left_ = 3;
        } else {
            error("bad UTF-8 lead byte " + std::to_string(b));
        }
    }

    // Control bytes other than CR and BS. A UTF-8 terminal is never sent them. A raw CP437
    // (BBS) terminal shows most as glyphs, but a plain terminal does not, so the sender must
    // not rely on where the cursor went: the next thing it sends must be an absolute move.
    void raw_control(uint8_t b) {
        switch (b) {
            case 0x00:
            case 0x05:
            case 0x07:
            case 0x09:
            case 0x0B:
            case 0x0C:
            case 0x0E:
            case 0x0F:
            case 0x7F:
                error("control byte " + std::to_string(b) + " sent");
                return;
            default:
                break;
        }
        if (o_.utf8) {
            error("control byte " + std::to_string(b) + " sent to a UTF-8 terminal");
            return;
        }
        print(b);
        poisoned_ = true;
    }

    void print(char32_t ch) {
        if (poisoned_) error("glyph written with the cursor column unknown");
        last_ = ch;
        printed_ = true;
        VtCell& c = grid_[size_t((row_ - 1) * o_.cols + col_ - 1)];
        c.ch = ch;
        c.fg = fg();
        c.bg = bg();
        if (col_ < o_.cols) {
            ++col_;
        } else if (o_.ansi_sys) {
            col_ = 1;
            line_feed();
        }
    }

    // At the foot of the scroll region a line feed scrolls the region; below it, it stops at
    // the last row. Scrolling the whole screen is counted: a sender rarely means it.
    void line_feed() {
        if (row_ == bottom_) {
            if (top_ == 1 && bottom_ == o_.rows) ++scrolls_;
            scroll(top_, bottom_, 1);
        } else if (row_ < o_.rows) {
            ++row_;
        }
    }
    void reverse_index() {
        if (row_ == top_) {
            scroll(top_, bottom_, -1);
        } else if (row_ > 1) {
            --row_;
        }
    }
    // Rows from..to moved up by n (down when n is negative), the rows left blank in the current
    // background.
    void scroll(int from, int to, int n) {
        const auto first = grid_.begin() + (from - 1) * o_.cols,
                   last = grid_.begin() + to * o_.cols;
        const int rows = to - from + 1, k = std::min(std::abs(n), rows);
        const VtCell blank{' ', fg(), bg()};
        if (n > 0) {
            std::move(first + k * o_.cols, last, first);
            std::fill(last - k * o_.cols, last, blank);
        } else {
            std::move_backward(first, last - k * o_.cols, last);
            std::fill(first, first + k * o_.cols, blank);
        }
    }
    bool scrolling_allowed() {
        if (o_.ansi_sys && !o_.lenient) error("scrolling sent to an ANSI.SYS terminal");
        return !o_.ansi_sys || o_.lenient;
    }

    uint32_t fg() const {
        if (fg_rgb_) return fg_value_;
        if (fg_base_ < 0) return kDefaultFg;
        return kVgaRgb[fg_base_ + (fg_hi_ || (bold_ && o_.ansi_sys) ? 8 : 0)];
    }
    uint32_t bg() const {
        if (bg_rgb_) return bg_value_;
        return bg_base_ < 0 ? kDefaultBg : kVgaRgb[bg_base_];
    }
    // What an erase leaves.
    VtCell blank() const { return o_.bce ? VtCell{' ', fg(), bg()} : VtCell{}; }

    void csi(uint8_t b) {
        if (b >= '0' && b <= '9') {
            int& p = params_.back();
            p = (p < 0 ? 0 : p) * 10 + (b - '0');
            if (p > 99999) p = 99999;
            return;
        }
        if (b == ';') {
            params_.push_back(-1);
            return;
        }
        if (b == '?' && params_.size() == 1 && params_[0] < 0 && !private_) {
            private_ = b;
            return;
        }
        st_ = St::Ground;
        dispatch(b);
    }

    int p(size_t i, int dflt) const {
        return i < params_.size() && params_[i] > 0 ? params_[i] : dflt;
    }

    void dispatch(uint8_t f) {
        if (private_) {
            const int mode = p(0, 0);
            if (o_.lenient && mode != 25 && mode != 2026) return;
            if (params_.size() != 1 || (f != 'h' && f != 'l')) {
                error("unknown private sequence");
            } else if (mode == 25) {
                cursor_visible_ = f == 'h';
            } else if (mode == 2026 && o_.ansi_sys && f == 'h') {
                error("synchronized output sent to an ANSI.SYS terminal");
            } else if (mode == 2026) {
                if (f == 'h') ++sync_begins_;
                in_sync_ = f == 'h';
            } else if (mode != 7) {
                error("unknown private mode " + std::to_string(mode));
            }
            return;
        }
        const bool relative = f == 'A' || f == 'B' || f == 'C' || f == 'D';
        if (relative && poisoned_) error("relative move with the cursor column unknown");
        switch (f) {
            case 'H':
            case 'f':
                row_ = std::min(p(0, 1), o_.rows);
                col_ = std::min(p(1, 1), o_.cols);
                poisoned_ = false;
                break;
            case 'A':
                row_ = std::max(row_ - p(0, 1), 1);
                break;
            case 'B':
                row_ = std::min(row_ + p(0, 1), o_.rows);
                break;
            case 'C':
                col_ = std::min(col_ + p(0, 1), o_.cols);
                break;
            case 'D':
                col_ = std::max(col_ - p(0, 1), 1);
                break;
            case 'J': {
                const int mode = p(0, 0);
                if (mode > 2) error("ED " + std::to_string(mode));
                const size_t at = size_t((row_ - 1) * o_.cols + col_ - 1);
                for (size_t i = 0; i < grid_.size(); ++i) {
                    if (mode == 2 || (mode == 0 && i >= at) || (mode == 1 && i <= at)) {
                        grid_[i] = blank();
                    }
                }
                // ANSI.SYS homes the cursor on ED 2; xterm leaves it: the sender must not rely
                // on either.
                if (o_.ansi_sys && mode == 2) row_ = col_ = 1;
                break;
            }
            case 'K': {
                const int mode = p(0, 0);
                if (mode > 2) error("EL " + std::to_string(mode));
                erase(mode == 0 ? col_ : 1, mode == 1 ? col_ : o_.cols);
                break;
            }
            case 'X':
                erase(col_, std::min(col_ + p(0, 1) - 1, o_.cols));
                break;
            case 'b':
                if (o_.ansi_sys && !o_.lenient) error("REP sent to an ANSI.SYS terminal");
                if (!repeatable_) error("REP without a glyph just before it");
                if (!o_.lenient && (last_ < 0x20 || last_ >= 0x7F)) {
                    error("REP of a glyph not every terminal repeats (tmux: ASCII only)");
                }
                for (int n = p(0, 1); n > 0 && repeatable_; --n) print(last_);
                printed_ = false;
                break;
            case 'm':
                sgr();
                break;
            case 'd':
            case 'G':
                if (!o_.lenient) error(std::string("unknown final ") + char(f));
                (f == 'd' ? row_ : col_) = std::min(p(0, 1), f == 'd' ? o_.rows : o_.cols);
                break;
            case '@': {  // ICH: blanks inserted at the cursor, the rest of the row pushed right
                if (!o_.lenient) error("unknown final @");
                const auto row = grid_.begin() + (row_ - 1) * o_.cols;
                const int n = std::min(p(0, 1), o_.cols - col_ + 1);
                std::move_backward(row + col_ - 1, row + o_.cols - n, row + o_.cols);
                std::fill(row + col_ - 1, row + col_ - 1 + n, VtCell{' ', fg(), bg()});
                break;
            }
            case 'P': {  // DCH: the cursor's cell and those after it deleted, the row pulled left
                if (!o_.lenient) error("unknown final P");
                const auto row = grid_.begin() + (row_ - 1) * o_.cols;
                const int n = std::min(p(0, 1), o_.cols - col_ + 1);
                std::move(row + col_ - 1 + n, row + o_.cols, row + col_ - 1);
                std::fill(row + o_.cols - n, row + o_.cols, VtCell{' ', fg(), bg()});
                break;
            }
            case 'r':  // DECSTBM: the scroll region, and the cursor home
                if (!scrolling_allowed()) break;
                if (p(0, 1) < std::min(p(1, o_.rows), o_.rows)) {  // else not taken
                    top_ = p(0, 1);
                    bottom_ = std::min(p(1, o_.rows), o_.rows);
                    col_ = row_ = 1;
                    poisoned_ = false;
                }
                break;
            case 'S':
            case 'T':
                if (!scrolling_allowed() || params_.size() > 1) break;
                scroll(top_, bottom_, f == 'S' ? p(0, 1) : -p(0, 1));
                break;
            case 'L':
            case 'M':  // lines inserted or deleted at the cursor's, inside the region
                if (!scrolling_allowed() || row_ < top_ || row_ > bottom_) break;
                scroll(row_, bottom_, f == 'M' ? p(0, 1) : -p(0, 1));
                col_ = 1;
                break;
            case 'h':
            case 'l':
            case 't':
                if (!o_.lenient) error(std::string("unknown final ") + char(f));
                break;
            default:
                error(std::string("unknown final ") + char(f));
        }
    }

    void sgr() {
        for (size_t i = 0; i < params_.size(); ++i) {
            const int v = params_[i] < 0 ? 0 : params_[i];
            if (o_.ansi_sys && !o_.lenient && v != 0 && v != 1 && !(v >= 30 && v <= 37) &&
                !(v >= 40 && v <= 47)) {
                error("SGR " + std::to_string(v) + " sent to an ANSI.SYS terminal");
            }
            if (v == 0) {
                bold_ = fg_hi_ = fg_rgb_ = bg_rgb_ = false;
                fg_base_ = bg_base_ = -1;
            } else if (v == 1) {
                bold_ = true;
                ++bold_count_;
            } else if (v == 22) {
                bold_ = false;
            } else if (v >= 30 && v <= 37) {
                fg_base_ = ansi_to_pc(v - 30), fg_hi_ = false, fg_rgb_ = false;
            } else if (v >= 90 && v <= 97) {
                fg_base_ = ansi_to_pc(v - 90), fg_hi_ = true, fg_rgb_ = false;
            } else if (v == 39) {
                fg_base_ = -1, fg_rgb_ = false;
            } else if (v >= 40 && v <= 47) {
                bg_base_ = ansi_to_pc(v - 40), bg_rgb_ = false;
            } else if (v >= 100 && v <= 107) {
                bg_base_ = ansi_to_pc(v - 100) + 8, bg_rgb_ = false;
            } else if (v == 49) {
                bg_base_ = -1, bg_rgb_ = false;
            } else if ((v == 38 || v == 48) && i + 4 < params_.size() && params_[i + 1] == 2) {
                const uint32_t rgb =
                    uint32_t(std::max(params_[i + 2], 0) << 16 | std::max(params_[i + 3], 0) << 8 |
                             std::max(params_[i + 4], 0));
                if (v == 38) {
                    fg_rgb_ = true, fg_value_ = rgb;
                } else {
                    bg_rgb_ = true, bg_value_ = rgb;
                }
                i += 4;
            } else if (!(o_.lenient && (v == 10 || v == 11))) {  // the font choices of TERM=ansi
                error("unknown SGR " + std::to_string(v));
            }
        }
    }

    // Cells from..to of the cursor's row become blanks in the current colours.
    void erase(int from, int to) {
        if (poisoned_) error("erase with the cursor column unknown");
        for (int c = from; c <= to; ++c) {
            grid_[size_t((row_ - 1) * o_.cols + c - 1)] = blank();
        }
    }

    static int ansi_to_pc(int a) {
        constexpr int k[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        return k[a];
    }

    Options o_;
    std::vector<VtCell> grid_;
    int col_ = 1, row_ = 1;
    int top_ = 1, bottom_ = o_.rows;  // the scroll region
    struct Saved {
        int col = 1, row = 1;
        bool bold = false, fg_hi = false, fg_rgb = false, bg_rgb = false;
        int fg_base = -1, bg_base = -1;
        uint32_t fg_value = 0, bg_value = 0;
    } saved_;
    bool poisoned_ = false;  // a glyph some terminals do not print: column unknown
    St st_ = St::Ground;
    std::vector<int> params_;
    uint8_t private_ = 0;
    char32_t code_ = 0;
    char32_t last_ = 0;                          // the last glyph printed
    bool printed_ = false, repeatable_ = false;  // it was the last thing the terminal took
    int utf8_left_ = 0;
    bool bold_ = false, fg_hi_ = false, fg_rgb_ = false, bg_rgb_ = false;
    int fg_base_ = -1, bg_base_ = -1;
    uint32_t fg_value_ = 0, bg_value_ = 0;
    bool cursor_visible_ = true, in_sync_ = false;
    unsigned scrolls_ = 0, bold_count_ = 0, sync_begins_ = 0;
    std::vector<std::string> errors_;
};

// How a cell looks: a blank shows only its background, a full block only its foreground, and a
// glyph in its background's colour only that colour. Each of those is one solid colour, kept
// as a blank in that colour with no foreground.
inline constexpr uint32_t kUnseen = 0x3000000;
inline VtCell seen(VtCell c, bool utf8) {
    const bool blank = c.ch == U' ' || c.ch == 0 || c.ch == (utf8 ? U'\u00A0' : 0xFF);
    if (c.ch == (utf8 ? U'\u2588' : 0xDB)) return VtCell{' ', kUnseen, c.fg};
    if (blank || c.fg == c.bg) return VtCell{' ', kUnseen, c.bg};
    return c;
}

// What a terminal of cols x rows should show for the screen: the part of the 80x25 screen that
// fits, at the top left, nothing outside it, each cell looking as it does in its exact VGA
// colours. Returns a description of the first differences, empty when the terminal shows the
// screen. With ansi_sys_corner the bottom-right cell, the screen's and the terminal's, is held
// only to what an ANSI.SYS terminal can be made to show there without a glyph (which would
// scroll it): a blank's colour.
inline std::string compare_with(const Screen& s, const VtReplay& vt, int cols, int rows, bool utf8,
                                bool ansi_sys_corner = false) {
    std::string diff;
    int reported = 0;
    for (int r = 1; r <= rows && reported < 5; ++r) {
        for (int c = 1; c <= cols && reported < 5; ++c) {
            VtCell want, raw;  // outside the screen: untouched
            if (c <= kCols && r <= kRows) {
                const Cell& cell = s.at(c, r);
                want.ch = utf8 ? cp437_to_unicode(cell.ch) : char32_t(cell.ch);
                want.fg = kVgaRgb[attr_fg(cell.attr)];
                want.bg = kVgaRgb[attr_bg(cell.attr)];
                raw = want;
                want = seen(want, utf8);
                const bool corner = (c == kCols && r == kRows) || (c == cols && r == rows);
                const bool erasable =
                    want.fg == kUnseen && std::find(kVgaRgb, kVgaRgb + 8, want.bg) != kVgaRgb + 8;
                if (ansi_sys_corner && corner && !erasable) continue;
            } else {
                want = seen(want, utf8);
            }
            const VtCell got = seen(vt.at(c, r), utf8);
            if (got == want) continue;
            // Raw mode may show a control-range byte as a printable stand-in (a block among them).
            const bool solid_stand_in = got.fg == kUnseen && (got.bg == raw.fg || got.bg == raw.bg);
            const bool stand_in = !utf8 && (raw.ch < 0x20 || raw.ch == 0x7F) && got.ch >= 0x20 &&
                                  got.ch != 0x7F &&
                                  (solid_stand_in || (got.fg == raw.fg && got.bg == raw.bg));
            if (stand_in) continue;
            ++reported;
            char line[160];
            std::snprintf(line, sizeof line,
                          "(%d,%d): want U+%04X fg %06X bg %06X, got U+%04X fg %06X bg %06X\n", c,
                          r, unsigned(want.ch), want.fg, want.bg, unsigned(got.ch), got.fg, got.bg);
            diff += line;
        }
    }
    return diff;
}

}  // namespace qlm::test
