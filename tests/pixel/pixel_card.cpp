// What a terminal window under the pixel test runs: the calibration card, then each BIN image
// drawn the naive way (every cell on its own, its colours named before its glyph), a key
// awaited after each; then the program under test, and after it ends the window stays as the
// program left it until it is closed. Its own pid and the program's go to PIDS_FILE, so the
// test can make sure that nothing outlives it.
// usage: pixel_card PIDS_FILE [BIN...] -- PROGRAM [ARG...]
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "colour.h"
#include "cp437.h"
#include "pixel_read.h"
#include "screen.h"

namespace {

void say(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(1, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(size_t(n));
    }
}

bool key() {
    char c;
    for (;;) {
        const ssize_t n = read(0, &c, 1);
        if (n == 1) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

// A BIN image cell by cell: position each row, then for each cell SGR 0 with its two colours
// (bright foregrounds as 90-97) and its glyph in UTF-8.
std::string naive(const std::string& bin) {
    std::string out = "\x1b[?7l\x1b[?25l";
    char buf[40];
    for (int r = 0; r < qlm::kRows; ++r) {
        std::snprintf(buf, sizeof buf, "\x1b[%d;1H", r + 1);
        out += buf;
        for (int c = 0; c < qlm::kCols; ++c) {
            const size_t at = size_t(r * qlm::kCols + c) * 2;
            const uint8_t ch = uint8_t(bin[at]), attr = uint8_t(bin[at + 1]);
            const int fg = qlm::attr_fg(attr), bg = qlm::attr_bg(attr);
            std::snprintf(buf, sizeof buf, "\x1b[0;%d;%dm",
                          (fg < 8 ? 30 : 90) + qlm::pc_to_ansi(fg & 7), 40 + qlm::pc_to_ansi(bg));
            out += buf;
            const size_t n = qlm::utf8_encode(qlm::cp437_to_unicode(ch), buf);
            out.append(buf, n);
        }
    }
    return out + "\x1b[0m";
}

}  // namespace

int main(int argc, char** argv) {
    int dashes = 2;
    while (dashes < argc && std::string_view(argv[dashes]) != "--") ++dashes;
    if (argc < 2 || dashes + 1 >= argc) {
        std::fprintf(stderr, "usage: pixel_card PIDS_FILE [BIN...] -- PROGRAM [ARG...]\n");
        return 2;
    }
    termios saved{};
    const bool tty = tcgetattr(0, &saved) == 0;
    termios raw = saved;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    if (tty) tcsetattr(0, TCSANOW, &raw);

    say(qlm::pixel::card_bytes());
    bool more = key();
    for (int i = 2; more && i < dashes; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string bin{std::istreambuf_iterator<char>(in), {}};
        if (bin.size() != size_t(qlm::kCols * qlm::kRows * 2)) {
            std::fprintf(stderr, "pixel_card: %s is not an 80x25 BIN image\n", argv[i]);
            return 1;
        }
        say(naive(bin));
        more = key();
    }
    // The terminal as a fresh one is: modes back, the screen cleared in its own colours.
    if (tty) tcsetattr(0, TCSANOW, &saved);
    say("\x1b[0m\x1b[?7h\x1b[?25h\x1b[H\x1b[2J");
    if (!more) return 1;

    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[dashes + 1], argv + dashes + 1);
        _exit(127);
    }
    std::ofstream(argv[1]) << getpid() << '\n' << pid << '\n';
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (;;) pause();  // the window shows the program's last screen until it is closed
}
