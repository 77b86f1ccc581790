// The benchmarks' peer: frames through ncursesw on a pseudo-terminal, bytes counted and CPU
// measured per frame.
#include "bench/wire_peer.h"

#include <curses.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>

#include "cp437.h"

namespace {

// PC colour numbers (bits blue, green, red) to the ANSI order the library numbers them in.
constexpr short kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Runs in the child, on the pseudo-terminal: each step's cells into the library's screen, the
// cursor where the Screen has it, a refresh (timed), then a NUL, which the library never sends,
// to mark the frame's end.
bool library_child(const char* term, const char* locale, const char* locpath,
                   const std::vector<qlm::Screen>& frames, const std::vector<PeerStep>& steps,
                   double* cpu_us) {
    setenv("TERM", term, 1);
    if (*locpath) setenv("LOCPATH", locpath, 1);
    if (!setlocale(LC_ALL, locale)) return false;
    const bool utf8 = MB_CUR_MAX > 1;
    SCREEN* sp = newterm(nullptr, stdout, stdin);
    if (!sp) return false;
    typeahead(-1);
    start_color();
    const bool sixteen = COLORS >= 16;
    // A pair for each colour the screen uses: the bright foregrounds are colours 8-15 where the
    // terminal has them, else the normal colour in bold.
    auto pair_of = [&](int fg, int bg) { return short(1 + (sixteen ? fg : fg & 7) * 8 + bg); };
    for (int fg = 0; fg < (sixteen ? 16 : 8); ++fg) {
        for (int bg = 0; bg < 8; ++bg) {
            const short f = short(kPcToAnsi[fg & 7] + (fg & 8 ? 8 : 0));
            init_pair(pair_of(fg, bg), f, kPcToAnsi[bg]);
        }
    }
    // The screen starts as the DOS black, light grey on black.
    {
        const wchar_t blank[2] = {L' ', 0};
        cchar_t bg;
        setcchar(&bg, blank, A_NORMAL, pair_of(7, 0), nullptr);
        wbkgrndset(stdscr, &bg);
        erase();
    }
    for (size_t i = 0; i < steps.size(); ++i) {
        const qlm::Screen& s = frames[steps[i].frame];
        for (int r = 1; r <= qlm::kRows; ++r) {
            for (int c = 1; c <= qlm::kCols; ++c) {
                const qlm::Cell& cell = s.at(c, r);
                const int fg = qlm::attr_fg(cell.attr), bg = qlm::attr_bg(cell.attr);
                wchar_t wc[2] = {wchar_t(qlm::cp437_to_unicode(cell.ch)), 0};
                char mb[MB_LEN_MAX];
                mbstate_t st{};
                // What the locale cannot write (the arrows of the control range in IBM437) is
                // drawn as a one-byte stand-in: the same cost on the wire.
                if (wcrtomb(mb, wc[0], &st) == size_t(-1) || (!utf8 && wc[0] < 0x20)) wc[0] = '^';
                const attr_t a = !sixteen && (fg & 8) ? A_BOLD : A_NORMAL;
                cchar_t cc;
                setcchar(&cc, wc, a, pair_of(fg, bg), nullptr);
                mvadd_wch(r - 1, c - 1, &cc);
            }
        }
        move(s.row() - 1, s.col() - 1);
        if (steps[i].repaint) clearok(curscr, TRUE);
        const double t0 = thread_cpu_us();
        wnoutrefresh(stdscr);
        doupdate();
        fflush(stdout);
        cpu_us[i] = thread_cpu_us() - t0;
        if (write(1, "", 1) != 1) return false;
    }
    return true;
}

}  // namespace

double thread_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

PeerRun pty_run(size_t steps, const std::function<bool(double* cpu_us)>& draw) {
    // The child's figures come back through memory shared across the fork.
    const size_t size = std::max<size_t>(steps, 1) * sizeof(double);
    void* shared = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return {};
    double* cpu = static_cast<double*>(shared);
    int master = -1;
    struct winsize ws = {qlm::kRows, qlm::kCols, 0, 0};
    struct termios raw {};
    cfmakeraw(&raw);
    cfsetspeed(&raw, B38400);
    fflush(nullptr);
    const pid_t pid = forkpty(&master, nullptr, &raw, &ws);
    if (pid < 0) {
        munmap(shared, size);
        return {};
    }
    if (pid == 0) _exit(draw(cpu) ? 0 : 5);
    std::string all;
    char buf[8192];
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            all.append(buf, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the child has gone
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    PeerRun run;
    size_t from = 0;
    for (size_t nul; (nul = all.find('\0', from)) != std::string::npos; from = nul + 1) {
        run.bytes.push_back(all.substr(from, nul - from));
    }
    run.cpu_us.assign(cpu, cpu + steps);
    munmap(shared, size);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || run.bytes.size() != steps) return {};
    return run;
}

PeerRun library_run(const char* term, const char* locale, const char* locpath,
                    const std::vector<qlm::Screen>& frames, const std::vector<PeerStep>& steps) {
    return pty_run(steps.size(), [&](double* cpu_us) {
        return library_child(term, locale, locpath, frames, steps, cpu_us);
    });
}

std::vector<std::string> library_frames(const char* term, const char* locale, const char* locpath,
                                        const std::vector<qlm::Screen>& frames) {
    std::vector<PeerStep> steps;
    for (size_t i = 0; i < frames.size(); ++i) steps.push_back({i});
    return library_run(term, locale, locpath, frames, steps).bytes;
}
