// mklogo: builds the group logo stream from its editable source.
//
//   mklogo logo.txt logo.ans [screen.bin]
//
// Writes the stream; with a third argument also writes an 80x25 BIN image of the logo drawn
// from row 7 of a cleared screen, for rendering (`ansilove -t bin -c 80`).
#include "mklogo.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "screen.h"

namespace {

bool read_file(const char* path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool write_file(const char* path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: mklogo logo.txt logo.ans [screen.bin]\n");
        return 2;
    }
    std::string source, error;
    if (!read_file(argv[1], &source)) {
        std::perror(argv[1]);
        return 1;
    }
    const auto picture = qlm::logo::parse(source, &error);
    if (!picture) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const std::string stream = qlm::logo::encode(*picture);
    if (!write_file(argv[2], stream.data(), stream.size())) {
        std::perror(argv[2]);
        return 1;
    }
    if (argc == 4) {
        qlm::Screen screen;
        screen.gotoxy(1, 7);
        screen.write(stream);
        const auto bin = screen.bin();
        if (!write_file(argv[3], bin.data(), bin.size())) {
            std::perror(argv[3]);
            return 1;
        }
    }
    return 0;
}
