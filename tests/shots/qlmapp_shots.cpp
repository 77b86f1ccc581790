// Saves the generator's screens as 80x25 BIN images from a scripted run of the real program
// logic: the intro's final picture under the pause sign, the menu, a questionnaire and the
// save confirmation. usage: qlmapp_shots OUTPUT_DIR (run in a scratch directory: it writes
// the application file to the current directory).
#include <cstdio>
#include <string>
#include <string_view>

#include "qlmapp.h"
#include "shot_port.h"

using namespace std::literals;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qlmapp_shots OUTPUT_DIR\n");
        return 2;
    }
    const std::string out = argv[1];
    qlm::shots::ShotPort port;
    port.keys("x", 4000);      // ends the pause under the intro
    port.keys("\0P"sv, 5000);  // Down: the bar to Courier
    port.keys("\r");
    const char* general[] = {"Nightjar",
                             "Ada Finch",
                             "19",
                             "NJ",
                             "28.8k v.34",
                             "555-0188",
                             "Lakeport, ON, Canada",
                             "None yet",
                             "The Tin Lantern 555-0107"};
    for (const char* answer : general) port.line(answer);
    port.line("Yes");
    port.line("Every night");
    port.line("No");
    port.keys("x");         // ends the pause under the confirmation
    port.keys("\0H\0H"sv);  // back up to Outa Here
    port.keys("\r");
    qlmapp_reset();
    if (!qlm::shots::run(qlmapp, port)) return 1;

    // Waits: 0 pause, 1 menu, 2-3 the Down key, 4.. the questions' keys.
    const auto& w = port.waits;
    struct Shot {
        const char* name;
        size_t wait;
    } shots[] = {{"qlmapp-intro", 0}, {"qlmapp-menu", 1}};
    bool ok = true;
    for (const Shot& s : shots)
        ok &= s.wait < w.size() && qlm::shots::save_bin(w[s.wait], out + "/" + s.name + ".bin");
    // The questionnaire with every general question answered (the wait for the first key of
    // the courier set comes after its clear, so take the last wait before it), and the
    // confirmation: the last wait with the pause sign before the menu returns.
    size_t typed = 4;
    for (const char* answer : general) typed += std::string(answer).size() + 1;
    ok &= typed - 1 < w.size() && qlm::shots::save_bin(w[typed - 1], out + "/qlmapp-questions.bin");
    size_t confirm = typed + 4 + 12 + 3;  // "Yes", "Every night", "No" with their Enters
    ok &= confirm < w.size() && qlm::shots::save_bin(w[confirm], out + "/qlmapp-saved.bin");
    return ok ? 0 : 1;
}
