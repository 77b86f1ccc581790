// Arbitrary bytes through the Screen, in chunks the input itself chooses. The Screen must keep
// its cursor and attributes in range, and a stream cut into pieces must give the same Screen as
// the stream written whole.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "screen.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

void check_cursor(const qlm::Screen& s) {
    require(s.col() >= 1 && s.col() <= qlm::kCols);
    require(s.row() >= 1 && s.row() <= qlm::kRows);
    require(s.attr() < 0x80);
}

void check_invariants(const qlm::Screen& s) {
    check_cursor(s);
    for (int r = 1; r <= qlm::kRows; ++r)
        for (int c = 1; c <= qlm::kCols; ++c) require(s.at(c, r).attr < 0x80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte seeds the chunk lengths; the rest is the stream.
    unsigned seed = data[0];
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    qlm::Screen whole(0x1E);
    whole.write(stream);
    check_invariants(whole);

    qlm::Screen pieces(0x1E);
    size_t at = 0;
    while (at < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        const size_t len = 1 + (seed >> 16) % 17;
        pieces.write(stream.substr(at, len));
        check_cursor(pieces);
        at += len;
    }
    check_invariants(pieces);
    require(whole == pieces);
    require(whole.col() == pieces.col() && whole.row() == pieces.row());
    require(whole.attr() == pieces.attr());
    require(whole.scrolls() == pieces.scrolls() && whole.bells() == pieces.bells());
    return 0;
}
