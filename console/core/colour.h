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

}  // namespace qlm
