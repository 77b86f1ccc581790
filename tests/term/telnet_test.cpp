// The built programs with telnet callers on 127.0.0.1: a caller of `qlmapp --telnet` who hangs
// up in the middle of the questions, the terminal type choosing the encoding, a DOOR32.SYS
// door on one end of a real TCP connection going through a whole courier application, the drop
// files and handles a door refuses before it sends anything, and one run with Debian's telnet
// client under luit in tmux, socket-activated by systemd-socket-activate.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/application.h"
#include "support/wait.h"
#include "term/qlmapp_screen.h"
#include "term/telnet_caller.h"
#include "term/tmux.h"

extern char** environ;

namespace {

using namespace qlm::test;
namespace fs = std::filesystem;
using std::chrono::seconds;

std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// A built program run with some of its descriptors given: standard input from /dev/null unless
// given, standard output and error to pipes unless given, in dir, with an environment of its
// own (no settings file of this machine's user, no command interpreter).
class Program {
public:
    Program(const std::vector<std::string>& args, const TempDir& dir,
            const std::vector<std::pair<int, int>>& fds,
            const std::vector<std::string>& more_env = {}) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> env = {
            "PATH=/usr/bin:/bin", "HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir.file("xdg"),
            "QLMAPP_CONFIG=",     "COMSPEC=",           "TERM=xterm",
            "LANG=C.UTF-8"};
        for (const std::string& e : more_env) {  // in place of the default of that name
            const std::string name = e.substr(0, e.find('=') + 1);
            std::erase_if(env, [&](const std::string& d) { return d.starts_with(name); });
            env.push_back(e);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addchdir_np(&fa, dir.path().c_str());
        bool gave[3] = {false, false, false};
        for (const auto& [from, to] : fds) {
            posix_spawn_file_actions_adddup2(&fa, from, to);
            if (to <= 2) gave[to] = true;
        }
        if (!gave[0]) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        // The program is found on PATH unless it is given as a path.
        if (!gave[1]) posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        if (!gave[2]) posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        // A session of its own, with no controlling terminal, as a service's program has.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        if (posix_spawnp(&pid_, argv[0], &fa, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }
    bool started() const { return pid_ > 0; }

    pid_t pid() const { return pid_; }
    // The wait status once it has ended; -1 if it still runs after the deadline.
    int wait_end(std::chrono::milliseconds deadline = seconds(10)) {
        const int ws = qlm::test::wait_exit(pid_, deadline);
        if (ws != -1) pid_ = -1;
        return ws;
    }
    // What it wrote on standard output and error (read after it has ended).
    std::string out() { return drain(out_); }
    std::string err() {
        err_seen_ += drain(err_);
        return err_seen_;
    }
    // Waits until its error stream has said text.
    bool wait_err(const std::string& text, std::chrono::milliseconds deadline = seconds(10)) {
        return qlm::test::read_until(
            err_, err_seen_, [&] { return err_seen_.find(text) != std::string::npos; }, deadline);
    }

private:
    static std::string drain(int fd) {
        std::string got;
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
        return got;
    }
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string err_seen_;
};

// What the caller's terminal could not take in the stream, leaving out the request for
// Esc-prefixed Alt keys, a mode such terminals ignore.
std::string faults(const VtReplay& vt) {
    std::string all;
    for (const std::string& e : vt.errors()) {
        if (e != "unknown private mode 1036") all += e + "; ";
    }
    return all;
}

bool ended_by(int ws, int sig) {
    return ws != -1 && WIFSIGNALED(ws) && WTERMSIG(ws) == sig;
}
bool exited(int ws, int status) {
    return ws != -1 && WIFEXITED(ws) && WEXITSTATUS(ws) == status;
}

// From the first pause sign to a courier's general questions.
void to_the_general_questions(TelnetCaller& c) {
    ASSERT_TRUE(c.wait_for([&] { return c.pausing(); })) << c.row(25);
    ASSERT_EQ(choose_courier(c), "");
}

const std::vector<std::string> kGeneral = {"Quillfox", "Rowan Tessaly", "19",   "QF", "33.6k",
                                           "555-0142", "Lowfield",      "none", "-"};
const std::vector<std::string> kCourier = {"Yes", "Every night", "Never"};

const std::string kCourierFile = qlm::test::courier_application(kGeneral, kCourier);

// ---------------------------------------------------------------------------------------------
// --telnet on a connection of its own

TEST(TelnetTerm, HangUpInTheQuestionsEndsWithoutAFile) {
    TempDir dir("telnet");
    Listener l;
    auto [caller, board] = l.connect_pair();
    ASSERT_GE(board, 0);
    Program p({built("qlmapp"), "--telnet"}, dir, {{board, 0}, {board, 1}});
    close(board);
    ASSERT_TRUE(p.started());
    TelnetCaller c(caller, std::string("ANSI"), true);
    to_the_general_questions(c);

    // The opening: echo, suppress-go-ahead and binary offered, binary and the type asked for.
    using P = TelnetPeer;
    const std::vector<std::pair<uint8_t, uint8_t>> offers = {{P::kWILL, P::kEcho},
                                                             {P::kWILL, P::kSGA},
                                                             {P::kWILL, P::kBinary},
                                                             {P::kDO, P::kBinary},
                                                             {P::kDO, P::kTType}};
    EXPECT_EQ(c.peer().negotiated, offers);
    EXPECT_TRUE(c.peer().asked_type);
    EXPECT_EQ(faults(c.vt()), "");

    for (int i = 0; i < 4; ++i) c.type(kGeneral[size_t(i)] + "\r");
    ASSERT_TRUE(c.wait_for([&] { return c.shows("33.6k") || c.shows(kGeneral[3]); }));
    c.hang_up();
    const int ws = p.wait_end();
    EXPECT_TRUE(ended_by(ws, SIGHUP)) << "wait status " << ws;
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{}) << "no application, no leftovers";
}

TEST(TelnetTerm, TheTerminalTypeChoosesTheEncoding) {
    struct Row {
        const char* name;
        std::optional<std::string> type;
        bool mute;  // the client answers nothing at all
        bool utf8;
    };
    const Row rows[] = {
        {"a BBS terminal", "SYNCTERM", false, false},
        {"an xterm", "XTERM-256COLOR", false, true},
        {"a type refused", std::nullopt, false, false},
        {"no answer at all", std::nullopt, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir("telnet");
        Listener l;
        auto [caller, board] = l.connect_pair();
        ASSERT_GE(board, 0);
        Program p({built("qlmview"), "--telnet"}, dir, {{board, 0}, {board, 1}});
        close(board);
        TelnetCaller c(caller, r.type, !r.utf8);
        c.mute = r.mute;
        // The title's still pause sign, in the encoding chosen.
        ASSERT_TRUE(c.wait_for([&] { return c.pausing(); })) << c.row(25);
        EXPECT_EQ(faults(c.vt()), "");
        // The bullets either side of "paused": U+2219 in UTF-8, the byte 0xF9 in CP437.
        const bool has_utf8_bullet = c.received().find("\xe2\x88\x99") != std::string::npos;
        const bool has_cp437_bullet = c.received().find('\xf9') != std::string::npos;
        EXPECT_EQ(has_utf8_bullet, r.utf8);
        EXPECT_EQ(has_cp437_bullet, !r.utf8);
        c.type("q");
        c.type("q");
        EXPECT_TRUE(exited(p.wait_end(), 0));
    }
}

// Keys typed while the opening waits for answers that never come are kept for the program:
// the first ends the viewer's title, the second quits.
TEST(TelnetTerm, KeysTypedDuringTheNegotiationAreKept) {
    TempDir dir("telnet");
    Listener l;
    auto [caller, board] = l.connect_pair();
    ASSERT_GE(board, 0);
    TelnetCaller c(caller, std::nullopt, true);
    c.mute = true;
    c.type("xq");
    Program p({built("qlmview"), "--telnet"}, dir, {{board, 0}, {board, 1}});
    close(board);
    const int ws = p.wait_end();
    EXPECT_TRUE(exited(ws, 0)) << "wait status " << ws;
    EXPECT_TRUE(c.wait_closed());
}

// ---------------------------------------------------------------------------------------------
// A DOOR32.SYS door

std::string drop_file(int comm, int handle, int emulation = 1) {
    return std::to_string(comm) + "\r\n" + std::to_string(handle) +
           "\r\n38400\r\nHollow Lantern BBS v2\r\n112\r\nRowan "
           "Tessaly\r\nQuillfox\r\n30\r\n41\r\n" +
           std::to_string(emulation) + "\r\n3\r\n";
}

// The board hands its door the caller's socket as handle 7 and the drop file that names it.
TEST(TelnetTerm, DoorOnARealConnectionWritesTheApplication) {
    TempDir dir("door");
    Listener l;
    auto [caller, board] = l.connect_pair();
    ASSERT_GE(board, 0);
    std::ofstream(dir.file("door32.sys"), std::ios::binary) << drop_file(2, 7);
    Program p({built("qlmapp"), "--door32", dir.file("door32.sys")}, dir, {{board, 7}});
    close(board);
    ASSERT_TRUE(p.started());
    TelnetCaller c(caller, std::string("ANSI"), true);
    to_the_general_questions(c);
    for (const std::string& a : kGeneral) c.type(a + "\r");
    ASSERT_TRUE(c.wait_for([&] { return c.shows("Courier Information"); }));
    for (const std::string& a : kCourier) c.type(a + "\r");
    ASSERT_TRUE(c.wait_for([&] { return c.shows("Application saved as QF-QLM.APP"); }));
    EXPECT_EQ(read_file(dir.file("QF-QLM.APP")), kCourierFile);
    ASSERT_TRUE(c.wait_for([&] { return c.pausing(); }));
    c.type(" ");
    ASSERT_TRUE(c.wait_for([&] { return c.lit("Courier"); }));
    c.type("\x1b[A\x1b[A\r");
    EXPECT_TRUE(c.wait_closed()) << "the door ends, and the socket is closed with it";
    EXPECT_TRUE(exited(p.wait_end(), 0));

    // The board negotiated already: nothing is offered again; and its standard streams carry
    // nothing of the session but the sysop's log of the application saved.
    EXPECT_TRUE(c.peer().negotiated.empty());
    EXPECT_EQ(faults(c.vt()), "");
    EXPECT_EQ(p.out(), "");
    EXPECT_EQ(p.err(), "qlmapp: saved QF-QLM.APP (courier, " + std::to_string(kCourierFile.size()) +
                           " bytes)\n");
}

// A drop file the door cannot use: refused with its name and line, status 2, and nothing sent
// on the handle it names.
TEST(TelnetTerm, DoorRefusesWhatItCannotUseBeforeSendingAnything) {
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    Listener l;
    struct Row {
        const char* name;
        std::string file;  // "" for none at all
        std::vector<std::pair<int, int>> fds;
        std::string error;  // after "qlmapp: FILE"
    };
    const std::vector<Row> rows = {
        {"the handle is a pipe",
         drop_file(2, 7),
         {{pipe_fds[1], 7}},
         ":2: handle 7 is not a socket"},
        {"the handle is closed", drop_file(2, 9), {}, ":2: handle 9 is not open"},
        {"the handle listens for callers",
         drop_file(2, 7),
         {{l.fd(), 7}},
         ":2: handle 7 is not connected"},
        {"a serial line",
         drop_file(1, 7),
         {{pipe_fds[1], 7}},
         ":1: comm type 1 (a serial line) is not supported: only 0 (local) and 2 (telnet)"},
        {"ASCII only",
         drop_file(2, 7, 0),
         {{pipe_fds[1], 7}},
         ":10: emulation 0 (ASCII) cannot show these screens: ANSI (1) or better is needed"},
        {"no drop file", "", {}, ": No such file or directory"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir("door");
        const std::string file = dir.file("door32.sys");
        if (!r.file.empty()) std::ofstream(file, std::ios::binary) << r.file;
        Program p({built("qlmapp"), "--door32", file}, dir, r.fds);
        ASSERT_TRUE(p.started());
        EXPECT_TRUE(exited(p.wait_end(), 2));
        EXPECT_EQ(p.err(), "qlmapp: " + file + r.error + "\n");
        EXPECT_EQ(p.out(), "");
        pollfd pf{pipe_fds[0], POLLIN, 0};
        EXPECT_EQ(poll(&pf, 1, 0), 0) << "nothing written on the handle";
        const std::set<std::string> left =
            r.file.empty() ? std::set<std::string>{} : std::set<std::string>{"door32.sys"};
        EXPECT_EQ(listing(dir.path()), left);
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// ---------------------------------------------------------------------------------------------
// A real client: Debian's telnet under luit in tmux, socket-activated

// Whether the luit at this path lists code page 437 among its encodings.
bool knows_cp437(const std::string& luit) {
    if (access(luit.c_str(), X_OK) != 0) return false;
    TempDir probe("luit");
    Program p({luit, "-list"}, probe, {});
    if (!exited(p.wait_end(), 0)) return false;
    std::istringstream lines(p.out() + p.err());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("CP437:") != std::string::npos) return true;
    }
    return false;
}

// A luit that turns code page 437 into the pane's UTF-8: QLM_LUIT when set, else the one on
// PATH, else the one tools/setup-deps unpacked into build/deps/luit, when it knows the encoding
// (Debian's luit package does; the old one in x11-utils does not).
std::string cp437_luit() {
    const char* given = std::getenv("QLM_LUIT");
    if (given && *given) return knows_cp437(given) ? given : "";
    const std::string unpacked = std::string(QLM_SOURCE_DIR) + "/build/deps/luit/usr/bin/luit";
    for (const std::string& luit : {on_path("luit"), unpacked})
        if (!luit.empty() && knows_cp437(luit)) return luit;
    return "";
}

// The menu label shown in bright cyan on rows 4 to 7 of the pane, "" when none is. Through
// luit and an ANSI.SYS stream, tmux keeps bright as bold: the label is lit when bold and cyan
// are both in force where it stands.
std::string lit_bbs_label(Tmux& t) {
    std::istringstream in(t.screen(true));
    std::string row;
    for (int r = 1; std::getline(in, row); ++r) {
        if (r < 4 || r > 7) continue;
        bool bold = false;
        int fg = 7;
        std::string text;
        for (size_t i = 0; i < row.size();) {
            if (row.compare(i, 2, "\x1b[") == 0) {
                const size_t m = row.find('m', i);
                if (m == std::string::npos) break;
                std::istringstream params(row.substr(i + 2, m - i - 2));
                for (std::string p; std::getline(params, p, ';');) {
                    const int v = p.empty() ? 0 : std::atoi(p.c_str());
                    if (v == 0) bold = false, fg = 7;
                    if (v == 1) bold = true;
                    if (v == 22) bold = false;
                    if (v >= 30 && v <= 37) fg = v - 30;
                    if (v >= 90 && v <= 97) fg = v - 90, bold = true;
                }
                i = m + 1;
                continue;
            }
            if (bold && fg == 6) text += row[i];
            ++i;
        }
        for (const char* label : {"Dist Site", "Courier", "DocWriter", "Outa Here"}) {
            if (text.find(label) != std::string::npos) return label;
        }
    }
    return "";
}

TEST(TelnetTerm, DebianTelnetUnderLuitAppliesAsCourier) {
    const std::string telnet = on_path("telnet");
    const std::string activate = on_path("systemd-socket-activate");
    const std::string luit = cp437_luit();
    if (telnet.empty()) GTEST_SKIP() << "telnet is not installed";
    if (activate.empty()) GTEST_SKIP() << "systemd-socket-activate is not installed (systemd)";
    if (luit.empty()) GTEST_SKIP() << "no luit that knows CP 437 (Debian's luit, or QLM_LUIT)";

    TempDir dir("telnet");
    int port = -1;
    {
        Listener probe;  // a free port, given back for the activator to take
        port = probe.port();
    }
    const std::string where = "127.0.0.1:" + std::to_string(port);
    Program server({activate, "--inetd", "-a", "-l", where, built("qlmapp"), "--telnet"}, dir, {});
    ASSERT_TRUE(server.wait_err("Listening on")) << server.err();

    // The client names an ANSI-BBS terminal, and luit turns the CP437 it gets into UTF-8.
    Tmux t("'" + luit + "' -encoding 'CP 437' " + telnet + " 127.0.0.1 " + std::to_string(port),
           Tmux::Options{80,
                         25,
                         {"TERM=ansi", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "HOME=" + dir.path()},
                         dir.path()});
    ASSERT_TRUE(t.wait_for([&] { return pausing(t); })) << t.screen();
    EXPECT_TRUE(t.wait_text("\u2584\u2588\u2588\u2588\u2588\u2588\u2588\u2584"))
        << "the logo's blocks, code page 437 through luit\n"
        << t.screen();
    t.keys("Space");
    ASSERT_TRUE(t.wait_for([&] { return lit_bbs_label(t) == "Dist Site"; })) << t.screen(true);
    t.keys("Down");
    ASSERT_TRUE(t.wait_for([&] { return lit_bbs_label(t) == "Courier"; })) << t.screen(true);
    t.keys("Enter");
    ASSERT_TRUE(t.wait_text("General Information")) << t.screen();
    // Typed UTF-8 reaches the program as code page 437 through luit.
    std::vector<std::string> general = kGeneral;
    general[0] = "Quillf\u00f6x";
    for (const std::string& a : general) {
        t.type(a);
        t.keys("Enter");
    }
    ASSERT_TRUE(t.wait_text("Courier Information")) << t.screen();
    for (const std::string& a : kCourier) {
        t.type(a);
        t.keys("Enter");
    }
    ASSERT_TRUE(t.wait_text("Application saved as QF-QLM.APP")) << t.screen();
    std::string want = kCourierFile;
    want.replace(want.find("Quillfox"), 8, "Quillf\x94x");
    EXPECT_EQ(read_file(dir.file("QF-QLM.APP")), want);

    ASSERT_TRUE(t.wait_for([&] { return pausing(t); })) << t.screen();
    t.keys("Space");
    ASSERT_TRUE(t.wait_for([&] { return lit_bbs_label(t) == "Courier"; })) << t.screen(true);
    t.keys("Up Up Enter");
    ASSERT_TRUE(t.wait_text("Coded By")) << t.screen();
    ASSERT_TRUE(t.wait_text("Connection closed by foreign host")) << t.screen();
    EXPECT_TRUE(server.wait_err("died with code 0")) << server.err();
}

// ---------------------------------------------------------------------------------------------
// Hostile and unlucky callers of `qlmapp --telnet`

// qlmapp --telnet (with args after it) on one end of a fresh connection, and its caller.
struct Session {
    TempDir dir{"telnet"};
    Listener l;
    std::unique_ptr<Program> p;
    std::unique_ptr<TelnetCaller> c;
    // small_buffers: the connection holds little in flight, so a caller who reads nothing
    // stalls the program's writes soon, whatever the machine's buffer sizes.
    explicit Session(const std::vector<std::string>& args = {}, bool small_buffers = false) {
        auto [caller, board] = l.connect_pair();
        if (small_buffers) {
            const int small = 4096;
            setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            setsockopt(board, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        }
        std::vector<std::string> argv = {built("qlmapp"), "--telnet"};
        argv.insert(argv.end(), args.begin(), args.end());
        p = std::make_unique<Program>(argv, dir,
                                      std::vector<std::pair<int, int>>{{board, 0}, {board, 1}});
        close(board);
        c = std::make_unique<TelnetCaller>(caller, std::string("ANSI"), true);
    }
};

// The wire of a whole courier application typed at once, from the general questions on, with
// the handle h and the abbreviation a.
std::string courier_keys(const std::string& h = kGeneral[0], const std::string& a = "QF") {
    std::string keys;
    std::vector<std::string> g = kGeneral;
    g[0] = h;
    g[3] = a;
    for (const std::string& x : g) keys += x + "\r";
    for (const std::string& x : kCourier) keys += x + "\r";
    return TelnetPeer::wire(keys);
}

// Sends bytes without blocking, reading what comes meanwhile, until all are sent or the
// deadline passes; false at the deadline. read: whether what arrives is taken in.
bool send_all(TelnetCaller& c, std::string_view bytes, bool read, std::chrono::seconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!bytes.empty()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        const ssize_t n = send(c.fd(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd p{c.fd(), short(POLLOUT | (read ? POLLIN : 0)), 0};
        if (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) c.receive();
    }
    return true;
}

// How much has arrived at fd and is not read yet.
int unread(int fd) {
    int n = 0;
    ioctl(fd, FIONREAD, &n);
    return n;
}

// A caller who makes the program write (a flood of Down arrows at the menu) and then reads
// nothing: the program is ended as a hang-up at its write limit, and SIGTERM and SIGHUP end it
// at once while its write waits.
TEST(TelnetHostile, ACallerWhoReadsNothingHoldsNoProcess) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int sig;  // sent once the program's output has stalled; 0: none
        int ends_by;
    };
    const Row rows[] = {
        {"SIGTERM", {}, SIGTERM, SIGTERM},
        {"SIGHUP", {}, SIGHUP, SIGHUP},
        {"the write limit", {"--write-limit", "2"}, 0, SIGHUP},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Session s(r.args, true);
        TelnetCaller& c = *s.c;
        ASSERT_TRUE(c.wait_for([&] { return c.pausing(); })) << c.row(25);
        c.type(" ");
        ASSERT_TRUE(c.wait_for([&] { return c.lit("Dist Site"); }));
        std::string downs;
        for (int i = 0; i < 200000; ++i) downs += "\x1b[B";
        send_all(c, downs, false, seconds(5));
        // The output stalls: what has arrived, unread, stops growing.
        int was = -1;
        const auto until = std::chrono::steady_clock::now() + seconds(20);
        for (;;) {
            const int now = unread(c.fd());
            if (now > 0 && now == was) break;
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the output never stalled";
            was = now;
            pollfd none{-1, 0, 0};
            poll(&none, 1, 300);
        }
        if (r.sig) kill(s.p->pid(), r.sig);
        const int ws = s.p->wait_end(seconds(20));
        EXPECT_TRUE(ended_by(ws, r.ends_by)) << "wait status " << ws;
    }
}

// 64 callers who each make the program write and then read nothing, as many as the socket unit
// lets in at once, and a 65th who applies: each of the 64 is ended as a hang-up at its write
// limit, so the unit's places come free within it, and the 65th is served meanwhile.
TEST(TelnetHostile, SixtyFourCallersWhoReadNothingLeaveNoPlaceTaken) {
    constexpr int kStalled = 64;
    std::vector<std::unique_ptr<Session>> stalled;
    std::string downs;
    for (int i = 0; i < 20000; ++i) downs += "\x1b[B";
    for (int i = 0; i < kStalled; ++i) {
        stalled.push_back(
            std::make_unique<Session>(std::vector<std::string>{"--write-limit", "2"}, true));
    }
    for (auto& s : stalled) {
        TelnetCaller& c = *s->c;
        ASSERT_TRUE(c.wait_for([&] { return c.pausing(); }, seconds(60))) << c.row(25);
        c.type(" ");
    }
    // The arrows as far as the connection takes them at once; from here on nothing is read.
    for (auto& s : stalled) {
        ASSERT_TRUE(s->c->wait_for([&] { return s->c->lit("Dist Site"); }, seconds(60)));
        [[maybe_unused]] const ssize_t n =
            send(s->c->fd(), downs.data(), downs.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    Session late;
    TelnetCaller& c = *late.c;
    to_the_general_questions(c);
    ASSERT_TRUE(send_all(c, courier_keys(), true, seconds(60)));
    ASSERT_TRUE(c.wait_for([&] { return c.shows("Application saved as QF-QLM.APP"); }, seconds(60)))
        << c.row(1);
    EXPECT_EQ(read_file(late.dir.file("QF-QLM.APP")), kCourierFile);
    int hung_up = 0;
    for (auto& s : stalled) {
        if (ended_by(s->p->wait_end(seconds(30)), SIGHUP)) ++hung_up;
    }
    EXPECT_EQ(hung_up, kStalled) << "every caller who reads nothing is ended as a hang-up";
}

// A megabyte pasted into one answer: the answer keeps its 80 characters, the rest rings the
// bell once a burst rather than once a byte, and the application is saved.
TEST(TelnetHostile, AMegabytePastedIntoOneAnswer) {
    Session s;
    TelnetCaller& c = *s.c;
    to_the_general_questions(c);
    const size_t before = c.received().size();
    ASSERT_TRUE(send_all(c, std::string(1 << 20, 'x'), true, seconds(120)));
    ASSERT_TRUE(send_all(c, courier_keys().substr(kGeneral[0].size()), true, seconds(10)));
    ASSERT_TRUE(
        c.wait_for([&] { return c.shows("Application saved as QF-QLM.APP"); }, seconds(120)));
    std::string want = kCourierFile;
    want.replace(want.find("Quillfox"), 8, std::string(80, 'x'));
    EXPECT_EQ(read_file(s.dir.file("QF-QLM.APP")), want);
    const size_t bells =
        size_t(std::count(c.received().begin() + long(before), c.received().end(), '\a'));
    EXPECT_GE(bells, 1u);
    EXPECT_LT(bells, 100u) << "one bell a burst, not one a refused key";
}

// Two callers who type the same abbreviation at the same moment: both applications are kept,
// each under the name its caller is shown.
TEST(TelnetHostile, TwoCallersWithOneAbbreviationKeepBoth) {
    TempDir dir("telnet");
    Listener l;
    std::vector<std::unique_ptr<Program>> programs;
    std::vector<std::unique_ptr<TelnetCaller>> callers;
    for (int k = 0; k < 2; ++k) {
        auto [caller, board] = l.connect_pair();
        programs.push_back(
            std::make_unique<Program>(std::vector<std::string>{built("qlmapp"), "--telnet"}, dir,
                                      std::vector<std::pair<int, int>>{{board, 0}, {board, 1}}));
        close(board);
        callers.push_back(std::make_unique<TelnetCaller>(caller, std::string("ANSI"), true));
        to_the_general_questions(*callers.back());
    }
    const std::string handles[2] = {"First", "Second"};
    for (int k = 0; k < 2; ++k) callers[size_t(k)]->write_raw(courier_keys(handles[k]));
    std::set<std::string> shown;
    for (int k = 0; k < 2; ++k) {
        TelnetCaller& c = *callers[size_t(k)];
        ASSERT_TRUE(c.wait_for([&] { return c.shows("Application saved as"); }));
        const std::string row = c.row(1);
        const std::string name = row.substr(21, row.find(' ', 21) - 21);
        shown.insert(name);
        std::string want = kCourierFile;
        want.replace(want.find("Quillfox"), 8, handles[k]);
        EXPECT_EQ(read_file(dir.file(name)), want) << name;
    }
    EXPECT_EQ(shown, (std::set<std::string>{"QF-QLM.APP", "QF-QLM-2.APP"}));
    EXPECT_EQ(listing(dir.path()), shown);
}

// A caller who hangs up right behind the last Enter: the whole application is saved, every
// time; one who hangs up before it has nothing saved.
TEST(TelnetHostile, AHangUpBehindTheLastEnterSavesTheApplication) {
    for (const bool complete : {true, false}) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::string(complete ? "complete" : "short of its last Enter") + ", try " +
                         std::to_string(i));
            Session s;
            TelnetCaller& c = *s.c;
            to_the_general_questions(c);
            std::string keys = courier_keys();
            if (!complete) keys.resize(keys.size() - 2);  // the last CR NUL
            c.write_raw(keys);
            c.hang_up();
            EXPECT_TRUE(ended_by(s.p->wait_end(), SIGHUP));
            if (complete) {
                EXPECT_EQ(read_file(s.dir.file("QF-QLM.APP")), kCourierFile);
                EXPECT_EQ(listing(s.dir.path()), std::set<std::string>{"QF-QLM.APP"});
            } else {
                EXPECT_EQ(listing(s.dir.path()), std::set<std::string>{});
            }
        }
    }
}

// A connection reset before the program starts is a hang-up: no error line, and the status a
// hang-up gives.
TEST(TelnetHostile, AResetDuringStartUpIsAHangUp) {
    TempDir dir("telnet");
    Listener l;
    auto [caller, board] = l.connect_pair();
    const linger reset{1, 0};
    ASSERT_EQ(setsockopt(caller, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    close(caller);
    pollfd pf{board, POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 5000), 1) << "the reset arrived";
    Program p({built("qlmapp"), "--telnet"}, dir, {{board, 0}, {board, 1}});
    close(board);
    EXPECT_TRUE(ended_by(p.wait_end(), SIGHUP));
    EXPECT_EQ(p.err(), "");
}

// Logged in over ssh without a terminal (ssh -T into a ForceCommand): one line says a terminal
// is needed, and nothing is drawn.
TEST(TelnetHostile, SshWithoutATerminalIsToldToAskForOne) {
    TempDir dir("ssh");
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    Program p({built("qlmapp")}, dir, {{in[0], 0}},
              {"SSH_CONNECTION=127.0.0.1 50000 127.0.0.1 22"});
    close(in[0]);
    EXPECT_TRUE(exited(p.wait_end(), 2));
    EXPECT_EQ(p.err(), "qlmapp: this session has no terminal; connect with ssh -t\n");
    EXPECT_EQ(p.out().size(), 0u) << "nothing drawn";
    close(in[1]);
}

// A settings file the service cannot read: the caller is told in one line, the log says why.
TEST(TelnetHostile, AnUnreadableSettingsFileIsToldToTheCaller) {
    TempDir dir("telnet");
    Listener l;
    auto [caller, board] = l.connect_pair();
    Program p({built("qlmapp"), "--telnet"}, dir, {{board, 0}, {board, 1}},
              {"QLMAPP_CONFIG=" + dir.file("missing.conf")});
    close(board);
    EXPECT_TRUE(exited(p.wait_end(), 2));
    EXPECT_EQ(p.err(), "qlmapp: " + dir.file("missing.conf") + ": No such file or directory\n");
    TelnetCaller c(caller, std::string("ANSI"), true);
    EXPECT_TRUE(c.wait_closed());
    EXPECT_EQ(c.received(), "This service is not available; the sysop has been told.\r\n");
}

// ---------------------------------------------------------------------------------------------
// Other real clients, each through a whole courier application under socket activation

// The processes whose parent is pid (the activator's sessions).
int children_of(pid_t pid) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == pid) ++n;
    }
    return n;
}

// Waits until pid has no children left.
bool no_children(pid_t pid, std::chrono::milliseconds deadline = seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (children_of(pid) != 0) {
        if (std::chrono::steady_clock::now() >= until) return false;
        pollfd none{-1, 0, 0};
        poll(&none, 1, 50);
    }
    return true;
}

// libtelnet's client (which refuses binary and suppress-go-ahead), busybox's, and raw nc and
// socat, which speak no telnet: each applies to the end with a byte-exact file; a second run of
// each hangs up in the questions. Every client that goes away ends its qlmapp at once.
TEST(TelnetClients, EveryClientFinishesAndLeavesNoProcess) {
    const std::string activate = on_path("systemd-socket-activate");
    if (activate.empty()) GTEST_SKIP() << "systemd-socket-activate is not installed (systemd)";
    struct Client {
        const char* name;
        std::string command;  // before the host and port
        bool ends_with_the_connection = true;
    };
    std::vector<Client> clients;
    if (const std::string c = on_path("telnet-client"); !c.empty())
        clients.push_back({"libtelnet's telnet-client", c});
    if (const std::string c = on_path("busybox"); !c.empty())
        clients.push_back({"busybox telnet", c + " telnet"});
    // No telnet at all: raw bytes both ways from a terminal in raw mode.
    if (const std::string c = on_path("nc"); !c.empty())
        clients.push_back({"raw nc", "stty raw -echo; exec " + c, false});
    if (const std::string c = on_path("socat"); !c.empty())
        clients.push_back({"socat", "exec " + c + " -,raw,echo=0 TCP:"});
    if (clients.empty()) GTEST_SKIP() << "neither telnet-client (libtelnet-utils) nor busybox";

    TempDir dir("telnet");
    int port = -1;
    {
        Listener probe;  // a free port, given back for the activator to take
        port = probe.port();
    }
    Program server({activate, "--inetd", "-a", "-l", "127.0.0.1:" + std::to_string(port),
                    built("qlmapp"), "--telnet"},
                   dir, {});
    ASSERT_TRUE(server.wait_err("Listening on")) << server.err();
    for (const Client& client : clients) {
        for (const bool to_the_end : {true, false}) {
            SCOPED_TRACE(std::string(client.name) + (to_the_end ? "" : ", hanging up"));
            TempDir home("client");
            // socat takes the address as one word, HOST:PORT.
            const std::string to = client.command.ends_with("TCP:")
                                       ? "127.0.0.1:" + std::to_string(port)
                                       : " 127.0.0.1 " + std::to_string(port);
            auto tp = std::make_unique<Tmux>(
                client.command + to, Tmux::Options{80,
                                                   25,
                                                   {"TERM=xterm", "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                                                    "HOME=" + home.path()},
                                                   home.path()});
            Tmux& t = *tp;
            ASSERT_TRUE(t.wait_for([&] { return pausing(t); })) << t.screen();
            t.keys("Space");
            ASSERT_TRUE(t.wait_text("Outa Here")) << t.screen();
            // The bar is seen on the row before Enter goes: a client may send an arrow's bytes
            // apart, and a loaded machine may read them apart too.
            const auto lit = [&t](const char* label) {
                return lit_label(t) == label || lit_bbs_label(t) == label;
            };
            t.keys("Down");
            ASSERT_TRUE(t.wait_for([&] { return lit("Courier"); })) << t.screen(true);
            t.keys("Enter");
            ASSERT_TRUE(t.wait_text("General Information")) << t.screen();
            for (size_t i = 0; i < kGeneral.size(); ++i) {
                if (!to_the_end && i == 6) break;
                // Each answer is echoed once, where it was asked.
                t.type(kGeneral[i]);
                ASSERT_TRUE(t.wait_text(": " + kGeneral[i])) << t.screen();
                t.keys("Enter");
            }
            if (to_the_end) {
                // (The first question: the badge's blocks are raw CP437 for a client that
                // names no terminal, which the pane cannot show.)
                ASSERT_TRUE(t.wait_text("Can You Call LD:")) << t.screen();
                for (const std::string& a : kCourier) {
                    t.type(a);
                    t.keys("Enter");
                }
                ASSERT_TRUE(t.wait_text("Application saved as QF-QLM.APP")) << t.screen();
                EXPECT_EQ(read_file(dir.file("QF-QLM.APP")), kCourierFile);
                ASSERT_EQ(unlink(dir.file("QF-QLM.APP").c_str()), 0);
                ASSERT_TRUE(t.wait_for([&] { return pausing(t); })) << t.screen();
                t.keys("Space");
                ASSERT_TRUE(t.wait_for([&] { return lit("Courier"); })) << t.screen(true);
                t.keys("Up Up");
                ASSERT_TRUE(t.wait_for([&] { return lit("Outa Here"); })) << t.screen(true);
                t.keys("Enter");
                ASSERT_TRUE(t.wait_text("Coded By")) << t.screen();
                if (client.ends_with_the_connection) {
                    EXPECT_TRUE(t.wait_dead()) << "the client saw the connection close";
                }
            } else {
                tp.reset();  // the client's terminal closed, and the client with it
            }
            EXPECT_TRUE(no_children(server.pid())) << "its qlmapp is gone";
            EXPECT_EQ(listing(dir.path()), std::set<std::string>{});
        }
    }
}

}  // namespace
