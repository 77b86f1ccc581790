// Arbitrary bytes through the Screen, in chunks the input itself chooses. The Screen must keep
// its cursor and attributes in range, a stream cut into pieces must give the same Screen as the
// stream written whole, and the renderer, given a frame after every piece, must leave a model
// terminal showing exactly that Screen.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../unit/vt_replay.h"
#include "renderer.h"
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

struct Size {
    int cols, rows;
};
constexpr Size kSizes[] = {{80, 25}, {40, 10}, {100, 30}, {80, 24}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte seeds the chunk lengths, the second picks the terminal; the rest is the
    // stream.
    unsigned seed = data[0];
    const uint8_t term = data[1];
    std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

    qlm::Screen whole(0x1E);
    whole.write(stream);
    check_invariants(whole);

    const bool utf8 = term & 1;
    const auto colour = static_cast<qlm::Colour>((term >> 1) % 3);
    const Size sz = kSizes[(term >> 3) % 4];
    const bool ansi_sys = colour == qlm::Colour::AnsiSys;
    qlm::Renderer renderer(qlm::RenderOptions{utf8, colour, sz.cols, sz.rows});
    qlm::test::VtReplay vt(qlm::test::VtReplay::Options{sz.cols, sz.rows, utf8, ansi_sys});
    std::string out;

    qlm::Screen pieces(0x1E);
    size_t at = 0;
    while (at < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        const size_t len = 1 + (seed >> 16) % 17;
        pieces.write(stream.substr(at, len));
        check_cursor(pieces);
        out.clear();
        renderer.frame(pieces, out);
        vt.feed(out);
        at += len;
    }
    out.clear();
    renderer.frame(pieces, out);  // the first frame for an empty stream, else an unchanged one
    vt.feed(out);
    require(stream.empty() || out.empty());

    check_invariants(pieces);
    require(whole == pieces);
    require(whole.col() == pieces.col() && whole.row() == pieces.row());
    require(whole.attr() == pieces.attr());
    require(whole.scrolls() == pieces.scrolls() && whole.bells() == pieces.bells());

    require(vt.errors().empty());
    require(vt.scrolls() == 0);
    require(qlm::test::compare_with(pieces, vt, sz.cols, sz.rows, utf8, ansi_sys).empty());
    require(vt.col() == std::min(pieces.col(), std::min(sz.cols, qlm::kCols)));
    require(vt.row() == std::min(pieces.row(), std::min(sz.rows, qlm::kRows)));
    return 0;
}
