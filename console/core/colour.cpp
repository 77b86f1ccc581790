// The SGR writer: one sequence, with only the parameters that change something.
#include "colour.h"

#include "screen.h"

namespace qlm {

namespace {

// An SGR's parameters, in order: a reset, brightness and two 24-bit colours at the most.
struct Params {
    int v[12];
    int n = 0;
    void add(int x) { v[n++] = x; }
};

// ESC [ the parameters m, appended to out (or only counted when out is nullptr); nothing at all
// when there are none, since a bare ESC [ m would be a reset.
size_t emit(const Params& p, std::string* out) {
    if (p.n == 0) return 0;
    char buf[64];
    size_t len = 2;
    buf[0] = '\x1b';
    buf[1] = '[';
    for (int i = 0; i < p.n; ++i) {
        if (i > 0) buf[len++] = ';';
        char digits[4];
        int k = 0;
        for (int v = p.v[i]; k == 0 || v > 0; v /= 10) digits[k++] = char('0' + v % 10);
        while (k > 0) buf[len++] = digits[--k];
    }
    buf[len++] = 'm';
    if (out) out->append(buf, len);
    return len;
}

}  // namespace

void append_sgr(std::string& out, int from, uint8_t to, Colour kind, SgrStyle style) {
    if (from == to) return;
    const bool known = from >= 0;
    const int fg = attr_fg(to), bg = attr_bg(to);
    const int old_fg = known ? attr_fg(uint8_t(from)) : -1;
    const int old_bg = known ? attr_bg(uint8_t(from)) : -1;

    Params p;
    switch (kind) {
        case Colour::Truecolor:
        case Colour::Ansi16:
            if (!known) p.add(0);
            if (fg != old_fg) sgr_detail::add_colour(p, 38, fg, kind);
            if (bg != old_bg) sgr_detail::add_colour(p, 48, bg, kind);
            break;
        case Colour::AnsiSys:
            if (!known || ((old_fg & 8) && !(fg & 8))) {
                using R = SgrStyle::ResetColours;
                const bool all = style.reset_colours == R::Always ||
                                 (style.reset_colours == R::WhenUnknown && !known);
                p.add(0);
                if (fg & 8) p.add(1);
                if (all || (fg & 7) != 7) p.add(30 + pc_to_ansi(fg));
                if (all || bg != 0) p.add(40 + pc_to_ansi(bg));
            } else if (style.whole_foreground) {
                if (fg != old_fg) {
                    if (fg & 8) p.add(1);
                    p.add(30 + pc_to_ansi(fg));
                }
                if (bg != old_bg) p.add(40 + pc_to_ansi(bg));
            } else {
                if ((fg & 8) && !(old_fg & 8)) p.add(1);
                if ((fg & 7) != (old_fg & 7)) p.add(30 + pc_to_ansi(fg));
                if (bg != old_bg) p.add(40 + pc_to_ansi(bg));
            }
            break;
    }
    emit(p, &out);
}

size_t append_pen_sgr(std::string* out, Pen from, uint8_t fg, uint8_t bg, Colour kind, Pen* left) {
    Pen to;
    size_t len;
    if (out) {
        Params p;
        to = sgr_detail::pen_sgr(from, fg, bg, kind, p);
        len = emit(p, out);
    } else {
        sgr_detail::ParamBytes p;
        to = sgr_detail::pen_sgr(from, fg, bg, kind, p);
        len = p.bytes();
    }
    if (left) *left = to;
    return len;
}

}  // namespace qlm
