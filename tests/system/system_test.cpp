// The whole system as a user gets it: the build installed into a fresh prefix, and the installed
// programs run end to end. The generator through all three roles and the viewer from title to
// quit in a real terminal (tmux at 80x25), settings files good and bad, both programs as a BBS
// stdio door (pipes, no controlling terminal, TERM=ansi-bbs), and the Debian package unpacked
// and run. Every run checks its screens, its files, its exit status and the terminal after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/application.h"
#include "term/qlmapp_screen.h"
#include "term/qlmview_screen.h"
#include "term/telnet_caller.h"
#include "term/tmux.h"
#include "unit/vt_replay.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qlm::test;

/*** files and processes ***/

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

bool on_path(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    }
    return false;
}

struct Result {
    int status = -1;  // exit status, -1 when the process was killed by a signal
    int signal = 0;   // the signal that ended it
    bool timed_out = false;
    std::string out, err;
};

struct RunOptions {
    std::string input;             // written to standard input, which is then closed
    std::vector<std::string> env;  // the whole environment; empty means this process's own
    std::string cwd;               // working directory, default the current one
    bool new_session = false;      // setsid: no controlling terminal, as in a BBS door
    std::chrono::seconds deadline{120};
};

// Runs argv[0] (a path, or a name looked up on PATH) with pipes for all three standard streams
// and returns what it wrote. A run that outlives the deadline is killed.
Result run(const std::vector<std::string>& args, const RunOptions& o = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : o.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char** env = o.env.empty() ? environ : envp.data();

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (o.new_session) setsid();
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (args[0].find('/') != std::string::npos) {
            execve(argv[0], argv.data(), env);
        } else {
            environ = env;
            execvp(argv[0], argv.data());
        }
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);

    // The child may end before it has read all its input: a write then fails instead of
    // raising SIGPIPE here.
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    for (size_t done = 0; done < o.input.size();) {
        const ssize_t n = write(in[1], o.input.data() + done, o.input.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    close(in[1]);
    sigaction(SIGPIPE, &old, nullptr);

    Result r;
    const auto until = std::chrono::steady_clock::now() + o.deadline;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sink[2] = {&r.out, &r.err};
    for (int open = 2; open > 0;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, int(std::min<long long>(left.count(), 1000))) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[8192];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sink[i]->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
    return r;
}

// A cache entry of the build under test, e.g. the built-in upload settings.
std::string cache_value(const std::string& name) {
    std::istringstream in(read_file(std::string(QLM_BUILD_DIR) + "/CMakeCache.txt"));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(name + ":")) return line.substr(line.find('=') + 1);
    }
    return "";
}

// The version the package configuration gives, from its set(CPACK_PACKAGE_VERSION "...").
std::string package_version() {
    const std::string conf = read_file(std::string(QLM_BUILD_DIR) + "/CPackConfig.cmake");
    const std::string key = "set(CPACK_PACKAGE_VERSION \"";
    const size_t at = conf.find(key);
    if (at == std::string::npos) return "(none)";
    const size_t from = at + key.size();
    return conf.substr(from, conf.find('"', from) - from);
}

/*** the installed system ***/

// Installs the build once per test program into a prefix of its own; each test then runs the
// programs from there.
class System : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix_ = new TempDir("prefix");
        const Result r = run({"cmake", "--install", QLM_BUILD_DIR, "--prefix", prefix_->path()});
        install_log_ = r.out + r.err;
        installed_ = r.status == 0;
    }
    static void TearDownTestSuite() {
        delete prefix_;
        prefix_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(installed_) << "cmake --install failed:\n" << install_log_;
    }

    static std::string installed(const std::string& rel) { return prefix_->file(rel); }
    static std::string bin(const std::string& name) { return installed("bin/" + name); }

    static inline TempDir* prefix_ = nullptr;
    static inline bool installed_ = false;
    static inline std::string install_log_;
};

/*** application files ***/

// One answer as typed at the terminal (UTF-8) and as the file holds it (code page 437).
struct Answer {
    std::string typed, stored;
    Answer(const char* s) : typed(s), stored(s) {}  // NOLINT: plain ASCII answers
    Answer(std::string t, std::string s) : typed(std::move(t)), stored(std::move(s)) {}
};

struct Role {
    const char* label;   // the menu entry
    const char* badge;   // the questionnaire's title
    const char* header;  // the section's heading in the file
    std::vector<const char*> fields;
    std::vector<Answer> answers;
};

// The nine general answers in the order asked; the fourth, the abbreviation, names the file and
// is not written in it.
struct General {
    std::vector<Answer> answers;
    std::string tca() const { return answers[3].typed; }
};

// The file an application should leave: the general section, the role's section.
std::string application(const General& g, const Role& role) {
    std::vector<std::string> general, answers;
    for (const Answer& a : g.answers) general.push_back(a.stored);
    for (const Answer& a : role.answers) answers.push_back(a.stored);
    return qlm::test::application_file(general, role.header,
                                       {role.fields.begin(), role.fields.end()}, answers);
}

// The courier's questions, answered so.
Role courier_role(std::vector<Answer> answers) {
    return {"Courier",
            "Courier Information",
            "COURIER",
            {"Call LD", "Can Call Out", "Pays Bill"},
            std::move(answers)};
}

void answer(Tmux& t, const std::vector<Answer>& answers) {
    for (const Answer& a : answers) {
        if (!a.typed.empty()) t.type(a.typed);
        t.keys("Enter");
    }
}

std::string upload_line(const std::string& name, const std::string& phone,
                        const std::string& handle, const std::string& password) {
    return "Upload this to the " + name + " (" + phone + ") using handle " + handle +
           " and password " + password;
}

std::string builtin_upload_line() {
    return upload_line(cache_value("QLMAPP_HQ_NAME"), cache_value("QLMAPP_HQ_PHONE"),
                       cache_value("QLMAPP_UPLOAD_HANDLE"), cache_value("QLMAPP_UPLOAD_PASSWORD"));
}

/*** the install ***/

TEST_F(System, InstallPlacesProgramsPagesAndReadme) {
    struct Item {
        const char* installed;
        const char* source;  // in the source tree, "" for a program
    };
    const Item items[] = {{"bin/qlmapp", ""},
                          {"bin/qlmview", ""},
                          {"share/doc/qlm/README.md", "README.md"},
                          {"share/doc/qlm/copyright", "packaging/debian/copyright"}};
    for (const Item& it : items) {
        SCOPED_TRACE(it.installed);
        const std::string path = installed(it.installed);
        ASSERT_TRUE(exists(path));
        if (*it.source) {
            EXPECT_EQ(read_file(path), read_file(std::string(QLM_SOURCE_DIR) + "/" + it.source));
        } else {
            EXPECT_EQ(access(path.c_str(), X_OK), 0) << "executable";
        }
    }
}

// The manual pages and the changelog are installed gzip-compressed, without a name or a time
// stamp inside, and carry the project's version.
TEST_F(System, InstallCompressesPagesAndChangelogWithTheVersion) {
    struct Item {
        const char* installed;
        std::string version_line;  // must occur in the decompressed text
    };
    const std::string v = package_version();
    const Item items[] = {
        {"share/man/man1/qlmapp.1.gz", "\n.TH QLMAPP 1 \"December 2026\" \"QLM " + v + "\""},
        {"share/man/man1/qlmview.1.gz", "\n.TH QLMVIEW 1 \"December 2026\" \"QLM " + v + "\""},
        {"share/doc/qlm/changelog.gz", "qlm (" + v + ") unstable; urgency=medium\n"}};
    for (const Item& it : items) {
        SCOPED_TRACE(it.installed);
        const std::string gz = read_file(installed(it.installed));
        ASSERT_GE(gz.size(), 10u);
        EXPECT_EQ(gz.substr(0, 2), "\x1f\x8b") << "gzip magic";
        EXPECT_EQ(gz[3] & 0x08, 0) << "no file name stored";
        EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << "no time stamp";
        const Result text = run({"gzip", "-dc", installed(it.installed)});
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_NE(("\n" + text.out).find(it.version_line), std::string::npos) << text.out;
    }
}

TEST_F(System, ManualPagesRenderWithoutWarnings) {
    if (!on_path("man")) GTEST_SKIP() << "man is not installed";
    struct Page {
        const char* file;
        const char* name_line;
    };
    const Page pages[] = {{"qlmapp.1", "qlmapp - make an application file"},
                          {"qlmview.1", "qlmview - read the document compiled into the viewer"}};
    for (const Page& p : pages) {
        SCOPED_TRACE(p.file);
        RunOptions o;
        o.env = {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                 "MANWIDTH=80",
                 "LANG=C.UTF-8",
                 "LC_ALL=C.UTF-8",
                 "MAN_KEEP_FORMATTING=",
                 "HOME=/nonexistent"};
        const Result r =
            run({"man", "--warnings", "-l", installed("share/man/man1/") + p.file + ".gz"}, o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "warnings while rendering";
        // man may embolden with backspaces when it thinks of a printer; drop them to read it.
        std::string text;
        for (char c : r.out) {
            if (c == '\b' && !text.empty()) {
                text.pop_back();
            } else {
                text += c;
            }
        }
        for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS"})
            EXPECT_NE(text.find(heading), std::string::npos) << heading;
        EXPECT_NE(text.find(p.name_line), std::string::npos) << text;
    }
}

/*** the generator in a terminal ***/

TEST_F(System, GeneratorThroughAllThreeRoles) {
    TempDir dir;
    const General general[3] = {
        {{{"Caf\u00e9 Noir", "Caf\x82 Noir"},
          "Ada Quill",
          "19",
          "DS",
          "28.8k",
          "555-0101",
          "Lowfield",
          "none",
          "The Wickerbox 555-0199"}},
        {{"Tallow", "", "22", "CR", std::string(80, 'm').c_str(), "555-0102", "Eastmere", "-",
          "-"}},
        {{"Inkling", "Bo Pell", "31", "DW", "v.34", "555-0103", "Hollin", "Quire", "none"}}};
    const Role roles[3] = {{"Dist Site",
                            "Distribution Site Information",
                            "DIST SITE",
                            {"Software", "Storage", "Networks", "Affiliations", "Staff", "NPDS",
                             "HPACVTS", "CS", "Users", "LD Users"},
                            {"yes", "2 GB", "Fidonet", "none", "3", "y", "n", "y", "120", "40"}},
                           {"Courier",
                            "Courier Information",
                            "COURIER",
                            {"Call LD", "Can Call Out", "Pays Bill"},
                            {"Yes", "100%", "%s"}},
                           {"DocWriter",
                            "Documentation Writer Information",
                            "WRITER",
                            {"Experience", "Related Involvement", "Good English",
                             "Pass Games Easily", "Easy Access To 0 Day Games"},
                            {"two years", "", "Yes", "Mostly", "No"}}};

    Tmux t(script(dir, bin("qlmapp")), Tmux::Options{80, 25, run_env(dir), ""});
    ASSERT_TRUE(t.wait_for([&] { return pausing(t); })) << t.screen();
    EXPECT_EQ(t.query("#{wrap_flag}"), "0") << "auto-wrap is off while the generator runs";
    EXPECT_NE(t.screen().find("\u2588"), std::string::npos) << "the intro's picture stands";
    t.keys("Space");
    ASSERT_TRUE(t.wait_for([&] { return lit_label(t) == "Dist Site"; })) << t.screen(true);

    for (int i = 0; i < 3; ++i) {
        const Role& role = roles[i];
        SCOPED_TRACE(role.label);
        t.keys("Enter");
        ASSERT_TRUE(t.wait_text("General Information")) << t.screen();
        answer(t, general[i].answers);
        ASSERT_TRUE(t.wait_text(role.badge)) << t.screen();
        answer(t, role.answers);

        const std::string name = general[i].tca() + "-QLM.APP";
        ASSERT_TRUE(t.wait_text("Application saved as " + name)) << t.screen();
        ASSERT_TRUE(t.wait_for([&] { return pausing(t); })) << t.screen();
        const std::vector<std::string> l = t.lines();
        EXPECT_EQ(l[0], "Application saved as " + name);
        EXPECT_EQ(l[1], "");
        EXPECT_EQ(l[2], builtin_upload_line());
        EXPECT_EQ(read_file(dir.file(name)), application(general[i], role));

        t.keys("Space");
        ASSERT_TRUE(t.wait_for([&] { return lit_label(t) == role.label; })) << t.screen(true);
        t.keys("Down");
        const char* next = i < 2 ? roles[i + 1].label : "Outa Here";
        ASSERT_TRUE(t.wait_for([&] { return lit_label(t) == next; })) << t.screen(true);
    }

    // Each role wrote its own file, and nothing else landed in the working directory.
    std::vector<std::string> apps;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string f = e.path().filename().string();
        if (f.ends_with(".APP")) apps.push_back(f);
    }
    std::sort(apps.begin(), apps.end());
    EXPECT_EQ(apps, (std::vector<std::string>{"CR-QLM.APP", "DS-QLM.APP", "DW-QLM.APP"}));

    t.keys("Enter");
    ASSERT_TRUE(t.wait_for([&] { return finished(dir); })) << t.screen();
    EXPECT_EQ(read_text(dir.file("status")), "0");
    EXPECT_EQ(read_file(dir.file("stderr")), "");
    expect_terminal_restored(t, dir);
    const std::vector<std::string> l = t.lines();
    ASSERT_GE(l.size(), 25u);
    EXPECT_EQ(l[23], std::string(26, ' ') + "QLM Application Generator 1.0");
    EXPECT_NE(l[24].find("Coded By "), std::string::npos) << l[24];
}

/*** the viewer in a terminal ***/

TEST_F(System, ViewerFromTitleToQuit) {
    TempDir dir;
    Tmux t(script(dir, bin("qlmview")), Tmux::Options{80, 25, run_env(dir), ""});
    ASSERT_TRUE(t.wait_text("Doc. Viewer")) << t.screen();
    ASSERT_TRUE(t.wait_text("\u2219paused\u2219")) << t.screen();
    EXPECT_EQ(t.query("#{wrap_flag}"), "0");

    struct Step {
        const char* keys;
        int page;  // the page shown after the keys
    };
    const Step steps[] = {{"Space", 1}, {"Down", 2}, {"Up", 1}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.keys);
        t.keys(s.keys);
        ASSERT_TRUE(t.wait_text(footer(s.page))) << t.screen();
        const std::vector<std::string> l = t.lines();
        EXPECT_NE(l[0].find("Author - "), std::string::npos) << l[0];
        EXPECT_EQ(t.screen().find(footer(3 - s.page)), std::string::npos);
    }

    t.keys("q");
    ASSERT_TRUE(t.wait_for([&] { return finished(dir); })) << t.screen();
    EXPECT_EQ(read_text(dir.file("status")), "0");
    EXPECT_EQ(read_file(dir.file("stderr")), "");
    expect_terminal_restored(t, dir);
    ASSERT_NO_FATAL_FAILURE(expect_quit_screen(t));
    EXPECT_EQ(t.lines()[21], std::string(68, ' ') + "Glowmoth");
}

/*** settings files ***/

// A courier application with short answers, up to the confirmation; returns its screen rows.
std::vector<std::string> courier_confirmation(Tmux& t) {
    if (!t.wait_for([&] { return pausing(t); })) return {};
    t.keys("Space");
    if (!t.wait_for([&] { return lit_label(t) == "Dist Site"; })) return {};
    t.keys("Down");
    if (!t.wait_for([&] { return lit_label(t) == "Courier"; })) return {};
    t.keys("Enter");
    if (!t.wait_text("General Information")) return {};
    answer(t, {"h", "r", "1", "ZZ", "m", "v", "c", "a", "b"});
    if (!t.wait_text("Courier Information")) return {};
    answer(t, {"y", "y", "y"});
    if (!t.wait_for([&] { return pausing(t); })) return {};
    return t.lines();
}

TEST_F(System, SettingsFileChangesTheConfirmation) {
    const std::string name = cache_value("QLMAPP_HQ_NAME");
    const std::string phone = cache_value("QLMAPP_HQ_PHONE");
    const std::string handle = cache_value("QLMAPP_UPLOAD_HANDLE");
    const std::string password = cache_value("QLMAPP_UPLOAD_PASSWORD");
    struct Case {
        const char* what;
        std::string file;
        std::string line;
    };
    const Case cases[] = {
        {"every key, with comments, blanks and CR LF",
         "# where applicants upload\r\n\r\n  hq_name =  HOLLOWMERE \r\nhq_phone=212.555.0100\r\n"
         "upload_handle = NGX\r\nupload_password = K\u00e9Y\r\n",
         upload_line("HOLLOWMERE", "212.555.0100", "NGX", "K\u00e9Y")},
        {"one key; the others keep their built-in values", "upload_password = QRS\n",
         upload_line(name, phone, handle, "QRS")},
        {"an empty file", "", upload_line(name, phone, handle, password)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir.file("app.conf"), c.file);
        Tmux t(script(dir, bin("qlmapp")),
               Tmux::Options{80, 25, run_env(dir, dir.file("app.conf")), ""});
        const std::vector<std::string> l = courier_confirmation(t);
        ASSERT_GE(l.size(), 3u) << t.screen();
        EXPECT_EQ(l[0], "Application saved as ZZ-QLM.APP");
        EXPECT_EQ(l[2], c.line);
        EXPECT_TRUE(exists(dir.file("ZZ-QLM.APP")));
    }
}

// A settings file that cannot be used stops the program before it touches the terminal. The
// file's refusals are the unit tests' table; here the one the program's start decides: a file
// named by QLMAPP_CONFIG must exist, where the usual places may have none.
TEST_F(System, BadSettingsFileExitsTwoAndLeavesTheTerminalAlone) {
    TempDir dir;
    const std::string conf = dir.file("none.conf");
    Tmux t(script(dir, bin("qlmapp")), Tmux::Options{80, 25, run_env(dir, conf), ""});
    ASSERT_TRUE(t.wait_for([&] { return finished(dir); })) << t.screen();
    EXPECT_EQ(read_text(dir.file("status")), "2");
    EXPECT_EQ(read_file(dir.file("stderr")), "qlmapp: " + conf + ": No such file or directory\n");
    expect_terminal_restored(t, dir);
    for (const std::string& row : t.lines()) EXPECT_EQ(row, "") << "the screen was touched";
    EXPECT_EQ(t.screen(true).find("\x1b["), std::string::npos) << "no colour was set";
}

/*** BBS doors ***/

// A door's environment: a BBS terminal type, and nothing of the machine's user.
RunOptions door(const TempDir& dir, std::string input) {
    RunOptions o;
    o.input = std::move(input);
    o.env = {"PATH=/usr/bin:/bin",
             "TERM=ansi-bbs",
             "LANG=C.UTF-8",
             "HOME=" + dir.path(),
             "XDG_CONFIG_HOME=" + dir.file("xdg"),
             "QLMAPP_CONFIG=",
             "COMSPEC="};
    o.cwd = dir.path();
    o.new_session = true;
    o.deadline = std::chrono::seconds(120);
    return o;
}

std::string row_text(const qlm::test::VtReplay& vt, int row) {
    std::string s;
    for (int c = 1; c <= 80; ++c) s += char(vt.at(c, row).ch);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// A door's output replayed on an ANSI.SYS terminal, which reports anything it does not take,
// with every text each row showed along the way (the programs draw screens in turn, and what
// goes out for each is only what changed).
struct DoorScreen {
    qlm::test::VtReplay vt{{80, 25, false, true}};
    std::set<std::pair<int, std::string>> seen;

    explicit DoorScreen(const std::string& out) {
        for (size_t i = 0; i < out.size(); ++i) {
            const int before = vt.row();
            vt.feed(std::string_view(out).substr(i, 1));
            seen.insert({before, row_text(vt, before)});
            seen.insert({vt.row(), row_text(vt, vt.row())});
        }
    }
    // Whether row ever showed text.
    bool showed(int row, const std::string& text) const {
        for (const auto& [r, s] : seen)
            if (r == row && s.find(text) != std::string::npos) return true;
        return false;
    }
};

// What a door's caller receives must be raw code page 437 with ANSI.SYS colours: blocks as the
// byte 0xDB, no UTF-8 forms of the glyphs, SGR only with 0, 1, 30-37 and 40-47, nothing that
// scrolls the caller's screen, and the cursor shown again at the end.
void expect_door_stream(const std::string& out, const DoorScreen& d) {
    EXPECT_NE(out.find('\xdb'), std::string::npos) << "full blocks as CP437 bytes";
    for (const char* utf8 : {"\xe2\x96\x88", "\xe2\x96\x84", "\xe2\x94", "\xe2\x95", "\xc2\xb7"})
        EXPECT_EQ(out.find(utf8), std::string::npos) << "a UTF-8 glyph was sent";
    for (const std::string& e : d.vt.errors()) {
        // The request for Esc-prefixed Alt keys is a mode such terminals ignore.
        if (e != "unknown private mode 1036") ADD_FAILURE() << e;
    }
    EXPECT_EQ(d.vt.scrolls(), 0u) << "the screen never scrolled";
    EXPECT_TRUE(d.vt.cursor_visible()) << "the cursor is shown again at the end";
}

// The viewer as a door: the title, page 1, page 2, back, q; and its quit screen.
void expect_viewer_door(const std::string& program) {
    TempDir dir;
    const Result r = run({program}, door(dir, " PHq"));
    ASSERT_FALSE(r.timed_out) << "the viewer did not end";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "");
    const DoorScreen d(r.out);
    expect_door_stream(r.out, d);
    struct Shown {
        int row;
        std::string text;
    };
    const Shown shown[] = {{14, std::string(35, ' ') + "Doc. Viewer"},
                           {25, std::string(36, ' ') + "\xf9paused\xf9"},
                           {1, "Author - "},
                           {25, " Page 1 "},
                           {25, " Page 2 "},
                           {25, "\x19, \x18 Change Page - Q Quits"}};
    for (const Shown& s : shown) {
        SCOPED_TRACE(s.text);
        EXPECT_TRUE(d.showed(s.row, s.text)) << "row " << s.row;
    }
    EXPECT_EQ(row_text(d.vt, 1), "");
    EXPECT_NE(row_text(d.vt, 20).find("Q\xfau\xfai\xfal\xfal\xfam\xfao\xfao\xfar"),
              std::string::npos)
        << row_text(d.vt, 20);
    EXPECT_EQ(row_text(d.vt, 22), std::string(68, ' ') + "Glowmoth");
    EXPECT_EQ(row_text(d.vt, 25), "") << "no footer is left standing";
    EXPECT_EQ(d.vt.col(), 1);
    EXPECT_EQ(d.vt.row(), 22);
}

TEST_F(System, ViewerAsDoorThroughPipes) {
    expect_viewer_door(bin("qlmview"));
}

TEST_F(System, GeneratorAsDoorThroughPipes) {
    // Keys and lines share standard input: the pause, P (Down) and Enter to the courier form,
    // the answers ended with CR, the pause again, then H H (Up twice) to "Outa Here" and Enter.
    // The caller's terminal sends code page 437, so é arrives as the byte 0x82.
    const General g{{"Caf\x82", "Lu Marsh", "20", "QD", "14.4", "555-0104", "Bramwick", "-", "-"}};
    const Role courier = courier_role({"Yes", "Often %d", "No"});
    std::string input = " P\r";
    for (const Answer& a : g.answers) input += a.typed + "\r";
    for (const Answer& a : courier.answers) input += a.typed + "\r";
    input += " HH\r";

    TempDir dir;
    const Result r = run({bin("qlmapp")}, door(dir, input));
    ASSERT_FALSE(r.timed_out) << "the generator did not end";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.signal, 0);
    // The sysop's log names the application saved; nothing else is said.
    const std::string app = application(g, courier);
    EXPECT_EQ(r.err,
              "qlmapp: saved QD-QLM.APP (courier, " + std::to_string(app.size()) + " bytes)\n");
    EXPECT_EQ(read_file(dir.file("QD-QLM.APP")), app);
    const DoorScreen d(r.out);
    expect_door_stream(r.out, d);
    struct Shown {
        int row;
        std::string text;
    };
    // The answers are echoed where they were typed: the general form's, then the courier's.
    const Shown shown[] = {{2, "General Information"},
                           {5, "Handle: Caf\x82"},
                           {8, "2-Char. Abbrev. Of Handle: QD"},
                           {2, "Courier Information"},
                           {6, "Can You Call Out Often: Often %d"},
                           {1, "Application saved as QD-QLM.APP"},
                           {3, builtin_upload_line()}};
    for (const Shown& s : shown) {
        SCOPED_TRACE(s.text);
        EXPECT_TRUE(d.showed(s.row, s.text)) << "row " << s.row;
    }
    EXPECT_EQ(row_text(d.vt, 24), std::string(26, ' ') + "QLM Application Generator 1.0");
    EXPECT_EQ(d.vt.col(), 1);
    EXPECT_EQ(d.vt.row(), 1);
}

/*** the telnet service ***/

const char* const kUnits[] = {"qlmapp-telnet.socket", "qlmapp-telnet@.service",
                              "qlmview-telnet.socket", "qlmview-telnet@.service"};

// The units land beside the programs they start, name those programs where this installation put
// them, and pass systemd's own check (which also looks for the binaries and the manual pages).
TEST_F(System, TelnetUnitsAreInstalledAndVerify) {
    for (const char* unit : kUnits) {
        SCOPED_TRACE(unit);
        EXPECT_TRUE(exists(installed(std::string("lib/systemd/system/") + unit)));
    }
    for (const char* prog : {"qlmapp", "qlmview"}) {
        const std::string unit =
            read_file(installed("lib/systemd/system/" + std::string(prog) + "-telnet@.service"));
        EXPECT_NE(unit.find("\nExecStart=" + bin(prog) + " --telnet\n"), std::string::npos) << unit;
    }
    if (!on_path("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
    std::vector<std::string> args = {"systemd-analyze", "verify"};
    for (const char* unit : kUnits)
        args.push_back(installed(std::string("lib/systemd/system/") + unit));
    RunOptions o;
    o.env = {"PATH=" + std::string(std::getenv("PATH")), "MANPATH=" + installed("share/man")};
    const Result r = run(args, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "") << "no warnings";
}

/*** the package ***/

TEST_F(System, GeneratorAsDoorWhoseInputEndsEarlyStillSaves) {
    // The end of a door's input is no hang-up: the questions after it return at once, the
    // application is written with what was answered, and the key awaited at the pause ends the
    // program as a break does.
    const General g{{"Ends", "Early", "20", "QE", "", "", "", "", ""}};
    const Role courier = courier_role({"", "", ""});
    std::string input = " P\r";
    for (size_t i = 0; i < 4; ++i) input += g.answers[i].typed + "\r";

    TempDir dir;
    const Result r = run({bin("qlmapp")}, door(dir, input));
    ASSERT_FALSE(r.timed_out) << "the generator did not end";
    EXPECT_EQ(r.signal, SIGINT) << "status " << r.status << ", " << r.err;
    EXPECT_EQ(read_file(dir.file("QE-QLM.APP")), application(g, courier));
    EXPECT_NE(DoorScreen(r.out).seen.count({1, "Application saved as QE-QLM.APP"}), 0u);
}

// The Debian package, made from the build under test once per test program and unpacked into a
// scratch root: what dpkg would install, under that root.
struct Package {
    TempDir work{"package"};
    std::string deb, root;
    std::string log;  // what went wrong when there is no root
};

const Package& package() {
    static Package p;
    static const bool made = [] {
        const Result pack =
            run({"cpack", "-G", "DEB", "--config",
                 std::string(QLM_BUILD_DIR) + "/CPackConfig.cmake", "-B", p.work.path()});
        p.log = "cpack:\n" + pack.out + pack.err;
        if (pack.status != 0) return false;
        for (const auto& e : fs::directory_iterator(p.work.path()))
            if (e.path().extension() == ".deb") p.deb = e.path().string();
        if (p.deb.empty()) return false;
        const Result x = run({"dpkg-deb", "-x", p.deb, p.work.file("root")});
        p.log += "dpkg-deb -x:\n" + x.err;
        if (x.status == 0) p.root = p.work.file("root");
        return x.status == 0;
    }();
    (void)made;
    return p;
}

TEST_F(System, DebianPackageHoldsBothProgramsAndRuns) {
    if (!on_path("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
    const Package& p = package();
    ASSERT_FALSE(p.deb.empty()) << p.log;
    const std::string& deb = p.deb;

    const Result fields = run({"dpkg-deb", "-f", deb, "Package", "Version", "Depends"});
    ASSERT_EQ(fields.status, 0) << fields.err;
    EXPECT_NE(fields.out.find("Package: qlm\n"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("Version: " + package_version() + "\n"), std::string::npos)
        << fields.out;
    EXPECT_NE(fields.out.find("libc6"), std::string::npos) << "shared library dependencies";

    ASSERT_FALSE(p.root.empty()) << p.log;
    const std::string& root = p.root;
    for (const char* f : {"usr/bin/qlmapp", "usr/bin/qlmview", "usr/share/man/man1/qlmapp.1.gz",
                          "usr/share/man/man1/qlmview.1.gz", "usr/share/doc/qlm/README.md",
                          "usr/share/doc/qlm/copyright", "usr/share/doc/qlm/changelog.gz"}) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(exists(root + "/" + f));
    }
    EXPECT_EQ(access((root + "/usr/bin/qlmapp").c_str(), X_OK), 0);
    for (const char* unit : kUnits) {
        SCOPED_TRACE(unit);
        EXPECT_TRUE(exists(root + "/usr/lib/systemd/system/" + unit));
    }
    EXPECT_NE(read_file(root + "/usr/lib/systemd/system/qlmapp-telnet@.service")
                  .find("\nExecStart=/usr/bin/qlmapp --telnet\n"),
              std::string::npos);
    // The web site, as the web build made it.
    const std::string site = std::string(QLM_SOURCE_DIR) + "/build-web/site/";
    for (const char* f :
         {"index.html", "qlmapp.html", "qlmapp.js", "qlmapp.wasm", "qlmview.html", "qlmview.js",
          "qlmview.wasm", "front.js", "font8x16.psf", "font-GPL-2.txt"}) {
        SCOPED_TRACE(f);
        const std::string installed = root + "/usr/share/qlm/web/" + f;
        ASSERT_TRUE(exists(installed));
        EXPECT_TRUE(read_file(installed) == read_file(site + f)) << "not as built";
    }
    expect_viewer_door(root + "/usr/bin/qlmview");

    // lintian, Debian's package checker, finds no error in it (its whole report is shown with
    // a failure, warnings included, to help find the cause).
    if (!on_path("lintian")) GTEST_SKIP() << "lintian is not installed";
    const Result lint = run({"lintian", "--tag-display-limit", "0", deb});
    std::istringstream tags(lint.out);
    for (std::string line; std::getline(tags, line);)
        EXPECT_FALSE(line.starts_with("E: ")) << line << "\n" << lint.out;
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
}

// The package installed with dpkg into a scratch root, its socket enabled as the README says
// (systemctl makes the link without a running systemd), then removed, installed and enabled
// again, and purged: the maintainer scripts take the enable links away with the package.
TEST_F(System, DebianPackageInstallsAndGoesWithItsEnableLinks) {
    for (const char* tool : {"dpkg", "systemctl", "deb-systemd-helper"})
        if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed";
    const Package& p = package();
    ASSERT_FALSE(p.deb.empty()) << p.log;
    TempDir scratch("dpkg-root");
    const std::string root = scratch.path();
    for (const char* d : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
        fs::create_directories(root + "/" + d);
    for (const char* f : {"var/lib/dpkg/status", "var/lib/dpkg/available"})
        std::ofstream(root + "/" + f);
    // The libraries it depends on are this machine's, not the scratch root's; the maintainer
    // scripts run here, working on the root dpkg names for them (DPKG_ROOT).
    const std::vector<std::string> dpkg = {"dpkg", "--root=" + root, "--force-script-chrootless",
                                           "--force-depends", "--log=" + root + "/dpkg.log"};
    auto call = [&](std::vector<std::string> args) {
        std::vector<std::string> all = dpkg;
        all.insert(all.end(), args.begin(), args.end());
        const Result r = run(all);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    };
    const std::string link = root + "/etc/systemd/system/sockets.target.wants/qlmapp-telnet.socket";
    auto enable = [&] {
        const Result r = run({"systemctl", "--root=" + root, "enable", "qlmapp-telnet.socket"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(fs::is_symlink(link)) << r.err;
    };

    call({"--install", p.deb});
    EXPECT_TRUE(exists(root + "/usr/bin/qlmapp"));
    EXPECT_FALSE(fs::is_symlink(link)) << "nothing is enabled on installation";
    enable();
    call({"--remove", "qlm"});
    EXPECT_FALSE(exists(root + "/usr/bin/qlmapp"));
    EXPECT_FALSE(fs::is_symlink(link)) << "the enable link went with the unit";

    call({"--install", p.deb});
    enable();
    call({"--purge", "qlm"});
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_FALSE(exists(root + "/usr/lib/systemd/system/qlmapp-telnet.socket"));
    EXPECT_FALSE(
        exists(root + "/var/lib/systemd/deb-systemd-helper-enabled/qlmapp-telnet.socket.dsh-also"));
    const Result listed = run({"dpkg", "--root=" + root, "-l", "qlm"});
    EXPECT_EQ(listed.out.find("\nii "), std::string::npos) << listed.out;
}

// The value of the first "key=" line of a systemd unit, "" when there is none.
std::string unit_value(const std::string& unit, const std::string& key) {
    std::istringstream in(unit);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    return "";
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// A program left running while the test talks to it, in a process group of its own: its
// standard output and error are read for what it says, and the group is ended with the test.
class Background {
public:
    Background(const std::vector<std::string>& args, const RunOptions& o) {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) return;
        std::vector<char*> argv, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : o.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            dup2(err[1], 1);
            dup2(err[1], 2);
            environ = envp.data();
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(err[1]);
        err_ = err[0];
    }
    ~Background() {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            kill(-pid_, SIGKILL);  // whatever it started and left
        }
        if (err_ >= 0) close(err_);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Waits until it has said text; false at the deadline or when it has ended.
    bool wait_said(const std::string& text,
                   std::chrono::seconds deadline = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (said_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || err_ < 0) return false;
            pollfd p{err_, POLLIN, 0};
            if (poll(&p, 1, int(std::min<long long>(left.count(), 100))) <= 0) continue;
            char buf[1024];
            const ssize_t n = read(err_, buf, sizeof buf);
            if (n <= 0) return false;
            said_.append(buf, size_t(n));
        }
        return true;
    }
    const std::string& said() const { return said_; }

private:
    pid_t pid_ = -1;
    int err_ = -1;
    std::string said_;
};

// The package's telnet service as systemd would run it: the socket unit's Accept=yes and the
// service's command line, taken from the unpacked package, under systemd-socket-activate on a
// port of 127.0.0.1 instead of 2323. A caller on a BBS terminal applies as a courier over it;
// the file lands in the service's working folder, byte for byte, and the session ends with
// "Outa Here".
// A telnet caller on 127.0.0.1:port through a whole courier application as TW, checked against
// the file that lands in folder, and out through "Outa Here". Empty when all went as it should,
// else what did not.
std::string courier_over_telnet(int port, const std::string& folder) {
    qlm::test::TelnetCaller c(qlm::test::Listener::connect_to(port, false), std::string("ansi-bbs"),
                              true);
    if (c.fd() < 0) return "no connection";
    if (!c.wait_for([&] { return c.pausing(); })) return "no pause sign";
    if (!c.peer().asked_type) return "the terminal type was not asked for";
    if (const std::string why = qlm::test::choose_courier(c); !why.empty()) return why;
    const General g{
        {"Tallowick", "Ines Pardoe", "22", "TW", "56k", "555-0161", "Fernhollow", "none", "-"}};
    const Role courier = courier_role({"Yes", "Weekends", "Sometimes"});
    for (const Answer& a : g.answers) c.type(a.typed + "\r");
    if (!c.wait_for([&] { return c.shows("Courier Information"); })) return "no courier screen";
    for (const Answer& a : courier.answers) c.type(a.typed + "\r");
    if (!c.wait_for([&] { return c.shows("Application saved as TW-QLM.APP"); }))
        return "no confirmation";
    if (read_file(folder + "/TW-QLM.APP") != application(g, courier)) return "not the file";
    if (!c.wait_for([&] { return c.pausing(); })) return "no pause after the save";
    c.type(" ");
    if (!c.wait_for([&] { return c.lit("Courier"); })) return "no menu after the save";
    c.type("\x1b[A\x1b[A\r");  // Up twice to Outa Here
    if (!c.wait_closed()) return "the connection stayed open";
    if (c.received().find("qlmapp:") != std::string::npos) return "the log reached the caller";
    return "";
}

TEST_F(System, PackagedTelnetServiceTakesACourierApplication) {
    if (!on_path("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
    if (!on_path("systemd-socket-activate")) GTEST_SKIP() << "systemd-socket-activate is missing";
    const Package& p = package();
    ASSERT_FALSE(p.root.empty()) << p.log;
    const std::string units = p.root + "/usr/lib/systemd/system/";
    const std::string socket_unit = read_file(units + "qlmapp-telnet.socket");
    EXPECT_EQ(unit_value(socket_unit, "ListenStream"), "2323") << socket_unit;
    ASSERT_EQ(unit_value(socket_unit, "Accept"), "yes") << "one process per caller";
    const std::string service = read_file(units + "qlmapp-telnet@.service");
    ASSERT_EQ(unit_value(service, "StandardInput"), "socket") << service;
    std::vector<std::string> exec = words(unit_value(service, "ExecStart"));
    ASSERT_FALSE(exec.empty()) << service;
    ASSERT_TRUE(exec[0].starts_with("/")) << "ExecStart names the program by its path";
    exec[0] = p.root + exec[0];

    int port = -1;
    {
        qlm::test::Listener probe;  // a free port, given back for the activator to take
        port = probe.port();
    }
    ASSERT_GT(port, 0);
    std::vector<std::string> args = {"systemd-socket-activate", "--inetd", "--accept",
                                     "--listen=127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), exec.begin(), exec.end());
    TempDir state("state");  // the service's state folder, its working folder
    RunOptions o;
    // The unit unsets TERM, the locale and COMSPEC; no settings file is read.
    o.env = {"PATH=/usr/bin:/bin", "HOME=" + state.path(), "XDG_CONFIG_HOME=" + state.file("xdg")};
    o.cwd = state.path();
    Background server(args, o);
    ASSERT_TRUE(server.wait_said("Listening on")) << server.said();

    EXPECT_EQ(courier_over_telnet(port, state.path()), "") << server.said();
}

// The package's web site, served from where the package puts it and loaded once in Debian's
// Chromium (tests/system/web_site_load.mjs): the index names this version, and the generator's
// page runs to its pause sign, throwing nothing and fetching nothing from anywhere else.
TEST_F(System, PackagedWebSiteLoadsInChromium) {
    if (!on_path("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
    if (!on_path("node")) GTEST_SKIP() << "node is not installed";
    const std::string src = QLM_SOURCE_DIR;
    ASSERT_TRUE(exists(src + "/web/node_modules/playwright-core")) << "npm ci --prefix web";
    const Package& p = package();
    ASSERT_FALSE(p.root.empty()) << p.log;
    const std::string site = p.root + "/usr/share/qlm/web";
    ASSERT_TRUE(exists(site + "/index.html")) << "the package carries the web site";
    RunOptions o;
    o.deadline = std::chrono::seconds(90);
    const Result r = run(
        {"node", src + "/tests/system/web_site_load.mjs", site, src + "/web", package_version()},
        o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "loaded\n");
}

// ---------------------------------------------------------------------------------------------
// The sysop's commands, as the README gives them

// The text under the README heading (a whole line, "### inetd"), up to the next heading.
std::string readme_section(const std::string& heading) {
    const std::string readme = read_file(std::string(QLM_SOURCE_DIR) + "/README.md");
    const size_t at = readme.find("\n" + heading + "\n");
    if (at == std::string::npos) return "";
    const size_t end = readme.find("\n#", at + heading.size() + 2);
    return readme.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The fenced blocks of a README section, in order, each without its fences.
std::vector<std::string> readme_blocks(const std::string& heading) {
    const std::string text = readme_section(heading);
    std::vector<std::string> blocks;
    for (size_t at = text.find("\n```\n"); at != std::string::npos;) {
        const size_t end = text.find("\n```\n", at + 5);
        if (end == std::string::npos) break;
        blocks.push_back(text.substr(at + 5, end - at - 4));
        at = text.find("\n```\n", end + 5);
    }
    return blocks;
}

// The first block of a section that holds needle, "" for none.
std::string readme_block(const std::string& heading, const std::string& needle) {
    for (const std::string& b : readme_blocks(heading))
        if (b.find(needle) != std::string::npos) return b;
    return "";
}

// text with every from replaced by its to: the README's machine paths put in a scratch root.
std::string put_in(std::string text, const std::vector<std::pair<std::string, std::string>>& subs) {
    for (const auto& [from, to] : subs)
        for (size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    return text;
}

// A folder for the README's commands: a bin with a sudo that runs its command (the test runs as
// root, as CI does, and sudo may not be installed), a home and a state folder.
struct SysopRoot {
    TempDir dir{"sysop"};
    std::string bin = dir.file("bin"), home = dir.file("home"), state = dir.file("state");
    SysopRoot() {
        for (const std::string& d : {bin, home, state}) fs::create_directories(d);
        std::ofstream(bin + "/sudo") << "#!/bin/sh\nexec \"$@\"\n";
        fs::permissions(bin + "/sudo", fs::perms::owner_all);
    }
    std::vector<std::string> env(const std::string& user = "root") const {
        return {"PATH=" + bin + ":/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + home, "USER=" + user,
                "TERM=xterm", "LANG=C.UTF-8"};
    }
};

TEST_F(System, ReadmeCollectingCommandsMoveEveryApplication) {
    if (getuid() != 0) GTEST_SKIP() << "the commands are run as root";
    SysopRoot r;
    const std::string block = readme_block("### A telnet service", "~/applications");
    ASSERT_NE(block, "") << "no collecting commands in the README";
    // Two applications of the service, one being written, one collected before of the same name.
    std::ofstream(r.state + "/AB-QLM.APP") << "new AB";
    std::ofstream(r.state + "/AB-QLM-2.APP") << "second AB";
    std::ofstream(r.state + "/.AB-QLM.APP.saving-41-0") << "half";
    fs::create_directories(r.home + "/applications");
    std::ofstream(r.home + "/applications/AB-QLM.APP") << "earlier AB";
    RunOptions o;
    o.env = r.env("nobody");
    const Result run_it =
        run({"sh", "-ec", put_in(block, {{"/var/lib/private/qlmapp", r.state}})}, o);
    ASSERT_EQ(run_it.status, 0) << block << run_it.out << run_it.err;
    std::set<std::string> collected;
    for (const auto& e : fs::directory_iterator(r.home + "/applications")) {
        collected.insert(e.path().filename().string() + "=" + read_file(e.path().string()));
        struct stat st {};
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << "made the sysop's: " << e.path();
    }
    EXPECT_EQ(collected, (std::set<std::string>{"AB-QLM.APP=new AB", "AB-QLM.APP.~1~=earlier AB",
                                                "AB-QLM-2.APP=second AB"}));
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(r.state)) left.insert(e.path().filename());
    EXPECT_EQ(left, std::set<std::string>{".AB-QLM.APP.saving-41-0"}) << "one being written stays";

    // Reading one, as the README says, in a UTF-8 terminal.
    const std::string section = readme_section("### A telnet service");
    const size_t from = section.find("`iconv ");
    ASSERT_NE(from, std::string::npos);
    const std::string read_one = section.substr(from + 1, section.find('`', from + 1) - from - 1);
    std::ofstream(r.home + "/applications/XY-QLM.APP", std::ios::binary)
        << "\x1b[0;37;40m\r\nHandle: Zo\x89 Caf\x82\r\n";
    const Result shown = run({"sh", "-ec", read_one}, o);
    EXPECT_EQ(shown.status, 0) << read_one << shown.err;
    EXPECT_NE(shown.out.find("Handle: Zo\u00eb Caf\u00e9"), std::string::npos) << shown.out;
}

TEST_F(System, ReadmeInetdLineServesACaller) {
    std::string inetd = qlm::test::on_path("inetd");
    if (inetd.empty() && access("/usr/sbin/inetd", X_OK) == 0) inetd = "/usr/sbin/inetd";
    if (inetd.empty()) GTEST_SKIP() << "inetd is not installed (openbsd-inetd)";
    if (getuid() != 0) GTEST_SKIP() << "inetd switches to the line's user";
    SysopRoot r;
    const std::string line = readme_block("### inetd", "nowait");
    ASSERT_NE(line, "");
    int port = -1;
    {
        qlm::test::Listener probe;
        port = probe.port();
    }
    // The service's port on 127.0.0.1 in place of its name in /etc/services, the test's folder
    // and build in place of the machine's, root in place of the account.
    const std::string conf =
        put_in(line, {{"qlmapp stream", "127.0.0.1:" + std::to_string(port) + " stream"},
                      {" qlm ", " root "},
                      {"/var/lib/qlm", r.state},
                      {"/usr/bin/qlmapp", bin("qlmapp")}});
    std::ofstream(r.dir.file("inetd.conf")) << conf;
    RunOptions o;
    o.env = r.env();
    Background server({inetd, "-d", r.dir.file("inetd.conf")}, o);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const int fd = qlm::test::Listener::connect_to(port, false);
        if (fd >= 0) {
            close(fd);
            break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), until) << conf << server.said();
        pollfd none{-1, 0, 0};
        poll(&none, 1, 50);
    }
    EXPECT_EQ(courier_over_telnet(port, r.state), "") << conf << server.said();
}

TEST_F(System, ReadmeSocketActivateAndDoorLinesServe) {
    SysopRoot r;
    if (on_path("systemd-socket-activate")) {
        const std::string line = readme_block("### A telnet service", "systemd-socket-activate");
        ASSERT_NE(line, "");
        int port = -1;
        {
            qlm::test::Listener probe;
            port = probe.port();
        }
        const std::string command =
            put_in(line, {{"2323", std::to_string(port)}, {"./build/qlmapp", bin("qlmapp")}});
        RunOptions o;
        o.env = r.env();
        o.cwd = r.state;
        Background server({"sh", "-c", "exec " + command}, o);
        ASSERT_TRUE(server.wait_said("Listening on")) << command << server.said();
        EXPECT_EQ(courier_over_telnet(port, r.state), "") << command << server.said();
    }

    // The door line, for a local caller's drop file (comm type 0): the door's streams.
    const std::string door_line = readme_block("### A board that writes DOOR32.SYS", "--door32");
    ASSERT_NE(door_line, "");
    fs::create_directories(r.dir.file("srv/bbs/qlm"));
    fs::create_directories(r.dir.file("srv/bbs/node1"));
    std::ofstream(r.dir.file("srv/bbs/node1/door32.sys"))
        << "0\r\n0\r\n38400\r\nHollow Lantern BBS v2\r\n112\r\nIola "
           "Brenn\r\nSwiftwren\r\n30\r\n41\r\n"
           "1\r\n1\r\n";
    const std::string command = put_in(
        door_line,
        {{"/srv/bbs", r.dir.file("srv/bbs")}, {"%N", "1"}, {"/usr/bin/qlmapp", bin("qlmapp")}});
    const General g{
        {"Swiftwren", "Iola Brenn", "30", "SW", "28.8k", "555-0177", "Marrow", "none", "-"}};
    const Role writer{"DocWriter",
                      "Documentation Writer Information",
                      "WRITER",
                      {"Experience", "Related Involvement", "Good English", "Pass Games Easily",
                       "Easy Access To 0 Day Games"},
                      {"Some", "None", "Yes", "Most", "No"}};
    std::string input = " PP\r";
    for (const Answer& a : g.answers) input += a.typed + "\r";
    for (const Answer& a : writer.answers) input += a.typed + "\r";
    input += " P\r";  // from DocWriter down to Outa Here
    TempDir unused;
    RunOptions o = door(unused, input);
    const Result done = run({"sh", "-c", command}, o);
    ASSERT_FALSE(done.timed_out) << command;
    EXPECT_EQ(done.status, 0) << command << done.err;
    EXPECT_EQ(read_file(r.dir.file("srv/bbs/qlm/SW-QLM.APP")), application(g, writer));
}

// The ssh set-up of the README with a real sshd on 127.0.0.1, started by the test with a
// configuration, host key and client key of its own: the README's Match block, for root in
// place of the applicants' account (the test makes no account on the machine) and with its
// folder and program put in the test's root. ssh -T is told to use ssh -t; ssh -t applies.
TEST_F(System, ReadmeSshForceCommandApplies) {
    const std::string sshd = "/usr/sbin/sshd";
    if (access(sshd.c_str(), X_OK) != 0 || qlm::test::on_path("ssh").empty() ||
        qlm::test::on_path("ssh-keygen").empty())
        GTEST_SKIP() << "openssh-server and openssh-client are not installed";
    if (getuid() != 0) GTEST_SKIP() << "sshd runs as root";
    SysopRoot r;
    const std::string match = readme_block("### ssh", "Match User apply");
    ASSERT_NE(match, "");
    for (const char* key : {"host_key", "client_key"}) {
        const Result k =
            run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", r.dir.file(key)});
        ASSERT_EQ(k.status, 0) << k.err;
    }
    fs::copy_file(r.dir.file("client_key.pub"), r.dir.file("authorized_keys"));
    fs::create_directories("/run/sshd");  // sshd's privilege separation folder
    int port = -1;
    {
        qlm::test::Listener probe;
        port = probe.port();
    }
    std::ofstream(r.dir.file("sshd_config"))
        << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << r.dir.file("host_key")
        << "\nPidFile " << r.dir.file("sshd.pid") << "\nAuthorizedKeysFile "
        << r.dir.file("authorized_keys")
        << "\nStrictModes no\nUsePAM no\nPermitRootLogin prohibit-password\n"
        << put_in(match, {{"User apply", "User root"},
                          {"/srv/qlm/applications", r.state},
                          {"/usr/bin/qlmapp", bin("qlmapp")}});
    RunOptions o;
    o.env = r.env();
    Background server({sshd, "-D", "-e", "-f", r.dir.file("sshd_config")}, o);
    ASSERT_TRUE(server.wait_said("Server listening")) << server.said();
    const std::vector<std::string> ssh = {"ssh",
                                          "-p",
                                          std::to_string(port),
                                          "-i",
                                          r.dir.file("client_key"),
                                          "-o",
                                          "StrictHostKeyChecking=no",
                                          "-o",
                                          "UserKnownHostsFile=/dev/null",
                                          "-o",
                                          "LogLevel=ERROR"};
    std::vector<std::string> no_tty = ssh;
    no_tty.insert(no_tty.end(), {"-T", "root@127.0.0.1"});
    const Result t_run = run(no_tty, o);
    EXPECT_EQ(t_run.status, 2) << t_run.out << t_run.err;
    EXPECT_EQ(t_run.err, "qlmapp: this session has no terminal; connect with ssh -t\n");
    EXPECT_EQ(t_run.out, "");

    std::string command;
    for (const std::string& a : ssh) command += "'" + a + "' ";
    command += "-t root@127.0.0.1";
    Tmux t(command, Tmux::Options{80, 25, r.env(), r.home});
    ASSERT_TRUE(t.wait_for([&] { return pausing(t); })) << t.screen() << server.said();
    t.keys("Space");
    ASSERT_TRUE(t.wait_for([&] { return lit_label(t) == "Dist Site"; })) << t.screen(true);
    t.keys("Down Enter");
    ASSERT_TRUE(t.wait_text("General Information")) << t.screen();
    const General g{
        {"Tallowick", "Ines Pardoe", "22", "TW", "56k", "555-0161", "Fernhollow", "none", "-"}};
    const Role courier = courier_role({"Yes", "Weekends", "Sometimes"});
    for (const Answer& a : g.answers) {
        t.type(a.typed);
        t.keys("Enter");
    }
    ASSERT_TRUE(t.wait_text("Courier Information")) << t.screen();
    for (const Answer& a : courier.answers) {
        t.type(a.typed);
        t.keys("Enter");
    }
    ASSERT_TRUE(t.wait_text("Application saved as TW-QLM.APP")) << t.screen();
    EXPECT_EQ(read_file(r.state + "/TW-QLM.APP"), application(g, courier));
    ASSERT_TRUE(t.wait_for([&] { return pausing(t); })) << t.screen();
    t.keys("Space");
    ASSERT_TRUE(t.wait_for([&] { return lit_label(t) == "Courier"; })) << t.screen(true);
    t.keys("Up Up Enter");
    EXPECT_TRUE(t.wait_dead()) << t.screen();
}

}  // namespace
