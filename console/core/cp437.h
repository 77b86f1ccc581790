// Code page 437 both ways: the glyph each byte shows, and the byte for a Unicode character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qlm {

// The Unicode character a CP437 byte shows on a PC screen, using the display glyphs for the
// control range too (0x01 U+263A ... 0x18 U+2191, 0x7F U+2302); 0x00 shows as a blank (U+0020).
char32_t cp437_to_unicode(uint8_t byte);

// The CP437 byte that shows the character, or -1 when code page 437 has none. Printable ASCII
// maps to itself; the display glyphs of the control range map back to their bytes.
int unicode_to_cp437(char32_t c);

// Writes c as UTF-8 into out (room for 4 bytes) and returns the number of bytes.
size_t utf8_encode(char32_t c, char* out);

// One character decoded from the front of UTF-8 bytes.
struct Utf8Char {
    enum Kind : uint8_t {
        kChar,     // c is the character, size its length in bytes
        kInvalid,  // the first byte starts no well-formed character; size is 1
        kCut,      // the bytes end inside a character well formed so far: more may follow
    };
    Kind kind;
    char32_t c;
    size_t size;
};
// Decodes the character at the front of bytes (which must not be empty). Only well-formed
// UTF-8 is taken: no overlong forms, surrogates or values past U+10FFFF. Each byte is checked
// as it comes, so a malformed sequence is refused at its first byte and whatever follows that
// byte can be decoded afresh.
Utf8Char utf8_decode(std::string_view bytes);

// A line of UTF-8 text as CP437 bytes, '?' for a character code page 437 lacks and for each
// byte that is not valid UTF-8.
std::string utf8_to_cp437(std::string_view text);

}  // namespace qlm
