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
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
            const std::vector<std::pair<int, int>>& fds) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> env = {
            "PATH=/usr/bin:/bin", "HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir.file("xdg"),
            "QLMAPP_CONFIG=",     "COMSPEC=",           "TERM=xterm",
            "LANG=C.UTF-8"};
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
        if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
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
    // nothing of the session.
    EXPECT_TRUE(c.peer().negotiated.empty());
    EXPECT_EQ(faults(c.vt()), "");
    EXPECT_EQ(p.out(), "");
    EXPECT_EQ(p.err(), "");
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

}  // namespace
