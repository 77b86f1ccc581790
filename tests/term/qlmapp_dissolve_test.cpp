// The generator's intro on a real terminal: sampled while it runs, the picture builds up cell by
// cell with no wrong cell on the way, ends as drawn in intro.ans with the pause sign under it,
// and a key typed during the intro is the one that ends the pause. Cells are compared as they
// look, colours included: a blank on cyan and a cyan full block are the same cell.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "cp437.h"
#include "screen.h"
#include "term/tmux.h"

namespace {

using qlm::test::built;
using qlm::test::look;
using qlm::test::Shown;
using qlm::test::Tmux;

constexpr int kTop = 9, kBottom = 16;

// A home of the run's own and no settings file named, so that neither the machine's user's
// settings nor a command interpreter of the caller's environment changes the run.
Tmux::Options options(const qlm::test::TempDir& home) {
    Tmux::Options o;
    o.env = {"TERM=xterm-256color", "LC_ALL=C.UTF-8", "COLORTERM=", "HOME=" + home.path(),
             "XDG_CONFIG_HOME=",    "QLMAPP_CONFIG=", "COMSPEC="};
    return o;
}

// What rows 9-16 look like when the picture is complete.
std::vector<std::vector<Shown>> final_rows() {
    std::ifstream in(std::string(QLM_SOURCE_DIR) + "/generator/intro.ans", std::ios::binary);
    qlm::Screen s;
    s.write(std::string(std::istreambuf_iterator<char>(in), {}));
    std::vector<std::vector<Shown>> rows;
    for (int row = kTop; row <= kBottom; ++row) {
        std::vector<Shown> r;
        for (int col = 1; col <= qlm::kCols; ++col) {
            const qlm::Cell c = s.at(col, row);
            r.push_back(look(
                Shown{qlm::cp437_to_unicode(c.ch), qlm::attr_fg(c.attr), qlm::attr_bg(c.attr)}));
        }
        rows.push_back(r);
    }
    return rows;
}

// A cell of the cleared screen: a blank on black, or on the terminal's own background before
// the first frame.
bool empty(const Shown& c) {
    return c == Shown{U' ', -1, 0} || c == Shown{U' ', -1, -1};
}

// One look at the screen during the intro.
struct Sample {
    size_t shown = 0;     // cells of the picture showing something
    bool wrong = false;   // a cell showing something the picture does not have there
    bool paused = false;  // the pause sign is on row 25
    bool menu = false;
};

Sample sample(Tmux& t, const std::vector<std::vector<Shown>>& want) {
    Sample s;
    const std::vector<std::string> lines = t.lines();
    for (const std::string& line : lines) {
        if (line.find("Dist Site") != std::string::npos) s.menu = true;
    }
    if (lines.size() >= size_t(qlm::kRows)) {
        std::string lower;
        for (char c : lines[qlm::kRows - 1])
            lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
        s.paused = lower.find("paused") != std::string::npos;
    }
    const std::vector<std::vector<Shown>> cells = t.cells();
    for (size_t i = 0; i + 1 < cells.size() && i + 1 < size_t(qlm::kRows); ++i) {
        const int row = int(i) + 1;
        for (size_t col = 0; col < cells[i].size(); ++col) {
            const Shown got = look(cells[i][col]);
            if (empty(got)) continue;
            if (row < kTop || row > kBottom || got != want[row - kTop][col])
                s.wrong = true;
            else
                ++s.shown;
        }
    }
    return s;
}

size_t count_shown(const std::vector<std::vector<Shown>>& rows) {
    size_t n = 0;
    for (const auto& r : rows)
        for (const Shown& c : r) n += !empty(c);
    return n;
}

TEST(QlmappDissolve, BuildsUpCellByCellThenShowsThePauseSign) {
    const std::vector<std::vector<Shown>> want = final_rows();
    const size_t full = count_shown(want);
    const qlm::test::TempDir home;
    Tmux t(built("qlmapp"), options(home));
    std::set<size_t> partial;
    size_t last = 0;
    Sample s;
    ASSERT_TRUE(t.wait_for([&] {
        s = sample(t, want);
        EXPECT_FALSE(s.wrong && !s.menu) << t.screen();
        EXPECT_GE(s.shown, last) << "a cell went away";
        last = s.shown;
        if (s.shown > 0 && s.shown < full) partial.insert(s.shown);
        return s.paused || s.menu;
    }));
    EXPECT_FALSE(s.menu) << "no key was typed: the pause sign waits";
    EXPECT_GE(partial.size(), 5u) << "the picture appeared without building up";
    const std::vector<std::vector<Shown>> cells = t.cells();
    ASSERT_GE(cells.size(), size_t(kBottom));
    for (int row = kTop; row <= kBottom; ++row) {
        for (int col = 1; col <= qlm::kCols; ++col) {
            SCOPED_TRACE("(" + std::to_string(col) + ", " + std::to_string(row) + ")");
            const Shown got = look(cells[row - 1][col - 1]), w = want[row - kTop][col - 1];
            EXPECT_TRUE(got == w || (empty(got) && empty(w)))
                << "got U+" << std::hex << unsigned(got.ch) << " " << got.fg << "/" << got.bg
                << ", want U+" << unsigned(w.ch) << " " << w.fg << "/" << w.bg;
        }
    }
}

TEST(QlmappDissolve, KeyTypedDuringTheIntroEndsThePause) {
    const std::vector<std::vector<Shown>> want = final_rows();
    const qlm::test::TempDir home;
    Tmux t(built("qlmapp"), options(home));
    Sample s;
    ASSERT_TRUE(t.wait_for([&] {
        s = sample(t, want);
        return s.shown > 0 || s.paused || s.menu;
    }));
    t.type("x");
    // No other key: the pause sign takes the one typed meanwhile and the menu follows.
    EXPECT_TRUE(t.wait_text("Dist Site")) << t.screen();
}

}  // namespace
