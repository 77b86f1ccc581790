// An ncursesw program to set beside ours, written as a plain C program is (no C++ library):
//   nc_peer hello        draws one screen, a greeting in a frame, as a hello-world does
//   nc_peer hold FILE    draws the 80x25 screen in FILE: the 2000 cells' Unicode code points
//                        (32 bits each, this machine's order), then their PC attribute bytes
// Each then waits for a key and ends. After its first refresh it writes the frame-end mark our
// renderer closes a frame with (ESC [ ? 2026 l, which a terminal without it ignores), so the
// benchmarks see its first frame as they see ours.
#include <curses.h>
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>

namespace {

// PC colour numbers (bits blue, green, red) to the ANSI order the library numbers them in.
constexpr short kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr char kFrameEnd[] = "\x1b[?2026l";
constexpr int kCols = 80, kRows = 25;

short pair_of(int fg, int bg) {
    return short(1 + fg * 8 + bg);
}

void start() {
    setlocale(LC_ALL, "");
    initscr();
    raw();
    noecho();
    start_color();
    for (int fg = 0; fg < 16; ++fg) {
        for (int bg = 0; bg < 8; ++bg) {
            init_pair(pair_of(fg, bg), short(kPcToAnsi[fg & 7] + (fg & 8 && COLORS >= 16 ? 8 : 0)),
                      kPcToAnsi[bg]);
        }
    }
}

void hello() {
    bkgdset(' ' | COLOR_PAIR(pair_of(7, 1)));
    erase();
    attrset(COLOR_PAIR(pair_of(14, 1)));
    box(stdscr, 0, 0);
    attrset(COLOR_PAIR(pair_of(15, 1)) | A_BOLD);
    mvaddstr(LINES / 2, (COLS - 13) / 2, "Hello, world!");
}

bool hold(const char* path) {
    static unsigned code[kCols * kRows];
    static unsigned char attr[kCols * kRows];
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    const bool whole = read(fd, code, sizeof code) == ssize_t(sizeof code) &&
                       read(fd, attr, sizeof attr) == ssize_t(sizeof attr);
    close(fd);
    if (!whole) return false;
    for (int i = 0; i < kCols * kRows; ++i) {
        wchar_t wc[2] = {wchar_t(code[i] < 0x20 ? '^' : code[i]), 0};
        cchar_t cc;
        setcchar(&cc, wc, A_NORMAL, pair_of(attr[i] & 15, (attr[i] >> 4) & 7), nullptr);
        mvadd_wch(i / kCols, i % kCols, &cc);
    }
    move(0, 0);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool is_hello = argc == 2 && std::strcmp(argv[1], "hello") == 0;
    const bool is_hold = argc == 3 && std::strcmp(argv[1], "hold") == 0;
    if (!is_hello && !is_hold) {
        std::fputs("usage: nc_peer hello | nc_peer hold FILE\n", stderr);
        return 2;
    }
    start();
    if (is_hello) {
        hello();
    } else if (!hold(argv[2])) {
        endwin();
        std::fputs("nc_peer: cannot read the image\n", stderr);
        return 1;
    }
    refresh();
    if (write(1, kFrameEnd, sizeof kFrameEnd - 1) < 0) return 1;
    getch();
    endwin();
    return 0;
}
