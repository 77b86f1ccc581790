// A private tmux server per test: the program under test runs in its one pane at a fixed size;
// keys go in with send-keys, the screen and the pane's state come out through tmux queries.
// tmux is run directly (no shell) so that keys and text need no quoting.
#include "term/tmux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "colour.h"

extern char** environ;

namespace qlm::test {

namespace {

// Runs argv (looked up on PATH) with standard input from /dev/null and returns its standard
// output; the exit status goes to *status when asked for.
std::string run(const std::vector<std::string>& args, int* status = nullptr) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot run " + args[0]);
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) {
            text.append(buf, size_t(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(out[0]);
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    if (status) *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return text;
}

// A server name no other test process or test in this process uses.
std::string unique_server() {
    static std::atomic<unsigned> counter{0};
    char name[64];
    snprintf(name, sizeof name, "qlm-%d-%u-%lx", int(getpid()), counter++,
             long(std::chrono::steady_clock::now().time_since_epoch().count() & 0xffffff));
    return name;
}

std::string chomp(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

int to_int(const std::string& s) {
    char* end = nullptr;
    long v = strtol(s.c_str(), &end, 10);
    return end == s.c_str() ? 0 : int(v);
}

const char* kTarget = "qlm:0.0";

}  // namespace

std::string built(const std::string& name) {
    const std::string dir = QLM_BUILD_DIR;
    for (const char* sub : {"/", "/tools/", "/tests/"}) {
        std::string path = dir + sub + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return dir + "/" + name;
}

TempDir::TempDir(const char* what) {
    std::string tmpl = std::string("/tmp/qlm-") + what + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string on_path(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string p = dir + "/" + tool;
        if (!dir.empty() && access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string read_text(const std::string& path) {
    std::string s = read_file(path);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

Tmux::Tmux(const std::string& command, Options options)
    : server_(unique_server()), rows_(options.rows), cols_(options.cols) {
    // One client invocation: the server starts, remain-on-exit is set globally before the pane
    // exists (a program that ends at once still leaves a dead pane to read), then the session.
    std::vector<std::string> args = {"tmux",
                                     "-L",
                                     server_,
                                     "-f",
                                     "/dev/null",
                                     "start-server",
                                     ";",
                                     "set-option",
                                     "-g",
                                     "remain-on-exit",
                                     "on",
                                     ";",
                                     "set-option",
                                     "-g",
                                     "status",
                                     "off",
                                     ";",
                                     "new-session",
                                     "-d",
                                     "-s",
                                     "qlm",
                                     "-x",
                                     std::to_string(options.cols),
                                     "-y",
                                     std::to_string(options.rows)};
    if (!options.cwd.empty()) {
        args.push_back("-c");
        args.push_back(options.cwd);
    }
    // env rather than new-session -e: tmux sets TERM itself after -e, and tests choose TERM.
    args.push_back("env");
    for (const auto& e : options.env) args.push_back(e);
    args.insert(args.end(), {"/bin/sh", "-c", command});
    int status = 0;
    run(args, &status);
    if (status != 0) throw std::runtime_error("tmux could not start: " + command);
    // A detached session keeps the size it was made with.
    run({"tmux", "-L", server_, "set-option", "-t", "qlm", "window-size", "manual"});
    // tmux leaves its socket behind when the server is killed; the destructor removes it.
    socket_ = chomp(run({"tmux", "-L", server_, "display-message", "-p", "#{socket_path}"}));
}

Tmux::~Tmux() {
    try {
        run({"tmux", "-L", server_, "kill-server"});
    } catch (...) {
    }
    if (!socket_.empty()) unlink(socket_.c_str());
}

void Tmux::keys(const std::string& tmux_keys) {
    // Several key names may be given separated by blanks: "Down Down Enter".
    std::vector<std::string> args = {"tmux", "-L", server_, "send-keys", "-t", kTarget};
    size_t i = 0;
    while (i < tmux_keys.size()) {
        size_t j = tmux_keys.find(' ', i);
        if (j == std::string::npos) j = tmux_keys.size();
        if (j > i) args.push_back(tmux_keys.substr(i, j - i));
        i = j + 1;
    }
    run(args);
}

void Tmux::type(const std::string& text) {
    run({"tmux", "-L", server_, "send-keys", "-t", kTarget, "-l", "--", text});
}

void Tmux::bytes(const std::string& raw) {
    std::vector<std::string> args = {"tmux", "-L", server_, "send-keys", "-t", kTarget, "-H"};
    for (unsigned char c : raw) {
        char hex[4];
        snprintf(hex, sizeof hex, "%02x", c);
        args.push_back(hex);
    }
    run(args);
}

std::string Tmux::screen(bool escapes, bool trailing) {
    std::vector<std::string> args = {"tmux", "-L", server_, "capture-pane", "-p", "-t", kTarget};
    if (escapes) args.push_back("-e");
    if (trailing) args.push_back("-N");
    if (dead()) {
        // tmux scrolls a dead pane up one row to write its notice on the bottom row: the
        // program's last screen is then the row in history and all but the bottom row.
        args.insert(args.end(), {"-S", "-1", "-E", std::to_string(rows_ - 2)});
    }
    return run(args);
}

std::vector<std::string> Tmux::lines() {
    std::vector<std::string> out;
    std::string s = screen();
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find('\n', i);
        if (j == std::string::npos) j = s.size();
        out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

Shown look(Shown c) {
    const bool blank = c.ch == U' ' || c.ch == U'\u00A0';
    if (c.ch == U'\u2588') return Shown{U' ', -1, c.fg};
    if (blank || (c.fg == c.bg && c.fg >= 0)) return Shown{U' ', -1, c.bg};
    return c;
}

std::vector<std::vector<Shown>> Tmux::cells() {
    std::vector<std::vector<Shown>> out;
    const std::string s = screen(true, true);  // blanks at a row's end keep their colours
    std::vector<Shown> row;
    int fg = -1, bg = -1;  // ANSI colour numbers as SGR names them, 0-15
    bool bold = false;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = s[i];
        if (b == '\n') {
            row.resize(size_t(cols_));
            out.push_back(row);
            row.clear();
            ++i;
        } else if (b == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {
            const size_t end = s.find('m', i);
            if (end == std::string::npos) break;
            std::vector<int> params(1, 0);
            for (size_t k = i + 2; k < end; ++k) {
                if (s[k] == ';') {
                    params.push_back(0);
                } else if (s[k] >= '0' && s[k] <= '9') {
                    params.back() = params.back() * 10 + (s[k] - '0');
                }
            }
            for (int v : params) {
                if (v == 0) fg = bg = -1, bold = false;
                if (v == 1) bold = true;
                if (v == 22) bold = false;
                if (v >= 30 && v <= 37) fg = v - 30;
                if (v == 39) fg = -1;
                if (v >= 40 && v <= 47) bg = v - 40;
                if (v == 49) bg = -1;
                if (v >= 90 && v <= 97) fg = v - 90 + 8;
                if (v >= 100 && v <= 107) bg = v - 100 + 8;
            }
            i = end + 1;
        } else {
            const int n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
            char32_t c = n == 1 ? b : b & (0x7f >> n);
            for (int k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (s[i + k] & 0x3f);
            i += size_t(n);
            const int f = fg >= 0 && fg < 8 && bold ? fg + 8 : fg;
            row.push_back(Shown{c, f < 0 ? -1 : (f & 8) | ansi_to_pc(f),
                                bg < 0 ? -1 : (bg & 8) | ansi_to_pc(bg)});
        }
    }
    return out;
}

std::string Tmux::query(const std::string& format) {
    return chomp(run({"tmux", "-L", server_, "display-message", "-p", "-t", kTarget, format}));
}

bool Tmux::wait_for(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool Tmux::wait_text(const std::string& text, std::chrono::milliseconds deadline) {
    return wait_for([&] { return screen().find(text) != std::string::npos; }, deadline);
}

bool Tmux::wait_dead(std::chrono::milliseconds deadline) {
    return wait_for([&] { return dead(); }, deadline);
}

bool Tmux::dead() {
    // tmux marks the pane dead when its terminal closes and learns the status when it reaps the
    // process: dead means both.
    std::string s = query("#{pane_dead}:#{pane_dead_status}#{pane_dead_signal}:#{pid}");
    if (s.compare(0, 2, "1:") != 0) return false;
    if (s[2] != ':') return true;
    // The tmux server now and then misses its pane's SIGCHLD and leaves the process unreaped;
    // another SIGCHLD makes it collect the status. The server is this test's own.
    int server_pid = to_int(s.substr(s.rfind(':') + 1));
    if (server_pid > 1) kill(server_pid, SIGCHLD);
    return false;
}
int Tmux::exit_status() {
    return to_int(query("#{pane_dead_status}"));
}
int Tmux::dead_signal() {
    return to_int(query("#{pane_dead_signal}"));
}
int Tmux::pid() {
    return to_int(query("#{pane_pid}"));
}

std::string Tmux::tmux(const std::string& args) {
    return run({"/bin/sh", "-c", "exec tmux -L '" + server_ + "' " + args});
}

std::string noting_stty(const TempDir& dir, const std::string& then) {
    return "cd '" + dir.path() + "' && stty -g > before && " + then;
}

std::string script(const TempDir& dir, const std::string& program, const std::string& redirect) {
    // The inner shell writes its pid and becomes the program, so "pid" is the program's.
    return noting_stty(dir, "sh -c 'echo $$ > pid; exec \"$0\"' '" + program + "'" + redirect +
                                " 2> stderr; echo $? > status; stty -g > after; : > done; "
                                "exec sleep 600");
}

bool finished(const TempDir& dir) {
    return access(dir.file("done").c_str(), F_OK) == 0;
}

void expect_terminal_restored(Tmux& t, const TempDir& dir) {
    EXPECT_EQ(read_text(dir.file("after")), read_text(dir.file("before"))) << "stty settings";
    EXPECT_EQ(t.query("#{cursor_flag}"), "1") << "cursor shown";
    EXPECT_EQ(t.query("#{wrap_flag}"), "1") << "auto-wrap back on";
}

}  // namespace qlm::test
