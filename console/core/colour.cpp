// The SGR writer: one sequence, with only the parameters that change something.
#include "colour.h"

#include <cstdio>

#include "screen.h"

namespace qlm {

void append_sgr(std::string& out, int from, uint8_t to, Colour kind, SgrStyle style) {
    if (from == to) return;
    const bool known = from >= 0;
    const int fg = attr_fg(to), bg = attr_bg(to);
    const int old_fg = known ? attr_fg(uint8_t(from)) : -1;
    const int old_bg = known ? attr_bg(uint8_t(from)) : -1;

    char buf[64];
    size_t n = 2;
    buf[0] = '\x1b';
    buf[1] = '[';
    auto add = [&](int v) {
        if (n > 2) buf[n++] = ';';
        n += size_t(std::snprintf(buf + n, sizeof buf - n, "%d", v));
    };
    auto add_rgb = [&](int which, uint32_t c) {  // 38 or 48, then ;2;r;g;b
        add(which);
        add(2);
        add(int(c >> 16));
        add(int((c >> 8) & 0xFF));
        add(int(c & 0xFF));
    };
    switch (kind) {
        case Colour::Truecolor:
            if (!known) add(0);
            if (fg != old_fg) add_rgb(38, kVgaRgb[fg]);
            if (bg != old_bg) add_rgb(48, kVgaRgb[bg]);
            break;
        case Colour::Ansi16:
            if (!known) add(0);
            if (fg != old_fg) add((fg & 8 ? 90 : 30) + pc_to_ansi(fg));
            if (bg != old_bg) add(40 + pc_to_ansi(bg));
            break;
        case Colour::AnsiSys:
            if (!known || ((old_fg & 8) && !(fg & 8))) {
                using R = SgrStyle::ResetColours;
                const bool all = style.reset_colours == R::Always ||
                                 (style.reset_colours == R::WhenUnknown && !known);
                add(0);
                if (fg & 8) add(1);
                if (all || (fg & 7) != 7) add(30 + pc_to_ansi(fg));
                if (all || bg != 0) add(40 + pc_to_ansi(bg));
            } else if (style.whole_foreground) {
                if (fg != old_fg) {
                    if (fg & 8) add(1);
                    add(30 + pc_to_ansi(fg));
                }
                if (bg != old_bg) add(40 + pc_to_ansi(bg));
            } else {
                if ((fg & 8) && !(old_fg & 8)) add(1);
                if ((fg & 7) != (old_fg & 7)) add(30 + pc_to_ansi(fg));
                if (bg != old_bg) add(40 + pc_to_ansi(bg));
            }
            break;
    }
    if (n == 2) return;  // nothing to say: a bare ESC [ m would be a reset
    buf[n++] = 'm';
    out.append(buf, n);
}

}  // namespace qlm
