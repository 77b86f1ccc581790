// The Screen: what each byte and sequence does to the cells, the cursor and the attribute, the
// parser's limits on hostile input, and streams cut into pieces at every byte.
#include "screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qlm {
namespace {

using namespace std::string_literals;

// Feeds byte strings to a Screen and compares what it holds afterwards with expected values. Table
// rows go through run_table, which writes each row's stream to a new Screen and hands that to
// check, so no row depends on an earlier one. The SGR, clrscr, gotoxy and bin tests drive Screens
// of their own, as they need other calls or comparisons. The last test has no expected values: it
// holds a stream written whole against the same stream in pieces. Columns and rows count from 1,
// column first, while the bytes of bin() are indexed from 0.
struct CellAt {
    int col, row;
    int ch;  // a CP437 byte
    int attr;
};

// Rows are aggregates that may leave off the members at the end, which then take the defaults
// below. A missing attr switches its check off, but missing scrolls and bells still assert zero: a
// row that gives neither also claims that nothing scrolled and no bell rang.
struct Case {
    const char* name;
    // Built from a literal, this ends at the first NUL, so rows with a NUL in the stream need the
    // s suffix: "a\0b"s is three bytes, "a\0b" only one.
    std::string in;
    int col, row;               // expected cursor
    std::vector<CellAt> cells;  // cells that must hold exactly this
    int attr = -1;              // expected current attribute, -1: not checked
    unsigned scrolls = 0;
    unsigned bells = 0;
};

// n must not be negative: the cast to size_t would turn it into a huge length.
std::string rep(char c, int n) {
    return std::string(size_t(n), c);
}

// Uses EXPECT throughout, so one failing row reports its wrong cursor, cells and counts together
// instead of stopping at the first.
void check(const Screen& s, const Case& c) {
    EXPECT_EQ(s.col(), c.col) << "cursor column";
    EXPECT_EQ(s.row(), c.row) << "cursor row";
    for (const CellAt& e : c.cells) {
        SCOPED_TRACE("cell (" + std::to_string(e.col) + ", " + std::to_string(e.row) + ")");
        // Cast to int so that a failure prints numbers; gtest shows a byte type as a character,
        // which says little for control codes and attributes.
        EXPECT_EQ(int(s.at(e.col, e.row).ch), e.ch);
        EXPECT_EQ(int(s.at(e.col, e.row).attr), e.attr);
    }
    if (c.attr >= 0) {
        EXPECT_EQ(int(s.attr()), c.attr) << "current attribute";
    }
    // Compared for every row, unlike the attribute. This is what proves that CUD at row 25 stops
    // there without scrolling.
    EXPECT_EQ(s.scrolls(), c.scrolls);
    EXPECT_EQ(s.bells(), c.bells);
}

void run_table(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Screen for each row starts at column 1, row 1, in light grey on black, with both
        // counts at zero and no sequence half read.
        Screen s;
        s.write(c.in);
        check(s, c);
    }
}

constexpr int G = kLightGrey;
// 0x17: the background sits above the low four bits, the foreground in them. The rows reach it
// with SGR 44 alone, since the foreground of a new Screen is already 7.
constexpr int kGreyOnBlue = make_attr(7, 1);

// ---------------------------------------------------------------- bytes in the ground state

TEST(Screen, GroundBytes) {
    // The cursor wraps as soon as column 80 is filled, and filling the last cell scrolls at once.
    // The full screen is 79 + 1 + 1919 + 1 = 2000 bytes, exactly 80 x 25, so Z scrolls once and
    // ends on row 24, and the row of a's is gone. Of 30 line feeds from row 1, 24 reach row 25 and
    // the other 6 scroll. A tab writes blanks up to the next stop instead of just moving, so it
    // overwrites text, colours cells, and from column 73 on runs through column 80 and wraps.
    run_table({
        {"plain text advances", "AB", 3, 1, {{1, 1, 'A', G}, {2, 1, 'B', G}, {3, 1, ' ', G}}},
        {"column 80 wraps at once", "\e[1;80HX", 1, 2, {{80, 1, 'X', G}, {1, 2, ' ', G}}},
        {"a full screen of text scrolls once, at the last cell",
         rep('a', 79) + "b" + rep('c', 1919) + "Z",
         1,
         25,
         {{80, 1, 'c', G}, {79, 24, 'c', G}, {80, 24, 'Z', G}, {1, 25, ' ', G}},
         G,
         1},
        {"the bottom-right cell scrolls; the new row takes the current attribute",
         "\e[25;1HA\e[44m\e[25;80HZ",
         1,
         25,
         {{1, 24, 'A', G},
          {80, 24, 'Z', kGreyOnBlue},
          {1, 25, ' ', kGreyOnBlue},
          {80, 25, ' ', kGreyOnBlue}},
         kGreyOnBlue,
         1},
        {"LF is CR LF", "ab\ncd", 3, 2, {{1, 2, 'c', G}, {2, 2, 'd', G}}},
        {"LF on row 25 scrolls", "T\e[25;5Hx\n", 1, 25, {{1, 1, ' ', G}, {5, 24, 'x', G}}, G, 1},
        {"30 line feeds scroll six rows",
         "top" + rep('\n', 30) + "end",
         4,
         25,
         {{1, 25, 'e', G}, {1, 1, ' ', G}},
         G,
         6},
        {"CR goes to column 1", "abc\rX", 2, 1, {{1, 1, 'X', G}, {2, 1, 'b', G}}},
        {"tab from column 1 to 9", "\tX", 10, 1, {{9, 1, 'X', G}, {8, 1, ' ', G}}},
        {"tab from column 9 to 17", "abcdefgh\tX", 18, 1, {{17, 1, 'X', G}}},
        {"tab blanks take the current attribute",
         "\e[42mab\tX",
         10,
         1,
         {{3, 1, ' ', make_attr(7, 2)},
          {8, 1, ' ', make_attr(7, 2)},
          {9, 1, 'X', make_attr(7, 2)}}},
        {"tab blanks overwrite", "abcdefgh\rab\tX", 10, 1, {{3, 1, ' ', G}, {9, 1, 'X', G}}},
        {"tab from column 73 wraps to the next row",
         "\e[1;73H\tX",
         2,
         2,
         {{80, 1, ' ', G}, {1, 2, 'X', G}}},
        {"tab from column 80 wraps to the next row",
         "\e[1;79Hab\e[1;80H\tX",
         2,
         2,
         {{79, 1, 'a', G}, {80, 1, ' ', G}, {1, 2, 'X', G}}},
        {"tab at the end of row 25 scrolls", "\e[25;75H\tX", 2, 25, {{1, 25, 'X', G}}, G, 1},
        {"BS moves one column left", "ab\bX", 3, 1, {{1, 1, 'a', G}, {2, 1, 'X', G}}},
        {"BS stops at column 1", "\bX", 2, 1, {{1, 1, 'X', G}}},
        {"BS does not go back to the row above",
         "\e[2;1H\b\bX",
         2,
         2,
         {{1, 2, 'X', G}, {80, 1, ' ', G}}},
        {"BEL rings and prints nothing", "a\ab\a", 3, 1, {{1, 1, 'a', G}, {2, 1, 'b', G}}, G, 0, 2},
        {"NUL is ignored", "a\0b"s, 3, 1, {{1, 1, 'a', G}, {2, 1, 'b', G}}},
        {"other control bytes print their glyphs",
         "\x18\x19\x1a\x01\x06\x0e\x1c\x1f\x7f\x0b\x0c"s,
         12,
         1,
         {{1, 1, 0x18, G},
          {2, 1, 0x19, G},
          {3, 1, 0x1A, G},
          {4, 1, 0x01, G},
          {5, 1, 0x06, G},
          {6, 1, 0x0E, G},
          {7, 1, 0x1C, G},
          {8, 1, 0x1F, G},
          {9, 1, 0x7F, G},
          {10, 1, 0x0B, G},
          {11, 1, 0x0C, G}}},
        {"high CP437 bytes print",
         "\xdb\xb0\xfa\xff",
         5,
         1,
         {{1, 1, 0xDB, G}, {2, 1, 0xB0, G}, {3, 1, 0xFA, G}, {4, 1, 0xFF, G}}},
    });
}

// ---------------------------------------------------------------- sequences with effect

TEST(Screen, CursorSequences) {
    // Moves stop at the edges and neither wrap nor scroll: from column 78, CUF 9 stops at 80, and
    // it is the X printed there that wraps to row 2. A count of 2147483647 added to the current
    // row would not fit in an int, so the limit has to hold for such values too. Restoring does
    // not use up the saved position, hence the second restore that lands in the same place.
    run_table({
        {"CUP", "\e[5;10HX", 11, 5, {{10, 5, 'X', G}}},
        {"CUP with f", "\e[3;7fX", 8, 3, {{7, 3, 'X', G}}},
        {"CUP defaults to home", "abc\e[HX", 2, 1, {{1, 1, 'X', G}}},
        {"CUP with an empty row", "\e[;5HX", 6, 1, {{5, 1, 'X', G}}},
        {"CUP zeros mean 1", "\e[9;9H\e[0;0HX", 2, 1, {{1, 1, 'X', G}}},
        {"CUP row only", "\e[4HX", 2, 4, {{1, 4, 'X', G}}},
        {"CUP clamps to the screen", "\e[99;99H", 80, 25, {}},
        {"CUP clamps a huge row", "\e[2147483647;3H", 3, 25, {}},
        {"CUU", "\e[5;5H\e[2A", 5, 3, {}},
        {"CUU defaults to 1", "\e[5;5H\e[A", 5, 4, {}},
        {"CUU 0 is 1", "\e[5;5H\e[0A", 5, 4, {}},
        {"CUU stops at row 1", "\e[5;5H\e[99A", 5, 1, {}},
        {"CUD", "\e[10;10H\e[3B", 10, 13, {}},
        {"CUD stops at row 25 without scrolling", "\e[25;1H\e[B\e[5B", 1, 25, {}},
        {"CUD with a huge count", "\e[2147483647B", 1, 25, {}},
        {"CUF", "\e[10;10H\e[4C", 14, 10, {}},
        {"CUF stops at column 80 without wrapping", "\e[1;78H\e[9CX", 1, 2, {{80, 1, 'X', G}}},
        {"CUB", "\e[10;10H\e[2D", 8, 10, {}},
        {"CUB 255 returns to column 1", "\e[3;60H\e[255DX", 2, 3, {{1, 3, 'X', G}}},
        {"CUB stops at column 1, same row", "\e[3;1H\e[DX", 2, 3, {{1, 3, 'X', G}}},
        {"save and restore",
         "\e[5;6H\e[s\e[20;30HY\e[uX",
         7,
         5,
         {{6, 5, 'X', G}, {30, 20, 'Y', G}}},
        {"restore twice", "\e[5;6H\e[s\e[u\e[9;9H\e[uX", 7, 5, {{6, 5, 'X', G}}},
        {"restore with nothing saved goes home", "\e[10;10H\e[uX", 2, 1, {{1, 1, 'X', G}}},
        {"save does not save the attribute", "\e[s\e[32m\e[uX", 2, 1, {{1, 1, 'X', 2}}, 2},
    });
}

// ED 2 is the one erase here that also moves the cursor, to the home position; the others leave it
// where it was. The cell under the cursor is cleared in both directions: ED 1 with the cursor on
// the d of "de" blanks the d and keeps the e. Text is written in grey and erased in grey on blue,
// so the attribute tells an erased cell from one never touched.
TEST(Screen, EraseSequences) {
    const int B = kGreyOnBlue;
    run_table({
        {"ED 2 clears in the current attribute and homes",
         "\e[44mab\e[9;9Hc\e[2J",
         1,
         1,
         {{1, 1, ' ', B}, {9, 9, ' ', B}, {80, 25, ' ', B}},
         B},
        {"ED 2 then text", "\e[44m\e[5;5H\e[2JX", 2, 1, {{1, 1, 'X', B}, {2, 1, ' ', B}}, B},
        {"ED 0 clears from the cursor to the end",
         "abc\nde\e[1;2H\e[44m\e[J",
         2,
         1,
         {{1, 1, 'a', G}, {2, 1, ' ', B}, {3, 1, ' ', B}, {1, 2, ' ', B}, {80, 25, ' ', B}}},
        {"ED 1 clears from the start to the cursor",
         "abc\nde\e[2;1H\e[44m\e[1J",
         1,
         2,
         {{1, 1, ' ', B}, {3, 1, ' ', B}, {1, 2, ' ', B}, {2, 2, 'e', G}}},
        {"EL clears to the end of the line",
         "abcd\ne\e[1;2H\e[44m\e[K",
         2,
         1,
         {{1, 1, 'a', G}, {2, 1, ' ', B}, {80, 1, ' ', B}, {1, 2, 'e', G}}},
        {"EL 1 clears the line up to the cursor",
         "abcd\e[1;3H\e[1K",
         3,
         1,
         {{1, 1, ' ', G}, {3, 1, ' ', G}, {4, 1, 'd', G}}},
        {"EL 2 clears the whole line", "abcd\e[1;3H\e[2K", 3, 1, {{1, 1, ' ', G}, {4, 1, ' ', G}}},
    });
}

TEST(Screen, SgrColours) {
    struct Sgr {
        const char* seq;
        int attr;
    };
    // SGR and the attribute order their colours differently: red is 31 but 4, blue 34 but 1.
    // Brightness is a bit of its own, 8, kept when a colour changes: 1;47;30 and then 32 gives
    // 0x7A. Reverse swaps the two colours and leaves that bit in the foreground: 0x1E becomes
    // 0x69. Concealed copies the background into the foreground, 0x12 to 0x11. In 48;2;1;44;3;32
    // the 1, 44 and 3 belong to the 24-bit colour, so only 32 takes effect.
    const Sgr cases[] = {
        {"\e[0m", 0x07},
        {"\e[m", 0x07},
        {"\e[1m", 0x0F},
        {"\e[30m", 0x00},
        {"\e[31m", 0x04},
        {"\e[32m", 0x02},
        {"\e[33m", 0x06},
        {"\e[34m", 0x01},
        {"\e[35m", 0x05},
        {"\e[36m", 0x03},
        {"\e[37m", 0x07},
        {"\e[40m", 0x07},
        {"\e[41m", 0x47},
        {"\e[42m", 0x27},
        {"\e[43m", 0x67},
        {"\e[44m", 0x17},
        {"\e[45m", 0x57},
        {"\e[46m", 0x37},
        {"\e[47m", 0x77},
        {"\e[1;30m", 0x08},
        {"\e[1;37m", 0x0F},
        {"\e[1;36m", 0x0B},
        {"\e[0;36m", 0x03},
        {"\e[1;35m", 0x0D},
        {"\e[0;35m", 0x05},
        {"\e[1;33m", 0x0E},
        {"\e[1;34;44m", 0x19},
        // brightness survives a colour change; 0 resets it, in parameter order
        {"\e[1m\e[34m", 0x09},
        {"\e[1;44;0;32m", 0x02},
        {"\e[47;30m\e[0m", 0x07},
        {"\e[1;47;30m\e[32m", 0x7A},
        {"\e[44m\e[1m", 0x1F},
        // blink, unknown codes, reverse, concealed, normal intensity, defaults
        {"\e[5;32m", 0x02},
        {"\e[99;32m", 0x02},
        {"\e[1;33;44m\e[7m", 0x69},
        {"\e[32;44m\e[8m", 0x11},
        {"\e[1;32m\e[22m", 0x02},
        {"\e[32;44m\e[39;49m", 0x07},
        // extended colours are skipped whole, their arguments not read as codes
        {"\e[38;5;42m", 0x07},
        {"\e[48;2;1;44;3;32m", 0x02},
    };
    for (const Sgr& c : cases) {
        // PrintToString writes the ESC byte as a visible escape, so the trace does not recolour
        // the terminal it is read on.
        SCOPED_TRACE(testing::PrintToString(std::string(c.seq)));
        Screen s;
        s.write(std::string(c.seq) + "X");
        EXPECT_EQ(int(s.attr()), c.attr);
        // The inner parentheses are needed because the preprocessor would take the comma between
        // the braces as a new macro argument. The cast avoids a narrowing conversion from int, an
        // error inside braces.
        EXPECT_EQ(s.at(1, 1), (Cell{'X', uint8_t(c.attr)}));
    }
}

// ---------------------------------------------------------------- parser limits and bad input
// Every row ends in plain text, which must print where and how it should.

TEST(Screen, ParserLimits) {
    // Fifteen parameters and a trailing semicolon, so the next number is the 16th. Each 1 only
    // sets brightness, which makes a 44 that counts visible: 0x1F with it, 0x0F without.
    const std::string ones15 = [] {
        std::string s;
        for (int i = 0; i < 15; ++i) s += "1;";
        return s;
    }();
    // Sequences without effect must still be consumed up to their final byte, or their tail would
    // print; the X after each shows where text resumes. Controls such as LF, BS, CR and BEL act
    // inside a CSI without ending it: in "\e[4\n4m" the digits still join to 44, and X lands on
    // row 2 in 0x17. CAN and SUB end the sequence and print no glyph there, though they do in
    // plain text. Some literals are split in two because a hex or octal escape would otherwise
    // swallow the digit after it.
    run_table({
        {"16 parameters: the 16th counts",
         "\e[" + ones15 + "44mX",
         2,
         1,
         {{1, 1, 'X', 0x1F}},
         0x1F},
        {"17 parameters: the 17th is dropped",
         "\e[" + ones15 + "1;44mX",
         2,
         1,
         {{1, 1, 'X', 0x0F}},
         0x0F},
        {"40 parameters",
         "\e[32" +
             [] {
                 // With the leading 32 this makes 40 parameters. The first 16 are kept, the 32 and
                 // fifteen 44s, which gives 0x12.
                 std::string s;
                 for (int i = 0; i < 39; ++i) s += ";44";
                 return s;
             }() +
             "mX",
         2,
         1,
         {{1, 1, 'X', 0x12}},
         0x12},
        {"17 semicolons after the parameters that count",
         "\e[2;3" + rep(';', 17) + "7HX",
         4,
         2,
         {{3, 2, 'X', G}}},
        {"17 semicolons: empty values reset, the value past the limit is dropped",
         "\e[32" + rep(';', 17) + "44mX",
         2,
         1,
         {{1, 1, 'X', G}},
         G},
        {"200 semicolons alone", "\e[5;5H\e[" + rep(';', 200) + "HX", 2, 1, {{1, 1, 'X', G}}},
        {"a 30-digit row is clamped",
         "\e[" + rep('9', 30) + ";5HX",
         6,
         25,
         {{5, 25, 'X', G}},
         G,
         0},
        {"a 30-digit count", "\e[25;1H\e[" + rep('9', 30) + "AX", 2, 1, {{1, 1, 'X', G}}},
        {"a 30-digit SGR code is unknown",
         "\e[32;" + rep('4', 30) + "mX",
         2,
         1,
         {{1, 1, 'X', 0x02}}},
        {"a 2147483647 count", "\e[2147483647C\e[2147483647DX", 2, 1, {{1, 1, 'X', G}}},
        {"leading zeros", "\e[0000000000000000000005;00007HX", 8, 5, {{7, 5, 'X', G}}},
        {"one intermediate: no effect", "\e[5 HX", 2, 1, {{1, 1, 'X', G}}},
        {"two intermediates: no effect", "\e[1;44 !mX", 2, 1, {{1, 1, 'X', G}}, G},
        {"three intermediates: consumed to the final", "\e[1;44 !\"mX", 2, 1, {{1, 1, 'X', G}}, G},
        {"many intermediates", "\e[5" + rep('!', 40) + "HX", 2, 1, {{1, 1, 'X', G}}},
        {"a digit after an intermediate", "\e[1 5HX", 2, 1, {{1, 1, 'X', G}}},
        {"CAN cancels a CSI", "\e[44\x18X", 2, 1, {{1, 1, 'X', G}}, G},
        {"SUB cancels a CSI", "\e[5;5\x1aX", 2, 1, {{1, 1, 'X', G}}},
        {"CAN cancels an escape", "\e\x18X", 2, 1, {{1, 1, 'X', G}}},
        {"SUB cancels an ignored CSI", "\e[1;2 !\"\x1aX", 2, 1, {{1, 1, 'X', G}}},
        {"ESC inside a CSI starts a new one", "\e[44\e[32mX", 2, 1, {{1, 1, 'X', 0x02}}, 0x02},
        {"ESC ESC [", "\e\e[32mX", 2, 1, {{1, 1, 'X', 0x02}}, 0x02},
        {"unknown final", "\e[5zX", 2, 1, {{1, 1, 'X', G}}},
        {"unknown final with parameters", "\e[1;2;3~X", 2, 1, {{1, 1, 'X', G}}},
        {"private mode ?25l", "\e[?25lX", 2, 1, {{1, 1, 'X', G}}},
        {"private mode =7h", "\e[=7hX", 2, 1, {{1, 1, 'X', G}}},
        {"private mode ?7l", "\e[?7lX", 2, 1, {{1, 1, 'X', G}}},
        {"a private marker on CUP", "\e[>5;5HX", 2, 1, {{1, 1, 'X', G}}},
        {"a private marker late", "\e[1?5HX", 2, 1, {{1, 1, 'X', G}}},
        {"two private markers", "\e[??5HX", 2, 1, {{1, 1, 'X', G}}},
        {"colon sub-parameters are ignored", "\e[38:5:1mX", 2, 1, {{1, 1, 'X', G}}, G},
        {"ESC M is dropped", "\eMX", 2, 1, {{1, 1, 'X', G}}},
        {"ESC 7 is dropped", "ab\e7X", 4, 1, {{3, 1, 'X', G}}},
        {"ESC ( B is consumed whole", "\e(BX", 2, 1, {{1, 1, 'X', G}}},
        {"ESC with intermediates runs to its final byte", "\e#  8X", 2, 1, {{1, 1, 'X', G}}},
        {"ESC and a high byte", "\e\xdbX", 2, 1, {{1, 1, 'X', G}}},
        {"a high byte inside a CSI",
         "\e[4\xdb"
         "4mX",
         2,
         1,
         {{1, 1, 'X', G}},
         G},
        {"LF inside a CSI acts", "\e[4\n4mX", 2, 2, {{1, 2, 'X', 0x17}}, 0x17},
        {"BEL inside a CSI rings", "\e[1\a;32mX", 2, 1, {{1, 1, 'X', 0x0A}}, 0x0A, 0, 1},
        {"BS and CR inside a CSI act", "abc\e[3\b\r2mX", 2, 1, {{1, 1, 'X', 0x02}}},
        {"NUL inside a CSI",
         "\e[3\0"
         "2mX"s,
         2,
         1,
         {{1, 1, 'X', 0x02}}},
        {"other C0 inside a CSI is ignored",
         "\e[3\x19\x01\x1f"
         "2mX",
         2,
         1,
         {{1, 1, 'X', 0x02}, {2, 1, ' ', G}}},
        {"DEL inside a CSI is ignored",
         "\e[4\x7f"
         "4mX",
         2,
         1,
         {{1, 1, 'X', 0x17}}},
        {"LF inside an escape acts, the escape goes on",
         "\e\n[32mX",
         2,
         2,
         {{1, 2, 'X', 0x02}},
         0x02},
        {"ESC at the very end waits", "ab\e", 3, 1, {{3, 1, ' ', G}}},
        {"an unfinished CSI at the end prints nothing", "ab\e[12;1", 3, 1, {{3, 1, ' ', G}}},
    });
}

// ---------------------------------------------------------------- direct operations

TEST(Screen, ClrscrUsesTheConsoleAttributeAndEd2TheCurrentOne) {
    const uint8_t yellow_on_blue = make_attr(14, 1);
    // The constructor's attribute becomes the console attribute and the current one, and fills the
    // blank cells.
    Screen s(yellow_on_blue);
    EXPECT_EQ(s.attr(), yellow_on_blue);
    EXPECT_EQ(s.at(40, 12), (Cell{' ', yellow_on_blue}));

    // Separates the two attributes: 0 goes to light grey on black, not back to the console's
    // yellow on blue, and 32 then makes it 0x02. Text and a moved cursor give clrscr something to
    // clear and to bring home.
    s.write("\e[0;32mabc\e[9;9H");
    s.clrscr();
    EXPECT_EQ(s.col(), 1);
    EXPECT_EQ(s.row(), 1);
    EXPECT_EQ(s.attr(), 0x02) << "clrscr keeps the current attribute";
    // ASSERT ends the test at the first wrong cell; EXPECT could report up to 2000 of them.
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) ASSERT_EQ(s.at(c, r), (Cell{' ', yellow_on_blue}));

    s.write("xyz\e[9;9H\e[2J");
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) ASSERT_EQ(s.at(c, r), (Cell{' ', 0x02}));
    EXPECT_EQ(s.col(), 1);
    EXPECT_EQ(s.row(), 1);
}

TEST(Screen, ConsoleAttributeLosesTheBlinkBit) {
    // 0x9E has bit 7 set, the blink bit; without it 0x1E remains, yellow on blue. The same value
    // must reach the console attribute, the current attribute and the cells.
    Screen s(0x9E);
    EXPECT_EQ(s.console_attr(), 0x1E);
    EXPECT_EQ(s.attr(), 0x1E);
    EXPECT_EQ(s.at(1, 1).attr, 0x1E);
}

// A position with either coordinate out of range is dropped whole, where CUP would clamp it:
// gotoxy(81, 1) leaves the row alone as well as the column.
TEST(Screen, GotoxyOffTheScreenIsIgnored) {
    struct Pos {
        int col, row;
        bool moves;
    };
    const Pos cases[] = {
        {81, 1, false},  {1, 26, false},  {0, 5, false},       {5, 0, false},
        {-1, -1, false}, {81, 26, false}, {1000000, 3, false}, {1, 1, true},
        {80, 25, true},  {80, 1, true},   {1, 25, true},       {40, 12, true},
    };
    for (const Pos& p : cases) {
        SCOPED_TRACE(std::to_string(p.col) + ", " + std::to_string(p.row));
        Screen s;
        // Column 7, row 3 is the target of no case, so a move wrongly made or wrongly ignored
        // shows in the cursor.
        s.write("\e[3;7H");
        s.gotoxy(p.col, p.row);
        EXPECT_EQ(s.col(), p.moves ? p.col : 7);
        EXPECT_EQ(s.row(), p.moves ? p.row : 3);
        s.write("X");  // the cursor the stream uses is the one gotoxy moved
        // An X at column 80, row 25 fills the last cell and scrolls the screen, so it is found one
        // row up: 25 - 1 = 24. In the other cases nothing scrolls and the row stands.
        const int row = (p.moves ? p.row : 3) - int(s.scrolls());
        EXPECT_EQ(s.at(p.moves ? p.col : 7, row).ch, 'X');
    }
}

TEST(Screen, BinIsCharacterThenAttributeRowByRow) {
    Screen s;
    s.write("\e[1;33;44mA\e[2;80H\e[0;35mB");
    const auto bin = s.bin();
    // 80 x 25 cells of two bytes. ASSERT, because the indexes below would read past the end of a
    // shorter result.
    ASSERT_EQ(bin.size(), 4000u);
    EXPECT_EQ(bin[0], 'A');
    EXPECT_EQ(bin[1], 0x1E);
    EXPECT_EQ(bin[2], ' ');
    EXPECT_EQ(bin[3], 0x07);
    // Column 80 of row 2, counted from 0: one full row of 80 cells, then 79 more, two bytes each,
    // gives offset 318.
    const size_t b = (1 * 80 + 79) * 2;
    EXPECT_EQ(bin[b], 'B');
    EXPECT_EQ(bin[b + 1], 0x05);
    EXPECT_EQ(bin[3998], ' ');
    EXPECT_EQ(bin[3999], 0x07);
}

// ---------------------------------------------------------------- streams in pieces

void expect_same(const Screen& a, const Screen& b) {
    // Cells are compared as a whole and the rest one by one, so a failure tells which part of the
    // state came apart.
    EXPECT_TRUE(a == b) << "cells differ";
    EXPECT_EQ(a.col(), b.col());
    EXPECT_EQ(a.row(), b.row());
    EXPECT_EQ(a.attr(), b.attr());
    EXPECT_EQ(a.scrolls(), b.scrolls());
    EXPECT_EQ(a.bells(), b.bells());
}

TEST(Screen, SplitAtEveryByteParsesAsWhole) {
    // Between them the streams hold colours, save and restore, oversized parameters,
    // intermediates, private modes, cancelled sequences, controls inside a CSI and a scroll from
    // the last cell, so that cuts fall inside each of these. The fourth is split before its e,
    // which the hex escape would otherwise take as a digit.
    const std::string streams[] = {
        "\e[1;37mQ\e[1;36mu\e[0;36millmoo\e[1;36mr\e[1;37m!\n\tnext\e[0m",
        "\e[s\e[10;20H\e[1;44;33m\xdb\xdb\xdc\e[u\e[3B\e[12C\xb0\xb1\xb2\e[255D\e[2A*",
        "\e[" + rep('9', 30) + ";" + rep(';', 20) + "H\e[2147483647Bx\e[1 !\"my\e[?25l\e(Bz",
        "\e[44m\e[2J\e[25;78Habc\a\e[K\e[3\n2mq\e[44\x18w\e[5\x1a"
        "e\x18\x19\x1a\b\b\x7f",
        "\e[12;40H\e[0;35m\xfa\e[1;30m\xfa\xfa\e[1;35mQ\e[0;35mu\e[1;30m\r\n\e[38;5;200mk\e\e[m",
    };
    for (const std::string& st : streams) {
        SCOPED_TRACE(testing::PrintToString(st));
        Screen whole;
        whole.write(st);
        // Runs up to and including size(), so the first and last cuts have an empty piece: writing
        // nothing must change nothing.
        for (size_t i = 0; i <= st.size(); ++i) {
            SCOPED_TRACE("split at " + std::to_string(i));
            Screen split;
            // The Screen has to carry a half-read sequence over to the next write: cut after
            // "\e[1", the rest ";37m" must still finish the same CSI and not print.
            split.write(std::string_view(st).substr(0, i));
            split.write(std::string_view(st).substr(i));
            expect_same(whole, split);
        }
        Screen bytewise;
        // Each view is of the loop variable, which is gone after its pass, so write may keep no
        // reference to its input. This also cuts every sequence at all its bytes at once, which a
        // single split cannot.
        for (char c : st) bytewise.write(std::string_view(&c, 1));
        SCOPED_TRACE("one byte a write");
        expect_same(whole, bytewise);
    }
}

}  // namespace
}  // namespace qlm
