// The PC's colours on a terminal: the order of the colour bits, the VGA palette, and the one
// writer of the SGR sequence that turns one attribute into another, naming only what changes.
// Pure.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qlm {

// PC colour numbers (bits blue, green, red) to ANSI's order (bits red, green, blue). Swapping
// the outer bits is its own inverse, so the same table takes an ANSI colour back to the PC's.
inline constexpr std::array<uint8_t, 8> kPcToAnsi = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int pc_to_ansi(int pc) {
    return kPcToAnsi[pc & 7];
}
constexpr int ansi_to_pc(int ansi) {
    return kPcToAnsi[ansi & 7];
}

// The standard VGA palette, 0xRRGGBB, by PC colour number.
inline constexpr std::array<uint32_t, 16> kVgaRgb = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// How colours are spoken.
enum class Colour : uint8_t {
    Truecolor,  // exact VGA RGB through SGR 38;2 / 48;2
    Ansi16,     // the 16 standard colours, bright foregrounds as 90-97
    AnsiSys,    // SGR as ANSI.SYS speaks it: 1 for bright, 30-37 / 40-47 (BBS terminals)
};

// The choices an ANSI.SYS stream makes where more than one SGR reaches the same attribute.
// Brightness there is SGR 1, and only a reset (0) takes it away again.
struct SgrStyle {
    // After a reset, whether the colours are named even where they are the reset's own (light
    // grey, black): always, only after the reset that starts from an unknown attribute, or
    // never.
    enum class ResetColours : uint8_t { Always, WhenUnknown, Never };
    ResetColours reset_colours = ResetColours::Always;
    // A foreground that changes is named whole, its 1 again when bright, rather than by the
    // part that changed.
    bool whole_foreground = false;
};

// Appends to out the SGR sequence that takes a terminal from attribute from (-1: unknown) to
// attribute to, spoken as kind; appends nothing when from is to.
void append_sgr(std::string& out, int from, uint8_t to, Colour kind, SgrStyle style = {});

// A terminal's colours as the renderer tracks them: a VGA colour each, or one of these.
struct Pen {
    static constexpr int8_t kUnknown = -2;  // nothing known: SGR 0 comes first
    static constexpr int8_t kDefault = -1;  // the terminal's own colour, after SGR 0
    int8_t fg = kUnknown, bg = kUnknown;
    bool operator==(const Pen&) const = default;
};
// A colour a cell needs where it shows none: whatever the terminal has there may stay.
inline constexpr uint8_t kAnyColour = 0xFF;

// The same writer for the renderer, which knows less and needs less: from a pen that may be
// unknown or hold the terminal's own colours, to colours fg and bg of which either may be
// kAnyColour. Names the fewest parameters (in ANSI.SYS, a reset only where brightness must go).
// Appends them to out, or only counts them when out is nullptr; returns their bytes, and the
// pen the terminal is left with in *left.
size_t append_pen_sgr(std::string* out, Pen from, uint8_t fg, uint8_t bg, Colour kind, Pen* left);

namespace sgr_detail {

// The same parameters only measured: the bytes of ESC [ p;...;p m, and none when there are no
// parameters. Every parameter is 0-255.
struct ParamBytes {
    size_t digits = 0;
    size_t n = 0;
    void add(int x) {
        digits += x >= 100 ? 3 : x >= 10 ? 2 : 1;
        ++n;
    }
    size_t bytes() const { return n == 0 ? 0 : 2 + digits + n; }
};

// A foreground (38) or background (48) colour as the 16-colour and the 24-bit terminals are
// told it; ANSI.SYS colours, with their separate brightness, are named by their callers.
template <typename P>
void add_colour(P& p, int which, int pc, Colour kind) {
    if (kind == Colour::Truecolor) {
        const uint32_t c = kVgaRgb[pc];
        p.add(which);
        p.add(2);
        p.add(int(c >> 16));
        p.add(int((c >> 8) & 0xFF));
        p.add(int(c & 0xFF));
    } else if (which == 38) {
        p.add((pc & 8 ? 90 : 30) + pc_to_ansi(pc));
    } else {
        p.add((pc & 8 ? 100 : 40) + pc_to_ansi(pc));
    }
}

// The parameters that take pen `from` to (fg, bg), into p; returns the pen they leave.
template <typename P>
Pen pen_sgr(Pen from, uint8_t fg, uint8_t bg, Colour kind, P& p) {
    const bool any_fg = fg == kAnyColour, any_bg = bg == kAnyColour;
    // Nothing known needs a reset first; in ANSI.SYS, so does taking brightness away.
    const bool reset =
        from.fg == Pen::kUnknown || (kind == Colour::AnsiSys && !any_fg && from.fg >= 8 && fg < 8);
    Pen to = reset ? Pen{Pen::kDefault, Pen::kDefault} : from;
    const bool set_fg = !any_fg && fg != to.fg;
    const bool set_bg = !any_bg && bg != to.bg;

    if (reset) p.add(0);
    switch (kind) {
        case Colour::Truecolor:
        case Colour::Ansi16:
            if (set_fg) add_colour(p, 38, fg, kind);
            if (set_bg) add_colour(p, 48, bg, kind);
            break;
        case Colour::AnsiSys:
            if (set_fg) {
                if ((fg & 8) && to.fg < 8) p.add(1);
                if (to.fg < 0 || (fg & 7) != (to.fg & 7)) p.add(30 + pc_to_ansi(fg));
            }
            if (set_bg) p.add(40 + pc_to_ansi(bg));
            break;
    }
    if (set_fg) to.fg = int8_t(fg);
    if (set_bg) to.bg = int8_t(bg);
    return to;
}

}  // namespace sgr_detail

// The same change only counted, inline: its bytes, and the pen it leaves in *left. A search
// prices thousands of changes a frame; the 16 colours, the common case, are counted in place:
// a reset first when nothing is known, then a parameter of two digits for a foreground, of two
// or three for a background.
inline size_t pen_sgr_bytes(Pen from, uint8_t fg, uint8_t bg, Colour kind, Pen* left) {
    if (kind == Colour::Ansi16) {
        const bool reset = from.fg == Pen::kUnknown;
        Pen to = reset ? Pen{Pen::kDefault, Pen::kDefault} : from;
        size_t params = reset, digits = reset;
        if (fg != kAnyColour && fg != to.fg) {
            ++params;
            digits += 2;
            to.fg = int8_t(fg);
        }
        if (bg != kAnyColour && bg != to.bg) {
            ++params;
            digits += bg & 8 ? 3 : 2;
            to.bg = int8_t(bg);
        }
        *left = to;
        return params ? 2 + digits + params : 0;
    }
    sgr_detail::ParamBytes p;
    *left = sgr_detail::pen_sgr(from, fg, bg, kind, p);
    return p.bytes();
}

}  // namespace qlm
