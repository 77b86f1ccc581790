// Line input as pure logic: which key bytes enter the line, what the echo leaves on the Screen,
// and how the line ends.
#include "line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qlm {
namespace {

using Result = LineEditor::Result;

// The characters of row `row` from column `from` to column `to`.
std::string cells(const Screen& s, int row, int from = 1, int to = kCols) {
    // Columns and rows count from 1 and both ends are included, so 75 to 80 gives six characters.
    // If `to` is less than `from` the result is empty.
    std::string out;
    for (int c = from; c <= to; ++c) out.push_back(char(s.at(c, row).ch));
    return out;
}

// One result is stored for each key byte, in the order fed, so results[i] answers keys[i]. A zero
// byte and the scan code after it therefore take two entries.
struct Fed {
    std::vector<Result> results;
    int beeps = 0;
};

// The editor and screen are taken by reference and keep their state, so a test can call this
// several times to carry on with the same line.
Fed feed(LineEditor& ed, Screen& screen, const std::string& keys) {
    Fed run;
    for (char k : keys) {
        // The cast keeps bytes above 0x7F positive where char is signed: 0x82 reaches the editor
        // as 130, not as a negative number.
        Result r = ed.key(uint8_t(k), screen);
        run.results.push_back(r);
        if (r == Result::Beep) ++run.beeps;
    }
    return run;
}

// One run of the table: keys are fed from a start position, then text, last result, beeps, cursor
// and screen cells are compared. Both strings that may hold zero or high bytes are std::string, so
// their length does not depend on a terminator.
struct Case {
    const char* name;
    std::string keys;
    int start_col, start_row;  // where the cursor stands when input begins
    std::string want_text;
    Result want_last;  // the result of the last key
    int want_beeps;
    int want_col, want_row;  // the cursor afterwards
    // Given apart from want_row because the cursor may have left the typed row: "Hi" and Enter
    // from row 5 ends on row 6, while the echo is still checked on row 5.
    int check_row;           // a row whose cells are compared...
    std::string want_cells;  // ...from the start column on
};

TEST(LineEditor, KeysTextEchoAndCursor) {
    // Exactly as long as the limit given to the editor below, and one full row when typed from
    // column 1, so the cursor then stands at column 1 of row 2.
    const std::string a80(80, 'a');
    // Tab stops are at columns 1, 9, 17 and so on: after "ab" a Tab at column 3 moves to 9, "c"
    // lands there and the cursor ends at 10. Keys with a zero byte need an explicit length, or the
    // string would end at the zero. Some literals are split because a hex escape takes in every
    // hex digit after it: "\x1ac" would be one escape, not Ctrl-Z and a "c".
    const Case cases[] = {
        {"typed text echoes at the cursor", "Handle", 1, 5, "Handle", Result::More, 0, 7, 5, 5,
         "Handle  "},
        {"Enter ends and moves to the next row", "Hi\r", 10, 5, "Hi", Result::Done, 0, 1, 6, 5,
         "Hi  "},
        {"Enter at once gives an empty line", "\r", 3, 2, "", Result::Done, 0, 1, 3, 2, "  "},
        {"the 81st character is refused with a beep", a80 + "bcdef", 1, 1, a80, Result::Beep, 5, 1,
         2, 2, "     "},
        {"a refused character leaves room for Enter", a80 + "b\r", 1, 1, a80, Result::Done, 1, 1, 3,
         1, a80},
        {"Backspace at the start does nothing", "\b\bab", 1, 1, "ab", Result::More, 0, 3, 1, 1,
         "ab  "},
        {"Backspace erases the last character", "abc\b", 1, 1, "ab", Result::More, 0, 3, 1, 1,
         "ab  "},
        {"Backspace then typing replaces", "abc\b\bXY", 1, 1, "aXY", Result::More, 0, 4, 1, 1,
         "aXY "},
        {"Backspace past the start stops there", "ab\b\b\b\bc", 4, 7, "c", Result::More, 0, 5, 7, 7,
         "c   "},
        {"Backspace steps back over a wrapped row", "abcdefg\b\b", 75, 3, "abcde", Result::More, 0,
         80, 3, 3, "abcde "},
        {"control bytes never enter the line",
         "a\x01\x02\x07\n\x0c\x1f\x7f"
         "b",
         1, 1, "ab", Result::More, 0, 3, 1, 1, "ab  "},
        {"a Tab is kept and echoes blanks to the next stop", "ab\tc", 1, 1, "ab\tc", Result::More,
         0, 10, 1, 1, "ab      c "},
        {"a Tab at a stop goes on to the next", "\tx", 9, 2, "\tx", Result::More, 0, 18, 2, 2,
         "        x "},
        {"Backspace over a Tab goes back to where it began", "ab\t\bc", 1, 1, "abc", Result::More,
         0, 4, 1, 1, "abc       "},
        {"a Tab near the row's end wraps, and Backspace comes back", "\tx\b\by", 75, 3, "y",
         Result::More, 0, 76, 3, 3, "y     "},
        {"a Tab is one character of the limit", std::string(79, 'a') + "\tb", 1, 1,
         std::string(79, 'a') + "\t", Result::Beep, 1, 1, 2, 2, "  "},
        {"an extended key's scan code is swallowed, even a letter", std::string("\0H\0Px", 5), 1, 1,
         "x", Result::More, 0, 2, 1, 1, "x  "},
        {"a scan code equal to Enter does not end the line", std::string("a\0\rb", 4), 1, 1, "ab",
         Result::More, 0, 3, 1, 1, "ab "},
        {"a scan code equal to Ctrl-C is no break", std::string("a\0\x03", 3), 1, 1, "a",
         Result::More, 0, 2, 1, 1, "a "},
        {"the byte after a 0 is a scan code even when it is 0", std::string("\0\0a", 3), 1, 1, "a",
         Result::More, 0, 2, 1, 1, "a "},
        {"a full line refuses characters but ignores control bytes quietly",
         a80 + "\x01\x7f" + std::string("\0H", 2), 1, 1, a80, Result::More, 0, 1, 2, 1, a80},
        {"Ctrl-Z at the start is the end of input", "\x1a", 5, 5, "", Result::EndOfInput, 0, 5, 5,
         5, "  "},
        {"Ctrl-D at the start is the end of input", "\x04", 5, 5, "", Result::EndOfInput, 0, 5, 5,
         5, "  "},
        {"Ctrl-Z mid-line is ignored",
         "ab\x1a"
         "c",
         1, 1, "abc", Result::More, 0, 4, 1, 1, "abc "},
        {"Ctrl-D mid-line is ignored", "ab\x04", 1, 1, "ab", Result::More, 0, 3, 1, 1, "ab "},
        {"Ctrl-Z after erasing everything is at the start again", "ab\b\b\x1a", 1, 1, "",
         Result::EndOfInput, 0, 1, 1, 1, "   "},
        {"Ctrl-C at the start is a break", "\x03", 1, 1, "", Result::Break, 0, 1, 1, 1, " "},
        {"Ctrl-C mid-line is a break", "ab\x03", 1, 1, "ab", Result::Break, 0, 3, 1, 1, "ab "},
        {"code page 437 bytes are typed characters", "\x82t\xe9\xff\x80", 1, 1, "\x82t\xe9\xff\x80",
         Result::More, 0, 6, 1, 1, "\x82t\xe9\xff\x80 "},
        {"Esc clears the typed line",
         "abc\x1b"
         "d",
         1, 1, "d", Result::More, 0, 2, 1, 1, "d   "},
        {"Esc clears a wrapped line back to its start", "abcdefgh\x1b", 76, 2, "", Result::More, 0,
         76, 2, 2, "     "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        // The cursor must be placed before the first key, since the echo begins wherever it
        // stands.
        screen.gotoxy(c.start_col, c.start_row);
        LineEditor ed(80);
        Fed run = feed(ed, screen, c.keys);
        EXPECT_EQ(ed.text(), c.want_text);
        // Fatal on purpose, as back() on an empty vector is undefined. A failure here leaves the
        // whole test, so later cases do not run.
        ASSERT_FALSE(run.results.empty());
        EXPECT_EQ(int(run.results.back()), int(c.want_last));
        EXPECT_EQ(run.beeps, c.want_beeps);
        EXPECT_EQ(screen.col(), c.want_col);
        EXPECT_EQ(screen.row(), c.want_row);
        // Keeps the comparison inside the row, because cells() reads a single row. Starting at
        // column 75, six expected cells end exactly at 80; a longer expectation would be cut to
        // the same length below.
        int to = std::min(kCols, c.start_col + int(c.want_cells.size()) - 1);
        EXPECT_EQ(cells(screen, c.check_row, c.start_col, to),
                  c.want_cells.substr(0, to - c.start_col + 1));
    }
}

// Every key before the last takes the line on: nothing ends early, nothing beeps by accident.
TEST(LineEditor, OnlyTheDecisiveKeyEndsTheLine) {
    struct Row {
        const char* name;
        std::string keys;
        Result last;
    };
    const Row rows[] = {
        {"Enter", "Handle\r", Result::Done},
        {"Ctrl-C after an extended key", std::string("\0Hab\x03", 5), Result::Break},
        {"Ctrl-Z after Backspace", "x\b\x1a", Result::EndOfInput},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Screen screen;
        LineEditor ed;
        Fed run = feed(ed, screen, r.keys);
        // Stops before the last key, which is checked on its own. Writing i + 1 on the left avoids
        // the wraparound that size() - 1 would give for an empty vector.
        for (size_t i = 0; i + 1 < run.results.size(); ++i) {
            EXPECT_EQ(int(run.results[i]), int(Result::More)) << "key " << i;
        }
        EXPECT_EQ(int(run.results.back()), int(r.last));
    }
}

TEST(LineEditor, WrapsAcrossTheBottomRowAndErasesAfterTheScroll) {
    // The 6th character lands in (80, 25): the echo wraps, the screen scrolls, and the
    // characters now stand on row 24.
    Screen screen;
    screen.write("top");
    screen.gotoxy(75, 25);
    LineEditor ed;
    feed(ed, screen, "abcdef");
    EXPECT_EQ(screen.scrolls(), 1u);
    EXPECT_EQ(cells(screen, 24, 75), "abcdef");
    EXPECT_EQ(screen.col(), 1);
    EXPECT_EQ(screen.row(), 25);
    // The cursor is at column 1 of row 25, but the character to erase moved up with the scroll, so
    // Backspace has to land on column 80 of row 24.
    feed(ed, screen, "\b");
    EXPECT_EQ(ed.text(), "abcde");
    EXPECT_EQ(cells(screen, 24, 75), "abcde ");
    EXPECT_EQ(screen.col(), 80);
    EXPECT_EQ(screen.row(), 24);
    feed(ed, screen, "F");  // typing again wraps without a second scroll
    EXPECT_EQ(cells(screen, 24, 75), "abcdeF");
    // The count stays at 1 because this wrap goes from row 24 to row 25, which needs no new row.
    EXPECT_EQ(screen.scrolls(), 1u);
    EXPECT_EQ(screen.row(), 25);
}

TEST(LineEditor, EchoAndErasureUseTheCurrentAttribute) {
    Screen screen;
    // The prompt fills columns 1 to 3, so the typed "a" lands in column 4 and "b" in column 5. Its
    // colon and blank are bright cyan, 3 + 8 = 11.
    screen.write("\x1b[0;37mQ\x1b[1;36m: \x1b[0;37m");
    screen.write("\x1b[1;33;44m");  // typed text in yellow on blue
    LineEditor ed;
    feed(ed, screen, "ab\b");
    // PC colour numbers differ from the SGR digits: 33 with bold is 6 + 8 = 14, and 44 is
    // background 1.
    const uint8_t yellow_on_blue = make_attr(14, 1);
    EXPECT_EQ(screen.at(4, 1).ch, 'a');
    EXPECT_EQ(screen.at(4, 1).attr, yellow_on_blue);
    EXPECT_EQ(screen.at(5, 1).ch, ' ');
    EXPECT_EQ(screen.at(5, 1).attr, yellow_on_blue);    // the erased cell is blanked the same way
    EXPECT_EQ(screen.at(3, 1).attr, make_attr(11, 0));  // the prompt is untouched
}

TEST(LineEditor, LimitIsTheCallersAndResetStartsAgain) {
    struct Row {
        size_t max;
        std::string keys;
        std::string want;
        int beeps;
    };
    // With a limit of 1, "ab\bcd" takes "a", refuses "b", erases "a", takes "c" and refuses "d":
    // text "c", two beeps. A limit of 0 refuses every character.
    const Row rows[] = {
        {0, "ab", "", 2},
        {1, "ab\bcd", "c", 2},
        {3, "abcdef", "abc", 3},
        {3, "abc\bd", "abd", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.keys + " max " + std::to_string(r.max));
        Screen screen;
        LineEditor ed(r.max);
        Fed run = feed(ed, screen, r.keys);
        EXPECT_EQ(ed.text(), r.want);
        EXPECT_EQ(run.beeps, r.beeps);
        ed.reset();
        EXPECT_EQ(ed.text(), "");
    }
    // reset also forgets a pending extended key: the byte after it is typed again.
    Screen screen;
    LineEditor ed;
    // The length of 1 is needed: built from the bare literal, the string would be empty and no key
    // would be fed.
    feed(ed, screen, std::string("\0", 1));
    ed.reset();
    feed(ed, screen, "H");
    EXPECT_EQ(ed.text(), "H");
}

}  // namespace
}  // namespace qlm
