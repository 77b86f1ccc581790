// Reading a terminal window's screenshot back into the console's cells (see pixel_read.h).
#include "pixel_read.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "colour.h"

namespace qlm::pixel {

namespace {

int channel_diff(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return d;
}

// The PC colour a pixel shows, or -1 when it is none of them (an edge blended with another).
int label(const Calibration& cal, uint32_t rgb) {
    int best = -1, best_diff = 41;  // further than this from every colour: none of them
    for (const auto& e : cal.palette) {
        const int d = channel_diff(rgb, e.rgb);
        if (d < best_diff) {
            best_diff = d;
            best = e.colour;
        }
    }
    return best;
}

// Counts of each PC colour (index 16: none) over a rectangle of one cell, in cell pixels.
struct Counts {
    std::array<int, 17> n{};
    int total = 0;
    void add(int colour) {
        ++n[size_t(colour < 0 ? 16 : colour)];
        ++total;
    }
    // The most common colour (-1: none of them; -2: nothing left), skip and also left out.
    int top(int skip = -2, int also = -2) const {
        int best = -2, most = 0;
        for (int i = 0; i < 17; ++i) {
            const int colour = i == 16 ? -1 : i;
            if (colour != skip && colour != also && n[size_t(i)] > most) {
                most = n[size_t(i)];
                best = colour;
            }
        }
        return best;
    }
    int of(int colour) const { return n[size_t(colour < 0 ? 16 : colour)]; }
};

struct CellView {
    const Image& shot;
    const Calibration& cal;
    int col, row;  // 1-based
    uint32_t rgb(int x, int y) const {
        return shot.at(cal.x0 + (col - 1) * cal.w + x, cal.y0 + (row - 1) * cal.h + y);
    }
    int colour(int x, int y) const { return label(cal, rgb(x, y)); }
    Counts count(int x0, int y0, int x1, int y1) const {
        Counts c;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) c.add(colour(x, y));
        return c;
    }
};

// How much of a cell shows colour fg over bg, from 0 to 1: each pixel placed on the line
// between the two (either colour's look, SGR or 24-bit, whichever fits), a pixel off that line
// counting as neither; -1 when the pixels are not fg and bg.
double shade_share(const CellView& v, int fg, int bg) {
    double best = -1, best_off = 1e18;
    for (const auto& f : v.cal.palette) {
        for (const auto& b : v.cal.palette) {
            if (f.colour != fg || b.colour != bg) continue;
            double share = 0, off = 0;
            for (int y = 0; y < v.cal.h; ++y) {
                for (int x = 0; x < v.cal.w; ++x) {
                    const uint32_t p = v.rgb(x, y);
                    double dot = 0, len = 0, miss = 0;
                    double t[3];
                    for (int k = 0; k < 3; ++k) {
                        const int sh = 16 - 8 * k;
                        const double d =
                            double((f.rgb >> sh) & 0xFF) - double((b.rgb >> sh) & 0xFF);
                        t[k] = double((p >> sh) & 0xFF) - double((b.rgb >> sh) & 0xFF);
                        dot += d * t[k];
                        len += d * d;
                    }
                    const double a = len > 0 ? std::clamp(dot / len, 0.0, 1.0) : 0;
                    for (int k = 0; k < 3; ++k) {
                        const int sh = 16 - 8 * k;
                        const double d =
                            double((f.rgb >> sh) & 0xFF) - double((b.rgb >> sh) & 0xFF);
                        miss = std::max(miss, std::abs(t[k] - a * d));
                    }
                    share += a;
                    off += miss > 40 ? 1 : 0;
                }
            }
            if (off < best_off) {
                best_off = off;
                best = share / (v.cal.w * v.cal.h);
            }
        }
    }
    return best_off <= 0.05 * v.cal.w * v.cal.h ? best : -1;
}

std::string name(int colour) {
    return colour == -1 ? "none" : colour == -2 ? "nothing" : std::to_string(colour);
}

struct Run {
    int x, len;
    uint32_t rgb;
};

// The checkerboard in one pixel row: 80 runs of one width alternating between two colours.
struct CheckerRow {
    int x0, w;
    uint32_t first, second;
};
std::optional<CheckerRow> checker_row(const Image& shot, int y) {
    std::vector<Run> runs;
    for (int x = 0; x < shot.width;) {
        const uint32_t c = shot.at(x, y);
        int end = x + 1;
        while (end < shot.width && shot.at(end, y) == c) ++end;
        runs.push_back({x, end - x, c});
        x = end;
    }
    for (size_t i = 0; i + kCols <= runs.size(); ++i) {
        bool ok = runs[i].rgb != runs[i + 1].rgb;
        for (size_t k = 0; ok && k < kCols; ++k)
            ok = runs[i + k].len == runs[i].len && runs[i + k].rgb == runs[i + k % 2].rgb;
        if (ok) return CheckerRow{runs[i].x, runs[i].len, runs[i].rgb, runs[i + 1].rgb};
    }
    return std::nullopt;
}

}  // namespace

std::optional<Image> read_ppm(std::string_view bytes) {
    // Header: "P6", width, height, maxval, each after blanks (comments are not written by
    // ImageMagick), then one blank and the pixels.
    size_t at = 0;
    auto number = [&]() -> long {
        while (at < bytes.size() &&
               (bytes[at] == ' ' || bytes[at] == '\n' || bytes[at] == '\r' || bytes[at] == '\t'))
            ++at;
        long v = 0;
        const size_t start = at;
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && v < 100000)
            v = v * 10 + (bytes[at++] - '0');
        return at == start ? -1 : v;
    };
    if (bytes.substr(0, 2) != "P6") return std::nullopt;
    at = 2;
    const long w = number(), h = number(), maxval = number();
    if (w <= 0 || h <= 0 || maxval != 255 || at >= bytes.size()) return std::nullopt;
    ++at;
    const size_t n = size_t(w) * size_t(h) * 3;
    if (bytes.size() - at < n) return std::nullopt;
    Image img;
    img.width = int(w);
    img.height = int(h);
    img.rgb.assign(bytes.begin() + long(at), bytes.begin() + long(at + n));
    return img;
}

std::string card_bytes() {
    std::string out = "\x1b[?7l\x1b[?25l";
    char sgr[48];
    for (int r = 1; r <= kRows; ++r) {
        std::snprintf(sgr, sizeof sgr, "\x1b[%d;1H", r);
        out += sgr;
        for (int c = 0; c < kCols; ++c) {
            const int i = c / 5;
            const uint32_t v = kVgaRgb[size_t(i)];
            if (r <= 2)
                std::snprintf(sgr, sizeof sgr, "\x1b[0;%dm ",
                              i < 8 ? 40 + pc_to_ansi(i) : 100 + pc_to_ansi(i - 8));
            else if (r <= 4)
                std::snprintf(sgr, sizeof sgr, "\x1b[0;48;2;%u;%u;%um ", v >> 16, (v >> 8) & 0xFF,
                              v & 0xFF);
            else
                std::snprintf(sgr, sizeof sgr, "\x1b[0;%dm ", (r + c) % 2 ? 41 : 44);
            out += sgr;
        }
    }
    return out + "\x1b[0m";
}

std::optional<Calibration> calibrate(const Image& shot, std::string* why) {
    const auto fail = [&](std::string text) -> std::optional<Calibration> {
        if (why) *why = std::move(text);
        return std::nullopt;
    };
    // The checkerboard's pixel rows, and where the pattern changes phase: at each cell row.
    std::optional<CheckerRow> first;
    int top = -1, bottom = -1, phases = 0;
    uint32_t phase = 0;
    for (int y = 0; y < shot.height; ++y) {
        const auto row = checker_row(shot, y);
        if (!row) continue;
        if (!first) {
            first = row;
            top = y;
        } else if (row->x0 != first->x0 || row->w != first->w || y != bottom + 1) {
            return fail("the checkerboard's rows do not line up (pixel row " + std::to_string(y) +
                        ")");
        }
        if (phases == 0 || row->first != phase) {
            ++phases;
            phase = row->first;
        }
        bottom = y;
    }
    if (!first) return fail("no checkerboard of 80 cells in the screenshot");
    const int rows = kRows - 4;
    const int height = bottom + 1 - top;
    if (phases != rows || height % rows != 0)
        return fail("checkerboard of " + std::to_string(phases) + " rows, " +
                    std::to_string(height) + " pixels high");
    Calibration cal;
    cal.w = first->w;
    cal.h = height / rows;
    cal.x0 = first->x0;
    cal.y0 = top - 4 * cal.h;
    if (cal.y0 < 0) return fail("no room above the checkerboard for the colours");

    const auto centre = [&](int col, int row) {  // 0-based cell
        return shot.at(cal.x0 + col * cal.w + cal.w / 2, cal.y0 + row * cal.h + cal.h / 2);
    };
    for (int i = 0; i < 16; ++i) cal.palette.push_back({centre(5 * i + 2, 0), i});
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < i; ++j)
            if (channel_diff(cal.palette[size_t(i)].rgb, cal.palette[size_t(j)].rgb) < 16)
                return fail("colours " + std::to_string(j) + " and " + std::to_string(i) +
                            " look the same");
    // A 24-bit colour the terminal did not show as that colour (one that ignores 24-bit
    // colour shows its own instead) is not taken; nor one that looks like another colour.
    for (int i = 0; i < 16; ++i) {
        const uint32_t rgb = centre(5 * i + 2, 2);
        bool ok = channel_diff(rgb, kVgaRgb[size_t(i)]) <= 48;
        for (int j = 0; j < 16 && ok; ++j)
            ok = j == i || channel_diff(rgb, cal.palette[size_t(j)].rgb) >= 16;
        if (ok) cal.palette.push_back({rgb, i});
    }
    return cal;
}

Reading read_screen(const Image& shot, const Calibration& cal, const Screen& expected,
                    const Skip& skip, bool bg16) {
    Reading out;
    const int w = cal.w, h = cal.h;
    const int tw = std::max(1, w / 3), th = std::max(1, h / 3);
    for (int row = 1; row <= kRows; ++row) {
        for (int col = 1; col <= kCols; ++col) {
            if (skip(col, row)) continue;
            const Cell cell = expected.at(col, row);
            const int fg = attr_fg(cell.attr), bg = attr_bg(cell.attr);
            const CellView v{shot, cal, col, row};
            const Counts all = v.count(0, 0, w, h);
            std::string saw;
            const uint8_t ch = cell.ch;
            const bool blank = ch == 0x00 || ch == 0x20 || ch == 0xFF;
            if (blank || ch == 0xDB || fg == bg) {
                const int solid = blank ? bg : fg;
                if (all.top() != solid) {
                    saw = name(all.top());
                } else {
                    // A line of another colour along an edge, over a third of it or more:
                    // the font's glyph stops short of the cell, or a neighbour's reaches
                    // into it.
                    const Counts edges[] = {v.count(0, 0, w, 1), v.count(0, h - 1, w, h),
                                            v.count(0, 0, 1, h), v.count(w - 1, 0, w, h)};
                    const char* edge_names[] = {"top", "bottom", "left", "right"};
                    std::string where;
                    for (int e = 0; e < 4; ++e) {
                        const Counts& c = edges[e];
                        if (3 * (c.total - c.of(solid)) >= c.total)
                            where += (where.empty() ? " " : ",") + std::string(edge_names[e]) +
                                     " " + name(c.top(solid));
                    }
                    if (!where.empty()) {
                        ++out.seams;
                        if (solid < 8 || bg16) ++out.seams_blankable;
                        char line[120];
                        std::snprintf(line, sizeof line, "(%d,%d) 0x%02X %d on %d:%s", col, row, ch,
                                      fg, bg, where.c_str());
                        out.seam_cells.push_back(line);
                    }
                }
            } else if (ch == 0xDF || ch == 0xDC || ch == 0xDD || ch == 0xDE) {
                // Half blocks: a third of the cell at each end, clear of the middle, where a
                // font may draw the boundary a pixel either way.
                const bool vertical = ch == 0xDF || ch == 0xDC;
                const Counts a = vertical ? v.count(0, 0, w, th) : v.count(0, 0, tw, h);
                const Counts b = vertical ? v.count(0, h - th, w, h) : v.count(w - tw, 0, w, h);
                const bool fg_first = ch == 0xDF || ch == 0xDD;
                if (a.top() != (fg_first ? fg : bg) || b.top() != (fg_first ? bg : fg))
                    saw = name(a.top()) + "|" + name(b.top());
            } else if (ch >= 0xB0 && ch <= 0xB2) {
                // Shades: the two colours, as a pattern of pixels or blended (VTE), and
                // about the share of the foreground the glyph has.
                const double share = shade_share(v, fg, bg);
                const double want = (ch - 0xAF) / 4.0;
                if (share < want - 0.2 || share > want + 0.2) {
                    char text[64];
                    std::snprintf(text, sizeof text, "%.0f%% of %d on %d (%s+%s)", 100 * share, fg,
                                  bg, name(all.top(-1)).c_str(),
                                  name(all.top(-1, all.top(-1))).c_str());
                    saw = text;
                }
            } else {
                // A glyph: its background the most of the cell, its foreground the rest.
                const int back = all.top(), ink = all.top(-1, back);
                if (back != bg || ink != fg) saw = name(ink) + " on " + name(back);
            }
            if (!saw.empty()) {
                char line[96];
                std::snprintf(line, sizeof line, "(%d,%d) 0x%02X %d on %d: saw %s", col, row, ch,
                              fg, bg, saw.c_str());
                out.wrong.push_back(line);
            }
        }
    }
    return out;
}

bool same_cells(const Image& a, const Image& b, const Calibration& cal, const Skip& skip) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int y = cal.y0; y < cal.y0 + kRows * cal.h; ++y) {
        for (int x = cal.x0; x < cal.x0 + kCols * cal.w; ++x) {
            const int col = (x - cal.x0) / cal.w + 1, row = (y - cal.y0) / cal.h + 1;
            if (!skip(col, row) && a.at(x, y) != b.at(x, y)) return false;
        }
    }
    return true;
}

}  // namespace qlm::pixel
