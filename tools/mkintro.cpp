// mkintro: turns the generator's intro picture (an .ans file) into the dissolve stream that
// draws it one cell at a time in a scattered order.
//
//   mkintro PICTURE.ans OUT.stream
//
// The picture is read through the console's own Screen, so the stream draws exactly what the
// console shows for the .ans file. The order comes from a fixed seed and a PRNG of our own, so
// the stream is the same byte for byte on every machine and compiler.
//
// The stream: "\e[40m\e[2J", then one record per drawn cell (a move, an SGR for what changed,
// the character), a pacing filler of save/restore-cursor codes between the characters of
// consecutive cells, and a closing filler with "\e[0m".
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "colour.h"
#include "screen.h"

namespace {

// The rectangle the picture may draw in.
constexpr int kTop = 9, kBottom = 16, kLeft = 27, kRight = 54;
constexpr uint32_t kSeed = 0x514c4d21;
constexpr int kSaves = 52, kRestores = 2;  // a gap's filler; a long gap has one more of each
constexpr int kLongGapOneIn = 6;

// xorshift32: small, fast, and the same everywhere.
class Rng {
public:
    explicit Rng(uint32_t seed) : s_(seed ? seed : 1) {}
    uint32_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return s_;
    }
    // Uniform enough in [0, n) for a picture's worth of cells.
    uint32_t below(uint32_t n) { return next() % n; }

private:
    uint32_t s_;
};

struct Drawn {
    int col, row;
    qlm::Cell cell;
};

// A cell is drawn when it shows something: a glyph, or a background other than black.
bool shows(const qlm::Cell& c) {
    return c.ch != ' ' || qlm::attr_bg(c.attr) != 0;
}

// The stream's SGR: every colour named after the first reset (the terminal's colours are
// unknown then), only those that are not the reset's own after a later one.
constexpr qlm::SgrStyle kSgrStyle{qlm::SgrStyle::ResetColours::WhenUnknown, false};

// The move from where the cursor stands to (col, row): none when it is there already, one
// relative move along a row or a column, else a CUP. In a scattered order about one cell in
// seven shares a row or a column with the cell before it.
std::string move(int from_col, int from_row, int col, int row) {
    char b[16];
    if (from_col == col && from_row == row) return "";
    if (from_row == row)
        std::snprintf(b, sizeof b, "\e[%d%c", std::abs(col - from_col), col > from_col ? 'C' : 'D');
    else if (from_col == col)
        std::snprintf(b, sizeof b, "\e[%d%c", std::abs(row - from_row), row > from_row ? 'B' : 'A');
    else
        std::snprintf(b, sizeof b, "\e[%d;%dH", row, col);
    return b;
}

// Save-cursor codes in `restores + 1` runs with a restore between each two, and `extra` (a
// colour change) after the first run. Runs are about even, with a little jitter.
std::string filler(Rng& rng, int saves, int restores, const std::string& extra) {
    std::string f;
    int left = saves;
    for (int run = 0; run <= restores; ++run) {
        const int runs_left = restores - run;  // runs after this one
        int n = left;
        if (runs_left > 0) {
            const int even = left / (runs_left + 1);
            n = even - 2 + int(rng.below(5));
            n = std::max(1, std::min(n, left - runs_left));
        }
        for (int i = 0; i < n; ++i) f += "\e[s";
        left -= n;
        if (run == 0) f += extra;
        if (runs_left > 0) f += "\e[u";
    }
    return f;
}

bool read_file(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkintro PICTURE.ans OUT.stream\n");
        return 2;
    }
    std::string ans;
    if (!read_file(argv[1], ans)) {
        std::perror(argv[1]);
        return 1;
    }

    // ---- the picture, as the console shows it ----
    // ANSI editors end the art with a DOS end-of-file byte and append their SAUCE record.
    ans = ans.substr(0, ans.find('\x1a'));
    qlm::Screen screen;
    screen.write(ans);
    if (screen.scrolls() != 0) {
        std::fprintf(stderr, "%s: the picture scrolls the screen\n", argv[1]);
        return 1;
    }
    std::vector<Drawn> cells;
    for (int row = 1; row <= qlm::kRows; ++row)
        for (int col = 1; col <= qlm::kCols; ++col) {
            const qlm::Cell& c = screen.at(col, row);
            if (!shows(c)) continue;
            if (row < kTop || row > kBottom || col < kLeft || col > kRight) {
                std::fprintf(stderr, "%s: cell (%d, %d) lies outside rows %d-%d, columns %d-%d\n",
                             argv[1], col, row, kTop, kBottom, kLeft, kRight);
                return 1;
            }
            cells.push_back({col, row, c});
        }
    if (cells.empty()) {
        std::fprintf(stderr, "%s: the picture is empty\n", argv[1]);
        return 1;
    }

    // ---- the scattered order: Fisher-Yates on our own PRNG ----
    Rng rng(kSeed);
    for (size_t i = cells.size() - 1; i > 0; --i) std::swap(cells[i], cells[rng.below(i + 1)]);

    // One gap in six (rounded) has the long filler, the long ones scattered among the others.
    const size_t gaps = cells.size() - 1;
    std::vector<bool> long_gap(gaps, false);
    for (size_t i = 0; i < (gaps + kLongGapOneIn / 2) / kLongGapOneIn; ++i) long_gap[i] = true;
    for (size_t i = gaps; i > 1; --i) {
        const size_t j = rng.below(uint32_t(i));
        const bool t = long_gap[i - 1];
        long_gap[i - 1] = long_gap[j];
        long_gap[j] = t;
    }

    // ---- the stream ----
    std::string out = "\e[40m\e[2J";
    int cur_col = 1, cur_row = 1;
    int attr = -1;        // the attribute in force; -1 before the first record
    std::string pending;  // a save/restore pair the last gap left for this record
    for (size_t i = 0; i < cells.size(); ++i) {
        const Drawn& d = cells[i];
        out += move(cur_col, cur_row, d.col, d.row);
        out += pending;
        pending.clear();
        qlm::append_sgr(out, attr, d.cell.attr, qlm::Colour::AnsiSys, kSgrStyle);
        out += char(d.cell.ch);
        attr = d.cell.attr;
        cur_col = d.col + 1;  // the picture never reaches column 80, so no wrap
        cur_row = d.row;

        // Back to black after a cell on cyan, inside the filler that follows.
        std::string black;
        if (qlm::attr_bg(d.cell.attr) != 0) {
            black = "\e[40m";
            attr = qlm::attr_fg(d.cell.attr);
        }
        if (i + 1 == cells.size()) {
            out += filler(rng, kSaves, kRestores, black);
            break;
        }
        const Drawn& next = cells[i + 1];
        const bool next_moves = next.col != cur_col || next.row != cur_row;
        if (long_gap[i] && next_moves && rng.below(2) == 0) {
            // The third restore, with the save before it, stands after the next cell's move.
            out += filler(rng, kSaves, kRestores, black);
            pending = "\e[s\e[u";
        } else if (long_gap[i]) {
            out += filler(rng, kSaves + 1, kRestores + 1, black);
        } else {
            out += filler(rng, kSaves, kRestores, black);
        }
    }
    out += "\e[0m";

    // Written beside the target and renamed over it, so an interrupted build never leaves a
    // cut stream behind.
    const std::string tmp = std::string(argv[2]) + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    bool ok = f && std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (f) ok = std::fclose(f) == 0 && ok;
    std::error_code ec;  // a filesystem rename replaces the target on Windows too
    if (ok) std::filesystem::rename(tmp, argv[2], ec);
    if (!ok || ec) {
        if (ec) errno = ec.value();
        std::perror(argv[2]);
        std::remove(tmp.c_str());
        return 1;
    }
    std::printf("mkintro: %zu cells, %zu bytes\n", cells.size(), out.size());
    return 0;
}
