// Figures of the generator as a user meets it: how the intro dissolves (steps and duration on
// the virtual clock), and the CPU the real binary uses while it waits at the pause sign and at
// the menu, measured from outside through a pseudo-terminal.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "console.h"
#include "qlmapp.h"
#include "scripted_port.h"
#include "term/tmux.h"

namespace {

using Clock = std::chrono::steady_clock;

// The intro on the scripted port: each flush that shows a new picture is one visible step.
void BM_IntroDissolve(benchmark::State& state) {
    unsigned steps = 0;
    long duration = 0;
    for (auto _ : state) {
        qlmapp_reset();
        qlm::ScriptedPort port;
        console_attach(port);
        qlm::Screen last;
        steps = 0;
        port.on_flush = [&](const qlm::Screen& s, long) {
            if (!(s == last)) ++steps;
            last = s;
        };
        is();
        duration = port.now();
    }
    state.counters["steps"] = steps;
    state.counters["duration_ms"] = double(duration);
}
BENCHMARK(BM_IntroDissolve)->Iterations(1)->Unit(benchmark::kMillisecond);

// The real qlmapp on a pseudo-terminal, its output drained as it comes.
class Pty {
public:
    Pty() {
        const std::string path = qlm::test::built("qlmapp");
        struct winsize ws = {25, 80, 0, 0};
        pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            setenv("TERM", "xterm-256color", 1);
            setenv("LANG", "C.UTF-8", 1);
            setenv("QLMAPP_CONFIG", "/dev/null", 1);
            unsetenv("COMSPEC");
            execl(path.c_str(), path.c_str(), (char*)nullptr);
            _exit(127);
        }
    }
    ~Pty() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return pid_ > 0; }
    void send(const char* s) { (void)!write(fd_, s, std::strlen(s)); }

    // Reads output for ms milliseconds, or until text appears (when text is given).
    bool drain(int ms, const char* text = nullptr) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        const size_t from = out_.size();
        for (;;) {
            if (text && out_.find(text, from) != std::string::npos) return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return !text;
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, int(left)) > 0) {
                char buf[4096];
                const ssize_t n = read(fd_, buf, sizeof buf);
                if (n <= 0) return false;
                out_.append(buf, size_t(n));
            }
        }
    }

    // CPU time the program has used so far, in microseconds (the scheduler's own count).
    double cpu_us() const {
        std::ifstream f("/proc/" + std::to_string(pid_) + "/schedstat");
        double ns = -1;
        f >> ns;
        return ns / 1000.0;
    }

private:
    int fd_ = -1;
    pid_t pid_ = -1;
    std::string out_;
};

// CPU while the program waits: first at the pause sign after the intro, then at the menu.
void BM_IdleCpu(benchmark::State& state) {
    constexpr int kWindowMs = 3000;
    double pause_pct = -1, menu_pct = -1;
    for (auto _ : state) {
        Pty pty;
        if (!pty.ok()) return state.SkipWithError("qlmapp did not start");
        if (!pty.drain(10000, "paused")) return state.SkipWithError("no pause sign");
        pty.drain(500);
        double before = pty.cpu_us();
        pty.drain(kWindowMs);
        pause_pct = (pty.cpu_us() - before) / (kWindowMs * 1000.0) * 100.0;
        pty.send("x");
        if (!pty.drain(5000, "Outa Here")) return state.SkipWithError("no menu");
        pty.drain(200);
        before = pty.cpu_us();
        pty.drain(kWindowMs);
        menu_pct = (pty.cpu_us() - before) / (kWindowMs * 1000.0) * 100.0;
    }
    state.counters["pause_cpu_pct"] = pause_pct;
    state.counters["menu_cpu_pct"] = menu_pct;
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
