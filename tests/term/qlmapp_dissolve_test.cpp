// The generator's intro on a real terminal: sampled while it runs, the picture builds up cell by
// cell with no wrong cell on the way, ends as drawn in intro.ans with the pause sign under it,
// and a key typed during the intro is the one that ends the pause.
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

// A captured line as characters, one per column.
std::u32string decode(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = s[i];
        const int n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
        char32_t c = n == 1 ? b : b & (0x7f >> n);
        for (int k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (s[i + k] & 0x3f);
        out.push_back(c);
        i += n;
    }
    return out;
}

// What rows 9-16 show when the picture is complete.
std::vector<std::u32string> final_rows() {
    std::ifstream in(std::string(QLM_SOURCE_DIR) + "/generator/intro.ans", std::ios::binary);
    qlm::Screen s;
    s.write(std::string(std::istreambuf_iterator<char>(in), {}));
    std::vector<std::u32string> rows;
    for (int row = kTop; row <= kBottom; ++row) {
        std::u32string r;
        for (int col = 1; col <= qlm::kCols; ++col)
            r.push_back(qlm::cp437_to_unicode(s.at(col, row).ch));
        rows.push_back(r);
    }
    return rows;
}

// One look at the screen during the intro.
struct Sample {
    size_t shown = 0;     // cells of the picture showing something
    bool wrong = false;   // a cell showing something the picture does not have there
    bool paused = false;  // the pause sign is on row 25
    bool menu = false;
};

Sample sample(Tmux& t, const std::vector<std::u32string>& want) {
    Sample s;
    const std::vector<std::string> lines = t.lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::u32string got = decode(lines[i]);
        const int row = int(i) + 1;
        if (lines[i].find("Dist Site") != std::string::npos) s.menu = true;
        if (row == qlm::kRows) {
            std::string lower;
            for (char c : lines[i])
                lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
            s.paused = lower.find("paused") != std::string::npos;
            continue;
        }
        for (size_t col = 0; col < got.size(); ++col) {
            if (got[col] == U' ') continue;
            if (row < kTop || row > kBottom || col >= want[row - kTop].size() ||
                got[col] != want[row - kTop][col])
                s.wrong = true;
            else
                ++s.shown;
        }
    }
    return s;
}

size_t count_shown(const std::vector<std::u32string>& rows) {
    size_t n = 0;
    for (const auto& r : rows)
        for (char32_t c : r) n += c != U' ';
    return n;
}

TEST(QlmappDissolve, BuildsUpCellByCellThenShowsThePauseSign) {
    const std::vector<std::u32string> want = final_rows();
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
    const std::vector<std::string> lines = t.lines();
    for (int row = kTop; row <= kBottom; ++row) {
        SCOPED_TRACE(row);
        std::u32string got = decode(lines[row - 1]);
        std::u32string w = want[row - kTop];
        while (!w.empty() && w.back() == U' ') w.pop_back();
        while (!got.empty() && got.back() == U' ') got.pop_back();
        EXPECT_EQ(got, w);
    }
}

TEST(QlmappDissolve, KeyTypedDuringTheIntroEndsThePause) {
    const std::vector<std::u32string> want = final_rows();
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
