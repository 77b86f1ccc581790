// The real port's pure decisions: how the terminal type, COLORTERM and the locale choose the
// encoding and the colours, and the window-size request; and the port itself in a child process, on
// a pseudo-terminal of its own and over a transport with no terminal behind it, for what only real
// streams show.
#include "real_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "console_run.h"
#include "encoding.h"
#include "input.h"
#include "support/pty_child.h"
#include "support/wait.h"
#include "terminal.h"
#include "terminal_device.h"
#include "transport.h"

namespace {

using qlm::Colour;
using qlm::test::g_report_fd;
using qlm::test::Input;
using qlm::test::PtyChild;

TEST(RealPort, ChoiceBbsTerminals) {
    struct Case {
        const char* term;
        bool bbs;
    };
    const Case cases[] = {
        {"ansi-bbs", true},    {"pc3", true},      {"ansi", true},       {"syncterm", true},
        {"ANSI-BBS", true},    {"SyncTERM", true}, {"xterm", false},     {"screen", false},
        {"linux", false},      {"", false},        {"ansi-bbs2", false}, {"ansi-m", false},
        {"xterm-ansi", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        EXPECT_EQ(qlm::is_bbs_terminal(c.term), c.bbs);
    }
}

TEST(RealPort, ChoiceLocaleCodeset) {
    struct Case {
        const char* codeset;
        const char* locale_name;
        bool utf8;
    };
    const Case cases[] = {
        {"UTF-8", "", true},
        {"UTF-8", "C", true},  // the codeset decides when the locale loaded
        {"utf8", "", true},
        {"ISO-8859-1", "de_DE.UTF-8", false},  // a loaded Latin-1 locale is not UTF-8
        {"ANSI_X3.4-1968", "", false},
        {"ANSI_X3.4-1968", "C", false},
        {"ANSI_X3.4-1968", "POSIX", false},
        // Locale data missing: the name asked for still tells what the terminal speaks.
        {"ANSI_X3.4-1968", "en_US.UTF-8", true},
        {"ANSI_X3.4-1968", "xx_YY.utf8", true},
        {"ANSI_X3.4-1968", "en_US.ISO-8859-15", false},
        {"ANSI_X3.4-1968", "utf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codeset) + " / " + c.locale_name);
        EXPECT_EQ(qlm::locale_is_utf8(c.codeset, c.locale_name), c.utf8);
    }
}

TEST(RealPort, ChoiceCharset) {
    using qlm::Charset;
    struct Case {
        const char* forced;  // QLM_CHARSET
        const char* term;
        bool utf8_locale, can_ask;
        Charset want;
    };
    const Case cases[] = {
        {"", "xterm-256color", true, true, Charset::Utf8},
        // The locale says nothing of UTF-8 (unset, C, POSIX): the terminal is asked, when it
        // can answer; a screen that cannot (a file, a door) gets raw CP437.
        {"", "xterm-256color", false, true, Charset::Ask},
        {"", "linux", false, true, Charset::Ask},
        {"", "xterm-256color", false, false, Charset::Cp437},
        // A BBS terminal: raw CP437 even in a UTF-8 locale, and never asked.
        {"", "ansi-bbs", true, true, Charset::Cp437},
        {"", "syncterm", false, true, Charset::Cp437},
        // QLM_CHARSET over every guess, in any case; anything else it says is no choice.
        {"utf8", "ansi", false, false, Charset::Utf8},
        {"UTF-8", "xterm", false, true, Charset::Utf8},
        {"cp437", "xterm-256color", true, true, Charset::Cp437},
        {"CP437", "xterm-256color", false, true, Charset::Cp437},
        {"latin1", "xterm-256color", false, true, Charset::Ask},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.forced) + " / " + c.term + (c.utf8_locale ? " utf8" : "") +
                     (c.can_ask ? " can ask" : ""));
        EXPECT_EQ(qlm::choose_charset(c.forced, c.term, c.utf8_locale, c.can_ask), c.want);
    }
}

TEST(RealPort, ChoiceTheProbesColumnDecides) {
    // The probe character is drawn in column 1: UTF-8 leaves the cursor in column 2.
    EXPECT_TRUE(qlm::probe_says_utf8(2));
    for (int col : {0, 1, 3, 4}) {
        SCOPED_TRACE(col);
        EXPECT_FALSE(qlm::probe_says_utf8(col));
    }
}

TEST(RealPort, ChoiceRenderOptions) {
    struct Case {
        const char* term;
        const char* colorterm;
        bool utf8;
        Colour colour;
    };
    const Case cases[] = {
        {"xterm-256color", "", true, Colour::Ansi16},
        {"xterm-256color", "truecolor", true, Colour::Truecolor},
        {"xterm-256color", "24bit", true, Colour::Truecolor},
        {"tmux-256color", "TrueColor", true, Colour::Truecolor},
        {"xterm-256color", "yes", true, Colour::Ansi16},
        // Raw CP437: ANSI.SYS colours, whatever COLORTERM says.
        {"xterm", "truecolor", false, Colour::AnsiSys},
        {"linux", "", false, Colour::AnsiSys},
        // A BBS terminal: ANSI.SYS colours, UTF-8 glyphs or not, never 24-bit colour.
        {"ansi-bbs", "", false, Colour::AnsiSys},
        {"syncterm", "truecolor", true, Colour::AnsiSys},
        {"pc3", "24bit", false, Colour::AnsiSys},
        {"", "", true, Colour::Ansi16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.term) + " / " + c.colorterm + (c.utf8 ? " utf8" : ""));
        const qlm::Features f = qlm::choose_features(c.term, {}, c.colorterm, c.utf8, {}, "");
        qlm::RenderOptions o = qlm::choose_render_options(c.term, f, c.utf8, 120, 40);
        EXPECT_EQ(o.utf8, c.utf8);
        EXPECT_EQ(o.colour, c.colour);
        EXPECT_EQ(o.cols, 120);
        EXPECT_EQ(o.rows, 40);
    }
}

// Whether a set holds what a list says: "bce,-rep" holds bce and lacks rep.
std::string set_differs(qlm::Features f, std::string_view want) {
    std::string wrong;
    while (!want.empty()) {
        const size_t comma = want.find(',');
        std::string_view item = want.substr(0, comma);
        want = comma == std::string_view::npos ? "" : want.substr(comma + 1);
        const bool on = item.front() != '-';
        if (!on) item.remove_prefix(1);
        qlm::Feature feature;
        if (!qlm::feature_named(item, feature)) return "no feature " + std::string(item);
        if (f.has(feature) != on) wrong += (on ? " lacks " : " has ") + std::string(item);
    }
    return wrong;
}

TEST(RealPort, ChoiceFeaturesComeFromAnswersThenTerminfoThenTheFamily) {
    using qlm::ProbeAnswers;
    using qlm::TerminfoFacts;
    const TerminfoFacts xterm{true, true, true, false, 256};
    const TerminfoFacts screen{true, false, false, false, 8};
    const TerminfoFacts urxvt{true, true, false, false, 256};
    const TerminfoFacts direct{true, true, true, true, 256};
    const TerminfoFacts none{};
    struct Case {
        const char* name;
        const char* term;
        TerminfoFacts terminfo;
        const char* colorterm;
        bool utf8;
        ProbeAnswers probe;
        const char* overrides;
        const char* want;
    };
    const Case cases[] = {
        {"xterm",
         "xterm-256color",
         xterm,
         "",
         true,
         {},
         "",
         "bce,rep,ech,el1,bg16,sync,cursor,scroll,-rgb"},
        {"a VTE terminal",
         "xterm-256color",
         xterm,
         "truecolor",
         true,
         {3, 2},
         "",
         "rep,rgb,-wideblock"},
        // GNU screen: no colour erase, no REP, no 24-bit colour though COLORTERM came in.
        {"GNU screen",
         "screen",
         screen,
         "truecolor",
         true,
         {2, 2},
         "",
         "-bce,-rep,-rgb,-bg16,-cursor,-overhang"},
        {"GNU screen, no entry",
         "screen.xterm-256color",
         none,
         "truecolor",
         true,
         {},
         "",
         "-bce,-rep,-rgb"},
        // urxvt: no REP in its entry, and none in its answer, whatever its parent was.
        {"urxvt", "rxvt-unicode-256color", urxvt, "", true, {}, "", "bce,-rep,-overhang"},
        {"urxvt answering", "rxvt-unicode-256color", urxvt, "", true, {2, 2}, "", "-rep"},
        {"an entry without REP, a terminal that repeats",
         "xterm",
         urxvt,
         "",
         true,
         {3, 2},
         "",
         "rep"},
        {"24-bit in the entry", "xterm-direct", direct, "", true, {}, "", "rgb"},
        // TERM=xterm's entry names 8 colours, but every terminal of the family takes the bright
        // backgrounds (100-107); an entry of another family is taken at its word.
        {"xterm's 8-colour entry", "xterm", screen, "", true, {}, "", "bg16"},
        {"another family's 8-colour entry", "vt220", screen, "", true, {}, "", "-bg16"},
        {"tmux: its entry says less than it does",
         "tmux-256color",
         screen,
         "",
         true,
         {},
         "",
         "bce,rep,cursor"},
        {"the Linux console", "linux", none, "", true, {}, "", "bce,-rep,-cursor"},
        {"wide blocks", "xterm-256color", xterm, "", true, {3, 3}, "", "wideblock"},
        {"wide blocks in raw CP437: a byte is a byte",
         "xterm",
         xterm,
         "",
         false,
         {3, 3},
         "",
         "-wideblock,-rep,-cp437ctl"},
        {"a BBS terminal: the ANSI.SYS set",
         "ansi-bbs",
         xterm,
         "truecolor",
         false,
         {},
         "",
         "bce,ech,el1,cp437ctl,-rep,-sync,-bg16,-rgb,-cursor,-scroll"},
        {"overrides",
         "xterm-256color",
         xterm,
         "",
         true,
         {},
         "-rep, +RGB,bogus,cursor",
         "-rep,rgb,cursor"},
        {"overrides: bce for screen's defbce", "screen", screen, "", true, {}, "+bce", "bce"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qlm::Features f =
            qlm::choose_features(c.term, c.terminfo, c.colorterm, c.utf8, c.probe, c.overrides);
        EXPECT_EQ(set_differs(f, c.want), "");
    }
}

TEST(RealPort, ChoiceTerminfoIsReadThroughTheLibrary) {
    const qlm::TerminfoFacts xterm = qlm::terminfo_facts("xterm-256color");
    EXPECT_TRUE(xterm.found);
    EXPECT_TRUE(xterm.bce);
    EXPECT_TRUE(xterm.rep);
    EXPECT_EQ(xterm.colors, 256);
    const qlm::TerminfoFacts screen = qlm::terminfo_facts("screen");
    EXPECT_TRUE(screen.found);
    EXPECT_FALSE(screen.bce);
    EXPECT_FALSE(screen.rep);
    EXPECT_EQ(screen.colors, 8);
    EXPECT_FALSE(qlm::terminfo_facts("no-such-terminal-here").found);
}

TEST(RealPort, ChoiceATerminalThatCannotDrawIsRefused) {
    struct Case {
        const char* term;  // nullptr: unset
        const char* said;  // "" when the program may start
    };
    const Case cases[] = {
        {"dumb", "qlmapp: this terminal (TERM=dumb) cannot show the screen; set TERM"},
        {nullptr, "qlmapp: this terminal (no TERM) cannot show the screen; set TERM"},
        {"", "qlmapp: this terminal (no TERM) cannot show the screen; set TERM"},
        {"xterm", ""},
        {"ansi-bbs", ""},
        {"dumb-emacs", ""},  // a type of its own, with its own capabilities
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term ? c.term : "(unset)");
        EXPECT_EQ(qlm::refusal("qlmapp", c.term).value_or(""), c.said);
    }
}

TEST(RealPort, ChoiceUnknownSizeIsTheDosScreen) {
    struct Case {
        int cols, rows, want_cols, want_rows;
    };
    const Case cases[] = {{0, 0, 80, 25}, {-1, 30, 80, 30}, {100, 0, 100, 25}, {40, 10, 40, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        qlm::RenderOptions o = qlm::choose_render_options("xterm", {}, true, c.cols, c.rows);
        EXPECT_EQ(o.cols, c.want_cols);
        EXPECT_EQ(o.rows, c.want_rows);
    }
}

TEST(RealPort, SizeRequestGrowsNeverShrinks) {
    struct Case {
        int cur_cols, cur_rows, cols, rows;
        const char* request;
    };
    const Case cases[] = {
        {80, 24, 80, 25, "\x1b[8;25;80t"},
        {60, 30, 80, 25, "\x1b[8;30;80t"},  // rows already enough: kept, not shrunk
        {132, 20, 80, 25, "\x1b[8;25;132t"},
        {40, 10, 80, 25, "\x1b[8;25;80t"},
        {80, 25, 80, 25, ""},
        {200, 60, 80, 25, ""},
        {0, 0, 80, 25, ""},  // size unknown: nothing asked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cur_cols) + "x" + std::to_string(c.cur_rows));
        EXPECT_EQ(qlm::terminal::size_request(c.cur_cols, c.cur_rows, c.cols, c.rows), c.request);
    }
}

// ---------------------------------------------------------------------------------------------
// The port on real streams: a child process whose controlling terminal is a fresh pseudo-terminal
// (where the keys come from), standard input a pipe the test writes lines into, and the screen
// going to /dev/null. What the child's program saw comes back on a report pipe.

// The child's program: reads three lines and reports each, or "EOF" for the end of input.
void report_three_lines() {
    for (int i = 0; i < 3; ++i) {
        char buf[81];
        const char* got = con_gets(buf, sizeof buf);
        std::string r = got ? "[" + std::string(got) + "]" : "EOF";
        [[maybe_unused]] ssize_t w = write(g_report_fd, r.data(), r.size());
    }
}

// The child's input is closed: it reports the end of input (after what came before: all of
// the report is reported) and ends with status 0.
void expect_lines_end_and_exit(PtyChild& child, const std::string& reported) {
    close(child.to_stdin);
    child.to_stdin = -1;
    EXPECT_TRUE(child.wait_report(reported)) << child.reported;
    const int ws = qlm::test::wait_exit(child.pid);
    if (ws != -1) child.pid = -1;
    EXPECT_TRUE(ws != -1 && WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "wait status " << ws;
}

TEST(RealPort, StreamsRedirectedLinesWaitOnANonBlockingInput) {
    // Lines come plainly from standard input while keys come from the terminal. An input in
    // non-blocking mode that has nothing yet is not at its end: the line is waited for.
    signal(SIGPIPE, SIG_IGN);  // a child that gave up early has closed its input
    for (bool nonblocking : {false, true}) {
        SCOPED_TRACE(nonblocking ? "non-blocking" : "blocking");
        PtyChild child(report_three_lines, nonblocking ? Input::NonBlockingPipe : Input::Pipe);
        ASSERT_GT(child.pid, 0);
        child.send("Jo Doe\n");
        EXPECT_TRUE(child.wait_report("[Jo Doe]")) << child.reported;
        // The next line is sent once the child waits for it (asleep), or has given up on it.
        EXPECT_TRUE(child.wait_until_waiting()) << child.reported;
        child.send("Town\n");
        EXPECT_TRUE(child.wait_report("[Jo Doe][Town]")) << child.reported;
        expect_lines_end_and_exit(child, "[Jo Doe][Town]EOF");
    }
}

// A screen redirected to a file that takes no more (a full disk) is no hang-up: the program
// goes on with its lines and keys, and ends as it would have.
TEST(RealPort, StreamsAScreenToAFullFileIsNoHangUp) {
    signal(SIGPIPE, SIG_IGN);
    PtyChild child(report_three_lines, Input::Pipe, false, "/dev/full");
    ASSERT_GT(child.pid, 0);
    child.send("Jo Doe\n");
    EXPECT_TRUE(child.wait_report("[Jo Doe]")) << child.reported;
    expect_lines_end_and_exit(child, "[Jo Doe]EOFEOF");
}

// A hang-up is no end of input: the program dies of SIGHUP (even when SIGHUP is ignored, as
// some BBSes start their doors) with nothing more read as an answer, so no half-answered
// application is ever saved; and the file a save was making is removed on the way. Lines typed
// on the terminal, keys read one by one, and redirected lines awaited while the keys come from
// the terminal all find the hang-up.
const char* g_pending = nullptr;  // the file the child's program names for removal

void report_lines_until_end() {
    con_unlink_on_signal(g_pending);
    char buf[81];
    while (const char* got = con_gets(buf, sizeof buf)) {
        const std::string r = "[" + std::string(got) + "]";
        [[maybe_unused]] ssize_t w = write(g_report_fd, r.data(), r.size());
    }
    [[maybe_unused]] ssize_t w = write(g_report_fd, "EOF", 3);
}

void report_keys() {
    con_unlink_on_signal(g_pending);
    for (;;) {
        const std::string r = "<" + std::to_string(getch()) + ">";
        [[maybe_unused]] ssize_t w = write(g_report_fd, r.data(), r.size());
    }
}

TEST(RealPort, StreamsAHangUpEndsTheProgramAsSigHupDoes) {
    struct Case {
        const char* name;
        void (*program)();
        Input input;
        bool ignore_hup;
        std::string send;  // typed on the terminal, or written to the input pipe
        std::string seen;  // what the child reports before the hang-up
    };
    const Case cases[] = {
        {"typed lines, SIGHUP ignored", report_lines_until_end, Input::Terminal, true, "Jo\r",
         "[Jo]"},
        {"typed lines", report_lines_until_end, Input::Terminal, false, "Jo\r", "[Jo]"},
        {"half a typed line, SIGHUP ignored", report_lines_until_end, Input::Terminal, true,
         "Jo\rTo", "[Jo]"},
        {"keys, SIGHUP ignored", report_keys, Input::Terminal, true, "a", "<97>"},
        {"redirected lines, SIGHUP ignored", report_lines_until_end, Input::Pipe, true, "Jo\n",
         "[Jo]"},
    };
    signal(SIGPIPE, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char pending[] = "/tmp/qlm-pending-XXXXXX";
        const int fd = mkstemp(pending);
        ASSERT_GE(fd, 0);
        close(fd);
        g_pending = pending;
        PtyChild child(c.program, c.input, c.ignore_hup);
        ASSERT_GT(child.pid, 0);
        if (c.input == Input::Terminal) {
            [[maybe_unused]] ssize_t w = write(child.master, c.send.data(), c.send.size());
        } else {
            child.send(c.send);
        }
        EXPECT_TRUE(child.wait_report(c.seen)) << child.reported;
        EXPECT_TRUE(child.wait_until_waiting());
        const int ws = child.hang_up();
        EXPECT_TRUE(ws != -1 && WIFSIGNALED(ws) && WTERMSIG(ws) == SIGHUP) << "wait status " << ws;
        child.read_report_to_end();
        EXPECT_EQ(child.reported, c.seen) << "nothing more was taken as input";
        EXPECT_NE(access(pending, F_OK), 0) << "the pending file is removed";
        unlink(pending);
    }
    g_pending = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The port over a transport with no terminal behind it, as a network connection is: keys from
// one pipe, the screen into another, and a terminal type of the transport's own. The port runs
// in a child process (it installs signal handlers and an exit-time restore).

struct PipeTransport : qlm::Transport {
    int in_fd = -1, out_fd = -1;
    std::string type;

    int input_fd() const override { return in_fd; }
    Input read_input(std::string& keys) override {
        char buf[64];
        const ssize_t n = read(in_fd, buf, sizeof buf);
        if (n > 0) keys.append(buf, size_t(n));
        return n > 0 ? Input::Data : n == 0 ? Input::End : Input::NotYet;
    }
    bool write_all(std::string_view bytes) override {
        return write(out_fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }
    int restore_fd() const override { return out_fd; }
    std::string terminal_type() const override { return type; }
};

struct TransportChild {
    pid_t pid = -1;
    int keys = -1;    // the test's end of the key pipe
    int screen = -1;  // the test's end of the screen pipe
    int report = -1;  // what the child's program saw

    // The child runs program on a RealPort over a PipeTransport announcing type, in an
    // environment that on its own would choose UTF-8 and 24-bit colour. screen_gone: the
    // screen's side is closed before the child starts, so that its very first write fails.
    TransportChild(const char* type, void (*program)(int report_fd), bool screen_gone = false) {
        int k[2], sc[2], rep[2];
        if (pipe(k) != 0 || pipe(sc) != 0 || pipe(rep) != 0) return;
        if (screen_gone) {
            close(sc[0]);
            sc[0] = -1;
        }
        pid = fork();
        if (pid == 0) {
            close(k[1]);
            if (sc[0] >= 0) close(sc[0]);
            close(rep[0]);
            setenv("TERM", "xterm-256color", 1);
            setenv("COLORTERM", "truecolor", 1);
            setenv("LC_ALL", "C.UTF-8", 1);
            static PipeTransport t;
            t.in_fd = k[0];
            t.out_fd = sc[1];
            t.type = type;
            static qlm::RealPort port(t);
            const std::string chosen =
                std::string(port.render_options().utf8 ? "utf8 " : "cp437 ") +
                (port.render_options().colour == Colour::AnsiSys ? "ansi.sys;" : "other;");
            [[maybe_unused]] ssize_t w = write(rep[1], chosen.data(), chosen.size());
            console_attach(port);
            program(rep[1]);
            _exit(0);
        }
        close(k[0]);
        close(sc[1]);
        close(rep[1]);
        keys = k[1];
        screen = sc[0];
        report = rep[0];
    }
    ~TransportChild() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {keys, screen, report}) {
            if (fd >= 0) close(fd);
        }
    }

    // Everything on fd until its end or ten seconds pass.
    static std::string drain(int fd) {
        std::string got;
        qlm::test::read_until(fd, got, [] { return false; });
        return got;
    }
    // The child's wait status once it has ended, -1 if it is still running after ten seconds.
    int wait_end() {
        const int ws = qlm::test::wait_exit(pid);
        if (ws != -1) pid = -1;
        return ws;
    }
};

// Shows a full block (bright: a block in a normal colour may go out as a blank on that colour,
// which looks the same), then reports the keys read until the input ends.
void block_and_keys(int report_fd) {
    con_printf("\e[1;37m\xdb");
    for (;;) {
        const std::string k = std::to_string(getch()) + " ";
        [[maybe_unused]] ssize_t w = write(report_fd, k.data(), k.size());
    }
}

TEST(RealPort, TransportAnnouncedTypeChoosesTheEncodingAndKeysArriveThroughIt) {
    signal(SIGPIPE, SIG_IGN);
    TransportChild child("ansi-bbs", block_and_keys);
    ASSERT_GT(child.pid, 0);
    const std::string keys = "a\x1b[A";
    ASSERT_EQ(write(child.keys, keys.data(), keys.size()), ssize_t(keys.size()));
    close(child.keys);  // the end of input ends the program as a break
    child.keys = -1;
    const std::string screen = TransportChild::drain(child.screen);
    EXPECT_EQ(TransportChild::drain(child.report), "cp437 ansi.sys;97 0 72 ");
    EXPECT_NE(screen.find('\xdb'), std::string::npos) << "the block as its CP437 byte";
    EXPECT_EQ(screen.find("\xe2\x96\x88"), std::string::npos) << "not as UTF-8";
    const int ws = child.wait_end();
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGINT) << "wait status " << ws;
}

// The screen's side is gone while the keys' side stays open and silent: the failed write is a
// hang-up, which ends the program as SIGHUP does, at the flush before its key read, instead of
// leaving it to wait for ever, unseen. (Gone before the child starts: closed after, the first
// frame could still fit in the pipe, and only a later write would fail.)
TEST(RealPort, TransportAWriteThatCannotBeDeliveredIsAHangUp) {
    signal(SIGPIPE, SIG_IGN);
    TransportChild child("", block_and_keys, true);
    ASSERT_GT(child.pid, 0);
    const int ws = child.wait_end();
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGHUP) << "wait status " << ws;
    EXPECT_EQ(TransportChild::drain(child.report), "utf8 other;") << "no key was read";
}

// The command interpreter is given the system's switch character: a POSIX shell named by
// COMSPEC runs the line (with "/c" it would look for a script of that name).
void run_through_the_interpreter(int report_fd) {
    setenv("COMSPEC", "/bin/sh", 1);
    const std::string r = std::to_string(con_system("exit 7"));
    [[maybe_unused]] ssize_t w = write(report_fd, r.data(), r.size());
    _exit(0);
}

TEST(RealPort, TransportTheInterpreterGetsTheSwitchCharacterOfThisSystem) {
    signal(SIGPIPE, SIG_IGN);
    TransportChild child("", run_through_the_interpreter);
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(TransportChild::drain(child.report), "utf8 other;7");
}

// ---------------------------------------------------------------------------------------------
// The UTF-8 question, asked when the locale says nothing of UTF-8: the terminal's answer, or
// its silence, decides, and keys typed meanwhile are kept. First the key input alone over two
// pipes, the test playing the terminal; then the whole port on a pseudo-terminal.

struct ProbeRig {
    int keys[2] = {-1, -1}, screen[2] = {-1, -1};
    PipeTransport t;
    ProbeRig() {
        if (pipe(keys) != 0 || pipe(screen) != 0) return;
        fcntl(screen[0], F_SETFL, O_NONBLOCK);
        t.in_fd = keys[0];
        t.out_fd = screen[1];
    }
    ~ProbeRig() {
        for (int fd : {keys[0], keys[1], screen[0], screen[1]}) {
            if (fd >= 0) close(fd);
        }
    }
    void terminal_sends(const std::string& bytes) {
        [[maybe_unused]] ssize_t w = write(keys[1], bytes.data(), bytes.size());
    }
    std::string terminal_got() {
        std::string got;
        char buf[256];
        for (ssize_t n; (n = read(screen[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
        return got;
    }
};

std::string keys_of(qlm::KeyInput& in) {
    std::string out;
    while (in.has_key()) out.push_back(char(in.pop()));
    return out;
}

TEST(RealPort, ProbeTheAnswerDecidesAndKeysTypedMeanwhileAreKept) {
    struct Case {
        const char* name;
        std::string answer;  // what the terminal sends back
        bool utf8;
        std::string keys;  // the keys the program then reads
    };
    const Case cases[] = {
        {"the probe took one column", "\x1b[1;2R", true, ""},
        {"it took three", "\x1b[1;4R", false, ""},
        {"no answer", "", false, ""},
        {"a key before the answer and one after", "k\x1b[1;2Rj", true, "kj"},
        {"an arrow typed before the answer", "\x1b[A\x1b[1;4R", false, std::string("\0H", 2)},
    };
    signal(SIGPIPE, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeRig rig;
        rig.terminal_sends(c.answer);
        qlm::KeyInput in(rig.t, false);
        const int col = in.ask_cursor_column(qlm::kCharsetProbe, 40);
        EXPECT_EQ(qlm::probe_says_utf8(col), c.utf8) << "column " << col;
        EXPECT_EQ(rig.terminal_got(), qlm::kCharsetProbe) << "the question, and nothing else";
        EXPECT_EQ(keys_of(in), c.keys);
    }
}

TEST(RealPort, ProbeAnAnswerThatComesTooLateIsNotTyped) {
    ProbeRig rig;
    qlm::KeyInput in(rig.t, false);
    EXPECT_EQ(in.ask_cursor_column(qlm::kCharsetProbe, 20), 0);
    rig.terminal_sends("\x1b[1;2Rz");
    for (int i = 0; i < 100 && !in.has_key(); ++i) in.pump(100);
    EXPECT_EQ(keys_of(in), "z") << "the late report is no Shift+F3";
}

// The whole port on a pseudo-terminal, played as a terminal that answers the port's questions
// (when the last of them has come) with a key and `answer`. The child reads one key and reports
// its choice and the key, then ends as a program does; everything the terminal was sent comes
// back in `out`.
struct PortOnPty {
    std::string report, out;

    PortOnPty(const char* term, const char* lang, const std::string& answer) {
        int rep[2];
        if (pipe(rep) != 0) return;
        int master = -1;
        struct winsize ws = {25, 80, 0, 0};
        const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
        if (pid < 0) return;
        if (pid == 0) {
            close(rep[0]);
            setenv("TERM", term, 1);
            for (const char* v :
                 {"LANG", "LC_ALL", "LC_CTYPE", "QLM_CHARSET", "COLORTERM", "QLM_TERM_FEATURES"})
                unsetenv(v);
            if (*lang) setenv("LC_ALL", lang, 1);
            static qlm::TerminalDevice device;
            static qlm::RealPort port(device, device.lines_fd());
            const int key = port.read_key();
            const qlm::Features f = port.render_options().features;
            const std::string r = std::string(port.render_options().utf8 ? "utf8" : "cp437") +
                                  (f.has(qlm::Feature::Rep) ? " rep" : "") +
                                  (f.has(qlm::Feature::WideBlock) ? " wide" : "") + " " +
                                  std::to_string(key);
            [[maybe_unused]] ssize_t w = write(rep[1], r.data(), r.size());
            close(rep[1]);
            exit(0);  // the way out every program takes: the terminal restored
        }
        close(rep[1]);
        // Wait for the last question, then type a key and answer.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.find(qlm::kRepProbe) == std::string::npos &&
               std::chrono::steady_clock::now() < until) {
            if (!read_some(master, 100)) break;
        }
        const std::string typed = "k" + answer;
        [[maybe_unused]] ssize_t w = write(master, typed.data(), typed.size());
        report = TransportChild::drain(rep[0]);
        while (read_some(master, 1000)) {
        }
        close(rep[0]);
        close(master);
        waitpid(pid, nullptr, 0);
    }

    // Reads what the terminal was sent; false once there is nothing more within wait_ms.
    bool read_some(int master, int wait_ms) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) return false;
        char buf[512];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return false;
        out.append(buf, size_t(n));
        return true;
    }
};

TEST(RealPort, ProbeTheWholePortOnATerminalWithoutALocale) {
    struct Case {
        const char* name;
        std::string answer;
        const char* chosen;
    };
    const Case cases[] = {
        {"a UTF-8 terminal", "\x1b[1;2R\x1b[1;2R\x1b[1;2R", "utf8"},
        {"an 8-bit terminal", "\x1b[1;4R\x1b[1;2R\x1b[1;2R", "cp437"},
        {"a terminal that does not answer", "", "cp437"},
    };
    signal(SIGPIPE, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortOnPty run("xterm", "", c.answer);
        const size_t asked = run.out.find(qlm::kCharsetProbe);
        ASSERT_NE(asked, std::string::npos) << testing::PrintToString(run.out);
        EXPECT_EQ(run.report.substr(0, run.report.find(' ')), c.chosen);
        EXPECT_TRUE(run.report.ends_with(" 107")) << run.report << ": the key typed meanwhile";
        EXPECT_NE(run.out.find(qlm::kCharsetProbeErase, asked), std::string::npos)
            << testing::PrintToString(run.out);
    }
}

// In a UTF-8 locale only the features are asked, not waited for: the answers, taken as the key
// is read, decide over the entry (xterm-256color's says REP), and the PC's cursor is set for
// the run and put back at its end.
TEST(RealPort, ProbeTheAnswersDecideTheFeatures) {
    struct Case {
        const char* name;
        std::string answer;  // to "X" REP 1, then to a full block
        const char* chosen;
    };
    const Case cases[] = {
        {"repeats, narrow blocks", "\x1b[1;3R\x1b[1;2R", "utf8 rep 107"},
        {"no REP (urxvt), wide blocks", "\x1b[1;2R\x1b[1;3R", "utf8 wide 107"},
        {"no answer: the entry stands", "", "utf8 rep 107"},
    };
    signal(SIGPIPE, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortOnPty run("xterm-256color", "C.UTF-8", c.answer);
        EXPECT_EQ(run.report, c.chosen);
        EXPECT_EQ(run.out.find(qlm::kCharsetProbe), std::string::npos) << "the charset is known";
        const size_t asked = run.out.find(std::string(qlm::kRepProbe) + qlm::kBlockProbe);
        EXPECT_NE(asked, std::string::npos) << testing::PrintToString(run.out);
        const size_t underline = run.out.find("\x1b[3 q");
        EXPECT_NE(underline, std::string::npos) << testing::PrintToString(run.out);
        EXPECT_NE(run.out.find("\x1b[0 q", underline), std::string::npos) << "put back at the end";
    }
}

}  // namespace
