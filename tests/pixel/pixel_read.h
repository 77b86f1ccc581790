// Reading a terminal window's screenshot back into the console's cells: the image (binary
// PPM, as ImageMagick writes it), the cell grid and the palette measured from a calibration
// card the terminal drew, and each cell's colours compared with the Screen it should show.
// Pure: no I/O beyond parsing bytes already read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen.h"

namespace qlm::pixel {

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel, row by row
    uint32_t at(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

// A binary PPM (P6, maxval 255), or nothing when the bytes are not one.
std::optional<Image> read_ppm(std::string_view bytes);

// The calibration card, as the terminal is to draw it (80x25 cells): rows 1-2 the 16 colours
// as SGR backgrounds (40-47, 100-107), rows 3-4 the same as 24-bit backgrounds in exact VGA
// RGB, each colour five columns wide; rows 5-25 a checkerboard of red and blue, from which
// the grid is found. Written with auto-wrap off and the cursor hidden.
std::string card_bytes();

// Where the 80x25 cells lie in a screenshot, and the colours each PC colour shows as.
struct Calibration {
    int x0 = 0, y0 = 0;  // top left pixel of cell (1, 1)
    int w = 0, h = 0;    // cell size in pixels
    // What each PC colour looks like: the SGR colour always, the 24-bit one where the
    // terminal showed it near enough to its VGA value to be taken for it.
    struct Entry {
        uint32_t rgb;
        int colour;
    };
    std::vector<Entry> palette;
};

// Finds the card in a screenshot; nothing (and why) when it is not there whole.
std::optional<Calibration> calibrate(const Image& shot, std::string* why);

// Cells a reading leaves out: the cursor's (it may blink), and a whole row where the screen
// keeps moving (an animated sign).
struct Skip {
    int col = 0, row = 0;  // the cursor's cell, 1-based
    int whole_row = 0;
    bool operator()(int c, int r) const { return (c == col && r == row) || r == whole_row; }
};

// How one screen read back.
struct Reading {
    std::vector<std::string> wrong;  // one line for each cell that does not look as expected
    int seams = 0;            // solid cells showing another colour along a third of an edge or more
    int seams_blankable = 0;  // of those, the ones whose colour a blank can show
    std::vector<std::string> seam_cells;  // one line for each: where, and which edges
};

// Reads every cell of shot through cal and compares it with expected as it is seen: a blank
// only its background, a full block only its foreground, half blocks their two halves, shades
// and other glyphs their two colours; the cells skip names are left out. bg16: whether the terminal
// has 16 background colours, so that a bright solid can be a blank too.
Reading read_screen(const Image& shot, const Calibration& cal, const Screen& expected,
                    const Skip& skip, bool bg16);

// Whether two screenshots show the same cells, the cells skip names left out.
bool same_cells(const Image& a, const Image& b, const Calibration& cal, const Skip& skip);

}  // namespace qlm::pixel
