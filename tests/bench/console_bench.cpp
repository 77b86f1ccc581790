// Figures for the console on a real terminal: the bytes a flush sends, the CPU a waiting program
// uses, the time from a key press to the flushed screen, and the programs' start-up time and
// memory. Children run the real console in a pseudo-terminal; figures are reported as counters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "console_run.h"
#include "cp437.h"
#include "renderer.h"
#include "screen.h"
#include "term/tmux.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kFrameEnd[] = "\x1b[?2026l";  // the renderer closes every frame with this

// ---------------------------------------------------------------------------------------------
// Bytes per flush

// A busy screen: every cell a glyph, colours changing along each row as in the programs' art.
qlm::Screen busy_screen() {
    qlm::Screen s;
    for (int r = 1; r <= qlm::kRows; ++r) {
        for (int c = 1; c <= qlm::kCols; ++c) {
            if (r == qlm::kRows && c == qlm::kCols) continue;  // the scrolling cell
            char sgr[24];
            snprintf(sgr, sizeof sgr, "\x1b[%d;%d;%dm", (c / 10) % 2, 30 + (c / 8) % 8,
                     40 + (r / 5) % 8);
            s.write(sgr);
            static const uint8_t kGlyphs[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, 'Q',  'L',
                                              'M',  0xC4, 0xCD, 0xFA, 0xFE, '.',  0xDD, 0xDE};
            const char g = char(kGlyphs[(c * 7 + r * 3) % 16]);
            s.gotoxy(c, r);
            s.write(std::string_view(&g, 1));
        }
    }
    s.write("\x1b[0m");
    s.gotoxy(1, 1);
    return s;
}

qlm::RenderOptions options(bool utf8) {
    qlm::RenderOptions o;
    o.utf8 = utf8;
    o.colour = utf8 ? qlm::Colour::Ansi16 : qlm::Colour::AnsiSys;
    return o;
}

// The bytes a flush sends after change(flip) alters the screen, flip alternating from frame to
// frame: the mean over the frames measured, as the counter "bytes".
template <class Change>
void flushes_after(benchmark::State& state, qlm::Renderer& r, qlm::Screen& s, Change change) {
    std::string out;
    r.frame(s, out);
    size_t bytes = 0, frames = 0;
    bool flip = false;
    for (auto _ : state) {
        change(flip);
        flip = !flip;
        out.clear();
        r.frame(s, out);
        bytes += out.size();
        ++frames;
    }
    state.counters["bytes"] = double(bytes) / double(std::max<size_t>(frames, 1));
}

void BM_FlushUnchanged(benchmark::State& state) {
    qlm::Renderer r(options(true));
    qlm::Screen s = busy_screen();
    std::string out;
    r.frame(s, out);
    size_t bytes = 0;
    for (auto _ : state) {
        out.clear();
        r.frame(s, out);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_FlushUnchanged);

void BM_FlushOneCell(benchmark::State& state) {
    qlm::Renderer r(options(true));
    qlm::Screen s = busy_screen();
    flushes_after(state, r, s, [&](bool flip) {
        // One cell in the middle changes glyph; the cursor stays far from it, at (1, 1).
        s.gotoxy(40, 12);
        s.write(flip ? "x" : "y");
        s.gotoxy(1, 1);
    });
}
BENCHMARK(BM_FlushOneCell);

void BM_FlushTypedCell(benchmark::State& state) {
    // A key echoed at the cursor, as line input does: the glyph goes where the cursor is.
    qlm::Renderer r(options(true));
    qlm::Screen s = busy_screen();
    s.gotoxy(10, 12);
    flushes_after(state, r, s, [&](bool flip) {
        if (s.col() >= 70) s.gotoxy(10, 12);
        s.write(flip ? "x" : "y");
    });
}
BENCHMARK(BM_FlushTypedCell);

void BM_FullPaint(benchmark::State& state) {
    const bool utf8 = state.range(0) != 0;
    qlm::Renderer r(options(utf8));
    qlm::Screen s = busy_screen();
    std::string out;
    for (auto _ : state) {
        r.invalidate();
        out.clear();
        r.frame(s, out);
        benchmark::DoNotOptimize(out.data());
    }
    // The glyphs alone: what the cells would take with no positioning or colour at all.
    size_t glyphs = 0;
    for (int row = 1; row <= qlm::kRows; ++row) {
        for (int col = 1; col <= qlm::kCols; ++col) {
            char buf[4];
            glyphs += utf8 ? qlm::utf8_encode(qlm::cp437_to_unicode(s.at(col, row).ch), buf) : 1;
        }
    }
    state.counters["bytes"] = double(out.size());
    state.counters["glyph_bytes"] = double(glyphs);
    state.counters["overhead"] = double(out.size()) / double(glyphs);
    state.SetLabel(utf8 ? "UTF-8, 16 colours" : "CP437, ANSI.SYS colours");
}
BENCHMARK(BM_FullPaint)->Arg(1)->Arg(0);

// ---------------------------------------------------------------------------------------------
// Children on a pseudo-terminal

// A child process on the slave side of a fresh 80x25 pseudo-terminal.
struct PtyChild {
    pid_t pid = -1;
    int master = -1;
    std::string output;

    // Forks; the child runs body() (which must not return) with the pty as its terminal.
    template <typename F>
    explicit PtyChild(F body) {
        winsize ws{};
        ws.ws_col = 80;
        ws.ws_row = 25;
        fflush(nullptr);
        pid = forkpty(&master, nullptr, nullptr, &ws);
        if (pid == 0) {
            setenv("TERM", "xterm-256color", 1);
            setenv("LC_ALL", "C.UTF-8", 1);
            unsetenv("COLORTERM");
            unsetenv("COMSPEC");
            body();
            _exit(127);
        }
    }
    ~PtyChild() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
    }

    // Reads from the master until text appears after offset `from`, or the deadline.
    bool wait_for(const char* text, size_t from = 0, int deadline_ms = 5000) {
        const auto until = Clock::now() + std::chrono::milliseconds(deadline_ms);
        for (;;) {
            if (output.find(text, from) != std::string::npos) return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char buf[8192];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) return output.find(text, from) != std::string::npos;
            output.append(buf, size_t(n));
        }
    }
    void send(const std::string& bytes) {
        [[maybe_unused]] ssize_t w = write(master, bytes.data(), bytes.size());
    }
    // Ends the child and returns its resource use.
    rusage finish(int sig = SIGTERM) {
        rusage ru{};
        kill(pid, sig);
        // Keep reading so the child never blocks writing its restore.
        for (;;) {
            int ws = 0;
            pid_t r = wait4(pid, &ws, WNOHANG, &ru);
            if (r == pid) break;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[4096];
                if (read(master, buf, sizeof buf) <= 0) {
                    wait4(pid, &ws, 0, &ru);
                    break;
                }
            }
        }
        pid = -1;
        return ru;
    }
};

double cpu_us(const rusage& ru) {
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

// The CPU this process has used so far, in microseconds.
long self_cpu_us() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return long(cpu_us(ru));
}

// The programs the children run on the real console. Each measures its own CPU over the wait
// and shows it as "cpu_us=N;".
void wait_for_one_key() {
    con_printf("waiting\n");
    delay(0);  // the first frame is drawn before the measured wait
    const long t0 = self_cpu_us();
    getch();  // blocked here until the parent sends a key
    con_printf("cpu_us=%ld;\n", self_cpu_us() - t0);
    getch();
}
constexpr int kDelays = 40;  // 40 delays of 50 ms: two seconds
void delay_loop() {
    con_printf("delaying\n");
    delay(0);
    const long t0 = self_cpu_us();
    for (int i = 0; i < kDelays; ++i) delay(50);
    con_printf("cpu_us=%ld;\n", self_cpu_us() - t0);
    getch();
}
void echo_keys() {
    con_printf("echo ready\n");
    for (;;) {
        const int k = getch();
        gotoxy(1, 2);
        con_printf("key %c", k);
    }
}

// Runs program in a child on a pty; after `ready` shows, waits wait_ms and sends a key (if
// key), then reads the CPU the child reports. Sets the child's whole CPU (getrusage after its
// end) in *total_us. Returns -1 when no figure came.
template <typename Program>
double child_cpu_us(Program program, const char* ready, int wait_ms, bool key, double* total_us) {
    PtyChild child([&] { console_run(program); });
    if (!child.wait_for(ready)) return -1;
    usleep(useconds_t(wait_ms) * 1000);
    const size_t from = child.output.size();
    if (key) child.send("k");
    if (!child.wait_for(";", from, 10000)) return -1;
    const size_t at = child.output.find("cpu_us=", from);
    if (at == std::string::npos) return -1;
    const double us = std::atof(child.output.c_str() + at + 7);
    *total_us = cpu_us(child.finish());
    return us;
}

void BM_CpuBlockedInKeyRead(benchmark::State& state) {
    constexpr int kWaitMs = 2000;
    double us = 0, total = 0;
    for (auto _ : state) us = child_cpu_us(wait_for_one_key, "waiting", kWaitMs, true, &total);
    if (us < 0) return state.SkipWithError("no figure from the child");
    state.counters["cpu_us"] = us;
    state.counters["cpu_pct"] = us / (kWaitMs * 1000.0) * 100.0;
    state.counters["whole_run_cpu_us"] = total;
}
BENCHMARK(BM_CpuBlockedInKeyRead)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CpuDelayLoop50ms(benchmark::State& state) {
    double us = 0, total = 0;
    for (auto _ : state) us = child_cpu_us(delay_loop, "delaying", 0, false, &total);
    if (us < 0) return state.SkipWithError("no figure from the child");
    state.counters["cpu_us"] = us;
    state.counters["cpu_pct"] = us / (kDelays * 50 * 1000.0) * 100.0;
    state.counters["whole_run_cpu_us"] = total;
}

BENCHMARK(BM_CpuDelayLoop50ms)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same keys echoed by a child that does nothing else: a byte read from the raw terminal and
// written back at once. What a key takes through the pseudo-terminal and the scheduler alone.
void bare_echo() {
    termios raw{};
    tcgetattr(0, &raw);
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
    const char ready[] = "echo ready\n";
    if (write(1, ready, sizeof ready - 1) < 0) _exit(1);
    char c;
    while (read(0, &c, 1) == 1) {
        if (write(1, &c, 1) != 1) break;
    }
    _exit(0);
}

// Sends keys to a child one at a time and times each until the frame showing it has come back;
// appends the times to us. False when a key was not shown.
bool time_keys(PtyChild& child, int keys, std::vector<double>& us) {
    for (int i = 0; i < keys; ++i) {
        const char key = i % 2 ? 'x' : 'y';
        const size_t from = child.output.size();
        const auto t0 = Clock::now();
        child.send(std::string(1, key));
        // The frame that shows the key: its glyph, and the frame's end mark when it has marks
        // (a small frame goes out bare, in one write).
        const std::string want(1, key);
        const bool seen = child.wait_for(want.c_str(), from) &&
                          (child.output.find("\x1b[?2026h", from) == std::string::npos ||
                           child.wait_for(kFrameEnd, from));
        if (!seen) return false;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return true;
}

double percentile(std::vector<double> v, int pct) {
    std::sort(v.begin(), v.end());
    return v[v.size() * size_t(pct) / 100];
}

// Key to screen: our program echoing each key in a frame of its own, beside the bare echo above,
// two keys to each in turn, so both meet the machine as it is at the time. The program's share is
// its p99 beyond the bare one's.
void BM_KeyToScreen(benchmark::State& state) {
    constexpr int kBlocks = 1000, kKeysPerBlock = 2;
    PtyChild ours([] { console_run(echo_keys); });
    PtyChild bare([] { bare_echo(); });
    if (!ours.wait_for("echo ready") || !bare.wait_for("echo ready")) {
        return state.SkipWithError("an echo child did not start");
    }
    std::vector<double> us, bare_us;
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) {
            if (!time_keys(ours, kKeysPerBlock, us)) return state.SkipWithError("no echo");
            if (!time_keys(bare, kKeysPerBlock, bare_us)) {
                return state.SkipWithError("no echo from the bare child");
            }
        }
    }
    state.counters["median_us"] = percentile(us, 50);
    state.counters["p99_us"] = percentile(us, 99);
    state.counters["bare_median_us"] = percentile(bare_us, 50);
    state.counters["bare_p99_us"] = percentile(bare_us, 99);
    state.counters["p99_beyond_bare_us"] = percentile(us, 99) - percentile(bare_us, 99);
    state.counters["keys"] = double(us.size());
}
BENCHMARK(BM_KeyToScreen)->Iterations(1)->Unit(benchmark::kMillisecond);

// Start-up to the first flushed frame, and peak memory, of a built binary.
void BM_Startup(benchmark::State& state, const char* name) {
    const std::string path = qlm::test::built(name);
    if (access(path.c_str(), X_OK) != 0) {
        state.SkipWithError("not built");
        return;
    }
    std::vector<double> ms;
    long maxrss_kib = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        PtyChild child([&] {
            char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
            execv(path.c_str(), argv);
        });
        if (!child.wait_for(kFrameEnd)) {
            state.SkipWithError("no first frame");
            return;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        rusage ru = child.finish();
        maxrss_kib = std::max(maxrss_kib, long(ru.ru_maxrss));
    }
    std::sort(ms.begin(), ms.end());
    state.counters["first_flush_ms"] = ms[ms.size() / 2];
    state.counters["maxrss_kib"] = double(maxrss_kib);
}
BENCHMARK_CAPTURE(BM_Startup, keycodes, "keycodes")->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Startup, qlmview, "qlmview")->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Startup, qlmapp, "qlmapp")->Iterations(20)->Unit(benchmark::kMillisecond);

// A number from a line "Key: N" of /proc/PID/status (kB), or -1.
double proc_status_kib(pid_t pid, const char* key) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    double v = -1;
    const size_t n = strlen(key);
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, key, n) == 0 && line[n] == ':') v = std::atof(line + n + 1);
    }
    fclose(f);
    return v;
}

// The CPU a process has used so far, in milliseconds (the scheduler's own count), or -1.
double proc_cpu_ms(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/schedstat").c_str(), "r");
    if (!f) return -1;
    double ns = -1;
    if (fscanf(f, "%lf", &ns) != 1) ns = -1;
    fclose(f);
    return ns < 0 ? -1 : ns / 1e6;
}

// Start-up beside an ncurses hello-world that draws one screen (nc_peer hello): the time from
// the fork to the first frame on the terminal, and the CPU and the peak memory (VmHWM) the
// process has used by then. The two start in turn; each figure is the median of its starts.
void BM_StartupVsNcurses(benchmark::State& state, const char* name) {
    const std::string ours = qlm::test::built(name), peer = qlm::test::built("nc_peer");
    if (access(ours.c_str(), X_OK) != 0 || access(peer.c_str(), X_OK) != 0) {
        state.SkipWithError("not built");
        return;
    }
    struct Start {
        std::vector<double> first_ms, cpu_ms, hwm_kib;
    } side[2];
    for (auto _ : state) {
        for (int s = 0; s < 2; ++s) {
            const std::string& path = s == 0 ? ours : peer;
            const auto t0 = Clock::now();
            PtyChild child([&] {
                const char* argv[] = {path.c_str(), s == 0 ? nullptr : "hello", nullptr};
                execv(path.c_str(), const_cast<char**>(argv));
            });
            if (!child.wait_for(kFrameEnd)) return state.SkipWithError("no first frame");
            side[s].first_ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            side[s].cpu_ms.push_back(proc_cpu_ms(child.pid));
            side[s].hwm_kib.push_back(proc_status_kib(child.pid, "VmHWM"));
            child.finish(SIGKILL);
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const char* figure[3] = {"1 first frame, ms", "2 CPU to the first frame, ms",
                             "3 peak RSS to the first frame, KiB"};
    for (int s = 0; s < 2; ++s) {
        const char* who = s == 0 ? "ours:" : "peer:";
        state.counters[std::string(who) + figure[0]] = median(side[s].first_ms);
        state.counters[std::string(who) + figure[1]] = median(side[s].cpu_ms);
        state.counters[std::string(who) + figure[2]] = median(side[s].hwm_kib);
    }
}
BENCHMARK_CAPTURE(BM_StartupVsNcurses, qlmview, "qlmview")
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartupVsNcurses, qlmapp, "qlmapp")
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
