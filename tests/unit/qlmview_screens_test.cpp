// The viewer's screens on the scripted port, cell by cell: the title with the still pause sign,
// the header and footer bars of both pages, the page text, and the quit screen with the logo.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "art.h"
#include "console.h"
#include "document.h"
#include "qlmview.h"
#include "qlmview_flow.h"
#include "scripted_port.h"

namespace {

using qlm::make_attr;
using namespace std::string_literals;

constexpr uint8_t kGrey = qlm::kLightGrey;
constexpr uint8_t kWhite = make_attr(15, 0);
constexpr uint8_t kBrightCyan = make_attr(11, 0);
constexpr uint8_t kCyan = make_attr(3, 0);
constexpr uint8_t kBar = make_attr(11, 1);  // bright cyan on blue
constexpr uint8_t kDarkGrey = make_attr(8, 0);

// The screen at the program's first few key waits, and the screen it leaves at its end.
struct Flow {
    std::vector<qlm::Screen> waits;
    qlm::Screen last;
    qlm::ScriptedPort::Ended end{-1, false};
};

Flow run(std::string_view keys) {
    qlm::ScriptedPort port;
    port.keep_waits = true;
    Flow f;
    f.end = run_viewer(port, keys);
    f.waits = port.waits;
    f.last = console_screen();
    return f;
}

std::string row_text(const qlm::Screen& s, int row, int from = 1, int to = 80) {
    std::string t;
    for (int c = from; c <= to; ++c) t += char(s.at(c, row).ch);
    return t;
}

// Expects text at (col, row) with one attribute per character.
void expect_cells(const qlm::Screen& s, int col, int row, std::string_view text,
                  const std::vector<uint8_t>& attrs) {
    ASSERT_EQ(text.size(), attrs.size());
    for (size_t i = 0; i < text.size(); ++i) {
        SCOPED_TRACE("column " + std::to_string(col + i) + ", row " + std::to_string(row));
        EXPECT_EQ(s.at(col + int(i), row).ch, uint8_t(text[i]));
        EXPECT_EQ(int(s.at(col + int(i), row).attr), int(attrs[i]));
    }
}

std::vector<uint8_t> edge_lit_attrs(size_t n) {
    std::vector<uint8_t> a(n, kCyan);
    a[0] = a[n - 1] = kWhite;
    a[1] = a[n - 2] = kBrightCyan;
    return a;
}

TEST(QlmviewScreens, TitleIsTheNamesOverTheStillPauseSign) {
    const Flow f = run("k");
    ASSERT_GE(f.waits.size(), 1u);
    const qlm::Screen& s = f.waits[0];
    expect_cells(s, 37, 13, "Quillmoor", edge_lit_attrs(9));
    expect_cells(s, 36, 14, "Doc. Viewer", edge_lit_attrs(11));
    expect_cells(s, 37, 25, "\xf9paused\xf9", std::vector<uint8_t>(8, kGrey));
    // Everything else is blank on black.
    for (int row = 1; row <= 25; ++row) {
        for (int col = 1; col <= 80; ++col) {
            const bool text = (row == 13 && col >= 37 && col <= 45) ||
                              (row == 14 && col >= 36 && col <= 46) ||
                              (row == 25 && col >= 37 && col <= 44);
            if (text) continue;
            SCOPED_TRACE("column " + std::to_string(col) + ", row " + std::to_string(row));
            EXPECT_EQ(s.at(col, row).ch, ' ');
            EXPECT_EQ(qlm::attr_bg(s.at(col, row).attr), 0);
        }
    }
    EXPECT_EQ(s.scrolls(), 0u);
}

TEST(QlmviewScreens, BarsOfBothPagesCellByCell) {
    struct BarCase {
        const char* name;
        std::string keys;
        int page;
    };
    const BarCase cases[] = {
        {"page 1", "k", 1},
        {"page 2", "kP", 2},
        {"page 1 again, after a turn and back", "kPH", 1},
    };
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Flow f = run(c.keys);
        const qlm::Screen& s = f.waits.back();

        // Header: the blue block over cell 1, then bright cyan on blue to column 80: a blank,
        // the software name from column 2, the author ending at column 79, a blank.
        expect_cells(s, 1, 1, "\xdb", {make_attr(1, 0)});  // blue on black
        std::string header(79, ' ');
        header.replace(0, strlen(software_name), software_name);
        header.replace(78 - strlen(author), strlen(author), author);
        expect_cells(s, 2, 1, header, std::vector<uint8_t>(79, kBar));

        // Footer, columns 1 to 79 on the bar's colours; column 80 never written.
        const std::string footer = " Page "s + char('0' + c.page) + "  " + std::string(43, ' ') +
                                   "\x19, \x18 Change Page - Q Quits ";
        ASSERT_EQ(footer.size(), 79u);
        expect_cells(s, 1, 25, footer, std::vector<uint8_t>(79, kBar));
        EXPECT_EQ(s.at(80, 25), (qlm::Cell{' ', s.console_attr()}));

        // The cursor waits on the block, with the attribute reset.
        EXPECT_EQ(s.col(), 1);
        EXPECT_EQ(s.row(), 1);
        EXPECT_EQ(int(s.attr()), int(kGrey));
        EXPECT_EQ(s.scrolls(), 0u);
    }
}

// The page text stands verbatim from column 1 of row 2: each line on its own row, tabs to the
// next stop of 8, light grey on black; the rows below it are empty.
TEST(QlmviewScreens, PageTextIsWrittenVerbatimFromRowTwo) {
    struct PageCase {
        const char* name;
        std::string keys;
        const char* text;
    };
    const PageCase cases[] = {{"page 1", "k", page_1_text}, {"page 2", "kP", page_2_text}};
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Flow f = run(c.keys);
        const qlm::Screen& s = f.waits.back();
        int row = 2;
        std::string line;
        auto check = [&] {
            line.resize(80, ' ');
            SCOPED_TRACE("row " + std::to_string(row));
            EXPECT_EQ(row_text(s, row), line);
            for (int col = 1; col <= 80; ++col) {
                if (s.at(col, row).ch != ' ') {
                    EXPECT_EQ(int(s.at(col, row).attr), int(kGrey));
                }
            }
            line.clear();
            ++row;
        };
        for (const char* p = c.text; *p; ++p) {
            if (*p == '\n')
                check();
            else if (*p == '\t')
                line.resize((line.size() / 8 + 1) * 8, ' ');
            else
                line += *p;
        }
        check();
        ASSERT_LE(row, 25) << "the page reaches the footer";
        while (row <= 24) check();
    }
}

TEST(QlmviewScreens, QuitScreenIsTheLogoFromRowFourAndTheCredit) {
    struct QuitCase {
        const char* name;
        std::string keys;
    };
    const QuitCase cases[] = {
        {"q on page 1", "kq"}, {"Q on page 2", "kPQ"}, {"Page Down", "k\0Q"s}};

    // The logo drawn alone from the top of a cleared screen: the quit screen shows it three
    // rows lower.
    qlm::Screen logo;
    logo.write("\e[40m\e[2J");
    logo.write(std::string_view((const char*)qlm_logo, qlm_logo_len));

    for (const QuitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Flow f = run(c.keys);
        EXPECT_EQ(f.end.status, 0);
        EXPECT_FALSE(f.end.as_break);
        const qlm::Screen& s = f.last;
        for (int row = 1; row <= 3; ++row) EXPECT_EQ(row_text(s, row), std::string(80, ' '));
        for (int row = 4; row <= 21; ++row) {
            SCOPED_TRACE("row " + std::to_string(row));
            for (int col = 1; col <= 80; ++col) EXPECT_EQ(s.at(col, row), logo.at(col, row - 3));
        }
        EXPECT_EQ(row_text(s, 22, 1, 68), std::string(68, ' '));
        expect_cells(s, 69, 22, "Glowmoth", std::vector<uint8_t>(8, kDarkGrey));
        for (int row = 23; row <= 25; ++row) EXPECT_EQ(row_text(s, row), std::string(80, ' '));
        EXPECT_EQ(s.col(), 1);
        EXPECT_EQ(s.row(), 22);
        EXPECT_EQ(int(s.attr()), int(kGrey));
        EXPECT_EQ(s.scrolls(), 0u);
    }
}

}  // namespace
