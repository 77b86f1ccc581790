// Code page 437 tables: every byte's glyph, the reverse lookup, the UTF-8 encoder and decoder,
// and UTF-8 text (a redirected line) turned into CP437.
#include "cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qlm {
namespace {

// The loop starts at 1 because bytes 0x00 and 0x20 share one glyph, the space, and the reverse
// lookup can give back just one of them. It answers 0x20, so 0x00 is checked apart, below the
// loop.
TEST(Cp437, EveryByteRoundTripsThroughItsGlyph) {
    // The counter is an int: a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        char32_t c = cp437_to_unicode(static_cast<uint8_t>(b));
        EXPECT_EQ(unicode_to_cp437(c), b);
    }
    // 0x00 shows as a blank, and a blank is the space.
    EXPECT_EQ(cp437_to_unicode(0x00), U' ');
    EXPECT_EQ(unicode_to_cp437(U' '), 0x20);
}

// Byte 0x00 is left out here too, since its space would count as a second use of the glyph of
// 0x20.
TEST(Cp437, GlyphsAreDistinctPrintableCharacters) {
    std::set<char32_t> seen;
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        char32_t c = cp437_to_unicode(static_cast<uint8_t>(b));
        EXPECT_GE(c, U' ');  // no control character is ever sent to a terminal
        // This range is DEL and the C1 controls, 0x80 to 0x9F. The glyph of byte 0xFF, U+00A0,
        // lies just past it and passes.
        EXPECT_FALSE(c >= 0x7F && c < 0xA0);
        EXPECT_TRUE(seen.insert(c).second) << "glyph used twice";
    }
}

// Literal pairs pin the table itself. Two glyphs swapped in both directions would still pass the
// round trip above, but not this test.
TEST(Cp437, KnownGlyphs) {
    struct Row {
        uint8_t byte;
        char32_t c;
    };
    const Row rows[] = {
        {0x01, 0x263A}, {0x02, 0x263B}, {0x03, 0x2665}, {0x07, 0x2022}, {0x0D, 0x266A},
        {0x18, 0x2191}, {0x19, 0x2193}, {0x1A, 0x2192}, {0x1B, 0x2190}, {0x1F, 0x25BC},
        {0x41, U'A'},   {0x7E, U'~'},   {0x7F, 0x2302}, {0x80, 0x00C7}, {0x82, 0x00E9},
        {0x9E, 0x20A7}, {0x9F, 0x0192}, {0xA9, 0x2310}, {0xB0, 0x2591}, {0xB1, 0x2592},
        {0xB2, 0x2593}, {0xB3, 0x2502}, {0xBA, 0x2551}, {0xC4, 0x2500}, {0xC9, 0x2554},
        {0xCD, 0x2550}, {0xDA, 0x250C}, {0xDB, 0x2588}, {0xDC, 0x2584}, {0xDD, 0x258C},
        {0xDE, 0x2590}, {0xDF, 0x2580}, {0xE0, 0x03B1}, {0xE1, 0x00DF}, {0xE6, 0x00B5},
        {0xEA, 0x03A9}, {0xF0, 0x2261}, {0xF9, 0x2219}, {0xFA, 0x00B7}, {0xFB, 0x221A},
        {0xFC, 0x207F}, {0xFD, 0x00B2}, {0xFE, 0x25A0}, {0xFF, 0x00A0},
    };
    for (const Row& r : rows) {
        // Without the cast a uint8_t would print as a raw character, and std::hex would have no
        // effect on it.
        SCOPED_TRACE(testing::Message() << std::hex << int(r.byte));
        EXPECT_EQ(cp437_to_unicode(r.byte), r.c);
        EXPECT_EQ(unicode_to_cp437(r.c), r.byte);
    }
}

// The reverse lookup takes several characters to one byte, so just that direction is checked. For
// example, beta gives 0xE1, while 0xE1 gives back U+00DF.
TEST(Cp437, ReverseLookupOfOtherCharacters) {
    struct Row {
        char32_t c;
        // An int leaves room for -1, no such byte, beside the values 0 to 255. In a uint8_t it
        // would become 0xFF, which is a real glyph.
        int byte;
    };
    const Row rows[] = {
        // Look-alikes that land on the glyph a reader expects.
        {0x03B2, 0xE1},  // beta
        {0x03BC, 0xE6},  // mu
        {0x2126, 0xEA},  // ohm sign
        {0x2211, 0xE4},  // summation
        {0x2205, 0xED},  // empty set
        {0x2208, 0xEE},  // element of
        {0x22C5, 0xFA},  // dot operator
        {0x25AA, 0xFE},  // small square
        // Characters the code page lacks.
        {0x20AC, -1},  // euro sign
        {0x2014, -1},  // em dash
        {0x00C0, -1},  // A grave
        {0x4E00, -1},  // a CJK ideograph
        {0x1F600, -1},
        {0xFFFD, -1},
        {0x10FFFF, -1},
        {0x110000, -1},
        {0xFFFFFFFF, -1},
        // Control characters are not glyphs.
        {0x0000, -1},
        {0x000A, -1},
        {0x001B, -1},
        {0x007F, -1},
        {0x0085, -1},
        {0x009F, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << uint32_t(r.c));
        EXPECT_EQ(unicode_to_cp437(r.c), r.byte);
    }
}

// The range stops before 0x7F because that byte shows as U+2302, and the character U+007F has no
// byte.
TEST(Cp437, PrintableAsciiMapsToItself) {
    for (char32_t c = 0x20; c < 0x7F; ++c) {
        SCOPED_TRACE(uint32_t(c));
        EXPECT_EQ(unicode_to_cp437(c), int(c));
        EXPECT_EQ(cp437_to_unicode(static_cast<uint8_t>(c)), c);
    }
}

// The rows stand on both sides of each change of length: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF
// and 0x10000. For 0xE9, the top bits 3 go into 0xC0 to make C3, and the low six bits 0x29 go into
// 0x80 to make A9.
TEST(Cp437, Utf8EncodeBoundaries) {
    struct Row {
        char32_t c;
        // A std::string carries its length, so the row for U+0000 can expect one zero byte. Built
        // from a plain literal, it would be empty.
        std::string bytes;
    };
    const Row rows[] = {
        {0x00, std::string(1, '\0')},
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x2591, "\xE2\x96\x91"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        // Not encodable: shown as the replacement character.
        {0xD800, "\xEF\xBF\xBD"},
        {0xDFFF, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
        {0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << uint32_t(r.c));
        // The filler makes a count larger than the bytes written show up as '#' in the comparison,
        // not as an uninitialized read.
        char out[4] = {'#', '#', '#', '#'};
        size_t n = utf8_encode(r.c, out);
        // A fatal check, because the string built next reads n bytes from an array of four.
        ASSERT_LE(n, 4u);
        EXPECT_EQ(std::string(out, n), r.bytes);
    }
}

// A hand-written decoder checks that every glyph's encoding is well-formed and means the glyph.
TEST(Cp437, Utf8EncodeEveryGlyphDecodesBack) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        char32_t c = cp437_to_unicode(static_cast<uint8_t>(b));
        char out[4];
        size_t n = utf8_encode(c, out);
        ASSERT_GE(n, 1u);
        ASSERT_LE(n, 3u);  // the font lives in the basic plane
        auto u = [&](size_t i) { return static_cast<unsigned char>(out[i]); };
        char32_t back = 0;
        // The two asserts on n leave exactly three bytes for the last branch.
        if (n == 1) {
            back = u(0);
        } else if (n == 2) {
            ASSERT_EQ(u(0) & 0xE0, 0xC0);
            ASSERT_EQ(u(1) & 0xC0, 0x80);
            // C3 A9 gives 3 << 6 = 0xC0, and with 0x29 that is 0xE9.
            back = ((u(0) & 0x1F) << 6) | (u(1) & 0x3F);
            EXPECT_GE(back, 0x80u);  // shortest form
        } else {
            ASSERT_EQ(u(0) & 0xF0, 0xE0);
            ASSERT_EQ(u(1) & 0xC0, 0x80);
            ASSERT_EQ(u(2) & 0xC0, 0x80);
            // E2 96 91 gives 0x2000, 0x580 and 0x11, together 0x2591.
            back = ((u(0) & 0x0F) << 12) | ((u(1) & 0x3F) << 6) | (u(2) & 0x3F);
            EXPECT_GE(back, 0x800u);
        }
        EXPECT_EQ(back, c);
    }
}

// The size tells how much input is settled: the whole character, 0 when more bytes could still
// complete it, or 1 when the first byte can't begin a character here. A bad sequence thus gives up
// just its lead, even if valid continuation bytes follow.
TEST(Cp437, Utf8DecodeWellFormedCharactersOnly) {
    struct Case {
        const char* what;
        std::string in;
        Utf8Char::Kind kind;
        char32_t c;  // for a character
        size_t size;
    };
    // The second byte can already decide. After E0 it must be at least A0, so E0 9F is invalid
    // rather than cut. F4 90 80 80 would come to 0x110000, one past the last code point.
    const Case cases[] = {
        {"ASCII", "A\xC3", Utf8Char::kChar, 'A', 1},
        {"two bytes", "\xC3\xA9!", Utf8Char::kChar, 0xE9, 2},
        {"three bytes", "\xE2\x96\x88", Utf8Char::kChar, 0x2588, 3},
        {"four bytes", "\xF0\x9F\x98\x80", Utf8Char::kChar, 0x1F600, 4},
        {"the last character", "\xF4\x8F\xBF\xBF", Utf8Char::kChar, 0x10FFFF, 4},
        {"cut after the lead", "\xC3", Utf8Char::kCut, 0, 0},
        {"cut in three", "\xE2\x96", Utf8Char::kCut, 0, 0},
        {"cut in four", "\xF0\x9F\x98", Utf8Char::kCut, 0, 0},
        {"continuation byte", "\x80", Utf8Char::kInvalid, 0, 1},
        {"overlong two-byte lead", "\xC0\xAF", Utf8Char::kInvalid, 0, 1},
        {"overlong three-byte", "\xE0\x80\xAF", Utf8Char::kInvalid, 0, 1},
        {"overlong, refused before it is whole", "\xE0\x9F", Utf8Char::kInvalid, 0, 1},
        {"surrogate", "\xED\xA0\x80", Utf8Char::kInvalid, 0, 1},
        {"past U+10FFFF", "\xF4\x90\x80\x80", Utf8Char::kInvalid, 0, 1},
        {"lead past F4", "\xF5\x80\x80\x80", Utf8Char::kInvalid, 0, 1},
        {"no lead at all", "\xFF", Utf8Char::kInvalid, 0, 1},
        {"ASCII where a continuation belongs", "\xE2\x96z", Utf8Char::kInvalid, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Utf8Char u = utf8_decode(c.in);
        EXPECT_EQ(u.kind, c.kind);
        EXPECT_EQ(u.size, c.size);
        // The other kinds hold a mere filler 0 in c, so the decoded value is not compared for
        // them.
        if (c.kind == Utf8Char::kChar) {
            EXPECT_EQ(u.c, c.c);
        }
    }
}

// The decoder takes back whatever the encoder writes, for every Unicode scalar value.
TEST(Cp437, Utf8DecodeTakesBackEveryEncodedCharacter) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // The encoder writes U+FFFD for a surrogate, so the comparison below would fail on those
        // values.
        if (c == 0xD800) c = 0xE000;  // surrogates are no characters
        char out[4];
        const size_t n = utf8_encode(c, out);
        // The explicit length keeps the single zero byte that encodes U+0000.
        const Utf8Char u = utf8_decode(std::string_view(out, n));
        // Asserts end the test at the first mismatch, where expectations could report over a
        // million.
        ASSERT_EQ(u.kind, Utf8Char::kChar) << std::hex << unsigned(c);
        ASSERT_EQ(u.c, c);
        ASSERT_EQ(u.size, n);
    }
}

TEST(Cp437, Utf8ToCp437OneQuestionMarkForEachByteThatIsNoCharacter) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // Some literals are split because a hex escape takes in every hex digit after it, so the
    // letter b would join \x80 or \xAC.
    const Case cases[] = {
        {"ASCII passes", "Hello, world 123", "Hello, world 123"},
        {"accented letters", "caf\xC3\xA9 \xC3\xBC", "caf\x82 \x81"},
        {"box drawing", "\xE2\x94\x80\xE2\x95\x90\xE2\x96\x88", "\xC4\xCD\xDB"},
        {"no CP437 byte",
         "a\xE2\x82\xAC"
         "b",
         "a?b"},  // the euro sign
        {"four-byte character", "\xF0\x9F\x98\x80!", "?!"},
        {"lone continuation byte",
         "a\x80"
         "b",
         "a?b"},
        {"truncated sequence at end", "ab\xC3", "ab?"},
        {"truncated then ASCII", "\xE2\x94z", "??z"},
        {"overlong slash", "\xC0\xAF", "??"},
        {"overlong three-byte", "\xE0\x80\xAF", "???"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"invalid lead bytes", "\xF8\xFF", "??"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8_to_cp437(c.in), c.out);
    }
}

}  // namespace
}  // namespace qlm
