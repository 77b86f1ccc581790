// Saves the generator's two animations as numbered 80x25 BIN frames with their delays, at the
// program's own virtual timing: the intro dissolving in and then waiting at the pause sign, and
// one sweep of the pause sign, which loops. usage: qlmapp_movie OUTPUT_DIR (it writes
// OUTPUT_DIR/intro and OUTPUT_DIR/pause, each NNN.bin frames and a file "delays" with one
// "NNN.bin CENTISECONDS" line a frame; tests/shots/animate joins them into a GIF).
//
// An animated picture counts its delays in hundredths of a second, and browsers slow a frame
// shorter than two of them down to a tenth of a second. So a frame shown for less than 25 ms
// gives way to the one after it, which starts when it did; the frames' ends are rounded to
// hundredths on the running total, so the whole keeps its real length.
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "qlmapp.h"
#include "shot_port.h"

using namespace std::literals;

namespace {

using Bin = std::array<uint8_t, qlm::kCols * qlm::kRows * 2>;

struct Frame {
    Bin bin;
    long at_ms;  // when it was flushed; it stands until the next frame
};

constexpr long kMinFrameMs = 25;
constexpr long kKeyAtMs = 4000;  // the key that ends the pause under the intro

// The frames of [from_ms, to_ms) as they are to be shown: a frame standing shorter than
// kMinFrameMs is replaced by the next one, and a frame the same as the one before is merged.
std::vector<Frame> movie(const std::vector<Frame>& all, long from_ms, long to_ms) {
    std::vector<Frame> out;
    for (size_t i = 0; i < all.size(); ++i) {
        const long at = std::max(all[i].at_ms, from_ms);
        const long next = i + 1 < all.size() ? all[i + 1].at_ms : to_ms;
        if (next <= from_ms || at >= to_ms) continue;
        if (!out.empty() && out.back().bin == all[i].bin) continue;
        if (!out.empty() && at - out.back().at_ms < kMinFrameMs) {
            out.back().bin = all[i].bin;  // the short frame before gives way
            if (out.size() > 1 && out[out.size() - 2].bin == out.back().bin) out.pop_back();
            continue;
        }
        out.push_back({all[i].bin, at});
    }
    // The last frame may still be short: it gives way to the one before.
    if (out.size() > 1 && to_ms - out.back().at_ms < kMinFrameMs) out.pop_back();
    return out;
}

bool write_bin(const Bin& bin, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bin.data(), 1, bin.size(), f) == bin.size();
    return std::fclose(f) == 0 && ok;
}

// Writes the frames of [from_ms, to_ms) to dir with their delays in hundredths of a second.
bool save(const std::vector<Frame>& all, long from_ms, long to_ms, const std::string& dir) {
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    const std::vector<Frame> frames = movie(all, from_ms, to_ms);
    std::string delays;
    bool ok = !frames.empty();
    for (size_t i = 0; ok && i < frames.size(); ++i) {
        const long end = i + 1 < frames.size() ? frames[i + 1].at_ms : to_ms;
        const long cs =
            std::lround((end - from_ms) / 10.0) - std::lround((frames[i].at_ms - from_ms) / 10.0);
        char name[32];
        std::snprintf(name, sizeof name, "%03zu.bin", i);
        ok = write_bin(frames[i].bin, dir + "/" + name);
        delays += std::string(name) + " " + std::to_string(cs) + "\n";
    }
    std::FILE* f = std::fopen((dir + "/delays").c_str(), "w");
    if (!f) return false;
    ok = std::fwrite(delays.data(), 1, delays.size(), f) == delays.size() && ok;
    return std::fclose(f) == 0 && ok;
}

// Whether row 25 shows the pause sign with its first position lit (the sweep's first frame).
bool sweep_starts(const Bin& bin) {
    const size_t at = (24 * qlm::kCols + 37) * 2;  // column 38, where the sign starts
    return bin[at] == 0xfe && bin[at + 2] == 'p';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qlmapp_movie OUTPUT_DIR\n");
        return 2;
    }
    const std::string out = argv[1];
    qlm::shots::ShotPort port;
    std::vector<Frame> frames;
    port.on_flush = [&](const qlm::Screen& s, long now) {
        if (!frames.empty() && frames.back().at_ms == now) frames.pop_back();  // not seen
        frames.push_back({s.bin(), now});
    };
    port.keys("x", kKeyAtMs);  // ends the pause
    port.keys("\0H"sv);        // Up: the bar wraps round to Outa Here
    port.keys("\r");
    qlmapp_reset();
    if (!qlm::shots::run(qlmapp, port)) return 1;

    // The intro from the black screen to the key at the pause sign. The pause sweep: from its
    // first frame after the intro to the next sweep's first frame.
    std::vector<long> sweeps;
    for (const Frame& f : frames)
        if (f.at_ms < kKeyAtMs && sweep_starts(f.bin)) sweeps.push_back(f.at_ms);
    if (sweeps.size() < 2) {
        std::fprintf(stderr, "qlmapp_movie: no whole sweep of the pause sign before the key\n");
        return 1;
    }
    bool ok = save(frames, 0, kKeyAtMs, out + "/intro");
    ok = ok && save(frames, sweeps[0], sweeps[1], out + "/pause");
    return ok ? 0 : 1;
}
