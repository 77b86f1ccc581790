// The console calls on the scripted port: line input typed and redirected, key reads and the
// break, output and its cutting, the flush before every wait, the virtual clock, sound, and the
// command interpreter.
#include "console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scripted_port.h"

namespace {

using qlm::ScriptedPort;

// Reads the attached console's screen, not the port, and trims the blanks at the end. A row nobody
// wrote on gives "", and spaces typed or printed at a line's end cannot be seen through it. Each
// cell is narrowed to char so that a byte such as 0x82 compares equal to the same byte in a plain
// string.
std::string row_text(int row) {
    std::string out;
    for (int c = 1; c <= qlm::kCols; ++c) out.push_back(char(console_screen().at(c, row).ch));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The console is one global object behind free functions, and console_attach points it at a port
// by address. Tests that loop over cases attach a local port in each turn, which is gone when the
// turn ends, so nothing may touch the console after that until another port is attached. SetUp
// does so for the next test.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { console_attach(port); }

    // Runs body; returns how the program ended, if it did.
    std::optional<ScriptedPort::Ended> run(const std::function<void()>& body) {
        // The port ends a program by throwing, so whatever follows the ending call in body is
        // skipped while its locals are still destroyed. Any call that may end the program has to
        // go through here, or the exception leaves the test.
        try {
            body();
        } catch (const ScriptedPort::Ended& e) {
            return e;
        }
        return std::nullopt;
    }

    ScriptedPort port;
};

// ---------------------------------------------------------------------------------------------
// Line input

TEST_F(ConsoleTest, TypedLines) {
    // When want_line is false, want_buf is "keep", the text put in the buffer beforehand, which
    // shows that the call wrote nothing at all, not even an empty string.
    struct Case {
        const char* name;
        std::string keys;
        bool want_line;  // a line comes back (false: end of input, buffer untouched)
        std::string want_buf;
        unsigned want_bells;
        std::string want_row1;  // what the echo left on row 1
    };
    const std::string a80(80, 'a');
    // Strings holding a NUL carry their length, as a plain literal would stop at the first one:
    // "\0Hab\0P\r" is 7 bytes, the pair 0 H, then a and b, the pair 0 P, and Enter. Both pairs are
    // dropped and "ab" is left.
    const Case cases[] = {
        {"a typed line", "Handle\r", true, "Handle", 0, "Handle"},
        {"Enter at once stores an empty line", "\r", true, "", 0, ""},
        {"a long line keeps 80, one beep for the rest", a80 + "bbb\r", true, a80, 1, a80},
        {"Backspace edits", "Hx\bandle\r", true, "Handle", 0, "Handle"},
        {"an extended key is not typed", std::string("\0Hab\0P\r", 7), true, "ab", 0, "ab"},
        {"code page 437 bytes come back as typed", "caf\x82\r", true, "caf\x82", 0, "caf\x82"},
        {"Ctrl-Z at the start ends input", "\x1a", false, "keep", 0, ""},
        {"Ctrl-D at the start ends input", "\x04", false, "keep", 0, ""},
        {"Ctrl-Z mid-line is ignored", "ab\x1a\r", true, "ab", 0, "ab"},
        {"no keys at all ends input", "", false, "keep", 0, ""},
        {"input gone mid-line keeps what was typed", "par", true, "par", 0, "par"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new port for each case, because bells add up, unread keys stay queued and the end of
        // input lasts for the rest of a run.
        ScriptedPort p;
        console_attach(p);
        p.keys(c.keys);
        char buf[81];
        std::strcpy(buf, "keep");
        char* got = con_gets(buf, sizeof buf);
        EXPECT_EQ(got, c.want_line ? buf : nullptr);
        EXPECT_EQ(std::string(buf), c.want_buf);
        EXPECT_EQ(p.bells, c.want_bells);
        EXPECT_EQ(row_text(1), c.want_row1);
        if (c.want_line) {  // the line break was echoed
            EXPECT_EQ(console_screen().col(), 1);
            // 80 characters fill row 1 and the cursor has already moved on to row 2, so the echoed
            // line break takes it to row 3. A shorter line ends on row 2.
            EXPECT_EQ(console_screen().row(), c.want_row1.size() >= 80 ? 3 : 2);
        }
    }

    // Refused keys typed one by one, with pauses, ring each; a burst rings once more.
    ScriptedPort p;
    console_attach(p);
    p.keys(a80);
    // The line is full after the 80 keys, so each of these is refused. The ones at 1000 and 2000
    // ring, the one at 3000 rings, and those at 3001 and 3002 follow too closely to ring again: 3
    // bells in all.
    for (long at : {1000, 2000, 3000, 3001, 3002}) p.keys("c", at);
    p.keys("\r", 3003);
    char buf[81];
    ASSERT_NE(con_gets(buf, sizeof buf), nullptr);
    EXPECT_EQ(p.bells, 3u);
}

TEST_F(ConsoleTest, EndOfTypedInputStaysForTheRestOfTheRun) {
    port.keys(
        "first\r\x1a"
        "later\r");
    char buf[81];
    ASSERT_EQ(con_gets(buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "first");
    // Several tries, because the end must last and must also take no further keys: the 6 left over
    // are "later" and its Enter. The buffer is refilled each time so that a write on any one try
    // would show.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::strcpy(buf, "keep");
        EXPECT_EQ(con_gets(buf, sizeof buf), nullptr);
        EXPECT_STREQ(buf, "keep");
    }
    // The keys after the Ctrl-Z were never read as a line; they are still there for getch.
    EXPECT_EQ(port.keys_left(), 6u);
    EXPECT_EQ(getch(), 'l');
}

TEST_F(ConsoleTest, CtrlCInLineInputIsABreak) {
    // The literal is split because a hex escape takes in every hex digit that follows, and the c
    // and d of "cd" would become part of \x03.
    port.keys(
        "ab\x03"
        "cd\r");
    char buf[81] = "keep";
    auto ended = run([&] { con_gets(buf, sizeof buf); });
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->as_break);
    EXPECT_EQ(ended->status, qlm::kBreakStatus);
    // "ab" had been typed by then, but a break leaves the caller's buffer as it was. Input that
    // merely runs out in mid-line does store what was typed.
    EXPECT_STREQ(buf, "keep");
}

TEST_F(ConsoleTest, RedirectedLines) {
    struct Case {
        const char* name;
        std::string line;
        std::string want;
    };
    const Case cases[] = {
        {"a plain line", "Handle", "Handle"},
        {"a trailing CR is dropped", "Handle\r", "Handle"},
        {"only one trailing CR is dropped", "ab\r\r", "ab\r"},
        {"an inner CR stays", "a\rb", "a\rb"},
        {"an empty line", "", ""},
        {"a lone CR is an empty line", "\r", ""},
        {"the first 80 characters are kept", std::string(80, 'x') + "yyyy", std::string(80, 'x')},
        {"a CR past the 80th character goes too", std::string(85, 'x') + "\r",
         std::string(80, 'x')},
        {"bytes are kept as they are", "\x82\x1b[1m\t", "\x82\x1b[1m\t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPort p;
        console_attach(p);
        // The second line shows that each read uses up a whole line: of 85 characters 80 are kept,
        // and the other 5 are dropped rather than handed out by the next call.
        p.redirect_lines({c.line, "next"});
        // A key is left waiting so that a read from the keyboard instead of the redirected input
        // would be noticed, by the count of keys left below.
        p.keys("k");
        char buf[81] = "keep";
        ASSERT_EQ(con_gets(buf, sizeof buf), buf);
        EXPECT_EQ(std::string(buf), c.want);
        // Nothing is echoed, not even the line break, and no key is taken.
        EXPECT_EQ(row_text(1), "");
        EXPECT_EQ(console_screen().col(), 1);
        EXPECT_EQ(console_screen().row(), 1);
        EXPECT_EQ(p.keys_left(), 1u);
        ASSERT_EQ(con_gets(buf, sizeof buf), buf);
        EXPECT_STREQ(buf, "next");
    }
}

TEST_F(ConsoleTest, EndOfRedirectedInputIsSticky) {
    port.redirect_lines({"one"});
    char buf[81];
    ASSERT_EQ(con_gets(buf, sizeof buf), buf);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::strcpy(buf, "keep");
        EXPECT_EQ(con_gets(buf, sizeof buf), nullptr);
        EXPECT_STREQ(buf, "keep");
    }
}

// The size includes the closing NUL: size 4 keeps "abc" of "abcdef", and size 1 has room only for
// the NUL. Even then the call returns the buffer, as an empty line is not the end of input.
TEST_F(ConsoleTest, ShortBuffersBoundTheLine) {
    struct Case {
        size_t size;
        bool redirected;
        std::string input;
        std::string want;
    };
    const Case cases[] = {
        {1, false, "abc\r", ""},
        {4, false, "abcdef\r", "abc"},
        {1, true, "abc", ""},
        {4, true, "abcdef", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.redirected ? " redirected" : " typed"));
        ScriptedPort p;
        console_attach(p);
        if (c.redirected) {
            p.redirect_lines({c.input});
        } else {
            p.keys(c.input);
        }
        // Eight guard bytes stand behind the size passed to con_gets. They belong to the vector,
        // so a write past the size stays within its memory and is found by the loop below.
        std::vector<char> buf(c.size + 8, '#');  // the bytes past size must stay untouched
        ASSERT_EQ(con_gets(buf.data(), c.size), buf.data());
        EXPECT_EQ(std::string(buf.data()), c.want);
        for (size_t i = c.size; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Keys

TEST_F(ConsoleTest, ExtendedKeyIsZeroThenScanCodeWithAKeyWaitingBetween) {
    // The scan code is simply the value of the byte after the 0, so 'H' gives 72, 'P' 80, 'Q' 81
    // and 'q' 113.
    const struct {
        const char* name;
        std::string bytes;
        int scan;
    } cases[] = {
        {"Up", std::string("\0H", 2), 72},
        {"Down", std::string("\0P", 2), 80},
        {"PgDn", std::string("\0Q", 2), 81},
        {"Alt+F10", std::string("\0q", 2), 113},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPort p;
        console_attach(p);
        p.keys(c.bytes);
        p.keys("x", 1000);  // a later key, so that nothing is waiting after the pair
        EXPECT_EQ(kbhit(), 1);
        EXPECT_EQ(getch(), 0);
        // The second half must already count as waiting, since a program may ask kbhit between the
        // two reads. The clock stays at 0 throughout, so the "x" due at 1000 has not come when the
        // last kbhit is asked.
        EXPECT_EQ(kbhit(), 1);
        EXPECT_EQ(getch(), c.scan);
        EXPECT_EQ(kbhit(), 0);
    }
}

// getch hands over the first Ctrl-C as the plain value 3, and kbhit takes the second as a break.
// This is the one kind of key that kbhit removes from the queue.
TEST_F(ConsoleTest, CtrlCIsAKeyForGetchButABreakForKbhit) {
    port.keys("\x03\x03");
    EXPECT_EQ(getch(), 3);
    auto ended = run([] { kbhit(); });
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->as_break);
    EXPECT_EQ(ended->status, qlm::kBreakStatus);
    EXPECT_EQ(port.keys_left(), 0u);  // the break took the Ctrl-C
}

// Ctrl+@ is 0 then the scan code 3: after its 0, a waiting 3 is that scan code, not a Ctrl-C;
// a real Ctrl-C after the pair still breaks.
TEST_F(ConsoleTest, ScanCodeThreeAfterAZeroIsNoBreak) {
    // The length 3 keeps the leading NUL. The first two bytes are the pair and the last is a real
    // Ctrl-C. What kbhit makes of a 3 therefore depends on whether the getch before it returned
    // the 0 of a pair.
    port.keys(std::string("\0\x03\x03", 3));
    EXPECT_EQ(getch(), 0);
    EXPECT_EQ(kbhit(), 1);
    EXPECT_EQ(getch(), 3);
    auto ended = run([] { kbhit(); });
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->as_break);
}

TEST_F(ConsoleTest, KbhitConsumesNothingAndSeesOnlyKeysThatHaveCome) {
    port.keys("x", 100);
    EXPECT_EQ(kbhit(), 0);  // at 0 ms the key has not come
    // 99 ms and then 1 ms test the edge: a key due at 100 is absent at 99 and present at exactly
    // 100. Reading it afterwards takes no time, so the clock still shows 100.
    delay(99);
    EXPECT_EQ(kbhit(), 0);
    delay(1);
    EXPECT_EQ(kbhit(), 1);
    EXPECT_EQ(kbhit(), 1);
    EXPECT_EQ(port.keys_left(), 1u);
    EXPECT_EQ(getch(), 'x');
    EXPECT_EQ(port.now(), 100);
}

TEST_F(ConsoleTest, GetchWaitsForALateKeyAndEndsAsABreakWhenInputIsGone) {
    port.keys("a", 500);
    EXPECT_EQ(getch(), 'a');
    EXPECT_EQ(port.now(), 500);  // the program blocked until the key came
    // No key is left and none will come, so a blocking read could never return. It ends the
    // program as a break instead of hanging the test.
    auto ended = run([] { getch(); });
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->as_break);
    EXPECT_EQ(ended->status, qlm::kBreakStatus);
}

// Arrival times never run backwards. A key without a time comes with the key before it or at the
// present clock, whichever is later, and a time earlier than the key before is moved up to it:
// "d", asked for at 100, comes with "c" at 500. Keys are thus read in the order they were queued.
TEST_F(ConsoleTest, KeysQueuedWithoutATimeFollowTheKeyBefore) {
    port.keys("a", 300);
    port.keys("b");  // arrives with "a", at 300
    EXPECT_EQ(getch(), 'a');
    EXPECT_EQ(kbhit(), 1);
    EXPECT_EQ(getch(), 'b');
    EXPECT_EQ(port.now(), 300);
    delay(200);
    port.keys("c");  // queued at 500, after the clock passed 300: waiting now
    EXPECT_EQ(kbhit(), 1);
    port.keys("d", 100);  // earlier than the key before: arrives with it
    EXPECT_EQ(getch(), 'c');
    EXPECT_EQ(getch(), 'd');
    EXPECT_EQ(port.now(), 500);
}

// ---------------------------------------------------------------------------------------------
// Output

TEST_F(ConsoleTest, PrintfFormatsAndCutsAtTheBuffer) {
    EXPECT_EQ(con_printf("%-5d|%-3s|", 42, "ab"), 10);
    EXPECT_EQ(row_text(1), "42   |ab |");

    // 8191 bytes reach the screen; what follows them in the formatted text is cut.
    console_attach(port);
    std::string longer(8191, 'a');
    // The return value counts the bytes that were written, 8191, not the 8194 the whole text would
    // have needed, which is what the standard snprintf would return.
    EXPECT_EQ(con_printf("%sZZZ", longer.c_str()), 8191);
    // 8191 = 102 rows of 80 and 31 more: the last 'a' is at (31, 25) after the scrolls.
    EXPECT_EQ(console_screen().col(), 32);
    // The 31 letters left over after 102 full rows stand on a 103rd row, so a screen of 25 rows
    // has scrolled 78 times.
    EXPECT_EQ(console_screen().row(), 25);
    EXPECT_EQ(row_text(25), std::string(31, 'a'));
    EXPECT_EQ(row_text(24), std::string(80, 'a'));
}

TEST_F(ConsoleTest, WriteTakesEveryByteAndTheInterpreterActsOnThem) {
    std::string art = "\x1b[1;33mA\x1b[0m";
    art.push_back('\0');  // a NUL is taken as a byte of the stream, not as its end
    art += "B";
    con_write(art.data(), art.size());
    EXPECT_EQ(console_screen().at(1, 1).ch, 'A');
    // SGR 33 is ANSI yellow, colour 3, which is 6 in PC numbering; the bold 1 adds 8, giving 14.
    // The "B" below stands in column 2, so the NUL between took no cell.
    EXPECT_EQ(console_screen().at(1, 1).attr, qlm::make_attr(14, 0));
    EXPECT_EQ(console_screen().at(2, 1).ch, 'B');
}

TEST_F(ConsoleTest, BellsInOutputSoundOnThePort) {
    con_printf("a\a");
    EXPECT_EQ(port.bells, 1u);
    con_write("\a\a", 2);
    EXPECT_EQ(port.bells, 3u);
    con_printf("no bell");
    EXPECT_EQ(port.bells, 3u);
}

TEST_F(ConsoleTest, PerrorWritesTheMessageAndTheErrorText) {
    struct Case {
        const char* s;
        int err;
        std::string want;
    };
    const Case cases[] = {
        {"XY-QLM.APP", ENOENT, std::string("XY-QLM.APP: ") + std::strerror(ENOENT)},
        {"AB-QLM.APP", EACCES, std::string("AB-QLM.APP: ") + std::strerror(EACCES)},
        {"", ENOSPC, std::strerror(ENOSPC)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        // Attaching the same port again clears the screen, so in each case "before" is on row 1
        // and the message on row 2.
        console_attach(port);
        con_printf("before\n");
        // errno is set after the printf, which might change it, and directly before the call that
        // reads it. con_perror must also leave it as it found it, although it writes to the
        // console. With an empty message the text has no ": " in front.
        errno = c.err;
        con_perror(c.s);
        EXPECT_EQ(row_text(2), c.want);
        EXPECT_EQ(console_screen().col(), 1);  // and a line break
        EXPECT_EQ(console_screen().row(), 3);
        EXPECT_EQ(errno, c.err);
    }
}

// ---------------------------------------------------------------------------------------------
// The flush before every wait

TEST_F(ConsoleTest, EveryWaitIsPrecededByAFlushOfWhatWasWritten) {
    struct Frame {
        std::string row1, row3;
        long at;
    };
    std::vector<Frame> frames;
    // Each flush is recorded with the picture and the clock at that moment, so the test can tell
    // what a person would have seen when the program began to wait.
    port.on_flush = [&](const qlm::Screen&, long at) {
        frames.push_back({row_text(1), row_text(3), at});
    };
    // Typed one at a time, as a person types.
    port.keys("k");
    // The times fit the steps below. The delay takes the clock from 0 to 50, getch finds "k"
    // already there, and kbhit at 50 finds nothing. The keys at 60, 70 and 80 then arrive one by
    // one while con_gets waits, which leaves the clock at 80 for con_system.
    port.keys("x", 60);
    port.keys("y", 70);
    port.keys("\r", 80);
    char buf[81];

    // Each step writes one letter and then waits, and its first frame must already show that
    // letter. The last step differs: the Enter typed in con_gets moved the cursor to row 2, so "E"
    // lands there and row 1 stays "ABCDxy".
    const struct {
        const char* name;
        std::function<void()> step;
        std::string want_row1;  // what the first frame of the step shows
        long want_at;
    } steps[] = {
        {"delay",
         [] {
             con_printf("A");
             delay(50);
         },
         "A", 0},
        {"getch",
         [] {
             con_printf("B");
             getch();
         },
         "AB", 50},
        {"kbhit",
         [] {
             con_printf("C");
             kbhit();
         },
         "ABC", 50},
        {"con_gets",
         [&] {
             con_printf("D");
             con_gets(buf, sizeof buf);
         },
         "ABCD", 50},
        {"con_system",
         [] {
             con_printf("E");
             con_system("mode 80,25");
         },
         "ABCDxy", 80},
    };
    // Without COMSPEC con_system handles the mode line itself, so the step runs no command and the
    // outcome does not depend on the environment of the test.
    unsetenv("COMSPEC");
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        size_t before = frames.size();
        s.step();
        ASSERT_GT(frames.size(), before);
        // The count taken before the step is the index of the first frame the step adds, so later
        // frames, such as the echoes in con_gets, do not count here.
        EXPECT_EQ(frames[before].row1, s.want_row1);
        EXPECT_EQ(frames[before].at, s.want_at);
    }
    EXPECT_EQ(port.flushes(), frames.size());

    // Line input flushes before each key it waits for, so every echoed character is seen
    // before the next wait: frames "ABCD" (before reading), "ABCDx", "ABCDxy" (before the Enter).
    bool saw_x = false;
    for (const Frame& f : frames) saw_x |= f.row1 == "ABCDx";
    EXPECT_TRUE(saw_x);

    // "E" is on row 2, so the line break puts "bye" on row 3, which is why the frames record that
    // row.
    con_printf("\nbye");
    auto ended = run([] { con_exit(0); });
    ASSERT_TRUE(ended.has_value());
    EXPECT_FALSE(ended->as_break);
    EXPECT_EQ(ended->status, 0);
    EXPECT_EQ(frames.back().row3, "bye");  // the last picture is complete when the program ends
    EXPECT_EQ(port.flushes(), frames.size());
}

TEST_F(ConsoleTest, BreaksFlushBeforeEnding) {
    const struct {
        const char* name;
        std::string keys;
        std::function<void()> step;
    } cases[] = {
        {"getch at end of input", "", [] { getch(); }},
        {"kbhit on Ctrl-C", "\x03", [] { kbhit(); }},
        {"Ctrl-C in line input", "ab\x03",
         [] {
             char buf[81];
             con_gets(buf, sizeof buf);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPort p;
        console_attach(p);
        std::string last;
        // Overwritten at each flush, so after the ending it holds the picture of the last one.
        p.on_flush = [&](const qlm::Screen&, long) { last = row_text(1); };
        p.keys(c.keys);
        con_printf("shown");
        auto ended = run(c.step);
        ASSERT_TRUE(ended.has_value());
        EXPECT_TRUE(ended->as_break);
        EXPECT_EQ(ended->status, qlm::kBreakStatus);
        // Only the line input case has more than one key, and only there are keys echoed: "ab"
        // must be on the flushed screen although the line was never finished.
        EXPECT_EQ(last, std::string("shown") + (c.keys.size() > 1 ? "ab" : ""));
    }
}

// ---------------------------------------------------------------------------------------------
// Time and sound

TEST_F(ConsoleTest, DelayAdvancesTheVirtualClockAndSoundsAreRecorded) {
    for (int i = 0; i < 3; ++i) delay(50);
    EXPECT_EQ(port.now(), 150);
    sound(440);
    delay(100);
    nosound();
    delay(0);
    EXPECT_EQ(port.now(), 250);
    // nosound is recorded as a tone of 0 Hz. The clock was at 150 when the tone began and 100 ms
    // later when it stopped, and a delay of 0 adds nothing.
    ASSERT_EQ(port.tones.size(), 2u);
    EXPECT_EQ(port.tones[0].at_ms, 150);
    EXPECT_EQ(port.tones[0].hz, 440u);
    EXPECT_EQ(port.tones[1].at_ms, 250);
    EXPECT_EQ(port.tones[1].hz, 0u);
}

// ---------------------------------------------------------------------------------------------
// Session limits

// How a program waits in a case below: key reads, typed lines, or the pause sign's loop of key
// tests and 50 ms frames.
enum class Wait { Getch, Gets, Pause };

struct LimitCase {
    const char* name;
    // An idle time of 0 means no idle limit, but a total of 0 means that the time is up at once;
    // no total limit is -1.
    long idle_ms, total_ms;
    std::vector<std::pair<long, std::string>> keys;  // keys and when they arrive
    Wait wait;
    int waits;           // how many reads, lines or pauses the program makes
    long ends_at;        // when the session ends, -1 when it does not
    std::string notice;  // row 25 at the end
};

TEST_F(ConsoleTest, SessionLimitsEndTheSessionWhereverItWaits) {
    const std::string idle5 = "No key for 5 minutes: the session has ended.";
    const std::string idle1 = "No key for 1 minute: the session has ended.";
    const std::string up = "Your time is up: the session has ended.";
    const long m = 60000;
    const long kAny = -1;  // no time limit
    // The idle time runs from the last key that came. With a limit of one minute and keys at
    // 50000, 100000 and 150000, the session ends at 210000, before the key at 300000. A half typed
    // line counts the same way: 50000 + 60000 = 110000. A key that comes exactly at the idle limit
    // is still read; one a millisecond later is not.
    const std::vector<LimitCase> cases = {
        {"no limits: a key hours later is read",
         0,
         kAny,
         {{10 * 60 * m, "a"}},
         Wait::Getch,
         1,
         -1,
         ""},
        {"a key just in time", 5 * m, kAny, {{5 * m, "a"}}, Wait::Getch, 1, -1, ""},
        {"a key too late", 5 * m, kAny, {{5 * m + 1, "a"}}, Wait::Getch, 1, 5 * m, idle5},
        {"every key starts the idle time again",
         m,
         kAny,
         {{50000, "a"}, {100000, "b"}, {150000, "c"}, {300000, "d"}},
         Wait::Getch,
         4,
         210000,
         idle1},
        {"both halves of an extended key count",
         m,
         kAny,
         {{30000, std::string("\0H", 2)}},
         Wait::Getch,
         2,
         -1,
         ""},
        {"the time is up however busy the caller",
         0,
         2 * m,
         {{30000, "a"}, {60000, "b"}, {90000, "c"}, {120000, "d"}, {150000, "e"}},
         Wait::Getch,
         5,
         2 * m,
         up},
        {"whichever comes first: time up", 5 * m, 2 * m, {{3 * m, "a"}}, Wait::Getch, 1, 2 * m, up},
        {"whichever comes first: idle", m, 10 * m, {{3 * m, "a"}}, Wait::Getch, 1, m, idle1},
        {"a typed line in time", m, kAny, {{50000, "ab"}, {100000, "c\r"}}, Wait::Gets, 1, -1, ""},
        {"a line left half typed",
         m,
         kAny,
         {{50000, "ab"}, {200000, "c\r"}},
         Wait::Gets,
         1,
         110000,
         idle1},
        {"the pause sign's key tests and frames",
         5 * m,
         kAny,
         {{6 * m, " "}},
         Wait::Pause,
         1,
         5 * m,
         idle5},
        {"the pause sign left in time", 5 * m, kAny, {{4 * m, " "}}, Wait::Pause, 1, -1, ""},
        {"no time at all", 0, 0, {{1, "a"}}, Wait::Getch, 1, 0, up},
        {"time up at the pause sign", 0, 90000, {{4 * m, " "}}, Wait::Pause, 1, 90000, up},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPort p;
        console_attach(p);
        // Set after attaching, because attaching removes any limits.
        console_limit_session(c.idle_ms, c.total_ms);
        for (const auto& [at, keys] : c.keys) p.keys(keys, at);
        // The pause loop never blocks in a read until its key is there, so a limit checked only in
        // getch and con_gets would never stop it. kbhit or delay has to notice the limit as well.
        auto ended = run([&] {
            for (int i = 0; i < c.waits; ++i) {
                if (c.wait == Wait::Getch) {
                    getch();
                } else if (c.wait == Wait::Gets) {
                    char buf[81];
                    con_gets(buf, sizeof buf);
                } else {
                    while (!kbhit()) delay(50);
                    getch();
                }
            }
        });
        if (c.ends_at < 0) {
            EXPECT_FALSE(ended.has_value());
            continue;
        }
        ASSERT_TRUE(ended.has_value());
        // Running into a limit is an orderly end with status 0, unlike Ctrl-C or lost input, which
        // end as a break.
        EXPECT_EQ(ended->status, 0);
        EXPECT_FALSE(ended->as_break);
        EXPECT_EQ(p.now(), c.ends_at);
        EXPECT_EQ(row_text(25), c.notice);
        // A character in the last cell would wrap the cursor and scroll the notice up, away from
        // row 25.
        EXPECT_EQ(console_screen().at(80, 25).ch, ' ') << "the last cell is never written";
    }
}

TEST_F(ConsoleTest, LimitsCountFromWhenTheyAreSetAndAttachTakesThemAway) {
    delay(1000);
    // The clock is at 1000 here, so the idle limit falls at 1500 and the key at 1400 is in time.
    // Counted from the start of the run, the 500 ms would already be over.
    console_limit_session(500, -1);
    port.keys("a", 1400);
    EXPECT_EQ(getch(), 'a');  // 400 ms after the limits were set
    console_attach(port);
    port.keys("b", 100000);
    EXPECT_EQ(getch(), 'b');
}

// ---------------------------------------------------------------------------------------------
// The command interpreter

// COMSPEC as the test found it, put back at the end.
struct SavedComspec {
    // The value is copied, since the pointer from getenv may no longer be good after setenv. An
    // unset variable leaves saved empty, so that it is unset again at the end rather than set to
    // "".
    SavedComspec() {
        if (const char* c = std::getenv("COMSPEC")) saved = c;
    }
    ~SavedComspec() {
        if (saved) {
            setenv("COMSPEC", saved->c_str(), 1);
        } else {
            unsetenv("COMSPEC");
        }
    }
    std::optional<std::string> saved;
};

TEST_F(ConsoleTest, SystemRunsThroughComspecOrCarriesOutModeItself) {
    const SavedComspec comspec;
    // "echo " is 5 characters, and 118 more make 123, the longest line that is passed on; one more
    // gives -1 and nothing runs.
    const std::string l123 = "echo " + std::string(118, 'x');
    const std::string l124 = l123 + "x";
    struct Case {
        const char* name;
        const char* comspec;  // nullptr: unset
        std::string line;
        int want;
        std::string want_command;                    // "" when nothing runs
        std::vector<std::pair<int, int>> want_size;  // mode requests
    };
    // A result of 7 is the status scripted for the command, 0 is a mode line carried out by
    // con_system itself, and -1 means that nothing was done. The long mode line is 4 + 120 + 5 =
    // 129 characters, so it is refused although its parts would be valid.
    const Case cases[] = {
        {"COMSPEC runs the mode line",
         "C:\\COMMAND.COM",
         "mode 80,25",
         7,
         "C:\\COMMAND.COM|mode 80,25",
         {}},
        {"COMSPEC runs any line", "/bin/sh", "dir", 7, "/bin/sh|dir", {}},
        {"a 123-character line runs", "/bin/sh", l123, 7, "/bin/sh|" + l123, {}},
        {"a 124-character line does not", "/bin/sh", l124, -1, "", {}},
        {"no COMSPEC: mode is asked of the terminal", nullptr, "mode 80,25", 0, "", {{80, 25}}},
        {"no COMSPEC: the word in any case", nullptr, "MODE 132,43", 0, "", {{132, 43}}},
        {"no COMSPEC: blanks around the parts", nullptr, "  Mode  80 , 25 ", 0, "", {{80, 25}}},
        {"an empty COMSPEC counts as none", "", "mode 80,25", 0, "", {{80, 25}}},
        {"no COMSPEC: other commands run nothing", nullptr, "dir", -1, "", {}},
        {"no COMSPEC: mode without a size", nullptr, "mode con", -1, "", {}},
        {"no COMSPEC: mode with trailing junk", nullptr, "mode 80,25x", -1, "", {}},
        {"no COMSPEC: mode glued to its size", nullptr, "mode80,25", -1, "", {}},
        {"no COMSPEC: a zero size", nullptr, "mode 0,25", -1, "", {}},
        {"no COMSPEC: a number too long", nullptr, "mode 99999,25", -1, "", {}},
        {"no COMSPEC: a long mode line",
         nullptr,
         "mode" + std::string(120, ' ') + "80,25",
         -1,
         "",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPort p;
        console_attach(p);
        // A value other than 0 and -1, so that the command's own status cannot be mistaken for one
        // of con_system's.
        p.command_status = 7;
        if (c.comspec) {
            setenv("COMSPEC", c.comspec, 1);
        } else {
            unsetenv("COMSPEC");
        }
        EXPECT_EQ(con_system(c.line.c_str()), c.want);
        if (c.want_command.empty()) {
            EXPECT_TRUE(p.commands.empty());
        } else {
            EXPECT_EQ(p.commands, std::vector<std::string>{c.want_command});
        }
        EXPECT_EQ(p.size_requests, c.want_size);
    }
}

// ---------------------------------------------------------------------------------------------
// Attaching

TEST_F(ConsoleTest, AttachStartsAFreshConsole) {
    port.keys("\x1a");
    char buf[81];
    EXPECT_EQ(con_gets(buf, sizeof buf), nullptr);  // end of input seen
    // Leaves text, a colour and a counted bell behind, so that anything carried over to the next
    // port would show in the checks that follow.
    con_printf("\x1b[1;37;44mold\a");

    ScriptedPort fresh;
    // White on blue is not the usual light grey on black, so the checks can tell that the
    // attribute given here became both the current colour and the one clrscr fills with.
    console_attach(fresh, qlm::make_attr(15, 1));
    EXPECT_EQ(&console_port(), &fresh);
    EXPECT_EQ(row_text(1), "");
    EXPECT_EQ(console_screen().attr(), qlm::make_attr(15, 1));
    EXPECT_EQ(console_screen().console_attr(), qlm::make_attr(15, 1));
    fresh.keys("new\r");
    EXPECT_EQ(con_gets(buf, sizeof buf), buf);  // the end of input belonged to the old run
    EXPECT_STREQ(buf, "new");
    con_printf("\a");
    EXPECT_EQ(fresh.bells, 1u);  // bells are counted afresh too
    clrscr();
    EXPECT_EQ(console_screen().at(1, 1).attr, qlm::make_attr(15, 1));
}

TEST_F(ConsoleTest, ClrscrAndGotoxyActOnTheSameCursorAsTheStream) {
    con_printf("\x1b[1;32m");
    gotoxy(10, 3);
    con_printf("x");
    // Positions outside 80 by 25 leave the cursor where it is rather than moving it to the nearest
    // edge, so "y" follows "x" at column 11 of row 3.
    gotoxy(81, 3);  // off the screen: ignored
    gotoxy(5, 26);
    con_printf("y");
    EXPECT_EQ(console_screen().at(10, 3).ch, 'x');
    EXPECT_EQ(console_screen().at(11, 3).ch, 'y');
    clrscr();
    EXPECT_EQ(console_screen().col(), 1);
    EXPECT_EQ(console_screen().row(), 1);
    EXPECT_EQ(console_screen().at(10, 3).ch, ' ');
    EXPECT_EQ(console_screen().at(10, 3).attr, qlm::kLightGrey);
    // SGR 32 is green, 2, and bold adds 8, giving 10. Clearing fills the cells with the console's
    // own light grey, but text written afterwards is still bright green.
    EXPECT_EQ(console_screen().attr(), qlm::make_attr(10, 0));  // the stream keeps its colour
}

}  // namespace
