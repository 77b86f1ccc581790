// The key decoder: terminal bytes in, DOS key bytes out, with time passed in by the test.
#include "keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace qlm {
namespace {

using namespace std::string_literals;

// An extended key as the program reads it: 0, then the scan code.
std::string ext(int scan) {
    return std::string{'\0', static_cast<char>(scan)};
}
std::string b(int byte) {
    return std::string(1, static_cast<char>(byte));
}

std::string drain(KeyDecoder& d) {
    std::string out;
    while (d.has_key()) out.push_back(static_cast<char>(d.pop()));
    return out;
}

std::string printable(const std::string& s) {
    std::string r;
    char buf[8];
    for (unsigned char c : s) {
        if (c >= 0x21 && c < 0x7F) {
            r.push_back(static_cast<char>(c));
        } else {
            snprintf(buf, sizeof buf, "<%02X>", c);
            r += buf;
        }
    }
    return r;
}

// ---------------------------------------------------------------- whole keys

// Bytes that make whole keys: nothing may be left waiting once they are in.
struct KeyRow {
    std::string in;
    std::string out;
};

// Runs a row whole, split in two at every byte, and a byte at a time, all at the same moment,
// each followed by one more key that must come out untouched and with nothing left pending.
void check_rows(const std::vector<KeyRow>& rows, bool utf8) {
    for (const KeyRow& r : rows) {
        SCOPED_TRACE("input " + printable(r.in));
        const std::string want = r.out + "x";
        {
            KeyDecoder d(utf8);
            d.feed(r.in, 1000);
            d.feed("x", 1000);
            EXPECT_EQ(printable(drain(d)), printable(want)) << "whole";
            EXPECT_FALSE(d.deadline().has_value());
        }
        for (size_t cut = 1; cut < r.in.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "split at " << cut);
            KeyDecoder d(utf8);
            d.feed(std::string_view(r.in).substr(0, cut), 1000);
            d.feed(std::string_view(r.in).substr(cut), 1000);
            d.feed("x", 1000);
            EXPECT_EQ(printable(drain(d)), printable(want));
            EXPECT_FALSE(d.deadline().has_value());
        }
        {
            KeyDecoder d(utf8);
            for (char c : r.in) d.feed(std::string_view(&c, 1), 1000);
            d.feed("x", 1000);
            EXPECT_EQ(printable(drain(d)), printable(want)) << "a byte at a time";
        }
    }
}

TEST(Keys, OrdinaryKeys) {
    check_rows(
        {
            {"a", "a"},
            {"Q", "Q"},
            {"~", "~"},
            {" ", " "},
            {"\t", "\t"},
            {"\x03", "\x03"},  // Ctrl-C is a key like any other
            {"\x04", "\x04"},
            {"\x1a", "\x1a"},
            {"\x1c", "\x1c"},
            {"\x7f", "\x08"},  // Backspace in either form
            {"\x08", "\x08"},
            // Enter in every form: CR, LF, and CR LF as one.
            {"\r", "\r"},
            {"\n", "\r"},
            {"\r\n", "\r"},
            {"\r\n\r\n", "\r\r"},
            {"\r\r", "\r\r"},
            {"\n\n", "\r\r"},
            {"\n\r", "\r\r"},
            {"a\r\nb", "a\rb"},
        },
        true);
}

TEST(Keys, TypedUtf8) {
    check_rows(
        {
            {"\xc3\xa9", b(0x82)},      // é
            {"\xc3\x87", b(0x80)},      // Ç
            {"\xc3\x9f", b(0xE1)},      // ß
            {"\xce\xb2", b(0xE1)},      // β, on the same glyph
            {"\xe2\x96\x91", b(0xB0)},  // light shade
            {"\xe2\x94\x80", b(0xC4)},  // box line
            {"\xc2\xa0", b(0xFF)},      // no-break space
            {"\xe2\x82\xac", "?"},      // €: none in CP437
            {"\xf0\x9f\x98\x80", "?"},  // an emoji
            {"\xe2\x86\x90", "?"},      // ← is 0x1B's glyph: must not act as Esc
            {"\xe2\x99\xaa", "?"},      // ♪ is 0x0D's glyph: must not act as Enter
            {"\xe2\x8c\x82", "?"},      // ⌂ is 0x7F's glyph
            {"\xc2\x85", "?"},          // a C1 control
            {"a\xc3\xa9z", "a" + b(0x82) + "z"},
        },
        true);
}

TEST(Keys, InvalidUtf8BecomesOneQuestionMarkPerByte) {
    check_rows(
        {
            {"\x80", "?"},
            {"\xbf", "?"},
            {"\x80\x80\x80", "???"},
            {"\xc0\xaf", "??"},  // overlong '/'
            {"\xc1\xbf", "??"},
            {"\xe0\x80\xaf", "???"},       // overlong
            {"\xf0\x80\x80\xaf", "????"},  // overlong
            {"\xed\xa0\x80", "???"},       // a surrogate
            {"\xf4\x90\x80\x80", "????"},  // past U+10FFFF
            {"\xf5\x80", "??"},
            {"\xfe", "?"},
            {"\xff", "?"},
            {"\xc3\x41", "?A"},                  // cut off by ASCII
            {"\xe2\x96\r", "??\r"},              // cut off by Enter
            {"\xe2\x96\x1b[A", "??" + ext(72)},  // cut off by a sequence
            {"\xc3\xc3\xa9", "?" + b(0x82)},     // a lead byte restarts
        },
        true);
}

TEST(Keys, Cp437BytesPassThroughWithoutUtf8) {
    check_rows(
        {
            {"\x82", b(0x82)},
            {"\xb0\xdb", b(0xB0) + b(0xDB)},
            {"\xc3\xa9", b(0xC3) + b(0xA9)},
            {"\xff\x80", b(0xFF) + b(0x80)},
            {"\x1b[A", ext(72)},
            {"\x7f\r\n", "\x08\r"},
        },
        false);
}

TEST(Keys, CursorAndEditingKeys) {
    check_rows(
        {
            // CSI and SS3 (application cursor mode) arrows.
            {"\x1b[A", ext(72)},
            {"\x1b[B", ext(80)},
            {"\x1b[C", ext(77)},
            {"\x1b[D", ext(75)},
            {"\x1bOA", ext(72)},
            {"\x1bOB", ext(80)},
            {"\x1bOC", ext(77)},
            {"\x1bOD", ext(75)},
            {"\x1b[1A", ext(72)},
            // Home and End, lettered and numbered (xterm, VT220, rxvt, tmux, Linux console).
            {"\x1b[H", ext(71)},
            {"\x1b[F", ext(79)},
            {"\x1bOH", ext(71)},
            {"\x1bOF", ext(79)},
            {"\x1b[1~", ext(71)},
            {"\x1b[4~", ext(79)},
            {"\x1b[7~", ext(71)},
            {"\x1b[8~", ext(79)},
            {"\x1b[2~", ext(82)},
            {"\x1b[3~", ext(83)},
            {"\x1b[5~", ext(73)},
            {"\x1b[6~", ext(81)},
            // ANSI-BBS terminals.
            {"\x1b[K", ext(79)},
            {"\x1b[V", ext(73)},
            {"\x1b[U", ext(81)},
            {"\x1b[@", ext(82)},
            // Shift+Tab.
            {"\x1b[Z", ext(15)},
            // The keypad in application mode types its characters.
            {"\x1bOM", "\r"},
            {"\x1bOp", "0"},
            {"\x1bOy", "9"},
            {"\x1bOk", "+"},
            {"\x1bOo", "/"},
            {"\x1bOX", "="},
            // Several keys in one read.
            {"\x1b[A\x1b[B\x1bOC", ext(72) + ext(80) + ext(77)},
            {"\x1b[6~\x1b[6~", ext(81) + ext(81)},
        },
        true);
}

TEST(Keys, FunctionKeys) {
    check_rows(
        {
            {"\x1bOP", ext(59)},    {"\x1bOQ", ext(60)},   {"\x1bOR", ext(61)},
            {"\x1bOS", ext(62)},    {"\x1b[11~", ext(59)}, {"\x1b[12~", ext(60)},
            {"\x1b[13~", ext(61)},  {"\x1b[14~", ext(62)}, {"\x1b[[A", ext(59)},  // Linux console
            {"\x1b[[B", ext(60)},   {"\x1b[[E", ext(63)},  {"\x1b[15~", ext(63)},
            {"\x1b[17~", ext(64)},  {"\x1b[18~", ext(65)}, {"\x1b[19~", ext(66)},
            {"\x1b[20~", ext(67)},  {"\x1b[21~", ext(68)}, {"\x1b[23~", ext(133)},
            {"\x1b[24~", ext(134)},
        },
        true);
}

TEST(Keys, ModifiedKeys) {
    check_rows(
        {
            // xterm: the second parameter is 1 + Shift 1 | Alt 2 | Ctrl 4 | Meta 8.
            {"\x1b[1;2A", ext(72)},   // Shift+Up: the plain code
            {"\x1b[1;5A", ext(141)},  // Ctrl+Up
            {"\x1b[1;3A", ext(152)},  // Alt+Up
            {"\x1b[1;9A", ext(152)},  // Meta counts as Alt
            {"\x1b[1;7A", ext(141)},  // Ctrl+Alt: Ctrl wins
            {"\x1b[1;6B", ext(145)},  // Ctrl+Shift+Down
            {"\x1b[1;5D", ext(115)},
            {"\x1b[1;5C", ext(116)},
            {"\x1b[1;5H", ext(119)},
            {"\x1b[1;5F", ext(117)},
            {"\x1b[5;5~", ext(132)},
            {"\x1b[6;5~", ext(118)},
            {"\x1b[3;5~", ext(147)},
            {"\x1b[2;3~", ext(162)},
            {"\x1b[1;2P", ext(84)},   // Shift+F1
            {"\x1b[1;2S", ext(87)},   // Shift+F4
            {"\x1b[1;5P", ext(94)},   // Ctrl+F1
            {"\x1b[1;3Q", ext(105)},  // Alt+F2
            {"\x1b[15;2~", ext(88)},  // Shift+F5
            {"\x1b[21;2~", ext(93)},  // Shift+F10
            {"\x1b[21;5~", ext(103)},
            {"\x1b[21;3~", ext(113)},  // Alt+F10
            {"\x1b[23;2~", ext(135)},  // Shift+F11
            {"\x1b[24;5~", ext(138)},  // Ctrl+F12
            {"\x1b[24;3~", ext(140)},
            {"\x1b[1;1A", ext(72)},
            {"\x1bO2P", ext(84)},  // the modifier in an SS3 key
            {"\x1bO1;5A", ext(141)},
            // rxvt: '$' Shift, '^' Ctrl, '@' both; lower-case letters for Shift and Ctrl arrows.
            {"\x1b[2$", ext(82)},
            {"\x1b[2^", ext(146)},
            {"\x1b[7$", ext(71)},
            {"\x1b[7^", ext(119)},
            {"\x1b[11^", ext(94)},
            {"\x1b[21^", ext(103)},
            {"\x1b[23$", ext(135)},
            {"\x1b[3@", ext(147)},
            {"\x1b[25~", ext(86)},  // rxvt and Linux console Shift+F3 to F10
            {"\x1b[26~", ext(87)},
            {"\x1b[28~", ext(88)},
            {"\x1b[29~", ext(89)},
            {"\x1b[31~", ext(90)},
            {"\x1b[34~", ext(93)},
            {"\x1b[34^", ext(103)},
            {"\x1b[a", ext(72)},
            {"\x1b[d", ext(75)},
            {"\x1bOa", ext(141)},
            {"\x1bOc", ext(116)},
            {"\x1bOd", ext(115)},
        },
        true);
}

TEST(Keys, AltKeysArriveAsEscAndTheKey) {
    check_rows(
        {
            {"\x1bq", ext(16)},
            {"\x1bQ", ext(16)},
            {"\x1bp", ext(25)},
            {"\x1b"
             "a",
             ext(30)},
            {"\x1bl", ext(38)},
            {"\x1bz", ext(44)},
            {"\x1bm", ext(50)},
            {"\x1bo", ext(24)},
            {"\x1b]", ext(27)},
            {"\x1b;", ext(39)},
            {"\x1b,", ext(51)},
            {"\x1b/", ext(53)},
            {"\x1b\\", ext(43)},
            {"\x1b"
             "1",
             ext(120)},
            {"\x1b"
             "9",
             ext(128)},
            {"\x1b"
             "0",
             ext(129)},
            {"\x1b-", ext(130)},
            {"\x1b=", ext(131)},
            {"\x1b!", ext(120)},
            {"\x1b\x7f", ext(14)},  // Alt+Backspace
            {"\x1b\r", ext(28)},    // Alt+Enter
            {"\x1b\t", ext(165)},   // Alt+Tab
            {"\x1b\r\n", ext(28)},  // from a terminal that ends lines with CR LF
            // Esc before a key that has no Alt code is Esc, then that key.
            {"\x1b\x1b[A", "\x1b" + ext(72)},
            {"\x1b\x1b\x1b[B", "\x1b\x1b" + ext(80)},
            {"\x1b\x01", "\x1b\x01"},
            {"\x1b\xc3\xa9", "\x1b" + b(0x82)},
            {"\x1b\0H"s, "\x1b" + ext(72)},
        },
        true);
}

TEST(Keys, NulStartsATwoByteKey) {
    check_rows(
        {
            // NUL and the scan code, as DoorWay sends extended keys.
            {"\0H"s, ext(72)},
            {"\0P"s, ext(80)},
            {"\0Q"s, ext(81)},
            {"\0\x44"s, ext(68)},
            {"\0\x86"s, ext(134)},
            {"\0\xff"s, ext(255)},
            {"\0H\0P"s, ext(72) + ext(80)},
            // A NUL before another NUL stands alone: Ctrl+@, 0 and 3 on the PC.
            {"\0\0H"s, ext(3) + ext(72)},
            // Telnet's CR NUL is one Enter: the NUL is padding, and what follows is typed.
            {"\r\0Smith"s, "\rSmith"},
            {"\r\0\0H"s, "\r" + ext(72)},
        },
        true);
}

TEST(Keys, SequencesNoKeySendsAreSwallowed) {
    check_rows(
        {
            {"\x1b[I", ""},  // focus in
            {"\x1b[O", ""},  // focus out, not SS3
            {"\x1b[200~", ""},
            {"\x1b[201~", ""},
            {"\x1b[200~hi\rthere\x1b[201~", "hi\rthere"},  // pasted text is typed
            {"\x1b[M !!", ""},                             // legacy mouse report
            {"\x1b[M\xff\xff\xff", ""},
            {"\x1b[M\x1b[A", ""},  // its three bytes are raw, whatever they are
            {"\x1b[<0;10;5M", ""},
            {"\x1b[<0;10;5m", ""},
            {"\x1b[<64;200;100M", ""},
            {"\x1b[?1;2c", ""},   // a device attributes reply
            {"\x1b[24;80R", ""},  // a cursor position report, not F3
            {"\x1b[0n", ""},
            {"\x1b[99~", ""},
            {"\x1b[1;99A", ""},  // a modifier no terminal sends
            {"\x1b[1;0A", ""},
            {"\x1b[2;5A", ""},
            {"\x1b[1;2;3;4;5A", ""},  // more parameters than a key has
            {"\x1b[1:2A", ""},
            {"\x1b[1 q", ""},
            {"\x1b[E", ""},  // keypad centre
            {"\x1b[G", ""},
            {"\x1b[1;2K", ""},
            {"\x1b[[Z", ""},
            {"\x1bOE", ""},
            {"\x1b[99999999999999999999~", ""},
            {"\x1b[2;99999999999999999999~", ""},
        },
        true);
}

// A cursor position report that is owed is taken as the report, however it arrives and
// whatever keys come around it; one that is not owed stays what it reads as.
TEST(Keys, AnOwedCursorReportIsTakenNotTyped) {
    struct Row {
        const char* name;
        std::string in;
        int col;          // the report's column taken, 0 for none
        std::string out;  // the keys
    };
    const Row rows[] = {
        {"the report alone", "\x1b[1;2R", 2, ""},
        {"three columns", "\x1b[1;4R", 4, ""},
        {"keys before and after it", "a\x1b[A\x1b[1;2Rb", 2, "a" + ext(72) + "b"},
        {"another row and wide numbers", "\x1b[25;132R", 132, ""},
        {"only the first report is owed", "\x1b[1;2R\x1b[1;2R", 2, ext(86)},  // then Shift+F3
        {"not a report: too many fields", "\x1b[1;2;3R", 0, ""},
        {"not a report: the Up key", "\x1b[1;2A", 0, ext(72)},  // Shift+Up
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        for (size_t cut = 0; cut < r.in.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "split at " << cut);
            KeyDecoder d;
            d.expect_cursor_report();
            d.feed(std::string_view(r.in).substr(0, cut), 1000);
            d.feed(std::string_view(r.in).substr(cut), 1000);
            EXPECT_EQ(d.take_cursor_report(), r.col);
            EXPECT_EQ(d.take_cursor_report(), 0) << "taken once";
            EXPECT_EQ(printable(drain(d)), printable(r.out));
        }
    }
    KeyDecoder unasked;
    unasked.feed("\x1b[1;2R", 1000);
    EXPECT_EQ(unasked.take_cursor_report(), 0);
    EXPECT_EQ(printable(drain(unasked)), printable(ext(86))) << "Shift+F3, as a terminal sends it";
}

TEST(Keys, BrokenSequencesGiveWayToTheNextKey) {
    check_rows(
        {
            {"\x1b[1\x03", "\x03"},    // a control byte ends it; the byte is a key
            {"\x1b[\x1b[A", ext(72)},  // Esc restarts
            {"\x1b[1;\x1b[B", ext(80)},
            {"\x1b[1\r", "\r"},
            {"\x1b[\xc3\xa9", b(0x82)},
            {"\x1b[[\r", "\r"},
            {"\x1bO1\r", "\r"},
            {"\x1bO\r", ext(24) + "\r"},  // Alt+O, then Enter
            {"\x1bO\x1b[A", ext(24) + ext(72)},
        },
        true);
}

// ---------------------------------------------------------------- time

// One step of a timed script: bytes arriving, a tick, or the end of input, and what the decoder
// must have given and be waiting for right after it.
struct Event {
    enum Kind { kFeed, kWaiting, kTick, kFlush } kind;
    std::string bytes;
    long at;
    std::string out;               // the keys given by this step
    std::optional<long> deadline;  // the deadline after it
};

Event feed(std::string bytes, long at, std::string out, std::optional<long> dl = std::nullopt) {
    return {Event::kFeed, std::move(bytes), at, std::move(out), dl};
}
// Bytes that were waiting when the program looked, however late it looked.
Event waiting(std::string bytes, long at, std::string out, std::optional<long> dl = std::nullopt) {
    return {Event::kWaiting, std::move(bytes), at, std::move(out), dl};
}
Event tick(long at, std::string out, std::optional<long> dl = std::nullopt) {
    return {Event::kTick, "", at, std::move(out), dl};
}
Event flush(std::string out) {
    return {Event::kFlush, "", 0, std::move(out), std::nullopt};
}

struct TimedRow {
    const char* name;
    std::vector<Event> events;
};

TEST(Keys, TimeTellsEscFromASequence) {
    const TimedRow rows[] = {
        {"lone Esc after the timeout",
         {feed("\x1b", 100, "", 150), tick(149, "", 150), tick(150, "\x1b")}},
        {"the rest of a sequence 10 ms apart",
         {feed("\x1b", 0, "", 50), feed("[", 10, "", 60), feed("A", 20, ext(72))}},
        {"the wait runs from the last byte",
         {feed("\x1b", 0, "", 50), feed("[", 40, "", 90), feed("A", 80, ext(72))}},
        {"a key after the timeout, with no tick between",
         {feed("\x1b", 0, "", 50), feed("a", 60,
                                        "\x1b"
                                        "a")}},
        {"Esc Esc: the first at once", {feed("\x1b\x1b", 0, "\x1b", 50), tick(50, "\x1b")}},
        {"Alt+[ by timeout", {feed("\x1b[", 0, "", 50), tick(50, ext(26))}},
        {"Alt+O by timeout", {feed("\x1bO", 0, "", 50), tick(50, ext(24))}},
        {"Alt+O then a letter later", {feed("\x1bO", 0, "", 50), feed("A", 70, ext(24) + "A")}},
        {"an unfinished sequence is dropped",
         {feed("\x1b[1;", 0, "", 50), tick(50, ""), feed("x", 60, "x")}},
        {"an unfinished mouse report is dropped",
         {feed("\x1b[M!", 0, "", 50), tick(60, ""), feed("!x", 70, "!x")}},
        {"an unfinished Linux console key is dropped", {feed("\x1b[[", 0, "", 50), tick(50, "")}},
        {"an unfinished SS3 key is dropped", {feed("\x1bO5", 0, "", 50), tick(50, "")}},
        {"a lone NUL is Ctrl+@", {feed("\0"s, 0, "", 50), tick(50, ext(3))}},
        {"NUL then its scan code in time", {feed("\0"s, 0, "", 50), feed("H", 30, ext(72))}},
        {"telnet CR NUL is one Enter", {feed("\r\0"s, 0, "\r"), feed("x", 1, "x")}},
        {"a NUL well after Enter is a key of its own",
         {feed("\r", 0, "\r"), feed("\0"s, 60, "", 110), tick(110, ext(3))}},
        {"CR then LF in time is one Enter", {feed("\r", 0, "\r"), feed("\n", 10, "")}},
        {"CR then LF much later is two", {feed("\r", 0, "\r"), feed("\n", 60, "\r")}},
        {"the rest of a sequence that was waiting when a late look found it",
         {feed("\x1b", 0, "", 50), waiting("[B", 400, ext(80))}},
        {"an LF that was waiting after a late look is still one Enter",
         {feed("\r", 0, "\r"), waiting("\n", 400, "")}},
        {"a look that finds nothing lets the Esc go; what waits after is keys",
         {feed("\x1b", 0, "", 50), tick(400, "\x1b"), waiting("[B", 401, "[B")}},
        {"a cut-off character", {feed("\xe2\x96", 0, "", 50), tick(50, "??")}},
        {"a character across two reads", {feed("\xe2", 0, "", 50), feed("\x96\x91", 30, b(0xB0))}},
        {"a clock that steps back still completes a sequence",
         {feed("\x1b", 100, "", 150), feed("[A", 50, ext(72))}},
        {"end of input resolves a lone Esc", {feed("\x1b", 0, "", 50), flush("\x1b")}},
        {"end of input drops an unfinished sequence",
         {feed("\x1b[2", 0, "", 50), flush(""), feed("x", 1, "x")}},
        {"end of input turns a cut-off character into '?'",
         {feed("\xf0\x9f\x98", 0, "", 50), flush("???")}},
        {"end of input with nothing pending", {feed("ab", 0, "ab"), flush("")}},
    };
    for (const TimedRow& r : rows) {
        SCOPED_TRACE(r.name);
        KeyDecoder d;
        for (size_t i = 0; i < r.events.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "step " << i);
            const Event& e = r.events[i];
            switch (e.kind) {
                case Event::kFeed:
                    d.feed(e.bytes, e.at);
                    break;
                case Event::kWaiting:
                    d.feed_waiting(e.bytes, e.at);
                    break;
                case Event::kTick:
                    d.tick(e.at);
                    break;
                case Event::kFlush:
                    d.flush_pending();
                    break;
            }
            EXPECT_EQ(printable(drain(d)), printable(e.out));
            EXPECT_EQ(d.deadline(), e.deadline);
        }
    }
}

// ---------------------------------------------------------------- bounds

TEST(Keys, RunawaySequenceIsDroppedInBoundedMemory) {
    struct Row {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::string digits(10000, '1');
    const Row rows[] = {
        {"parameters to a final byte", "\x1b[" + digits + "A" + "x", "x"},
        {"parameters broken by Enter", "\x1b[" + digits + "\rx", "\rx"},
        {"intermediates", "\x1b[" + std::string(10000, ' ') + "q" + "x", "x"},
        {"SS3 parameters", "\x1bO" + digits + "P" + "x", "x"},
        {"rxvt end", "\x1b[" + digits + "$x", "x"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        {
            KeyDecoder d;
            d.feed(r.in, 0);
            EXPECT_EQ(printable(drain(d)), printable(r.out));
            EXPECT_EQ(d.pending_size(), 0u);
        }
        {
            KeyDecoder d;
            size_t most = 0;
            for (char c : r.in) {
                d.feed(std::string_view(&c, 1), 0);
                most = std::max(most, d.pending_size());
            }
            EXPECT_EQ(printable(drain(d)), printable(r.out));
            EXPECT_LE(most, KeyDecoder::kMaxPending);
        }
    }
}

// A dropped overlong sequence ends with its final byte, or when the line goes quiet.
TEST(Keys, OverlongSequenceEndsWhenTheLineGoesQuiet) {
    const std::string head = "\x1b[" + std::string(100, '1');
    KeyDecoder d;
    d.feed(head, 0);
    d.feed("2", 10);  // still inside it
    EXPECT_FALSE(d.has_key());
    d.feed("5x", 100);  // after a pause: typed
    EXPECT_EQ(drain(d), "5x");
}

// Every byte value, alone and after each kind of opening, resolves within the timeout, leaves
// nothing behind, and gives at most two key bytes per input byte.
TEST(Keys, EveryByteAfterEveryOpeningResolves) {
    const std::string openings[] = {"",       "\x1b", "\x1b[", "\x1bO", "\x1b[1;", "\x1b[[",
                                    "\x1b[M", "\0"s,  "\r",    "\xe2",  "\xf0\x9f"};
    for (bool utf8 : {true, false}) {
        for (const std::string& open : openings) {
            for (int c = 0; c < 256; ++c) {
                SCOPED_TRACE(testing::Message()
                             << "utf8 " << utf8 << " opening " << printable(open) << " byte " << c);
                KeyDecoder d(utf8);
                const std::string in = open + b(c);
                d.feed(in, 0);
                ASSERT_LE(d.pending_size(), in.size());
                d.tick(KeyDecoder::kEscTimeoutMs);
                EXPECT_EQ(d.pending_size(), 0u);
                EXPECT_FALSE(d.deadline().has_value());
                EXPECT_LE(drain(d).size(), 2 * in.size());
                d.feed("x", 1000);
                EXPECT_EQ(drain(d), "x");
            }
        }
    }
}

TEST(Keys, ExtendedKeyIsReadInTwoSteps) {
    KeyDecoder d;
    d.feed("\x1b[B", 0);
    ASSERT_TRUE(d.has_key());
    EXPECT_EQ(d.pop(), 0);
    ASSERT_TRUE(d.has_key());  // kbhit between the two reads
    EXPECT_EQ(d.peek(), 80);
    EXPECT_EQ(d.pop(), 80);
    EXPECT_FALSE(d.has_key());
}

// ---------------------------------------------------------------- key names

// The names keycodes shows, taken from the decoder's own tables.
TEST(Keys, NamesExtendedKeysByTheirScanCodes) {
    struct Case {
        int scan;
        const char* name;
    };
    const Case cases[] = {
        {72, "Up"},        {83, "Del"},        {15, "Shift+Tab"},  {59, "F1"},
        {84, "Shift+F1"},  {103, "Ctrl+F10"},  {113, "Alt+F10"},   {133, "F11"},
        {140, "Alt+F12"},  {115, "Ctrl+Left"}, {132, "Ctrl+PgUp"}, {163, "Alt+Del"},
        {16, "Alt+Q"},     {45, "Alt+X"},      {50, "Alt+M"},      {120, "Alt+1"},
        {131, "Alt+="},    {26, "Alt+["},      {43, "Alt+\\"},     {14, "Alt+Backspace"},
        {28, "Alt+Enter"}, {165, "Alt+Tab"},   {3, "Ctrl+@"},      {0, ""},
        {29, ""},          {42, ""},           {200, ""},          {255, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scan);
        EXPECT_EQ(scan_code_name(uint8_t(c.scan)), c.name);
    }
}

// Whatever extended key a terminal's sequence decodes to, it has a name: keycodes never shows
// "?" for a key the decoder made from a sequence.
TEST(Keys, NamesEveryExtendedKeyFromASequenceHasOne) {
    std::vector<std::string> inputs;
    for (const char* open : {"\x1b", "\x1b[", "\x1bO", "\x1b[1;2", "\x1b[1;3", "\x1b[1;5",
                             "\x1b[1;8", "\x1bO5", "\x1b[["}) {
        for (int c = 0; c < 256; ++c) inputs.push_back(open + b(c));
    }
    for (int n = 1; n <= 34; ++n) {
        for (const char* tail : {"~", ";2~", ";3~", ";5~", ";7~", "$", "^", "@"})
            inputs.push_back("\x1b[" + std::to_string(n) + tail);
    }
    for (const std::string& in : inputs) {
        SCOPED_TRACE(printable(in));
        KeyDecoder d;
        d.feed(in, 0);
        d.tick(KeyDecoder::kEscTimeoutMs);
        const std::string keys = drain(d);
        for (size_t i = 0; i + 1 < keys.size(); ++i) {
            if (keys[i] != 0) continue;
            const auto scan = uint8_t(keys[++i]);
            EXPECT_NE(scan_code_name(scan), "") << int(scan);
        }
    }
}

// A console's key records (virtual key, the character typed, the shift keys) become the DOS
// bytes the decoder makes of the same key from a terminal; shift keys alone type nothing.
TEST(ConsoleKeys, RecordsBecomeDosBytes) {
    struct Case {
        const char* name;
        ConsoleKey key;
        std::string want;
    };
    constexpr bool S = true;
    const Case cases[] = {
        {"a", {0x41, U'a'}, "a"},
        {"Shift+a", {0x41, U'A', S}, "A"},
        {"Enter", {0x0D, U'\r'}, "\r"},
        {"Backspace", {0x08, U'\b'}, "\b"},
        {"Tab", {0x09, U'\t'}, "\t"},
        {"Esc", {0x1B, 0x1B}, "\x1b"},
        {"Ctrl+C", {0x43, 3, false, S}, "\x03"},
        {"Ctrl+Z", {0x5A, 26, false, S}, "\x1a"},
        {"e acute", {0, U'\u00e9'}, "\x82"},
        {"not in the code page", {0, U'\u4e2d'}, "?"},
        {"block", {0, U'\u2588'}, "\xdb"},
        {"Up", {0x26, 0}, b(0) + "H"},
        {"Down", {0x28, 0}, b(0) + "P"},
        {"Left", {0x25, 0}, b(0) + "K"},
        {"Right", {0x27, 0}, b(0) + "M"},
        {"Home", {0x24, 0}, b(0) + "G"},
        {"End", {0x23, 0}, b(0) + "O"},
        {"PgUp", {0x21, 0}, b(0) + "I"},
        {"PgDn", {0x22, 0}, b(0) + "Q"},
        {"Ins", {0x2D, 0}, b(0) + "R"},
        {"Del", {0x2E, U'\x7f'}, b(0) + "S"},
        {"F1", {0x70, 0}, b(0) + b(59)},
        {"F10", {0x79, 0}, b(0) + b(68)},
        {"F11", {0x7A, 0}, b(0) + b(133)},
        {"F12", {0x7B, 0}, b(0) + b(134)},
        {"Shift+F1", {0x70, 0, S}, b(0) + b(84)},
        {"Ctrl+F1", {0x70, 0, false, S}, b(0) + b(94)},
        {"Alt+F10", {0x79, 0, false, false, S}, b(0) + b(113)},
        {"Ctrl+PgDn", {0x22, 0, false, S}, b(0) + b(118)},
        {"Alt+Up", {0x26, 0, false, false, S}, b(0) + b(152)},
        {"Shift+Up", {0x26, 0, S}, b(0) + "H"},
        {"Shift+Tab", {0x09, U'\t', S}, b(0) + b(15)},
        {"Alt+Q", {0x51, U'q', false, false, S}, b(0) + b(16)},
        {"Alt+Q, no character", {0x51, 0, false, false, S}, b(0) + b(16)},
        {"Alt+1", {0x31, U'1', false, false, S}, b(0) + b(120)},
        {"Alt+Enter", {0x0D, U'\r', false, false, S}, b(0) + b(28)},
        {"AltGr+Q types @", {0x51, U'@', false, S, S}, "@"},
        {"Ctrl+@", {0x32, 0, S, S}, b(0) + b(3)},
        {"Shift alone", {0x10, 0, S}, ""},
        {"Ctrl alone", {0x11, 0, false, S}, ""},
        {"Alt alone", {0x12, 0, false, false, S}, ""},
        {"Windows key", {0x5B, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t out[2] = {0xAA, 0xAA};
        const int n = console_key_bytes(c.key, out);
        EXPECT_EQ(printable(std::string(reinterpret_cast<char*>(out), size_t(n))),
                  printable(c.want));
        // The same key from a terminal: the decoder gives an extended key the same code.
        if (n == 2) EXPECT_NE(scan_code_name(out[1]), "") << int(out[1]);
    }
}

}  // namespace
}  // namespace qlm
