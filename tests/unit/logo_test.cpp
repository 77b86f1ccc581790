// The group logo stream: the sequences and glyphs it may use, where each letter stands, the
// colours and shading of its cells, the name line, the attribute it leaves, and that the
// committed stream is what its grid source makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "art.h"
#include "mklogo.h"
#include "screen.h"

namespace {

using qlm::Cell;
using qlm::make_attr;
using qlm::Screen;

std::string_view logo() {
    return {reinterpret_cast<const char*>(qlm_logo), qlm_logo_len};
}

// A screen covered in a marker glyph, so a cell the logo skips is told from one it writes.
Screen marked_screen() {
    Screen s;
    s.write("\x1b[0;33;45m");
    s.write(std::string(qlm::kCols * qlm::kRows - 1, 'x'));  // the last cell would scroll
    return s;
}

// The logo drawn from column 1 of `top`, after `prior` has set some attribute of its own.
Screen drawn_from(int top, std::string_view prior = "\x1b[0;37;40m") {
    Screen s = marked_screen();
    s.write(prior);
    s.gotoxy(1, top);
    s.write(logo());
    return s;
}

bool changed(const Screen& before, const Screen& after, int col, int row) {
    return !(before.at(col, row) == after.at(col, row));
}

constexpr int kTop = 7;  // the generator's row; the name line lands on row 23

// ---------------------------------------------------------------- the bytes

TEST(Logo, SpeaksOnlyLineFeedsCufAndTheAllowedSgrCodes) {
    const std::set<int> allowed_sgr = {0, 1, 30, 32, 34, 35, 36, 37, 40, 42, 44, 46, 47};
    std::set<unsigned char> allowed_glyphs = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xFA};
    for (char c : std::string_view("Quillmoor"))
        allowed_glyphs.insert(static_cast<unsigned char>(c));

    const std::string_view s = logo();
    int line_feeds = 0;
    std::string last_sgr;
    size_t after_last_sgr = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        SCOPED_TRACE("byte " + std::to_string(i));
        if (b == 0x1B) {
            ASSERT_LT(i + 2, s.size());
            ASSERT_EQ(s[i + 1], '[');
            size_t end = i + 2;
            while (end < s.size() &&
                   (std::isdigit(static_cast<unsigned char>(s[end])) || s[end] == ';'))
                ++end;
            ASSERT_LT(end, s.size());
            const std::string params(s.substr(i + 2, end - i - 2));
            if (s[end] == 'C') {
                ASSERT_FALSE(params.empty());
                ASSERT_EQ(params.find(';'), std::string::npos);
                EXPECT_GE(std::stoi(params), 1);
            } else if (s[end] == 'm') {
                ASSERT_FALSE(params.empty()) << "a bare ESC[m is a reset in disguise";
                size_t from = 0;
                while (from <= params.size()) {
                    size_t semi = params.find(';', from);
                    if (semi == std::string::npos) semi = params.size();
                    ASSERT_GT(semi, from) << "empty SGR parameter in " << params;
                    EXPECT_TRUE(allowed_sgr.count(std::stoi(params.substr(from, semi - from))))
                        << params;
                    from = semi + 1;
                }
                last_sgr = params;
                after_last_sgr = end + 1;
            } else {
                FAIL() << "sequence ending in '" << s[end] << "'";
            }
            i = end;
        } else if (b == '\n') {
            ++line_feeds;
        } else {
            EXPECT_TRUE(allowed_glyphs.count(b)) << "byte 0x" << std::hex << int(b);
        }
    }
    EXPECT_EQ(line_feeds, 16) << "17 rows, the cursor ending on the name line";
    EXPECT_EQ(last_sgr, "1;30");
    EXPECT_EQ(s.substr(after_last_sgr), "\xfa\xfa\xfa") << "only the closing dots follow it";
}

TEST(Logo, CommittedStreamIsWhatTheGridSourceMakes) {
    std::ifstream in(std::string(QLM_SOURCE_DIR) + "/tools/logo.txt", std::ios::binary);
    ASSERT_TRUE(in) << "tools/logo.txt";
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string error;
    const auto picture = qlm::logo::parse(source, &error);
    ASSERT_TRUE(picture) << error;
    EXPECT_EQ(qlm::logo::encode(*picture), logo())
        << "run: mklogo tools/logo.txt console/art/logo.ans";
}

// ---------------------------------------------------------------- the picture

// Each letter by its colour: the columns it spans and the row it starts on, relative to the
// logo's first row. All three end on the closing row, 14.
struct Letter {
    const char* name;
    int colour;  // the normal PC colour; the bright one is colour + 8
    int first_col, last_col, first_row;
};
constexpr Letter kLetters[] = {
    {"Q", 3, 10, 33, 1},
    {"L", 1, 30, 47, 3},
    {"M", 2, 45, 69, 0},
};

// The body glyph of each letter row: solid, then dark, medium and light shade, then the
// closing row of upper half blocks.
constexpr unsigned char kBandGlyph[15] = {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xB2,
                                          0xB2, 0xB1, 0xB1, 0xB0, 0xB0, 0xB0, 0xDF};

bool is_half_block(unsigned char ch) {
    return ch >= 0xDC && ch <= 0xDF;
}

TEST(Logo, LettersStandInTheirColumnsAndRowsInTheirColours) {
    const Screen before = marked_screen();
    const Screen after = drawn_from(kTop);
    for (const Letter& l : kLetters) {
        SCOPED_TRACE(l.name);
        int min_col = 99, max_col = 0, min_row = 99, max_row = 0;
        std::set<unsigned char> glyphs;
        for (int row = 1; row <= qlm::kRows; ++row) {
            if (row == kTop + 16) continue;  // the name line
            for (int col = 1; col <= qlm::kCols; ++col) {
                if (!changed(before, after, col, row)) continue;
                const Cell c = after.at(col, row);
                if ((qlm::attr_fg(c.attr) & 7) != l.colour) continue;
                min_col = std::min(min_col, col), max_col = std::max(max_col, col);
                min_row = std::min(min_row, row), max_row = std::max(max_row, row);
                glyphs.insert(c.ch);
            }
        }
        EXPECT_EQ(min_col, l.first_col);
        EXPECT_EQ(max_col, l.last_col);
        EXPECT_EQ(min_row, kTop + l.first_row);
        EXPECT_EQ(max_row, kTop + 14);
        for (unsigned char g : {0xDB, 0xB2, 0xB1, 0xB0, 0xDF})
            EXPECT_TRUE(glyphs.count(g)) << "no 0x" << std::hex << int(g);
    }
}

// Every cell the letters write, row by row: a body cell is the row's glyph in the bright colour
// on the normal one; a shadow cell is a full block in the normal colour on black; a half block
// is on black, bright only in the solid rows; the closing row is upper half blocks in the
// normal colour. Outside the letters' rectangle and the name line nothing changes.
TEST(Logo, EveryCellFollowsItsRowsShadingAndNothingElseIsTouched) {
    const Screen before = marked_screen();
    const Screen after = drawn_from(kTop);
    const int name_row = kTop + 16;
    for (int row = 1; row <= qlm::kRows; ++row) {
        for (int col = 1; col <= qlm::kCols; ++col) {
            SCOPED_TRACE("col " + std::to_string(col) + " row " + std::to_string(row));
            const bool in_letters = row >= kTop && row <= kTop + 14 && col >= 10 && col <= 69;
            const bool in_name = row == name_row && col >= 30 && col <= 52;
            if (!in_letters) {
                if (!in_name) {
                    EXPECT_FALSE(changed(before, after, col, row));
                }
                continue;
            }
            if (!changed(before, after, col, row)) continue;
            const Cell c = after.at(col, row);
            const int fg = qlm::attr_fg(c.attr), bg = qlm::attr_bg(c.attr), n = fg & 7;
            ASSERT_TRUE(n == 1 || n == 2 || n == 3) << "fg " << fg;
            const int band = row - kTop;
            const bool solid_row = kBandGlyph[band] == 0xDB;
            if (band == 14) {
                EXPECT_EQ(c, (Cell{0xDF, make_attr(n, 0)}));
            } else if (bg != 0) {
                EXPECT_EQ(c, (Cell{kBandGlyph[band], make_attr(n + 8, n)}));
            } else if (c.ch == 0xDB) {
                EXPECT_EQ(fg, n) << "a shadow cell";
            } else {
                EXPECT_TRUE(is_half_block(c.ch)) << int(c.ch);
                if (!solid_row) {
                    EXPECT_EQ(fg, n) << "bright half block in a shaded row";
                }
            }
        }
    }
}

// The first letter's top reaches columns 32 and 33 on its first two rows (r + 1 and r + 2),
// where the generator's menu box stands over it, so that the box cuts off its top as it does
// the third letter's.
TEST(Logo, FirstLettersTopReachesUnderTheMenuBox) {
    const Screen before = marked_screen();
    for (int top : {kTop, 4}) {
        SCOPED_TRACE("from row " + std::to_string(top));
        const Screen after = drawn_from(top);
        for (int row : {top + 1, top + 2}) {
            for (int col : {32, 33}) {
                SCOPED_TRACE("col " + std::to_string(col) + " row " + std::to_string(row));
                EXPECT_TRUE(changed(before, after, col, row));
                EXPECT_EQ(qlm::attr_fg(after.at(col, row).attr) & 7, 3) << "the first letter's";
            }
        }
    }
}

TEST(Logo, CursorCellOfTheGeneratorIsABrightBlueBlockOnBlue) {
    const Screen s = drawn_from(kTop);
    EXPECT_EQ(s.at(32, kTop + 6), (Cell{0xDB, make_attr(9, 1)}));
}

TEST(Logo, NameLineIsDottedCentredAndColouredByPosition) {
    const Screen s = drawn_from(kTop);
    const std::string_view text =
        "\xfa\xfa\xfaQ\xfau\xfai\xfal\xfal\xfam\xfao\xfao\xfar\xfa\xfa\xfa";
    const int row = kTop + 16;
    for (int col = 1; col <= qlm::kCols; ++col) {
        SCOPED_TRACE("col " + std::to_string(col));
        if (col < 30 || col > 52) {
            EXPECT_EQ(s.at(col, row).ch, 'x');
            continue;
        }
        const auto ch = static_cast<unsigned char>(text[col - 30]);
        const uint8_t attr = ch == 0xFA  ? make_attr(8, 0)
                             : ch == 'Q' ? make_attr(13, 0)
                                         : make_attr(5, 0);
        EXPECT_EQ(s.at(col, row), (Cell{ch, attr}));
    }
}

// The same picture from any row and after any attribute: the generator draws it from row 7,
// the viewer from row 4; the stream leaves dark grey in force and the cursor after the name.
TEST(Logo, SamePictureFromAnyRowAfterAnyAttribute) {
    struct Case {
        int top;
        const char* prior;
    };
    const Case cases[] = {
        {7, "\x1b[0;37;40m"}, {4, "\x1b[0;37;40m"}, {4, "\x1b[1;33;45m"},
        {7, "\x1b[1;37;44m"}, {1, "\x1b[0;32;47m"},
    };
    const Screen reference = drawn_from(kTop);
    const Screen marked = marked_screen();
    for (const Case& c : cases) {
        SCOPED_TRACE("from row " + std::to_string(c.top));
        const Screen s = drawn_from(c.top, c.prior);
        for (int row = 1; row <= qlm::kRows; ++row) {
            const int ref_row = row - c.top + kTop;
            const bool in_logo = row >= c.top && row <= c.top + 16;
            for (int col = 1; col <= qlm::kCols; ++col) {
                const Cell want = in_logo ? reference.at(col, ref_row) : marked.at(col, row);
                ASSERT_EQ(s.at(col, row), want) << "col " << col << " row " << row;
            }
        }
        EXPECT_EQ(s.attr(), make_attr(8, 0));
        EXPECT_EQ(s.col(), 53);
        EXPECT_EQ(s.row(), c.top + 16);
    }
}

// ---------------------------------------------------------------- the encoder

TEST(Logo, EncoderParseRejectsBrokenSources) {
    std::string closing_row_of_blocks = "shade #######2211000^\nletter cyan 10\n";
    for (int r = 0; r < 14; ++r) closing_row_of_blocks += "|#|\n";
    closing_row_of_blocks += "|#|\n";  // the closing row takes half blocks only
    struct Case {
        const char* source;
        const char* why;
    };
    const Case cases[] = {
        {"letter cyan 10\n", "letter before shade"},
        {"shade ###\n", "shade wants"},
        {"shade #######2211000^\nletter cyan 10\n|#|\n", "cut short"},
        {"shade #######2211000^\nletter red 10\n", "unknown colour"},
        {"shade ##############^\nletter cyan 79\n|###|\n", "off the screen"},
        {"shade #######2211000^\nletter cyan 10\n|x|\n", "bad cell"},
        {closing_row_of_blocks.c_str(), "bad cell"},
        {"frame 1\n", "unknown keyword"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        std::string error;
        EXPECT_FALSE(qlm::logo::parse(c.source, &error));
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
}

}  // namespace
