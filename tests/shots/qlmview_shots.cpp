// Saves the viewer's screens as 80x25 BIN images from a scripted run of the real program
// logic: the title, both pages and the quit screen. usage: qlmview_shots OUTPUT_DIR
#include <cstdio>
#include <string>
#include <string_view>

#include "qlmview.h"
#include "shot_port.h"

using namespace std::literals;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qlmview_shots OUTPUT_DIR\n");
        return 2;
    }
    const std::string out = argv[1];
    qlm::shots::ShotPort port;
    port.keys("x");
    port.keys("\0P"sv);
    port.keys("q");
    qlmview_reset();
    if (!qlm::shots::run(qlmview, port)) return 1;

    // Waits: 0 title, 1 page 1, 2 page 1 again after the 0 byte, 3 page 2; the quit screen is
    // what stands at the end.
    const auto& w = port.waits;
    bool ok = w.size() >= 4;
    if (!ok) std::fprintf(stderr, "qlmview_shots: %zu key waits\n", w.size());
    ok = ok && qlm::shots::save_bin(w[0], out + "/qlmview-title.bin");
    ok = ok && qlm::shots::save_bin(w[1], out + "/qlmview-page1.bin");
    ok = ok && qlm::shots::save_bin(w[3], out + "/qlmview-page2.bin");
    ok = ok && qlm::shots::save_bin(console_screen(), out + "/qlmview-quit.bin");
    return ok ? 0 : 1;
}
