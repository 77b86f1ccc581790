// Saving that loses nothing, on real files in a scratch folder: whatever stands at the name is
// replaced and never followed; a write that fails, or a signal that ends the program in the
// middle, leaves the earlier file as it was and no temporary file; two programs saving one name
// at once leave one of the two applications whole.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console_run.h"
#include "qlmapp_flow.h"
#include "support/application.h"

namespace {

using namespace qlmtest;
namespace fs = std::filesystem;

const char kName[] = "XY-QLM.APP";
const std::string kHidden = std::string(".") + kName + ".saving-";

// The courier application save() makes from the handle h and every other answer a (the
// abbreviation, which names the file, is not in it).
std::string courier_text(const std::string& h, const std::string& a = "") {
    return qlm::test::courier_application({h, a, a, "XY", a, a, a, a, a}, {a, a, a});
}

// Every name in the folder with what it is: "name=text" for a regular file, "name@target" for
// a link, "name:fifo" and the like for the rest; sorted by name, one a line.
std::string folder(const fs::path& dir) {
    std::map<std::string, std::string> seen;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        const fs::file_status st = fs::symlink_status(e.path());
        if (fs::is_symlink(st))
            seen[n] = "@" + fs::read_symlink(e.path()).string();
        else if (fs::is_regular_file(st))
            seen[n] = "=" + slurp(e.path());
        else if (fs::is_directory(st))
            seen[n] = ":dir";
        else if (fs::is_fifo(st))
            seen[n] = ":fifo";
        else
            seen[n] = ":other";
    }
    std::string out;
    for (const auto& [n, what] : seen) out += n + what + "\n";
    return out;
}

// Runs body in a child process, which ends with status 0 when body returns. Returns the wait
// status and what the child wrote to the fd it was given.
struct Child {
    int status = -1;
    std::string report;
};
Child in_child(const std::function<void(int report_fd)>& body) {
    Child c;
    int rep[2];
    if (pipe(rep) != 0) return c;
    const pid_t pid = fork();
    if (pid == 0) {
        close(rep[0]);
        body(rep[1]);
        _exit(0);
    }
    close(rep[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(rep[0], buf, sizeof buf)) != 0) {
        if (n > 0) c.report.append(buf, size_t(n));
        if (n < 0 && errno != EINTR) break;
    }
    close(rep[0]);
    while (waitpid(pid, &c.status, 0) < 0 && errno == EINTR) {
    }
    return c;
}

void put(int fd, const std::string& s) {
    [[maybe_unused]] ssize_t w = write(fd, s.data(), s.size());
}

std::string describe_status(int ws) {
    if (WIFEXITED(ws)) return "exit " + std::to_string(WEXITSTATUS(ws));
    if (WIFSIGNALED(ws)) return std::string("signal ") + strsignal(WTERMSIG(ws));
    return "wait status " + std::to_string(ws);
}

// The two children of a race, forked: each closes go's write end, runs child(k) for k 0 and 1,
// and exits with what it returns. A child holds at wait_for_start(go[0]) until the parent
// closes go[1], so that both start at once.
template <class Child>
void fork_pair(pid_t (&pids)[2], const int (&go)[2], Child child) {
    for (int k = 0; k < 2; ++k) {
        pids[k] = fork();
        ASSERT_GE(pids[k], 0);
        if (pids[k] != 0) continue;
        close(go[1]);
        _exit(child(k));
    }
}

void wait_for_start(int go) {
    char b;
    while (read(go, &b, 1) < 0 && errno == EINTR) {
    }
}

// Waits for both children of a race, each of which must have exited with 0; note says what
// another status means.
void expect_both_succeeded(const pid_t (&pids)[2], const std::string& note = "") {
    for (pid_t pid : pids) {
        int ws = 0;
        ASSERT_EQ(waitpid(pid, &ws, 0), pid);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << describe_status(ws) << note;
    }
}

// A save of the handle "New" as XY on the scripted port, with a key for the pause after it.
void save_new(Flow& f) {
    snprintf(tca, sizeof tca, "XY");
    snprintf(handle, sizeof handle, "New");
    justdid = 2;
    f.port.keys(" ");
    f.call(save);
}

// Whatever stands at the name is replaced by the application, and nothing it pointed to is
// touched: a link to a file outside, a dangling link, a link to a device, a pipe with no reader
// (which must not hang the save), and an earlier, longer application.
TEST(QlmappSave, WhatStandsAtTheNameIsReplacedNeverFollowed) {
    struct Case {
        const char* name;
        std::function<void()> setup;        // in the folder, with "../outside" beside it
        std::string outside;                // what "../outside" holds after
        std::function<void()> check_after;  // more to check, or nullptr
    };
    const std::string app = courier_text("New");
    const Case cases[] = {
        {"a link to a file outside",
         [] {
             std::ofstream("../outside/target.txt") << "the target";
             ASSERT_EQ(symlink("../outside/target.txt", kName), 0);
         },
         "target.txt=the target\n", nullptr},
        {"a dangling link", [] { ASSERT_EQ(symlink("../outside/made.txt", kName), 0); }, "",
         nullptr},
        {"a link to a device", [] { ASSERT_EQ(symlink("/dev/full", kName), 0); }, "",
         [] { EXPECT_TRUE(fs::is_character_file("/dev/full")); }},
        {"a pipe with no reader", [] { ASSERT_EQ(mkfifo(kName, 0644), 0); }, "", nullptr},
        {"an earlier, longer application",
         [] { std::ofstream(kName) << courier_text(std::string(80, 'E'), "e"); }, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempCwd top;
        fs::create_directory("outside");
        fs::create_directory("in");
        fs::current_path("in");
        c.setup();
        Flow f;
        save_new(f);
        EXPECT_FALSE(f.ended) << "the save went through to the menu";
        EXPECT_EQ(folder("."), std::string(kName) + "=" + app + "\n");
        EXPECT_EQ(folder("../outside"), c.outside);
        struct stat st;
        ASSERT_EQ(lstat(kName, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        if (c.check_after) c.check_after();
        fs::current_path(top.path());
    }
}

// A write that fails leaves the earlier file as it was, with the write-failure message and
// status 1, and no temporary file. Each case runs in a child of its own, which reports what its
// folder holds after (a file system mounted for the child is seen only from inside).
TEST(QlmappSave, AFailedWriteKeepsTheEarlierFile) {
    struct Case {
        const char* name;
        std::function<bool()> setup;  // in the child; false: cannot be set up here
        int err;
    };
    const Case cases[] = {
        {"a file size limit, SIGXFSZ ignored",
         [] {
             signal(SIGXFSZ, SIG_IGN);
             rlimit r{64, 64};
             return setrlimit(RLIMIT_FSIZE, &r) == 0;
         },
         EFBIG},
        {"a full file system",
         [] {
             // A folder of one page, which the earlier file fills: root only, in a mount
             // namespace of the child's own.
             const std::string here = fs::current_path().string();
             if (unshare(CLONE_NEWNS) != 0) return false;
             if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
             if (mount("tmpfs", here.c_str(), "tmpfs", 0, "size=4k") != 0) return false;
             if (chdir(here.c_str()) != 0) return false;
             std::ofstream(kName) << "earlier";
             return true;
         },
         ENOSPC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempCwd dir;
        std::ofstream(kName) << "earlier";
        const Child child = in_child([&](int fd) {
            if (!c.setup()) {
                put(fd, "skip");
                return;
            }
            Flow f;
            save_new(f);
            put(fd, (f.ended ? "status " + std::to_string(f.ended->status) : "no end") + "\n" +
                        line(f.screen(), 1) + "\n" + folder("."));
        });
        ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)
            << describe_status(child.status);
        if (child.report == "skip") {
            std::cout << "[ SKIPPED  ] " << c.name << " cannot be set up here\n";
            continue;
        }
        EXPECT_EQ(child.report, "status 1\nError writing file. Abnormal program termination.: " +
                                    std::string(strerror(c.err)) + "\n" + kName + "=earlier\n");
    }
}

// The child program of the signal cases: a save of the handle "New", held (in the test build
// only) with the new text on disk and not yet renamed, until a signal ends it.
int g_held_fd = -1;  // where the child says it is held
bool g_hold = false;

void held() {
    put(g_held_fd, "held");
    for (;;) pause();
}

void save_and_hold() {
    snprintf(tca, sizeof tca, "XY");
    snprintf(handle, sizeof handle, "New");
    justdid = 2;
    if (g_hold) save_held = held;
    save();
}

// Runs save_and_hold on the real terminal port (its screen and keys on /dev/null, in a session
// of its own with no terminal), so that its own signal handlers are at work; returns the pid and
// the read end of the held pipe.
pid_t start_saver(int& held_fd, const std::function<void()>& before) {
    int p[2];
    if (pipe(p) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        setsid();
        const int null_fd = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) dup2(null_fd, fd);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);  // a dying SIGQUIT leaves no core in the folder
        g_held_fd = p[1];
        before();
        console_run(save_and_hold);
    }
    close(p[1]);
    held_fd = p[0];
    return pid;
}

// A signal that ends the program while the save is held between the write and the rename:
// the temporary file (there, whole, at that moment) is removed and the earlier file stays; the
// program dies of that signal. SIGKILL cannot be caught: at most the hidden file is left. A
// file size limit with SIGXFSZ at its default ends the save by that signal, also cleanly.
TEST(QlmappSave, AnEndingSignalMidSaveKeepsTheEarlierFile) {
    struct Case {
        int sig;
        bool hold;  // held at the seam and sent sig; else sig comes from the save itself
    };
    const Case cases[] = {{SIGTERM, true}, {SIGHUP, true},  {SIGINT, true},
                          {SIGQUIT, true}, {SIGKILL, true}, {SIGXFSZ, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        TempCwd dir;
        std::ofstream(kName) << "earlier";
        g_hold = c.hold;
        int held_fd = -1;
        const pid_t pid = start_saver(held_fd, [&] {
            if (c.sig != SIGXFSZ) return;
            signal(SIGXFSZ, SIG_DFL);
            rlimit r{64, 64};
            setrlimit(RLIMIT_FSIZE, &r);
        });
        ASSERT_GT(pid, 0);
        if (c.hold) {
            char b[8];
            ssize_t n;
            while ((n = read(held_fd, b, sizeof b)) < 0 && errno == EINTR) {
            }
            ASSERT_EQ(n, 4) << "the save reached its hold";
            // Held: the earlier file and the whole new text beside it, hidden.
            std::string hidden;
            for (const auto& e : fs::directory_iterator("."))
                if (e.path().filename().string().starts_with(kHidden)) hidden = e.path();
            ASSERT_FALSE(hidden.empty()) << folder(".");
            EXPECT_EQ(slurp(hidden), courier_text("New"));
            EXPECT_EQ(slurp(kName), "earlier");
            kill(pid, c.sig);
        }
        close(held_fd);
        int ws = 0;
        ASSERT_EQ(waitpid(pid, &ws, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == c.sig) << describe_status(ws);
        EXPECT_EQ(slurp(kName), "earlier");
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(".")) {
            const std::string n = e.path().filename().string();
            if (n != kName) left.push_back(n);
        }
        if (c.sig == SIGKILL) {
            ASSERT_LE(left.size(), 1u) << folder(".");
            if (!left.empty()) {
                EXPECT_TRUE(left[0].starts_with(kHidden)) << left[0];
            }
        } else {
            EXPECT_TRUE(left.empty()) << folder(".");
        }
    }
    g_hold = false;
}

// Two programs saving one name fifty times each, at once: every time either looks, the name
// holds one of the two applications whole, and when both are done it still does, with no
// temporary file left. The two differ in length, the longer written in several pieces.
TEST(QlmappSave, TwoSaversLeaveOneWholeApplication) {
    TempCwd dir;
    const std::string b80(80, 'b');
    const std::string texts[2] = {courier_text("A"), courier_text(std::string(80, 'B'), b80)};
    ASSERT_GT(texts[1].size(), 1024u);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const auto saver = [&](int k) {
        Flow f;
        const std::string h = k == 0 ? "A" : std::string(80, 'B'), a = k == 0 ? "" : b80;
        for (const std::string& l : {h, a, a, std::string("XY"), a, a, a, a, a, a, a, a})
            f.port.line(l);
        f.call([] {
            gi();
            ca();
        });
        justdid = 2;
        wait_for_start(go[0]);
        int bad = 0;
        for (int i = 0; i < 50 && !f.ended; ++i) {
            f.port.keys(" ");
            f.call(save);
            const std::string got = slurp(kName);
            if (got != texts[0] && got != texts[1]) ++bad;
        }
        return f.ended ? 100 : bad;
    };
    pid_t pids[2];
    ASSERT_NO_FATAL_FAILURE(fork_pair(pids, go, saver));
    close(go[0]);
    close(go[1]);  // both start now
    ASSERT_NO_FATAL_FAILURE(
        expect_both_succeeded(pids, " (exit 1-50: that many looks found a mixed file)"));
    const std::string f = folder(".");
    EXPECT_TRUE(f == std::string(kName) + "=" + texts[0] + "\n" ||
                f == std::string(kName) + "=" + texts[1] + "\n")
        << f;
}

// ---------------------------------------------------------------------------------------------
// A caller's saves (the telnet and door modes), which share the folder with other callers'

// A caller's courier save of the handle h as abbreviation a; the first line of the confirmation.
std::string caller_save(Flow& f, const std::string& a, const std::string& h = "New") {
    f.port.is_caller = true;
    snprintf(tca, sizeof tca, "%s", a.c_str());
    snprintf(handle, sizeof handle, "%s", h.c_str());
    justdid = 2;
    f.port.keys(" ");
    f.port.keep_waits = true;
    f.port.waits.clear();
    f.call(save);
    return f.port.waits.empty() ? "(no pause)" : line(f.port.waits.back(), 1);
}

// A name another session saved is never replaced: the next free variant is taken and shown,
// and logged for the sysop with its role and size. The session's own file, saved again under
// the same name, is replaced as the local program replaces it.
TEST(QlmappSave, ACallerTakesAFreeVariantAndReplacesOnlyItsOwn) {
    TempCwd dir;
    std::ofstream(kName) << "another caller's";
    std::ofstream("XY-QLM-2.APP") << "a third caller's";
    Flow f;
    EXPECT_EQ(caller_save(f, "XY"), "Application saved as XY-QLM-3.APP");
    EXPECT_FALSE(f.ended);
    const std::string first = courier_text("New");
    EXPECT_EQ(f.port.logged, std::vector<std::string>{"saved XY-QLM-3.APP (courier, " +
                                                      std::to_string(first.size()) + " bytes)"});
    // The edge-lit line as the local program draws it, with the name taken.
    const qlm::Screen& shown = f.port.waits.back();
    for (const auto& [col, fg] : std::vector<std::pair<int, int>>{{1, kWhite},
                                                                  {2, kBrightCyan},
                                                                  {3, kCyan},
                                                                  {31, kCyan},
                                                                  {32, kBrightCyan},
                                                                  {33, kWhite}})
        EXPECT_EQ(shown.at(col, 1).attr, make_attr(fg, kBlack)) << "column " << col;

    caller_save(f, "XY", "Again");
    EXPECT_EQ(folder("."), "XY-QLM-2.APP=a third caller's\nXY-QLM-3.APP=" + courier_text("Again") +
                               "\n" + kName + "=another caller's\n");
    // Once the sysop has taken the file away and another session has the name, it is that
    // session's: the next save takes a free variant again.
    ASSERT_EQ(unlink("XY-QLM-3.APP"), 0);
    std::ofstream("XY-QLM-3.APP") << "a fourth caller's";
    EXPECT_EQ(caller_save(f, "XY", "Third"), "Application saved as XY-QLM-4.APP");
    EXPECT_EQ(slurp("XY-QLM-3.APP"), "a fourth caller's");
    EXPECT_EQ(slurp("XY-QLM-4.APP"), courier_text("Third"));
}

// A link, a pipe or a folder at the name is no file of this session's either: it is left as it
// is and a variant taken, never followed.
TEST(QlmappSave, ACallerLeavesWhatStandsAtTheName) {
    TempCwd dir;
    ASSERT_EQ(symlink("/dev/null", kName), 0);
    ASSERT_EQ(mkfifo("XY-QLM-2.APP", 0644), 0);
    fs::create_directory("XY-QLM-3.APP");
    Flow f;
    EXPECT_EQ(caller_save(f, "XY"), "Application saved as XY-QLM-4.APP");
    EXPECT_EQ(folder("."), "XY-QLM-2.APP:fifo\nXY-QLM-3.APP:dir\nXY-QLM-4.APP=" +
                               courier_text("New") + "\n" + kName + "@/dev/null\n");
}

// What cannot stand in a file name becomes "_" in a caller's save, and the session goes on;
// the local program refuses such a name as it always has.
TEST(QlmappSave, ACallerNameThatCannotBeAFileIsMadeSafe) {
    struct Case {
        const char* name;
        std::string tca;
        std::string file;
    };
    const Case cases[] = {
        {"a slash", "X/", "X_-QLM.APP"},
        {"a path", "../up", "_._up-QLM.APP"},
        {"a leading dot", ".X", "_X-QLM.APP"},
        {"control bytes", "\x01\x1b\x7f", "___-QLM.APP"},
        {"code page 437 kept", "\x82.", "\x82.-QLM.APP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempCwd dir;
        Flow f;
        EXPECT_EQ(caller_save(f, c.tca), "Application saved as " + c.file);
        EXPECT_FALSE(f.ended);
        EXPECT_EQ(folder("."), c.file + "=" + courier_text("New") + "\n");
        EXPECT_EQ(std::string(tca), c.tca) << "the answer itself is not changed";
    }
    TempCwd dir;
    Flow local;
    save_new(local);  // as XY: fine
    snprintf(tca, sizeof tca, "X/");
    local.port.keys(" ");
    local.call(save);
    ASSERT_TRUE(local.ended);
    EXPECT_EQ(local.ended->status, 1);
    EXPECT_EQ(line(local.screen(), 1),
              "Error opening file. Abnormal program termination.: Invalid argument");
}

// Twenty pairs of callers saving one abbreviation at once: every application is there, whole,
// under names of its own, and each caller was shown the name its application has.
TEST(QlmappSave, CallersSavingOneNameAtOnceLoseNothing) {
    TempCwd dir;
    constexpr int kPairs = 20;
    for (int pair = 0; pair < kPairs; ++pair) {
        int go[2], said[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(said), 0);
        const auto caller = [&](int k) {
            close(said[0]);
            Flow f;
            f.port.is_caller = true;
            wait_for_start(go[0]);
            const std::string shown =
                caller_save(f, "PQ", "P" + std::to_string(pair) + "K" + std::to_string(k));
            put(said[1], shown + "\n");
            return f.ended ? 1 : 0;
        };
        pid_t pids[2];
        ASSERT_NO_FATAL_FAILURE(fork_pair(pids, go, caller));
        close(go[0]);
        close(said[1]);
        close(go[1]);  // both start now
        ASSERT_NO_FATAL_FAILURE(expect_both_succeeded(pids));
        std::string shown;
        char buf[512];
        ssize_t n;
        while ((n = read(said[0], buf, sizeof buf)) > 0) shown.append(buf, size_t(n));
        close(said[0]);
        const std::string a = "Application saved as PQ-QLM" +
                              (pair == 0 ? std::string() : "-" + std::to_string(2 * pair + 1)) +
                              ".APP\n";
        const std::string b =
            "Application saved as PQ-QLM-" + std::to_string(2 * pair + 2) + ".APP\n";
        EXPECT_TRUE(shown == a + b || shown == b + a) << shown;
    }
    // Every one of the forty applications, whole, and nothing else.
    std::multiset<std::string> texts;
    for (const auto& e : fs::directory_iterator(".")) texts.insert(slurp(e.path()));
    std::multiset<std::string> want;
    for (int pair = 0; pair < kPairs; ++pair)
        for (int k = 0; k < 2; ++k)
            want.insert(courier_text("P" + std::to_string(pair) + "K" + std::to_string(k)));
    EXPECT_EQ(texts, want);
}

}  // namespace
