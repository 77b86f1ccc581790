// The built programs in real terminal windows, read back pixel by pixel: a private X server
// (Xvfb), a terminal window at 80x25 in it, keys sent as X key events (xdotool), screenshots
// (ImageMagick's import) read through the palette and cell grid that the terminal's own
// drawing of a calibration card shows. Every cell must look as the scripted port's Screen has
// it for the same keys, and no solid cell may show a seam that a naive drawing of the same
// screen, cell by cell, would not show as well; where the solid can be a blank, none at all.
// The figures go to stdout and to pixel-results/ in the build folder, with the screenshot of
// each screen that fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "pixel/pixel_read.h"
#include "qlmapp.h"
#include "qlmview.h"
#include "scripted_port.h"
#include "term/tmux.h"

using namespace std::literals;
using Clock = std::chrono::steady_clock;

namespace qlm::pixel {
namespace {

// ---- The cases ----

// A terminal as started: its command line up to the command it runs ("{dir}" stands for the
// test's scratch folder), what its environment adds, and whether it has 16 backgrounds.
struct Terminal {
    const char* name;
    std::vector<std::string> command;
    std::vector<std::string> env;
    bool bg16 = true;
};

// The fonts, fixed: DejaVu Sans Mono (it carries the block glyphs), no antialiasing (the
// fontconfig file every terminal gets), so that each pixel is one of the cell's two colours.
const Terminal kTerminals[] = {
    // xterm as Debian starts it (TERM=xterm, an entry of 8 colours), black on white.
    {"xterm_white",
     {"xterm", "-geometry", "80x25+0+0", "-bg", "white", "-fg", "black", "-fa", "DejaVu Sans Mono",
      "-fs", "10", "-e"},
     {}},
    // The same with the entry that says 256 colours, on black.
    {"xterm_256color",
     {"xterm", "-geometry", "80x25+0+0", "-tn", "xterm-256color", "-bg", "black", "-fg", "grey90",
      "-fa", "DejaVu Sans Mono", "-fs", "10", "-e"},
     {}},
    {"xfce4_terminal",
     {"xfce4-terminal", "--disable-server", "--geometry=80x25+0+0", "--font=DejaVu Sans Mono 10",
      "--hide-menubar", "--hide-toolbar", "--hide-scrollbar", "--hide-borders", "-x"},
     {}},
    {"st", {"stterm", "-g", "80x25+0+0", "-f", "DejaVu Sans Mono:pixelsize=13", "-e"}, {}},
    // Started from another terminal: what xterm and VTE put in their children's environment.
    {"urxvt_inherited",
     {"urxvt", "-geometry", "80x25+0+0", "-fn", "xft:DejaVu Sans Mono:pixelsize=13", "-e"},
     {"XTERM_VERSION=XTerm(379)", "VTE_VERSION=7006"}},
    // GNU screen in its defaults (no colour erase) inside xterm, and again with the 24-bit
    // colour that its parent terminal says it has passed in.
    {"screen_in_xterm",
     {"xterm", "-geometry", "80x25+0+0", "-tn", "xterm-256color", "-fa",
      "DejaVu Sans Mono:pixelsize=13", "-e", "screen", "-c", "{dir}/screenrc", "-S", "qlm-pixel"},
     {},
     false},
    // (xterm takes COLORTERM out of its children's environment: it goes in on the way.)
    {"screen_truecolor",
     {"xterm", "-geometry", "80x25+0+0", "-tn", "xterm-256color", "-fa",
      "DejaVu Sans Mono:pixelsize=13", "-e", "env", "COLORTERM=truecolor", "screen", "-c",
      "{dir}/screenrc", "-S", "qlm-pixel"},
     {},
     false},
};

// One screen of a flow: the key sent first (none for the first screen), as an X key name and
// as the DOS key bytes the program reads for it (at a virtual time, where the program's own
// timing matters), the screen's name, and a row that keeps moving while the screen is shown
// (the generator's pause sign), left out.
struct Step {
    const char* key;
    std::string_view dos;
    const char* screen;
    int moving_row = 0;
    long at_ms = -1;
};
struct Flow {
    const char* program;
    void (*run)();
    void (*reset)();
    std::vector<Step> steps;
};
const Flow kFlows[] = {
    {"qlmview",
     qlmview,
     qlmview_reset,
     {{"", "", "title"}, {"x", "x", "page 1"}, {"Down", "\0P"sv, "page 2"}, {"q", "q", "quit"}}},
    {"qlmapp",
     qlmapp,
     qlmapp_reset,
     {{"", "", "intro", kRows},
      {"x", "x", "menu", 0, 4000},  // the intro's dissolve is over by then
      {"Down", "\0P"sv, "menu after Down"},
      {"Return", "\r", "questions"}}},
};

// The screens of a flow as the scripted port shows them for the same keys: the screen at the
// key read after each key's bytes (the port keeps one for each byte read), or what stands at
// the end.
std::vector<Screen> expected_screens(const Flow& flow) {
    ScriptedPort port;
    port.keep_waits = true;
    for (const Step& step : flow.steps)
        if (!step.dos.empty()) port.keys(step.dos, step.at_ms);
    flow.reset();
    console_attach(port);
    try {
        flow.run();
    } catch (const ScriptedPort::Ended&) {
    }
    std::vector<Screen> out;
    size_t read = 0;
    for (const Step& step : flow.steps) {
        read += step.dos.size();
        out.push_back(read < port.waits.size() ? port.waits[read] : console_screen());
    }
    return out;
}

// ---- Processes ----

// A child process in a process group of its own, ended with its group when it goes.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& cwd, int stdout_fd = -1, int extra_fd = -1) {
        // Spawned rather than forked: a copy of this process (under the sanitizers, with
        // all their shadow memory) is not made for each screenshot.
        const int moved = extra_fd == 3 ? fcntl(extra_fd, F_DUPFD_CLOEXEC, 10) : extra_fd;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDWR, 0);
        if (stdout_fd >= 0)
            posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
        else
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (moved >= 0) posix_spawn_file_actions_adddup2(&fa, moved, 3);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        std::vector<char*> a, e;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        e.push_back(nullptr);
        if (posix_spawnp(&pid_, a[0], &fa, &attr, a.data(), e.data()) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        if (moved != extra_fd) close(moved);
    }
    ~Process() { stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    pid_t pid() const { return pid_; }

    // Waits for the end with a deadline; the exit status, or -1 when it did not end.
    int wait(std::chrono::milliseconds deadline) {
        if (pid_ <= 0) return -1;
        const auto end = Clock::now() + deadline;
        for (;;) {
            int ws = 0;
            const pid_t r = waitpid(pid_, &ws, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
            }
            if (r < 0 || Clock::now() > end) return -1;
            poll(nullptr, 0, 20);
        }
    }
    // SIGTERM to the group, then SIGKILL when it does not end in time.
    void stop() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        if (wait(3s) == -1 && pid_ > 0) {
            kill(-pid_, SIGKILL);
            wait(3s);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Runs argv to its end with a deadline and returns its standard output; nothing when it
// failed or did not end in time.
std::optional<std::string> output(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& env,
                                  std::chrono::milliseconds deadline = 20s) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    Process p(argv, env, "/", fds[1]);
    close(fds[1]);
    std::string text;
    const auto end = Clock::now() + deadline;
    char buf[1 << 16];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd pfd{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, int(left.count())) <= 0) break;
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, size_t(n));
    }
    close(fds[0]);
    if (p.wait(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()) + 1s) != 0)
        return std::nullopt;
    return text;
}

// A private X server on a display number it picks itself.
class XServer {
public:
    XServer(const std::vector<std::string>& env, const std::string& cwd) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        xvfb_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                                               "1024x768x24", "-nolisten", "tcp", "-noreset"},
                      env, cwd, -1, fds[1]);
        close(fds[1]);
        std::string text;
        const auto end = Clock::now() + 20s;
        while (text.find('\n') == std::string::npos && Clock::now() < end) {
            pollfd pfd{fds[0], POLLIN, 0};
            if (poll(&pfd, 1, 200) <= 0) continue;
            char buf[32];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, size_t(n));
        }
        close(fds[0]);
        if (text.find('\n') != std::string::npos) display_ = ":" + text.substr(0, text.find('\n'));
    }
    const std::string& display() const { return display_; }  // empty when it did not start

private:
    std::optional<Process> xvfb_;
    std::string display_;
};

// ---- The test ----

struct Case {
    const Terminal* terminal;
    const Flow* flow;
};

std::string case_name(const Case& c) {
    return std::string(c.terminal->name) + "_" + c.flow->program;
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << case_name(c);
}

class Pixel : public ::testing::TestWithParam<Case> {};

// What a screenshot read as, and the shot.
struct Seen {
    Image shot;
    Reading reading;
    bool settled = true;
};

TEST_P(Pixel, EveryCellAsTheScriptedScreen) {
    const Terminal& term = *GetParam().terminal;
    const Flow& flow = *GetParam().flow;
    for (const char* tool : {"Xvfb", "xdotool", "import", term.command[0].c_str()})
        if (test::on_path(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    const bool in_screen =
        std::find(term.command.begin(), term.command.end(), "screen") != term.command.end();
    if (in_screen && test::on_path("screen").empty()) GTEST_SKIP() << "screen is not installed";

    test::TempDir dir("pixel");
    const std::string d = dir.path();
    std::vector<Screen> expected = expected_screens(flow);
    ASSERT_EQ(expected.size(), flow.steps.size());
    std::vector<std::string> bins;
    for (size_t i = 0; i < expected.size(); ++i) {
        bins.push_back(dir.file("expected-" + std::to_string(i) + ".bin"));
        const auto bin = expected[i].bin();
        std::ofstream(bins.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bin.data()), long(bin.size()));
    }
    // Every pixel one of its cell's two colours: no antialiasing in any terminal's fonts.
    std::ofstream(dir.file("fonts.conf"))
        << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
           "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
           "  <match target=\"font\"><edit name=\"antialias\" mode=\"assign\"><bool>false</bool>"
           "</edit></match>\n</fontconfig>\n";
    // GNU screen as it comes, and gone with its window.
    std::ofstream(dir.file("screenrc"))
        << "startup_message off\nautodetach off\nvbell off\nterm screen\n";
    for (const char* sub : {"config", "cache", "data", "runtime", "screens"})
        mkdir(dir.file(sub).c_str(), 0700);

    // A clean environment: nothing of the shell the suite runs in (TMUX, COLORTERM, ...).
    std::vector<std::string> env = {
        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        "HOME=" + d,
        "LANG=C.UTF-8",
        "XDG_CONFIG_HOME=" + d + "/config",
        "XDG_CACHE_HOME=" + d + "/cache",
        "XDG_DATA_HOME=" + d + "/data",
        "XDG_RUNTIME_DIR=" + d + "/runtime",
        "SCREENDIR=" + d + "/screens",
        "FONTCONFIG_FILE=" + d + "/fonts.conf",
        "NO_AT_BRIDGE=1",
        "GDK_BACKEND=x11"};
    XServer x(env, d);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    env.push_back("DISPLAY=" + x.display());
    std::vector<std::string> term_env = env;
    term_env.insert(term_env.end(), term.env.begin(), term.env.end());

    std::vector<std::string> argv;
    for (std::string a : term.command) {
        if (const size_t at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, d);
        argv.push_back(a);
    }
    const std::string pids = dir.file("pids");
    argv.push_back(test::built("pixel_card"));
    argv.push_back(pids);
    argv.insert(argv.end(), bins.begin(), bins.end());
    argv.push_back("--");
    argv.push_back(test::built(flow.program));
    Process window(argv, term_env, d);
    // Whatever ran in the window goes too: the card, the program, GNU screen's session.
    struct Reaper {
        const std::string& pids;
        const std::vector<std::string>& env;
        bool in_screen;
        ~Reaper() {
            if (in_screen) output({"screen", "-S", "qlm-pixel", "-X", "quit"}, env, 5s);
            std::ifstream in(pids);
            for (long pid; in >> pid;) {
                std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
                std::string line;
                std::getline(cmd, line);
                if (line.find(QLM_BUILD_DIR) != std::string::npos) kill(pid_t(pid), SIGKILL);
            }
        }
    } reaper{pids, env, in_screen};

    const auto id = output(
        {"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(window.pid())},
        env, 30s);
    ASSERT_TRUE(id && !id->empty()) << term.name << ": no window within 30 s";
    const std::string win = id->substr(0, id->find('\n'));
    ASSERT_TRUE(output({"xdotool", "windowfocus", "--sync", win}, env, 10s))
        << "the window did not take the focus";
    const auto press = [&](const char* key) {
        ASSERT_TRUE(output({"xdotool", "key", "--window", win, key}, env, 10s))
            << "xdotool key " << key;
    };
    const auto screenshot = [&]() -> std::optional<Image> {
        const auto ppm = output({"import", "-window", "root", "-depth", "8", "ppm:-"}, env, 10s);
        return ppm ? read_ppm(*ppm) : std::nullopt;
    };

    // The card: the grid and the palette.
    std::optional<Calibration> cal;
    std::optional<Image> last;
    std::string why = "no screenshot";
    for (const auto end = Clock::now() + 30s; !cal && Clock::now() < end;) {
        auto shot = screenshot();
        if (shot && last && shot->rgb == last->rgb) cal = calibrate(*shot, &why);
        last = std::move(shot);
    }
    ASSERT_TRUE(cal) << term.name << ": calibration card not found: " << why;

    // A screen, once it has changed from the one before and two screenshots in a row agree:
    // read when every cell is right, or when it has stood still a while without being so.
    const auto wait_screen = [&](const Screen& want, const Skip& skip, const Image& before) {
        Seen seen;
        std::optional<Image> prev;
        auto still_since = Clock::now();
        const auto end = Clock::now() + 20s;
        for (;;) {
            auto shot = screenshot();
            const bool timed_out = Clock::now() > end;
            if (shot && prev && same_cells(*shot, *prev, *cal, skip) &&
                !same_cells(*shot, before, *cal, skip)) {
                seen.reading = read_screen(*shot, *cal, want, skip, term.bg16);
                seen.shot = *shot;
                if (seen.reading.wrong.empty() || Clock::now() - still_since > 3s) return seen;
            } else if (shot) {
                still_since = Clock::now();
                prev = std::move(shot);
            }
            if (timed_out) {
                if (prev) {
                    seen.shot = *prev;
                    seen.reading = read_screen(*prev, *cal, want, skip, term.bg16);
                }
                seen.settled = false;
                return seen;
            }
        }
    };
    const auto skip_for = [&](size_t i) {
        return Skip{expected[i].col(), expected[i].row(), flow.steps[i].moving_row};
    };

    // Each screen drawn the naive way first, then the program's own.
    std::vector<Seen> naive;
    Image before = *last;
    for (size_t i = 0; i < expected.size(); ++i) {
        press("Return");
        naive.push_back(wait_screen(expected[i], skip_for(i), before));
        before = naive.back().shot;
    }
    press("Return");
    std::vector<Seen> real;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (*flow.steps[i].key) press(flow.steps[i].key);
        real.push_back(wait_screen(expected[i], skip_for(i), before));
        before = real.back().shot;
    }

    // The figures, then the checks.
    std::filesystem::create_directories(QLM_BUILD_DIR "/pixel-results");
    std::ofstream results(QLM_BUILD_DIR "/pixel-results/" + case_name(GetParam()) + ".txt");
    char grid[120];
    std::snprintf(grid, sizeof grid, "%-16s %-8s cells %dx%d pixels from (%d,%d), %zu colours\n",
                  term.name, flow.program, cal->w, cal->h, cal->x0, cal->y0, cal->palette.size());
    std::fputs(grid, stdout);
    results << grid;
    for (size_t i = 0; i < expected.size(); ++i) {
        const Reading& r = real[i].reading;
        char line[200];
        std::snprintf(line, sizeof line,
                      "%-16s %-8s %-16s wrong %4zu  seams %4d (as blanks %4d)  naive: wrong %4zu "
                      "seams %4d%s\n",
                      term.name, flow.program, flow.steps[i].screen, r.wrong.size(), r.seams,
                      r.seams_blankable, naive[i].reading.wrong.size(), naive[i].reading.seams,
                      real[i].settled ? "" : "  (never stood still)");
        std::fputs(line, stdout);
        results << line;
        // The screenshot of a screen that fails, to look at.
        if (!r.wrong.empty() || r.seams_blankable > 0 || r.seams > naive[i].reading.seams) {
            const Image& shot = real[i].shot;
            std::ofstream(QLM_BUILD_DIR "/pixel-results/" + case_name(GetParam()) + "-" +
                              std::to_string(i) + ".ppm",
                          std::ios::binary)
                << "P6\n"
                << shot.width << ' ' << shot.height << "\n255\n"
                << std::string_view(reinterpret_cast<const char*>(shot.rgb.data()),
                                    shot.rgb.size());
        }
    }
    std::fflush(stdout);
    const auto listing = [](const std::vector<std::string>& cells) {
        std::string text;
        for (size_t k = 0; k < cells.size() && k < 40; ++k) text += "\n  " + cells[k];
        if (cells.size() > 40) text += "\n  ...";
        return text;
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(std::string(term.name) + " " + flow.program + " " + flow.steps[i].screen);
        // The reading itself: a screen drawn cell by cell reads back as it was drawn.
        EXPECT_TRUE(naive[i].reading.wrong.empty())
            << "the naive drawing read back wrong:" << listing(naive[i].reading.wrong);
        const Reading& r = real[i].reading;
        EXPECT_TRUE(r.wrong.empty()) << r.wrong.size() << " cells wrong:" << listing(r.wrong);
        EXPECT_EQ(r.seams_blankable, 0)
            << "seams in solid cells a blank could have shown:" << listing(r.seam_cells);
        EXPECT_LE(r.seams, naive[i].reading.seams)
            << "more seams than a naive drawing:" << listing(r.seam_cells);
    }
}

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (const Terminal& t : kTerminals)
        for (const Flow& f : kFlows) cases.push_back({&t, &f});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Terminals, Pixel, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return case_name(info.param); });

}  // namespace
}  // namespace qlm::pixel
