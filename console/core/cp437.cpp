// Code page 437 both ways: the glyph table of the PC screen font, its reverse lookup, and the
// UTF-8 encoder and decoder everything that meets Unicode text uses.
#include "cp437.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace qlm {
namespace {

// The glyph each byte shows. The control range shows the display glyphs of the PC font; 0x00
// shows as a blank.
constexpr std::array<char32_t, 256> kGlyphs = {
    // 0x00-0x0F
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //
    // 0x10-0x1F
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  //
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  //
    // 0x20-0x7F: ASCII, and the house glyph in place of DEL
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  //
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  //
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  //
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  //
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  //
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  //
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  //
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  //
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  //
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  //
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  //
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  //
    // 0x80-0x9F: accented letters and currency
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  //
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  //
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    // 0xA0-0xAF
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  //
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    // 0xB0-0xDF: shades, box drawing and blocks
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  //
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  //
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  //
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    // 0xE0-0xFF: Greek and mathematics
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  //
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  //
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

struct Mapping {
    char32_t c;
    uint8_t byte;
};

// Characters that look like a glyph of the font though the table above names another code point
// for it. Reading them lets text typed or pasted from elsewhere land on the glyph a user expects.
constexpr std::array<Mapping, 8> kAlternates = {{
    {0x03B2, 0xE1},  // Greek beta, drawn by the sharp s glyph
    {0x03BC, 0xE6},  // Greek mu, the micro sign's glyph
    {0x2126, 0xEA},  // ohm sign, the omega glyph
    {0x2211, 0xE4},  // n-ary summation, the capital sigma glyph
    {0x2205, 0xED},  // empty set, the phi glyph
    {0x2208, 0xEE},  // element of, the epsilon glyph
    {0x22C5, 0xFA},  // dot operator, the middle dot
    {0x25AA, 0xFE},  // small black square
}};

// Every character above ASCII that has a byte, sorted by code point for a binary search.
// 0x00 is left out: its blank is the space, which maps to 0x20.
constexpr size_t kUpperCount = 31 + 1 + 128 + kAlternates.size();  // controls, house, high half

constexpr std::array<Mapping, kUpperCount> make_reverse() {
    std::array<Mapping, kUpperCount> m{};
    size_t n = 0;
    for (int b = 1; b < 0x20; ++b) m[n++] = {kGlyphs[b], static_cast<uint8_t>(b)};
    m[n++] = {kGlyphs[0x7F], 0x7F};
    for (int b = 0x80; b < 0x100; ++b) m[n++] = {kGlyphs[b], static_cast<uint8_t>(b)};
    for (const Mapping& a : kAlternates) m[n++] = a;
    std::sort(m.begin(), m.end(), [](const Mapping& x, const Mapping& y) { return x.c < y.c; });
    return m;
}

constexpr auto kReverse = make_reverse();

constexpr bool reverse_is_unique() {
    for (size_t i = 1; i < kReverse.size(); ++i)
        if (kReverse[i - 1].c == kReverse[i].c) return false;
    return true;
}
static_assert(reverse_is_unique(), "two bytes claim the same character");

}  // namespace

char32_t cp437_to_unicode(uint8_t byte) {
    return kGlyphs[byte];
}

int unicode_to_cp437(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return static_cast<int>(c);
    auto it = std::lower_bound(kReverse.begin(), kReverse.end(), c,
                               [](const Mapping& m, char32_t v) { return m.c < v; });
    if (it != kReverse.end() && it->c == c) return it->byte;
    return -1;
}

size_t utf8_encode(char32_t c, char* out) {
    // Surrogates and values past the last code point cannot be encoded; they show as U+FFFD.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

Utf8Char utf8_decode(std::string_view bytes) {
    const auto lead = static_cast<uint8_t>(bytes[0]);
    if (lead < 0x80) return {Utf8Char::kChar, lead, 1};
    size_t n;
    uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte, narrowed against overlongs
    char32_t c;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, c = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4, c = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return {Utf8Char::kInvalid, 0, 1};
    }
    for (size_t i = 1; i < n; ++i) {
        if (i >= bytes.size()) return {Utf8Char::kCut, 0, 0};
        const auto b = static_cast<uint8_t>(bytes[i]);
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {Utf8Char::kInvalid, 0, 1};
        c = (c << 6) | (b & 0x3F);
    }
    return {Utf8Char::kChar, c, n};
}

std::string utf8_to_cp437(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const Utf8Char u = utf8_decode(text.substr(i));
        if (u.kind != Utf8Char::kChar) {
            out += '?';
            ++i;  // resynchronise on the next byte
            continue;
        }
        const int byte = unicode_to_cp437(u.c);
        out += byte < 0 ? '?' : char(byte);
        i += u.size;
    }
    return out;
}

}  // namespace qlm
