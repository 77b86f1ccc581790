// Many telnet callers at once: the generator socket-activated by systemd-socket-activate, one
// process per connection, and 200 callers on 127.0.0.1 each going through the intro, the pause
// sign, the menu and a whole courier application with an abbreviation of its own. Every session
// must finish and every file be exact; the figures are the CPU and memory (PSS) of one caller's
// process and the time from connect to the first byte.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cp437.h"
#include "support/application.h"
#include "term/telnet_caller.h"
#include "term/tmux.h"
#include "unit/session_frames.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using qlm::test::Listener;
using qlm::test::on_path;
using qlm::test::TelnetCaller;

constexpr int kCallers = 200;
constexpr auto kSessionDeadline = std::chrono::seconds(240);

// A port on 127.0.0.1 that nothing listens on now.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

// systemd-socket-activate accepting on 127.0.0.1:port and starting `qlmapp --telnet` in dir for
// each connection; its log is read from a pipe until it says it listens.
class Activator {
public:
    Activator(const std::string& tool, int port, const std::string& dir) {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) return;
        const std::string listen = "127.0.0.1:" + std::to_string(port);
        const std::string prog = qlm::test::built("qlmapp");
        std::vector<std::string> args = {tool, "--inetd", "-a", "-l", listen, prog, "--telnet"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir,
                                        "XDG_CONFIG_HOME=" + dir + "/xdg",
                                        "COMSPEC=", "QLMAPP_CONFIG="};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (posix_spawn(&pid_, tool.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&fa);
        close(err[1]);
        log_fd_ = err[0];
    }
    ~Activator() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (log_fd_ >= 0) close(log_fd_);
    }
    pid_t pid() const { return pid_; }

    // Waits for the "Listening on" line.
    bool listening(std::chrono::milliseconds deadline) {
        const auto until = Clock::now() + deadline;
        while (pid_ > 0 && Clock::now() < until) {
            if (log_.find("Listening on") != std::string::npos) return true;
            pollfd p{log_fd_, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[512];
                const ssize_t n = read(log_fd_, buf, sizeof buf);
                if (n <= 0) return false;
                log_.append(buf, size_t(n));
            }
        }
        return false;
    }
    // Keeps the log pipe from filling: its lines are read and dropped.
    void drain() {
        char buf[4096];
        pollfd p{log_fd_, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && read(log_fd_, buf, sizeof buf) > 0) {
        }
    }

private:
    pid_t pid_ = -1;
    int log_fd_ = -1;
    std::string log_;
};

// The abbreviation of caller i: two capital letters, different for each.
std::string abbreviation(int i) {
    return {char('A' + i / 26), char('A' + i % 26)};
}

struct Answers {
    std::vector<std::string> general, courier;
};

Answers answers(int i) {
    char num[8];
    snprintf(num, sizeof num, "%03d", i);
    return {{std::string("Caller ") + num, std::string("Test Person ") + num, "19", abbreviation(i),
             "33.6k", std::string("555-0") + num, "Lowfield", "none", "-"},
            {"Yes", i % 2 ? "Yes" : "No", "Never"}};
}

// One caller: its connection, the screen it sees, and where it is in its session.
struct Caller {
    enum class Step {
        Pause,
        Menu,
        ToCourier,
        General,
        Courier,
        Saved,
        Pause2,
        Ready,
        Menu2,
        Leaving,
        Done,
        Failed
    };

    int index = 0;
    std::unique_ptr<TelnetCaller> tc;
    Step step = Step::Pause;
    Clock::time_point started;
    double first_byte_ms = -1;
    std::string failure;

    // Moves on when the screen shows what the step waits for.
    void advance() {
        const Answers a = answers(index);
        TelnetCaller& c = *tc;
        for (;;) {
            switch (step) {
                case Step::Pause:
                    if (!c.pausing()) return;
                    c.type(" ");
                    step = Step::Menu;
                    break;
                case Step::Menu:
                    if (!c.lit("Dist Site")) return;
                    c.type("\x1b[B");
                    step = Step::ToCourier;
                    break;
                case Step::ToCourier:
                    if (!c.lit("Courier")) return;
                    c.type("\r");
                    step = Step::General;
                    break;
                case Step::General:
                    if (!c.shows("General Information")) return;
                    for (const std::string& s : a.general) c.type(s + "\r");
                    step = Step::Courier;
                    break;
                case Step::Courier:
                    if (!c.shows("Courier Information")) return;
                    for (const std::string& s : a.courier) c.type(s + "\r");
                    step = Step::Saved;
                    break;
                case Step::Saved:
                    if (!c.shows("Application saved as " + abbreviation(index) + "-QLM.APP"))
                        return;
                    step = Step::Pause2;
                    break;
                case Step::Pause2:
                    if (!c.pausing()) return;
                    step = Step::Ready;  // waits here until every caller is measured
                    return;
                case Step::Menu2:
                    if (!c.lit("Courier")) return;
                    c.type("\x1b[A\x1b[A\r");
                    step = Step::Leaving;
                    return;
                default:
                    return;
            }
        }
    }
};

// The memory (PSS, KiB) of the activator's qlmapp children now, summed, and how many there are.
struct Memory {
    double pss_kib = 0;
    int processes = 0;
};

// A process's proportional share of the memory it maps (KiB).
double pss_kib(pid_t pid) {
    double kib = 0;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("Pss:", 0) == 0) kib += std::stod(line.substr(4));
    }
    return kib;
}

Memory children_memory(pid_t parent) {
    Memory m;
    std::ifstream kids("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                       "/children");
    for (pid_t pid; kids >> pid;) {
        m.pss_kib += pss_kib(pid);
        ++m.processes;
    }
    return m;
}

// The CPU (ms) of the activator's children that have ended and been reaped: its cutime and
// cstime, summed by the kernel before they are rounded to clock ticks.
double reaped_children_cpu_ms(pid_t parent) {
    const std::string stat = qlm::test::read_file("/proc/" + std::to_string(parent) + "/stat");
    const size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close_paren + 2));
    std::string f;
    unsigned long cutime = 0, cstime = 0;
    // Fields from the third (state): cutime and cstime are the 16th and 17th.
    for (int i = 3; i <= 17 && fields >> f; ++i) {
        if (i == 16) cutime = std::stoul(f);
        if (i == 17) cstime = std::stoul(f);
    }
    return double(cutime + cstime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Waits until the activator has no children left (each session's process has been reaped).
bool all_reaped(pid_t parent, std::chrono::seconds deadline) {
    const auto until = Clock::now() + deadline;
    while (Clock::now() < until) {
        if (children_memory(parent).processes == 0) return true;
        usleep(10000);
    }
    return false;
}

// What one load of callers gave.
struct Load {
    std::string error;  // the load could not be run
    int failed = 0, exact = 0;
    double cpu_ms_per_caller = -1, seconds = 0;
    Memory memory;
    std::vector<double> first_byte_ms;  // sorted
    std::string first_failure;
};

// `callers` telnet callers at once through systemd-socket-activate (the tool at `tool`), each a
// whole courier application; the memory is taken with every caller on, at the pause sign after
// saving.
Load run_load(const std::string& tool, int callers_n) {
    Load load;
    qlm::test::TempDir dir("telnet-load");
    const int port = free_port();
    Activator act(tool, port, dir.path());
    if (!act.listening(std::chrono::seconds(10))) {
        load.error = "systemd-socket-activate did not start listening";
        return load;
    }
    std::vector<Caller> callers(static_cast<size_t>(callers_n));
    const auto begin = Clock::now();
    for (int i = 0; i < callers_n; ++i) {
        Caller& c = callers[size_t(i)];
        c.index = i;
        c.started = Clock::now();
        const int fd = Listener::connect_to(port, true);
        if (fd < 0) {
            c.step = Caller::Step::Failed;
            c.failure = std::string("connect: ") + std::strerror(errno);
            continue;
        }
        c.tc = std::make_unique<TelnetCaller>(fd, std::string("ANSI"), true);
    }

    bool measured = false;
    for (;;) {
        act.drain();
        std::vector<pollfd> fds;
        std::vector<Caller*> who;
        int ready = 0, live = 0;
        for (Caller& c : callers) {
            if (c.step == Caller::Step::Done || c.step == Caller::Step::Failed) continue;
            ++live;
            if (c.step == Caller::Step::Ready) ++ready;
            fds.push_back({c.tc->fd(), POLLIN, 0});
            who.push_back(&c);
        }
        if (live == 0) break;
        // Everyone still on is at the pause sign after saving: measure, then let them go.
        if (!measured && ready == live) {
            load.memory = children_memory(act.pid());
            measured = true;
            for (Caller& c : callers) {
                if (c.step != Caller::Step::Ready) continue;
                c.tc->type(" ");
                c.step = Caller::Step::Menu2;
            }
            continue;
        }
        if (Clock::now() - begin > kSessionDeadline) {
            for (Caller* c : who) {
                c->step = Caller::Step::Failed;
                c->failure = "still on at the deadline, " + c->tc->row(25);
            }
            break;
        }
        poll(fds.data(), nfds_t(fds.size()), 100);
        for (size_t k = 0; k < fds.size(); ++k) {
            Caller& c = *who[k];
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const bool open = c.tc->receive();
            if (c.first_byte_ms < 0 && !c.tc->received().empty()) {
                c.first_byte_ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - c.started).count();
            }
            if (!open) {
                if (c.step == Caller::Step::Leaving) {
                    c.step = Caller::Step::Done;
                } else {
                    c.step = Caller::Step::Failed;
                    c.failure = "connection closed early: " + c.tc->row(25);
                }
                continue;
            }
            c.advance();
        }
    }
    load.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const bool reaped = all_reaped(act.pid(), std::chrono::seconds(10));
    if (reaped) load.cpu_ms_per_caller = reaped_children_cpu_ms(act.pid()) / callers_n;

    for (const Caller& c : callers) {
        if (c.step != Caller::Step::Done) {
            ++load.failed;
            if (load.first_failure.empty()) load.first_failure = c.failure;
        }
        if (c.first_byte_ms >= 0) load.first_byte_ms.push_back(c.first_byte_ms);
        const std::string file = dir.file(abbreviation(c.index) + "-QLM.APP");
        const Answers a = answers(c.index);
        if (qlm::test::read_file(file) == qlm::test::courier_application(a.general, a.courier))
            ++load.exact;
    }
    std::sort(load.first_byte_ms.begin(), load.first_byte_ms.end());
    return load;
}

void BM_TelnetLoad(benchmark::State& state) {
    const std::string tool = on_path("systemd-socket-activate");
    if (tool.empty()) {
        state.SkipWithError("systemd-socket-activate is not installed (Debian package systemd)");
        return;
    }
    for (auto _ : state) {
        const Load load = run_load(tool, kCallers);
        if (!load.error.empty()) return state.SkipWithError(load.error.c_str());
        const std::vector<double>& first = load.first_byte_ms;
        auto pct = [&first](double p) {
            if (first.empty()) return -1.0;
            return first[std::min(first.size() - 1, size_t(p * double(first.size())))];
        };
        state.counters["callers"] = kCallers;
        state.counters["failed_sessions"] = load.failed;
        state.counters["exact_files"] = load.exact;
        // The whole session's CPU, intro to sign-off; the memory at the pause sign after saving,
        // with every caller on at once.
        state.counters["cpu_ms_per_caller"] = load.cpu_ms_per_caller;
        state.counters["pss_kib_per_caller"] =
            load.memory.processes > 0 ? load.memory.pss_kib / load.memory.processes : -1;
        state.counters["measured_processes"] = load.memory.processes;
        state.counters["first_byte_p50_ms"] = pct(0.50);
        state.counters["first_byte_p99_ms"] = pct(0.99);
        state.counters["wall_s"] = load.seconds;
        if (load.failed > 0) state.SetLabel("first failure: " + load.first_failure);
    }
}
BENCHMARK(BM_TelnetLoad)->Iterations(1)->Unit(benchmark::kSecond);

// An ncurses program holding a screen (nc_peer hold) on a pseudo-terminal of its own.
class Holder {
public:
    Holder(const std::string& peer, const std::string& screen_file) {
        struct winsize ws = {qlm::kRows, qlm::kCols, 0, 0};
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            setenv("TERM", "xterm-256color", 1);
            setenv("LC_ALL", "C.UTF-8", 1);
            execl(peer.c_str(), peer.c_str(), "hold", screen_file.c_str(), (char*)nullptr);
            _exit(127);
        }
    }
    ~Holder() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    pid_t pid() const { return pid_; }
    // Reads its output until its first frame has ended, or the deadline.
    bool drawn(Clock::time_point until) {
        while (pid_ > 0 && out_.find("\x1b[?2026l") == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            pollfd p{master_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return false;
            char buf[8192];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) return false;
            out_.append(buf, size_t(n));
        }
        return pid_ > 0;
    }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    std::string out_;
};

// Memory per caller beside an ncurses program holding the same screen: 100 callers at once as
// above, their PSS taken at the pause sign after saving; then, with the callers gone, 100
// ncurses programs at once each holding that screen (the courier session's, drawn the same way
// on the scripted port), their PSS taken once all have drawn it.
void BM_TelnetMemory(benchmark::State& state) {
    constexpr int kHolders = 100;
    const std::string tool = on_path("systemd-socket-activate");
    const std::string peer = qlm::test::built("nc_peer");
    if (tool.empty() || access(peer.c_str(), X_OK) != 0) {
        state.SkipWithError("no systemd-socket-activate, or nc_peer not built");
        return;
    }
    const std::vector<qlm::Screen> session = qlm::test::courier_session();
    const qlm::Screen* saved = nullptr;
    for (const qlm::Screen& s : session)
        if (qlm::test::shows(s, "Application saved as")) saved = &s;
    if (!saved) return state.SkipWithError("the courier session did not save");
    for (auto _ : state) {
        const Load load = run_load(tool, kHolders);
        if (!load.error.empty()) return state.SkipWithError(load.error.c_str());
        if (load.failed > 0 || load.memory.processes != kHolders) {
            return state.SkipWithError(("not every caller was on: " + load.first_failure).c_str());
        }
        qlm::test::TempDir dir("nc-hold");
        const std::string file = dir.file("screen");
        {
            std::vector<uint32_t> code;
            std::vector<uint8_t> attr;
            for (int r = 1; r <= qlm::kRows; ++r) {
                for (int c = 1; c <= qlm::kCols; ++c) {
                    code.push_back(uint32_t(qlm::cp437_to_unicode(saved->at(c, r).ch)));
                    attr.push_back(saved->at(c, r).attr);
                }
            }
            std::ofstream f(file, std::ios::binary);
            f.write(reinterpret_cast<const char*>(code.data()), std::streamsize(code.size() * 4));
            f.write(reinterpret_cast<const char*>(attr.data()), std::streamsize(attr.size()));
        }
        std::vector<std::unique_ptr<Holder>> holders;
        for (int i = 0; i < kHolders; ++i) holders.push_back(std::make_unique<Holder>(peer, file));
        const auto until = Clock::now() + std::chrono::seconds(30);
        double pss = 0;
        for (auto& h : holders) {
            if (!h->drawn(until)) return state.SkipWithError("an ncurses holder did not draw");
        }
        for (auto& h : holders) pss += pss_kib(h->pid());
        state.counters["ours:pss_kib per caller"] = load.memory.pss_kib / kHolders;
        state.counters["peer:pss_kib per caller"] = pss / kHolders;
    }
}
BENCHMARK(BM_TelnetMemory)->Iterations(1)->Unit(benchmark::kSecond);

// One caller through a whole courier application, with paste bytes pasted into the handle
// first (0: typed as usual); the session's CPU in ms once it has ended, and the bells it was
// sent after the paste; negative when the session did not go through.
struct PasteRun {
    double cpu_ms = -1;
    long bells = -1;
};
PasteRun pasted_session(const std::string& tool, size_t paste) {
    qlm::test::TempDir dir("telnet-paste");
    const int port = free_port();
    Activator act(tool, port, dir.path());
    if (!act.listening(std::chrono::seconds(10))) return {};
    TelnetCaller c(Listener::connect_to(port, false), std::string("ANSI"), true);
    const auto step = [&](const std::function<bool()>& cond) {
        return c.wait_for(cond, std::chrono::seconds(120));
    };
    if (!step([&] { return c.pausing(); }) || !qlm::test::choose_courier(c).empty()) return {};
    const size_t before = c.received().size();
    std::string rest(paste, 'x');
    for (const char* a : {"Quillfox\r", "R\r", "19\r", "QF\r", "-\r", "-\r", "-\r", "-\r", "-\r"})
        rest += a;
    // Sent as the program takes it in, what it sends meanwhile read.
    for (std::string_view left = rest; !left.empty();) {
        const ssize_t n = send(c.fd(), left.data(), left.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) left.remove_prefix(size_t(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) return {};
        pollfd p{c.fd(), POLLIN | POLLOUT, 0};
        if (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) c.receive();
    }
    if (!step([&] { return c.shows("Courier Information"); })) return {};
    c.type("Yes\rNo\rNo\r");
    if (!step([&] { return c.pausing() && c.shows("Application saved"); })) return {};
    c.type(" ");
    if (!step([&] { return c.lit("Courier"); })) return {};
    c.type("\x1b[A\x1b[A\r");
    if (!c.wait_closed(std::chrono::seconds(10)) ||
        !all_reaped(act.pid(), std::chrono::seconds(10)))
        return {};
    return {reaped_children_cpu_ms(act.pid()),
            long(std::count(c.received().begin() + long(before), c.received().end(), '\a'))};
}

// A megabyte pasted into one answer, beside the same application typed as usual in the same
// run: the CPU the paste costs, and the bells it rings.
void BM_PastedMegabyte(benchmark::State& state) {
    const std::string tool = on_path("systemd-socket-activate");
    if (tool.empty()) {
        state.SkipWithError("systemd-socket-activate is not installed (Debian package systemd)");
        return;
    }
    for (auto _ : state) {
        const PasteRun typed = pasted_session(tool, 0);
        const PasteRun pasted = pasted_session(tool, size_t(1) << 20);
        if (typed.cpu_ms < 0 || pasted.cpu_ms < 0) {
            state.SkipWithError("a session did not go through");
            return;
        }
        state.counters["session_cpu_ms"] = typed.cpu_ms;
        state.counters["paste_cpu_ms"] = std::max(0.0, pasted.cpu_ms - typed.cpu_ms);
        state.counters["paste_bells"] = double(pasted.bells);
    }
}
BENCHMARK(BM_PastedMegabyte)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
