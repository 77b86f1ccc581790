// Writes a terminal pane captured with its colours by tmux (capture-pane -e -p -N, on standard
// input) as an 80x25 BIN image, for ansilove to render like the other pictures.
// usage: tmux capture-pane -e -p -N | pane_to_bin OUTPUT.bin
#include "pane_to_bin.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pane_to_bin OUTPUT.bin (the capture on standard input)\n");
        return 2;
    }
    const std::string capture{std::istreambuf_iterator<char>(std::cin), {}};
    std::string why;
    const auto bin = qlm::shots::pane_to_bin(capture, &why);
    if (!bin) {
        std::fprintf(stderr, "pane_to_bin: the capture is not an 80x25 screen: %s\n", why.c_str());
        return 1;
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    const bool ok = f && std::fwrite(bin->data(), 1, bin->size(), f) == bin->size();
    if (!f || std::fclose(f) != 0 || !ok) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
