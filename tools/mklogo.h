// The group logo's editable source and its encoder: turns the letter grids of tools/logo.txt into
// the ANSI stream console/art/logo.ans. Shared by the mklogo tool and the test that keeps the
// committed stream in step with its source.
//
// Source format (lines starting with ';' are comments):
//
//   shade BANDS        one band character per letter row (15), top to bottom:
//                      '#' solid, '2' dark shade, '1' medium shade, '0' light shade,
//                      '^' the closing row of upper half blocks
//   letter COLOUR COL  a letter in cyan, blue or green whose grid starts at column COL, followed
//                      by 15 grid rows written between bars: |....|
//   name TEXT          the dotted name line under the letters
//
// Letters are painted in the order given: where two overlap, the later one's cells win. Grid
// characters, each one cell:
//
//   '#'  body: a full block or the row's shade, bright on the letter's colour
//   '@'  a full block in the letter's normal colour on black (a shadow side)
//   '^' '_' '[' ']'  upper, lower, left and right half block on black: bright in solid rows,
//                    the normal colour in shaded rows and in the closing row
//   '\'' ',' '{' '}'  the same four half blocks always in the normal colour (the shadow side)
//   ' '  nothing: the cell is skipped and whatever lay under the logo stays
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "colour.h"
#include "screen.h"

namespace qlm::logo {

inline constexpr int kLetterRows = 15;  // rows r .. r+14
inline constexpr int kRows = 17;        // plus an empty row and the name line
inline constexpr int kNameRow = 16;     // relative to r

// The composed picture; a cell whose ch is 0 is not drawn.
using Picture = std::array<std::array<Cell, kCols>, kRows>;

namespace detail {

inline std::optional<int> pc_colour(std::string_view name) {
    if (name == "blue") return 1;
    if (name == "green") return 2;
    if (name == "cyan") return 3;
    return std::nullopt;
}

// The body glyph of each band but the closing row: solid, dark, medium and light shade.
inline constexpr std::string_view kBands = "#210";
inline constexpr uint8_t kBandGlyphs[] = {0xDB, 0xB2, 0xB1, 0xB0};
// The half blocks, each drawn by two grid characters: lit (bright in solid rows) and shadowed.
struct HalfBlock {
    char lit, shadowed;
    uint8_t glyph;
};
inline constexpr HalfBlock kHalfBlocks[] = {
    {'^', '\'', 0xDF}, {'_', ',', 0xDC}, {'[', '{', 0xDD}, {']', '}', 0xDE}};

// The glyph and attribute of one grid character in a row of the given band, or nullopt.
inline std::optional<Cell> cell_for(char g, char band, int colour) {
    const uint8_t body = make_attr(colour | 8, colour);
    const uint8_t shadow = make_attr(colour, 0);
    const uint8_t edge = band == '#' ? make_attr(colour | 8, 0) : shadow;
    if (band == '^' && g != '^' && g != '\'' && g != ' ')
        return std::nullopt;  // the closing row: half blocks
    if (g == '#') {
        const size_t b = kBands.find(band);
        if (b == std::string_view::npos) return std::nullopt;
        return Cell{kBandGlyphs[b], body};
    }
    if (g == '@') return Cell{0xDB, shadow};
    for (const HalfBlock& h : kHalfBlocks) {
        if (g == h.lit) return Cell{h.glyph, edge};
        if (g == h.shadowed) return Cell{h.glyph, shadow};
    }
    return std::nullopt;
}

// The name line: one middle dot between the letters of a word, three between words and at
// each end; dots dark grey, a word's first letter bright magenta, the rest magenta. Centred on
// column 41 - n/2.
inline bool put_name(Picture& pic, std::string_view text) {
    const uint8_t dot = make_attr(8, 0);
    std::string glyphs, attrs;
    auto put = [&](char g, uint8_t a) {
        glyphs += g;
        attrs += char(a);
    };
    std::istringstream words{std::string(text)};
    std::string word;
    while (words >> word) {
        for (int i = 0; i < 3; ++i) put('\xfa', dot);
        for (size_t i = 0; i < word.size(); ++i) {
            if (i > 0) put('\xfa', dot);
            put(word[i], i == 0 ? make_attr(13, 0) : make_attr(5, 0));
        }
    }
    for (int i = 0; i < 3; ++i) put('\xfa', dot);
    const int start = 41 - int(glyphs.size()) / 2;
    if (glyphs.size() < 7 || start < 1 || start + int(glyphs.size()) - 1 > kCols) return false;
    for (size_t i = 0; i < glyphs.size(); ++i)
        pic[kNameRow][start - 1 + i] = Cell{uint8_t(glyphs[i]), uint8_t(attrs[i])};
    return true;
}

}  // namespace detail

// Parses the source into a picture; on a fault returns nullopt and says why in *error.
inline std::optional<Picture> parse(std::string_view source, std::string* error) {
    Picture pic;
    for (auto& row : pic) row.fill(Cell{0, 0});
    std::string bands;
    std::istringstream in{std::string(source)};
    std::string line;
    int lineno = 0;
    auto fail = [&](const std::string& why) {
        if (error) *error = "line " + std::to_string(lineno) + ": " + why;
        return std::nullopt;
    };
    while (std::getline(in, line)) {
        ++lineno;
        if (line.empty() || line[0] == ';') continue;
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "shade") {
            words >> bands;
            if (bands.size() != kLetterRows ||
                bands.find_first_not_of("#210^") != std::string::npos)
                return fail("shade wants 15 of # 2 1 0 ^");
        } else if (keyword == "name") {
            std::string text;
            std::getline(words >> std::ws, text);
            if (!detail::put_name(pic, text)) return fail("name does not fit");
        } else if (keyword == "letter") {
            std::string colour_name;
            int first_col = 0;
            words >> colour_name >> first_col;
            const auto colour = detail::pc_colour(colour_name);
            if (!colour) return fail("unknown colour " + colour_name);
            if (bands.empty()) return fail("letter before shade");
            for (int r = 0; r < kLetterRows; ++r) {
                ++lineno;
                if (!std::getline(in, line)) return fail("letter grid cut short");
                if (line.size() < 2 || line.front() != '|' || line.back() != '|')
                    return fail("grid row wants |...|");
                const std::string_view grid = std::string_view(line).substr(1, line.size() - 2);
                for (size_t i = 0; i < grid.size(); ++i) {
                    if (grid[i] == ' ') continue;
                    const int col = first_col + int(i);
                    if (col < 1 || col > kCols) return fail("grid runs off the screen");
                    const auto cell = detail::cell_for(grid[i], bands[r], *colour);
                    if (!cell) return fail(std::string("bad cell '") + grid[i] + "'");
                    pic[r][col - 1] = *cell;
                }
            }
        } else {
            return fail("unknown keyword " + keyword);
        }
    }
    return pic;
}

// The stream's SGR: after a reset only the colours that are not the reset's own, and a
// foreground that changes named whole, with its 1 when bright.
inline constexpr SgrStyle kSgrStyle{SgrStyle::ResetColours::Never, true};

// The stream: row by row, blank cells skipped with CUF, an SGR only where the attribute
// changes, a line feed after every row but the last (the name line), so the cursor ends on it.
inline std::string encode(const Picture& pic) {
    std::string out;
    std::optional<uint8_t> attr;
    for (int r = 0; r < kRows; ++r) {
        int skip = 0;
        for (int c = 0; c < kCols; ++c) {
            const Cell& cell = pic[r][c];
            if (cell.ch == 0) {
                ++skip;
                continue;
            }
            if (skip) out += "\x1b[" + std::to_string(skip) + "C";
            skip = 0;
            append_sgr(out, attr ? *attr : -1, cell.attr, Colour::AnsiSys, kSgrStyle);
            attr = cell.attr;
            out += char(cell.ch);
        }
        if (r + 1 < kRows) out += '\n';
    }
    return out;
}

}  // namespace qlm::logo
