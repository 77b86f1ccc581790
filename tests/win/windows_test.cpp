// The Windows programs end to end under wine, in an 80x25 tmux pane (wine's console speaks to
// the pane, so this is the classic console API path): the generator's intro to the pause sign,
// its menu cell for cell against the scripted port's, the bar, a courier application byte for
// byte, the refused names, a break in the middle of the questions, the sign-off with the pane
// left as it was found (settings, cursor, auto-wrap); the viewer's pages and quit screen; a
// stdio door; the door's handle checks.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cp437.h"
#include "qlmview.h"
#include "term/qlmapp_screen.h"
#include "term/qlmview_screen.h"
#include "term/telnet_caller.h"
#include "term/tmux.h"
#include "unit/qlmapp_flow.h"

namespace {

using namespace qlm::test;
using namespace std::chrono_literals;

// Wine starts slowly on a loaded machine: every wait has this much room.
constexpr auto kStart = 60s;
constexpr auto kStep = 20s;

// A recorded run (see script) of a Windows program under wine, from dir.
std::string wine_script(const TempDir& dir, const std::string& exe) {
    const std::string wrapper = dir.file("run-" + exe);
    std::ofstream(wrapper) << "#!/bin/sh\nexec '" << QLM_WINE_RUN << "' '" << QLM_WIN_DIR << "/"
                           << exe << ".exe' \"$@\"\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    // Wine's console passes a typed Ctrl+C on to the pane's whole process group as SIGINT as
    // well as to the program; the recording shell outlives it (the program gets the default).
    return "trap : INT; " + script(dir, wrapper);
}

Tmux::Options wine_options(const TempDir& dir, const std::string& config = "") {
    Tmux::Options o{80, 25, run_env(dir, config), dir.path()};
    return o;
}

// The pane's cell as it looks, the console's own colours (wine draws light grey on black in
// the terminal's defaults) taken as the PC's.
Shown seen(Shown c) {
    if (c.fg < 0) c.fg = 7;
    if (c.bg < 0) c.bg = 0;
    return look(c);
}

// A scripted cell as it looks.
Shown seen(const qlm::Cell& c) {
    return look(Shown{qlm::cp437_to_unicode(c.ch), qlm::attr_fg(c.attr), qlm::attr_bg(c.attr)});
}

// Every cell of the pane against the scripted Screen; the first few that differ.
std::string differences(Tmux& t, const qlm::Screen& want) {
    const auto cells = t.cells();
    std::string out;
    int n = 0;
    for (int r = 1; r <= qlm::kRows && r <= int(cells.size()); ++r) {
        for (int c = 1; c <= qlm::kCols; ++c) {
            const Shown got = seen(cells[r - 1][c - 1]), exp = seen(want.at(c, r));
            if (got == exp || n++ > 8) continue;
            out += "(" + std::to_string(c) + "," + std::to_string(r) + "): U+" +
                   std::to_string(unsigned(got.ch)) + " " + std::to_string(got.fg) + "/" +
                   std::to_string(got.bg) + ", want U+" + std::to_string(unsigned(exp.ch)) + " " +
                   std::to_string(exp.fg) + "/" + std::to_string(exp.bg) + "\n";
        }
    }
    return out;
}

// The generator's menu, as the scripted port has it once the pause sign has taken its key.
qlm::Screen scripted_menu() {
    qlmtest::Flow f;
    f.port.keys(" ");
    f.run();  // the menu then waits for a key that never comes, and the flow ends
    return f.screen();
}

TEST(Windows, GeneratorMenuBarAndSignOff) {
    TempDir dir;
    Tmux t(wine_script(dir, "qlmapp"), wine_options(dir));
    ASSERT_TRUE(t.wait_for([&] { return pausing(t); }, kStart)) << t.screen();
    t.keys("Space");
    ASSERT_TRUE(t.wait_for([&] { return lit_label(t) == "Dist Site"; }, kStep)) << t.screen(true);
    const qlm::Screen menu = scripted_menu();
    std::string diff;
    // The last rows may still be on their way when the bar shows.
    EXPECT_TRUE(t.wait_for([&] { return (diff = differences(t, menu)).empty(); }, kStep)) << diff;

    struct Step {
        const char* keys;
        const char* label;
    };
    const Step steps[] = {{"Down", "Courier"}, {"Up", "Dist Site"}, {"Up", "Outa Here"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.keys);
        t.keys(s.keys);
        ASSERT_TRUE(t.wait_for([&] { return lit_label(t) == s.label; }, kStep)) << t.screen(true);
    }
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for([&] { return finished(dir); }, kStep)) << t.screen();
    EXPECT_EQ(read_text(dir.file("status")), "0");
    expect_terminal_restored(t, dir);
    const std::vector<std::string> l = t.lines();
    ASSERT_GE(l.size(), 25u);
    EXPECT_EQ(l[23], std::string(26, ' ') + "QLM Application Generator 1.0");
}

// Types the general questions' answers, the abbreviation fourth, and waits for the courier's.
void answer_general(Tmux& t, const std::string& abbreviation) {
    ASSERT_TRUE(t.wait_text("General Information", kStep)) << t.screen();
    const std::vector<std::string> general = {
        "Caf\u00e9 100%", "", "17", abbreviation, "28800", "555-0100", "Lowfield", "none", "-"};
    for (size_t i = 0; i < general.size(); ++i) {
        if (!general[i].empty()) t.type(general[i]);
        t.keys("Enter");
    }
    ASSERT_TRUE(t.wait_text("Courier Information", kStep)) << t.screen();
}

// To the courier's questions: the pause sign's key, Down, Enter.
void to_courier(Tmux& t) {
    ASSERT_TRUE(t.wait_for([&] { return pausing(t); }, kStart)) << t.screen();
    t.keys("Space");
    ASSERT_TRUE(t.wait_for([&] { return lit_label(t) == "Dist Site"; }, kStep)) << t.screen(true);
    t.keys("Down");
    ASSERT_TRUE(t.wait_for([&] { return lit_label(t) == "Courier"; }, kStep)) << t.screen(true);
    t.keys("Enter");
}

TEST(Windows, CourierApplicationByteForByte) {
    TempDir dir;
    {
        std::ofstream conf(dir.file("app.conf"));
        conf << "# the board for this test\r\nhq_name = HOLLOWMERE\r\nhq_phone = 212.555.0100\r\n";
    }
    Tmux t(wine_script(dir, "qlmapp"), wine_options(dir, dir.file("app.conf")));
    to_courier(t);
    answer_general(t, "QX");
    for (const char* a : {"Yes", "%s%d", "Never"}) {
        t.type(a);
        t.keys("Enter");
    }
    ASSERT_TRUE(t.wait_text("Application saved as QX-QLM.APP", kStep)) << t.screen();
    EXPECT_EQ(t.lines()[2],
              "Upload this to the HOLLOWMERE (212.555.0100) using handle QLM and password VLT");
    const std::string want =
        "\x1b[0;37;40m\r\n\r\n---GENERAL---\r\n\r\nHandle: Caf\x82 100%\r\nReal Name: \r\n"
        "Age: 17\r\nModem: 28800\r\nVoice #: 555-0100\r\nResidence: Lowfield\r\n"
        "Affiliations: none\r\nBoard: -\r\n"
        "\x1b[0;37m\r\n\r\n---COURIER---\r\n\r\nCall LD: Yes\r\nCan Call Out: %s%d\r\n"
        "Pays Bill: Never\r\n";
    EXPECT_EQ(read_file(dir.file("QX-QLM.APP")), want);
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".QX")) << "left " << e.path();

    ASSERT_TRUE(t.wait_for([&] { return pausing(t); }, kStep)) << t.screen();
    t.keys("Space");
    ASSERT_TRUE(t.wait_for([&] { return lit_label(t) == "Courier"; }, kStep)) << t.screen(true);
    t.keys("Up");
    ASSERT_TRUE(t.wait_for([&] { return lit_label(t) == "Dist Site"; }, kStep)) << t.screen(true);
    t.keys("Up");
    ASSERT_TRUE(t.wait_for([&] { return lit_label(t) == "Outa Here"; }, kStep)) << t.screen(true);
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for([&] { return finished(dir); }, kStep)) << t.screen();
    EXPECT_EQ(read_text(dir.file("status")), "0");
    expect_terminal_restored(t, dir);
}

// An abbreviation that would name a file elsewhere, or a stream of another file, is refused as
// an open failure: the message, status 1, nothing written.
TEST(Windows, NamesThatLeadElsewhereAreRefused) {
    for (const char* abbreviation : {"a\\b", "a/b", "a:b"}) {
        SCOPED_TRACE(abbreviation);
        TempDir dir;
        Tmux t(wine_script(dir, "qlmapp"), wine_options(dir));
        to_courier(t);
        answer_general(t, abbreviation);
        for (int i = 0; i < 3; ++i) t.keys("Enter");
        ASSERT_TRUE(t.wait_for([&] { return finished(dir); }, kStep)) << t.screen();
        EXPECT_EQ(read_text(dir.file("status")), "1");
        EXPECT_EQ(t.lines()[0],
                  "Error opening file. Abnormal program termination.: Invalid argument");
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string().find("QLM") != std::string::npos)
                left.push_back(e.path().filename().string());
        EXPECT_TRUE(left.empty()) << left[0];
        expect_terminal_restored(t, dir);
    }
}

// Ctrl+C in the middle of the questions is a break: the program ends, no file is written, the
// pane is as it was.
TEST(Windows, BreakMidQuestionsWritesNothing) {
    TempDir dir;
    Tmux t(wine_script(dir, "qlmapp"), wine_options(dir));
    to_courier(t);
    ASSERT_TRUE(t.wait_text("General Information", kStep)) << t.screen();
    t.type("Someone");
    t.keys("Enter");
    t.type("QZ");
    ASSERT_TRUE(t.wait_text("Someone", kStep)) << t.screen();
    t.keys("C-c");
    ASSERT_TRUE(t.wait_for([&] { return finished(dir); }, kStep)) << t.screen();
    // The exit code of a program Ctrl+C ended, 0xC000013A, of which wine gives the shell the
    // low byte.
    EXPECT_EQ(read_text(dir.file("status")), "58");
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find("QLM"), std::string::npos) << e.path();
    expect_terminal_restored(t, dir);
}

// The viewer: its title, page 1, page 2, back, and the quit screen, ending with status 0.
TEST(Windows, ViewerPagesAndQuits) {
    TempDir dir;
    Tmux t(wine_script(dir, "qlmview"), wine_options(dir));
    ASSERT_TRUE(t.wait_for([&] { return pausing(t); }, kStart)) << t.screen();
    EXPECT_TRUE(t.wait_text("Doc. Viewer", kStep)) << t.screen();
    t.keys("Space");
    ASSERT_TRUE(t.wait_text(footer(1), kStep)) << t.screen();
    t.keys("Down");
    ASSERT_TRUE(t.wait_text(footer(2), kStep)) << t.screen();
    t.keys("Up");
    ASSERT_TRUE(t.wait_text(footer(1), kStep)) << t.screen();
    t.keys("q");
    ASSERT_TRUE(t.wait_for([&] { return finished(dir); }, kStep)) << t.screen();
    EXPECT_EQ(read_text(dir.file("status")), "0");
    expect_terminal_restored(t, dir);
    expect_quit_screen(t);
}

// Keys for a stdio door's run: the pause sign's key, Down, Enter, the general answers with
// the abbreviation fourth, the courier's, the pause sign's key, Up, Up, Enter ("Outa Here").
std::string courier_keys(const std::string& abbreviation) {
    std::string keys = " " + std::string("\0P", 2) + "\r";
    for (const std::string a : {"Door Caller", "", "17", abbreviation.c_str(), "28800", "555-0100",
                                "Lowfield", "none", "-", "Yes", "Often", "Never"})
        keys += a + "\r";
    return keys + " " + std::string("\0H\0H", 4) + "\r";
}

// Runs the generator as a stdio door in dir with keys as its input; its exit status.
int door_run(const TempDir& dir, const std::string& keys) {
    std::ofstream(dir.file("keys"), std::ios::binary) << keys;
    const std::string cmd = "cd '" + dir.path() + "' && '" + QLM_WINE_RUN + "' '" + QLM_WIN_DIR +
                            "/qlmapp.exe' < keys > screen 2> stderr";
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Names as Windows has them: a code page 437 letter is named as itself (the byte path takes
// the caller's bytes as code page 437), and a character no Windows name may hold is an open
// failure.
TEST(Windows, NamesAsWindowsHasThem) {
    {
        TempDir dir;
        EXPECT_EQ(door_run(dir, courier_keys("Q\x82")), 0);
        EXPECT_TRUE(std::filesystem::exists(dir.file("Q\u00e9-QLM.APP")));
    }
    for (const char* bad : {"a*", "a?", "a|", "a<"}) {
        SCOPED_TRACE(bad);
        TempDir dir;
        EXPECT_EQ(door_run(dir, courier_keys(bad)), 1);
        EXPECT_NE(read_file(dir.file("screen")).find("Abnormal program termination.: Invalid"),
                  std::string::npos);
    }
}

// A stdio door: standard input and output are the caller's connection (here a file of key
// bytes, with the arrows as SyncTERM's NUL and scan code, and a file for the screen). The byte
// path serves it: raw code page 437 with ANSI.SYS colours out, the key decoder in; the courier
// application is saved byte for byte and "Outa Here" ends with status 0.
TEST(Windows, StdioDoorAppliesThroughTheBytePath) {
    TempDir dir;
    EXPECT_EQ(door_run(dir, courier_keys("QD")), 0) << read_file(dir.file("stderr"));
    const std::string want =
        "\x1b[0;37;40m\r\n\r\n---GENERAL---\r\n\r\nHandle: Door Caller\r\nReal Name: \r\n"
        "Age: 17\r\nModem: 28800\r\nVoice #: 555-0100\r\nResidence: Lowfield\r\n"
        "Affiliations: none\r\nBoard: -\r\n"
        "\x1b[0;37m\r\n\r\n---COURIER---\r\n\r\nCall LD: Yes\r\nCan Call Out: Often\r\n"
        "Pays Bill: Never\r\n";
    EXPECT_EQ(read_file(dir.file("QD-QLM.APP")), want);
    const std::string screen = read_file(dir.file("screen"));
    EXPECT_NE(screen.find("plication saved as QD-QLM.A"), std::string::npos);
    EXPECT_NE(screen.find('\xdb'), std::string::npos) << "the full block as its CP437 byte";
    EXPECT_EQ(screen.find("\xe2\x96"), std::string::npos) << "no UTF-8 glyphs";
    EXPECT_NE(screen.find("\x1b[1;"), std::string::npos) << "ANSI.SYS brightness";
}

// A run of door_launch (a board's side of a door) or of a program, in dir under wine; its exit
// status, its error stream in "stderr".
int run_in(const TempDir& dir, const std::string& args) {
    const std::string cmd = "cd '" + dir.path() + "' && '" + QLM_WINE_RUN + "' " + args +
                            " < /dev/null > screen 2> stderr";
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string exe(const std::string& name) {
    return "'" + std::string(QLM_WIN_DIR) + "/" + name + ".exe'";
}

// A drop file whose handle is no connection is refused before anything is sent, with the
// file's line 2 and the reason, status 2: a handle that is not open, and an inherited file
// handle that is not a socket.
TEST(Windows, DoorHandlesThatAreNoConnectionAreRefused) {
    {
        TempDir dir;
        std::ofstream(dir.file("door32.sys"), std::ios::binary)
            << "2\r\n99999\r\n38400\r\nHollow Lantern BBS v2\r\n112\r\nRowan Tessaly\r\n"
               "Quillfox\r\n30\r\n41\r\n1\r\n3\r\n";
        EXPECT_EQ(run_in(dir, exe("qlmapp") + " --door32 door32.sys"), 2);
        EXPECT_EQ(read_text(dir.file("stderr")), "qlmapp: door32.sys:2: handle 99999 is not open");
        EXPECT_EQ(read_file(dir.file("screen")), "");
    }
    {
        TempDir dir;
        EXPECT_EQ(run_in(dir, exe("tests/door_launch") + " file door32.sys " + exe("qlmview")), 2);
        const std::string said = read_text(dir.file("stderr"));
        EXPECT_TRUE(said.starts_with("qlmview: door32.sys:2: handle ")) << said;
        EXPECT_TRUE(said.ends_with(" is not a socket")) << said;
    }
}

// The door over a real TCP connection on 127.0.0.1: the board (door_launch) connects, hands the
// socket down as an inherited handle and names it in the drop file; the generator draws its
// pause sign and menu on it and signs off when "Outa Here" is chosen.
TEST(Windows, DoorOverAnInheritedSocket) {
    TempDir dir;
    const Listener listener;
    ASSERT_GT(listener.port(), 0);
    int status = -1;
    std::thread board([&] {
        status = run_in(dir, exe("tests/door_launch") + " " + std::to_string(listener.port()) +
                                 " door32.sys " + exe("qlmapp"));
    });
    pollfd p{listener.fd(), POLLIN, 0};
    const int caller = poll(&p, 1, 60000) == 1 ? accept(listener.fd(), nullptr, nullptr) : -1;
    std::string got;
    auto until = [&](const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + kStep;
        while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd q{caller, POLLIN, 0};
            if (poll(&q, 1, 200) != 1) continue;
            char buf[4096];
            const ssize_t n = read(caller, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
        return got.find(text) != std::string::npos;
    };
    const bool paused = caller >= 0 && until("paused");
    if (!paused) {
        if (caller >= 0) close(caller);
        board.join();
        const std::string said = read_text(dir.file("stderr"));
        // Wine (8.0) gives the child the handle but not the socket behind it.
        if (status == 2 && said.ends_with(" is not a socket"))
            GTEST_SKIP() << "wine cannot carry an inherited socket handle: " << said;
        FAIL() << "status " << status << ": " << said;
    }
    ASSERT_EQ(write(caller, " ", 1), 1);
    EXPECT_TRUE(until("Outa Here"));
    ASSERT_EQ(write(caller, "\x1b[A", 3), 3);
    usleep(200 * 1000);  // Esc [ A as one key, not Esc and two letters
    ASSERT_EQ(write(caller, "\r", 1), 1);
    board.join();
    close(caller);
    EXPECT_EQ(status, 0) << read_text(dir.file("stderr"));
}

}  // namespace
