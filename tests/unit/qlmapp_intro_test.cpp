// The generator's intro dissolve: the picture it ends on, the stream mkintro makes from it held
// to its rules (its records, the gaps between them, moves and colour changes, each read through the
// console's own Screen), partial pictures when the stream is cut, the pace of `is` on the virtual
// clock, a key pressed meanwhile, and the tool's reproducibility.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "edgelit.h"
#include "intro.h"
#include "qlmapp.h"
#include "screen.h"
#include "scripted_port.h"

namespace {

using qlm::Cell;
using qlm::make_attr;
using qlm::Screen;

constexpr int kTop = 9, kBottom = 16, kLeft = 27, kRight = 54;
constexpr int kBlack = 0, kCyan = 3, kBrightCyan = 11, kWhite = 15;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string& stream() {
    static const std::string s(reinterpret_cast<const char*>(qlm_intro), qlm_intro_len);
    return s;
}

// The picture as the console shows the .ans file.
const Screen& picture() {
    static const Screen s = [] {
        Screen p;
        p.write(slurp(QLM_INTRO_ANS));
        return p;
    }();
    return s;
}

bool in_picture(int col, int row) {
    return row >= kTop && row <= kBottom && col >= kLeft && col <= kRight;
}
bool drawn(const Cell& c) {
    return c.ch != ' ' || qlm::attr_bg(c.attr) != 0;
}

// ---- the stream, parsed ----

// One escape sequence (final byte and parameters) or one character byte.
struct Token {
    char final = 0;  // 0: a character
    std::string params;
    unsigned char ch = 0;
    std::string text;
};

std::vector<Token> tokens(const std::string& s) {
    std::vector<Token> out;
    for (size_t i = 0; i < s.size();) {
        Token t;
        if (s[i] == '\e') {
            size_t j = i + 1;
            EXPECT_LT(j, s.size());
            EXPECT_EQ(s[j], '[') << "only CSI sequences at byte " << i;
            for (++j; j < s.size() && (s[j] < 0x40 || s[j] > 0x7e); ++j) t.params += s[j];
            EXPECT_LT(j, s.size()) << "sequence cut off at the end";
            t.final = j < s.size() ? s[j] : '?';
            t.text = s.substr(i, j + 1 - i);
            i = j + 1;
        } else {
            t.ch = static_cast<unsigned char>(s[i]);
            t.text = s.substr(i, 1);
            ++i;
        }
        out.push_back(std::move(t));
    }
    return out;
}

struct Record {
    int col = 0, row = 0;     // where the character landed
    char move = 0;            // 0 none, else the move's final byte: H, A, B, C or D
    bool pair = false;        // a save/restore pair after the move
    std::string sgr;          // the colour change's parameters, or empty
    uint8_t attr_before = 0;  // the attribute in force before the colour change
    Screen before;            // the console just before the colour change
    Cell cell;
    size_t end = 0;  // offset just after the character
};

// What a gap between two cells does to the console: the stream paces itself with codes that
// change nothing a viewer sees.
struct Filler {
    bool cursor_still = true;  // the cursor stands where the cell before left it
    bool cells_still = true;   // no cell changed
};

struct Parsed {
    std::string opening;
    std::vector<Record> records;
    std::vector<Filler> gaps;  // gaps[i] lies between records i and i + 1
    Filler closing;
    std::string tail;  // what follows the closing filler
};

// Splits the stream into records and fillers, running it through a Screen as it goes so each
// record's landing place and the attribute before it are the console's own.
Parsed parse(const std::string& s) {
    Parsed p;
    const std::vector<Token> ts = tokens(s);
    Screen scr;
    size_t i = 0, offset = 0;
    auto take = [&] {
        scr.write(ts[i].text);
        offset += ts[i].text.size();
        return ts[i++];
    };
    auto is_seq = [&](char f, const char* params = nullptr) {
        return i < ts.size() && ts[i].final == f && (!params || ts[i].params == params);
    };
    for (int k = 0; k < 2 && i < ts.size(); ++k) p.opening += take().text;

    // A filler: saves and restores, and at most one "\e[40m" after a cell on cyan.
    auto filler = [&](bool after_cyan) {
        bool black = false;
        const Screen before = scr;
        while (i < ts.size()) {
            if (is_seq('s') || is_seq('u')) {
                take();
            } else if (after_cyan && !black && is_seq('m', "40")) {
                black = true;
                take();
            } else {
                break;
            }
        }
        Filler f;
        f.cursor_still = scr.col() == before.col() && scr.row() == before.row();
        for (int row = 1; row <= qlm::kRows; ++row)
            for (int col = 1; col <= qlm::kCols; ++col)
                f.cells_still = f.cells_still && scr.at(col, row) == before.at(col, row);
        return f;
    };

    bool after_cyan = false;
    while (i < ts.size()) {
        Record r;
        if (is_seq('H') || is_seq('A') || is_seq('B') || is_seq('C') || is_seq('D'))
            r.move = take().final;
        if (is_seq('s') && i + 1 < ts.size() && ts[i + 1].final == 'u') {
            r.pair = true;
            take(), take();
        }
        r.attr_before = scr.attr();
        r.before = scr;
        if (is_seq('m')) r.sgr = take().params;
        if (i >= ts.size() || ts[i].final != 0) break;  // not a record: the tail
        r.col = scr.col();
        r.row = scr.row();
        take();
        r.cell = scr.at(r.col, r.row);
        r.end = offset;
        after_cyan = qlm::attr_bg(r.cell.attr) != 0;
        p.records.push_back(r);
        Filler f = filler(after_cyan);
        // The last filler is the closing one when only the reset follows it.
        if (i + 1 == ts.size() && is_seq('m')) {
            p.closing = f;
            break;
        }
        p.gaps.push_back(f);
    }
    for (; i < ts.size(); ++i) p.tail += ts[i].text;
    return p;
}

// An SGR's parameters as numbers.
std::vector<int> codes(const std::string& params) {
    std::vector<int> out;
    size_t at = 0;
    for (;;) {
        const size_t semi = params.find(';', at);
        out.push_back(std::stoi(params.substr(at, semi - at)));
        if (semi == std::string::npos) return out;
        at = semi + 1;
    }
}

// The attribute the console is left with when the colour change with these codes is written
// at the state `before`; no codes at all write nothing.
uint8_t after_sgr(Screen before, const std::vector<int>& cs) {
    if (cs.empty()) return before.attr();
    std::string seq = "\e[";
    for (size_t i = 0; i < cs.size(); ++i) seq += (i ? ";" : "") + std::to_string(cs[i]);
    before.write(seq + "m");
    return before.attr();
}

const Parsed& parsed() {
    static const Parsed p = parse(stream());
    return p;
}

// ---- the picture ----

// Everything the intro draws stays in its rectangle, and what it draws there follows the look:
// blocks on black on top, shades on cyan further down, edge-lit words under the letters.
TEST(QlmappIntro, PictureLettersKeepToTheirRowsGlyphsAndColours) {
    struct Kind {
        const char* what;
        uint8_t ch;
        uint8_t attr;
        int first_row, last_row;
    };
    static constexpr uint8_t kBlocks[] = {0xdb, 0xdc, 0xdd, 0xde, 0xdf};
    std::vector<Kind> kinds = {
        {"dark shade", 0xb2, make_attr(kBrightCyan, kCyan), 10, 12},
        {"medium shade", 0xb1, make_attr(kBrightCyan, kCyan), 11, 13},
        {"light shade", 0xb0, make_attr(kBrightCyan, kCyan), 12, 14},
        {"blank on cyan", ' ', make_attr(kBrightCyan, kCyan), 13, 14},
    };
    for (uint8_t b : kBlocks) {
        kinds.push_back({"bright cyan block", b, make_attr(kBrightCyan, kBlack), 9, 11});
        kinds.push_back({"white block", b, make_attr(kWhite, kBlack), 9, 11});
        if (b != 0xdb) kinds.push_back({"cyan half block", b, make_attr(kCyan, kBlack), 12, 14});
    }
    std::set<std::string> seen;
    for (int row = 1; row <= qlm::kRows; ++row)
        for (int col = 1; col <= qlm::kCols; ++col) {
            SCOPED_TRACE(testing::Message() << "cell (" << col << ", " << row << ")");
            const Cell& c = picture().at(col, row);
            if (!in_picture(col, row) || row > 14) {
                if (!in_picture(col, row)) {
                    EXPECT_EQ(c, Cell{}) << "outside the picture";
                }
                continue;
            }
            if (!drawn(c)) continue;
            const Kind* k = nullptr;
            for (const Kind& kind : kinds)
                if (kind.ch == c.ch && kind.attr == c.attr && row >= kind.first_row &&
                    row <= kind.last_row)
                    k = &kind;
            ASSERT_NE(k, nullptr) << "glyph " << int(c.ch) << " attr " << int(c.attr);
            seen.insert(k->what);
            if (qlm::attr_fg(c.attr) == kWhite) {
                // Highlights only at the outer ends: the first letter's lower left, the third
                // letter's top.
                const bool q_end = row >= 10 && row <= 11 && col <= kLeft + 3;
                const bool m_top = row <= 10 && col >= 44;
                EXPECT_TRUE(q_end || m_top) << "a white highlight away from the ends";
            }
        }
    for (const Kind& k : kinds) EXPECT_TRUE(seen.count(k.what)) << "no " << k.what << " drawn";
}

// Rows 15 and 16: each word edge-lit by itself, the line centred one column right of the usual
// rule (42 - n/2), the blank between two words left undrawn.
TEST(QlmappIntro, PictureNameAndTitleAreEdgeLitAndCentred) {
    struct Line {
        int row;
        std::vector<std::string> words;
    };
    const Line lines[] = {{15, {"Quillmoor"}}, {16, {"Application", "Generator"}}};
    for (const Line& line : lines) {
        SCOPED_TRACE(line.row);
        std::string whole;
        for (const std::string& w : line.words) whole += (whole.empty() ? "" : " ") + w;
        const int start = 42 - int(whole.size()) / 2;
        Screen want;
        want.gotoxy(start, line.row);
        for (size_t w = 0; w < line.words.size(); ++w) {
            char buf[128];
            if (w > 0) want.write("\e[0m\e[1C");
            want.write(std::string_view(buf, edgelit(buf, sizeof buf, line.words[w])));
        }
        for (int col = 1; col <= qlm::kCols; ++col) {
            SCOPED_TRACE(col);
            const Cell& w = want.at(col, line.row);
            EXPECT_EQ(picture().at(col, line.row), drawn(w) ? w : Cell{});
        }
    }
}

// ---- the stream's structure ----

TEST(QlmappIntro, StreamOpensClearedOnBlackAndClosesWithAReset) {
    const Parsed& p = parsed();
    EXPECT_EQ(p.opening, "\e[40m\e[2J");
    EXPECT_TRUE(p.closing.cursor_still);
    EXPECT_TRUE(p.closing.cells_still);
    EXPECT_EQ(p.tail, "\e[0m") << "the stream ends with the reset and nothing else";
}

// One record per drawn cell of the picture, each cell once, each drawing the picture's cell.
TEST(QlmappIntro, StreamDrawsEveryCellOfThePictureExactlyOnce) {
    const Parsed& p = parsed();
    std::set<std::pair<int, int>> want, got;
    for (int row = 1; row <= qlm::kRows; ++row)
        for (int col = 1; col <= qlm::kCols; ++col)
            if (drawn(picture().at(col, row))) want.insert({col, row});
    for (const Record& r : p.records) {
        SCOPED_TRACE(testing::Message() << "record at (" << r.col << ", " << r.row << ")");
        EXPECT_TRUE(got.insert({r.col, r.row}).second) << "drawn twice";
        EXPECT_EQ(r.cell, picture().at(r.col, r.row));
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(p.records.size(), want.size());
}

// The order is scattered: it neither walks the rows nor stays on one row for long.
TEST(QlmappIntro, StreamOrderJumpsAboutThePicture) {
    const Parsed& p = parsed();
    size_t neighbours = 0, same_row = 0, row_changes_down = 0;
    for (size_t i = 1; i < p.records.size(); ++i) {
        const Record &a = p.records[i - 1], &b = p.records[i];
        if (a.row == b.row && std::abs(a.col - b.col) == 1) ++neighbours;
        if (a.row == b.row) ++same_row;
        if (b.row > a.row) ++row_changes_down;
    }
    const double n = double(p.records.size() - 1);
    EXPECT_LT(neighbours / n, 0.1);
    EXPECT_LT(same_row / n, 0.3);
    EXPECT_GT(row_changes_down / n, 0.25);
    EXPECT_LT(row_changes_down / n, 0.75);
}

// Moves: none exactly when the cell follows the last one on its row; a relative move along
// one row or column for some; a CUP for the rest, most of them.
TEST(QlmappIntro, StreamMovesAreCupMostlyRelativeSometimesNoneWhenAdjacent) {
    const Parsed& p = parsed();
    int cup = 0, relative = 0, none = 0;
    int col = 1, row = 1;  // where the cursor stood before each record
    for (const Record& r : p.records) {
        SCOPED_TRACE(testing::Message() << "record at (" << r.col << ", " << r.row << ")");
        const bool follows = r.col == col && r.row == row;
        EXPECT_EQ(r.move == 0, follows);
        switch (r.move) {
            case 'H':
                ++cup;
                break;
            case 'C':
            case 'D':
                ++relative;
                EXPECT_EQ(r.row, row);
                break;
            case 'A':
            case 'B':
                ++relative;
                EXPECT_EQ(r.col, col);
                break;
            case 0:
                ++none;
                break;
            default:
                ADD_FAILURE() << "move " << r.move;
        }
        col = r.col + 1;
        row = r.row;
    }
    EXPECT_GT(relative, 0);
    EXPECT_GT(cup, relative);
}

// Colour changes: the first starts from a reset and names both colours; every later one comes
// only when the colours differ and holds nothing it could do without: leave out any one of its
// codes and the console ends up with other colours. Only the codes every ANSI console takes.
TEST(QlmappIntro, StreamColourChangesAreOnlyWhatDiffers) {
    const Parsed& p = parsed();
    ASSERT_FALSE(p.records.empty());
    auto is_fg = [](int c) { return c >= 30 && c <= 37; };
    auto is_bg = [](int c) { return c >= 40 && c <= 47; };
    ASSERT_FALSE(p.records[0].sgr.empty()) << "the first cell sets its colours";
    const std::vector<int> first = codes(p.records[0].sgr);
    EXPECT_EQ(first.front(), 0) << "the first starts from a reset";
    EXPECT_EQ(std::count_if(first.begin(), first.end(), is_fg), 1) << p.records[0].sgr;
    EXPECT_EQ(std::count_if(first.begin(), first.end(), is_bg), 1) << p.records[0].sgr;
    for (size_t i = 0; i < p.records.size(); ++i) {
        const Record& r = p.records[i];
        SCOPED_TRACE(testing::Message() << "record " << i << " sgr " << r.sgr);
        if (r.sgr.empty()) {
            EXPECT_EQ(r.attr_before, r.cell.attr) << "a change of colour without an SGR";
            continue;
        }
        const std::vector<int> cs = codes(r.sgr);
        for (int c : cs) EXPECT_TRUE(c == 0 || c == 1 || is_fg(c) || is_bg(c)) << c;
        if (i == 0) continue;
        EXPECT_NE(r.attr_before, r.cell.attr) << "an SGR that changes nothing";
        for (size_t k = 0; k < cs.size(); ++k) {
            std::vector<int> fewer = cs;
            fewer.erase(fewer.begin() + long(k));
            EXPECT_NE(after_sgr(r.before, fewer), r.cell.attr) << "code " << cs[k] << " is spare";
        }
    }
}

// Between two cells nothing is seen to happen: no cell changes and the cursor stays (a
// save-restore pair lent to the next record stands after its move).
TEST(QlmappIntro, StreamGapsBetweenCellsShowNothing) {
    const Parsed& p = parsed();
    ASSERT_EQ(p.gaps.size() + 1, p.records.size());
    for (size_t i = 0; i < p.gaps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "gap after record " << i);
        const Filler& f = p.gaps[i];
        if (p.records[i + 1].pair) {
            EXPECT_NE(p.records[i + 1].move, 0) << "a pair in a record stands after its move";
        }
        EXPECT_TRUE(f.cursor_still) << "the gap moved the cursor";
        EXPECT_TRUE(f.cells_still) << "the gap changed a cell";
    }
}

// ---- what the stream leaves on the screen ----

// The whole stream leaves the picture exactly, blank everywhere else, the cursor after the
// last cell drawn and light grey on black; whatever the console's attribute was before.
TEST(QlmappIntro, StreamWholeStreamLeavesExactlyThePicture) {
    const uint8_t console_attrs[] = {qlm::kLightGrey, make_attr(kWhite, 1), make_attr(14, 4)};
    for (uint8_t ca : console_attrs) {
        SCOPED_TRACE(testing::Message() << "console attribute " << int(ca));
        Screen s(ca);
        s.write("\e[1;33;45mleftovers from before");
        s.write(stream());
        for (int row = 1; row <= qlm::kRows; ++row)
            for (int col = 1; col <= qlm::kCols; ++col) {
                SCOPED_TRACE(testing::Message() << "cell (" << col << ", " << row << ")");
                const Cell& want = picture().at(col, row);
                const Cell& got = s.at(col, row);
                if (drawn(want)) {
                    EXPECT_EQ(got, want);
                } else {
                    EXPECT_EQ(got.ch, ' ');
                    EXPECT_EQ(qlm::attr_bg(got.attr), kBlack);
                }
            }
        const Record& last = parsed().records.back();
        EXPECT_EQ(s.col(), last.col + 1);
        EXPECT_EQ(s.row(), last.row);
        EXPECT_EQ(s.attr(), qlm::kLightGrey);
        EXPECT_EQ(s.scrolls(), 0u);
    }
}

// Cut after any record, just before a record's character, or inside a sequence, the stream
// leaves a partial picture: every cell either final or still blank, one more for each record.
TEST(QlmappIntro, StreamCutAnywhereLeavesAPartOfThePicture) {
    const Parsed& p = parsed();
    struct Cut {
        size_t at;
        size_t records;  // records complete before the cut
    };
    std::vector<Cut> cuts;
    for (size_t i = 0; i < p.records.size(); ++i) {
        const size_t start = i == 0 ? p.opening.size() : p.records[i - 1].end;
        cuts.push_back({p.records[i].end, i + 1});  // after the character
        cuts.push_back({p.records[i].end - 1, i});  // just before it
        cuts.push_back({start + 3, i});             // inside the filler or the first move
        cuts.push_back({(start + p.records[i].end) / 2, i});
    }
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(testing::Message() << "cut at byte " << cut.at);
        Screen s;
        s.write(std::string_view(stream()).substr(0, cut.at));
        size_t shown = 0;
        for (int row = 1; row <= qlm::kRows; ++row)
            for (int col = 1; col <= qlm::kCols; ++col) {
                const Cell& got = s.at(col, row);
                if (got == Cell{}) continue;
                ++shown;
                ASSERT_EQ(got, picture().at(col, row))
                    << "wrong cell (" << col << ", " << row << ")";
            }
        // A blank on cyan shows too; only the records' count says how many cells are done.
        EXPECT_EQ(shown, cut.records);
    }
}

// ---- `is` on the console ----

struct IntroRun {
    qlm::ScriptedPort port;
    std::vector<std::pair<long, size_t>> steps;  // (time, cells shown) at each change

    IntroRun() {
        console_attach(port);
        port.on_flush = [this](const Screen& s, long now) {
            size_t shown = 0;
            for (int row = kTop; row <= kBottom; ++row)
                for (int col = kLeft; col <= kRight; ++col) shown += s.at(col, row) != Cell{};
            if (steps.empty() || steps.back().second != shown) steps.push_back({now, shown});
        };
    }
};

// The picture builds up in many small visible steps over a watchable time, and `is` leaves the
// screen as the whole stream written at once would.
TEST(QlmappIntro, PaceBuildsUpInVisibleStepsOverTwoSecondsOrSo) {
    IntroRun run;
    is();
    const long total = run.port.now();
    EXPECT_GE(total, 1500);
    EXPECT_LE(total, 3000);
    ASSERT_GE(run.steps.size(), 100u);
    const size_t cells = parsed().records.size();
    for (size_t i = 1; i < run.steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(run.steps[i].second, run.steps[i - 1].second);
        EXPECT_LE(run.steps[i].second - run.steps[i - 1].second, cells / 50 + 1)
            << "no step shows more than a sliver of the picture";
    }
    // Evenly paced: half the picture is shown around half the time.
    for (const auto& [at, shown] : run.steps)
        if (shown >= cells / 2) {
            EXPECT_NEAR(double(at) / double(total), 0.5, 0.1);
            break;
        }
    Screen whole;
    whole.write(stream());
    EXPECT_EQ(console_screen(), whole);
    EXPECT_EQ(console_screen().col(), whole.col());
    EXPECT_EQ(console_screen().row(), whole.row());
    EXPECT_EQ(console_screen().attr(), whole.attr());
}

// `is` reads no keys: a key pressed before or during the intro is the one the pause sign takes
// after its first sweep.
TEST(QlmappIntro, PaceKeyPressedDuringTheIntroEndsThePause) {
    const long when[] = {-1, 0, 500, 1400};
    for (long at : when) {
        SCOPED_TRACE(at);
        IntroRun run;
        run.port.keys("x", at);
        run.port.keys("y", 100000);
        is();
        const long intro = run.port.now();
        EXPECT_GT(intro, at);
        EXPECT_TRUE(run.port.key_waiting()) << "the intro left the key waiting";
        ps();
        EXPECT_EQ(run.port.now(), intro + 400) << "one sweep of the sign, then the key";
        EXPECT_FALSE(run.port.key_waiting()) << "ps took exactly the one key";
        EXPECT_EQ(run.port.peek_key(), qlm::kNoKey);
    }
}

// ---- the tool ----

// A scratch folder of its own, and the tool run in it.
struct Mkintro {
    Mkintro() {
        char tmpl[] = "/tmp/qlm-intro-XXXXXX";
        if (mkdtemp(tmpl)) dir = tmpl;
    }
    ~Mkintro() {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    // Runs mkintro on picture into out; returns its exit status.
    int run(const std::string& picture, const std::string& out) {
        const std::string cmd =
            std::string("'") + QLM_MKINTRO + "' '" + picture + "' '" + out + "' >/dev/null 2>&1";
        const int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    std::string dir;
};

// The same picture gives the same bytes on every run, and they are the bytes the build embedded.
TEST(QlmappIntro, MkintroIsReproducible) {
    Mkintro m;
    ASSERT_FALSE(m.dir.empty());
    ASSERT_EQ(m.run(QLM_INTRO_ANS, m.dir + "/a"), 0);
    ASSERT_EQ(m.run(QLM_INTRO_ANS, m.dir + "/b"), 0);
    const std::string a = slurp(m.dir + "/a"), b = slurp(m.dir + "/b");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, stream());
}

// A picture drawing outside rows 9-16, columns 27-54 (or nothing) is refused, so the build
// stops; one inside is drawn as the console shows it, up to an editor's end-of-file byte.
TEST(QlmappIntro, MkintroTakesAPictureInsideItsRectangleOnly) {
    Mkintro m;
    ASSERT_FALSE(m.dir.empty());
    struct Case {
        const char* what;
        std::string ans;
        int status;
    };
    const Case cases[] = {
        {"corners inside", "\e[9;27H\e[1;36m\xdb\e[16;54H\xdc", 0},
        {"blank on cyan inside", "\e[12;40H\e[46m ", 0},
        {"an editor's end-of-file byte and SAUCE record after the art",
         std::string("\e[12;40H\e[1;36m\xdb\x1aSAUCE00Intro") + std::string(90, ' '), 0},
        {"row 8", "\e[8;30H\xdb", 1},
        {"row 17", "\e[17;30H\xdb", 1},
        {"column 26", "\e[12;26HX", 1},
        {"column 55", "\e[12;55HX", 1},
        {"blank on cyan outside", "\e[20;1H\e[46m ", 1},
        {"nothing drawn", "\e[12;30H   ", 1},
        {"no such file", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = m.dir + "/in.ans", out = m.dir + "/out";
        std::filesystem::remove(in);
        if (!c.ans.empty()) std::ofstream(in, std::ios::binary) << c.ans;
        EXPECT_EQ(m.run(in, out), c.status);
        if (c.status == 0) {
            Screen want, got;
            want.write(c.ans.substr(0, c.ans.find('\x1a')));
            got.write(slurp(out));
            EXPECT_EQ(got, want);
        }
    }
}

}  // namespace
