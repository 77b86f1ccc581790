// Runs a built program inside a private tmux server at a fixed size, for end-to-end tests:
// keys in with send-keys, the screen out with capture-pane, and the pane's state after.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qlm::test {

// Path of a binary in the build tree, e.g. built("qlmapp").
std::string built(const std::string& name);

// A scratch directory of the test's own under /tmp, removed with all it holds at the end.
class TempDir {
public:
    explicit TempDir(const char* what = "run");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Where tool stands on PATH, as the shell would find it; empty when it is not there.
std::string on_path(const std::string& tool);

// A file's bytes, exactly; empty when it cannot be read.
std::string read_file(const std::string& path);
// A file's text without the line ends at its end: a status, `stty -g` output, a pid.
std::string read_text(const std::string& path);

// One cell as the terminal shows it: a character and its colours as PC colour numbers, -1 for
// the terminal's own.
struct Shown {
    char32_t ch = U' ';
    int fg = -1, bg = -1;
    bool operator==(const Shown&) const = default;
};
// How a cell looks: a blank shows only its background and a full block only its foreground,
// and a character in its background's colour only that colour; each of those becomes a blank
// in that colour, so two cells that look alike give the same value.
Shown look(Shown c);

class Tmux {
public:
    struct Options {
        int cols = 80;
        int rows = 25;
        std::vector<std::string> env;  // "NAME=value" set for the program (TERM included)
        std::string cwd;               // working directory, default the current one
    };
    // Starts `command` (run by /bin/sh -c) in a new detached session of a private server
    // (-L with a unique name, -f /dev/null), with remain-on-exit so its status can be read.
    explicit Tmux(const std::string& command, Options options);
    explicit Tmux(const std::string& command) : Tmux(command, Options{}) {}
    ~Tmux();  // kills the server
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // send-keys with tmux key names ("Down", "Enter", "C-c", "q"); several may be given separated
    // by blanks ("Down Down Enter"), so a blank itself is "Space".
    void keys(const std::string& tmux_keys);
    // send-keys -l: the text typed literally.
    void type(const std::string& text);
    // send-keys -H: raw bytes, as a terminal would send them.
    void bytes(const std::string& raw);

    // capture-pane -p (with colours as SGR when escapes is true, and the blanks at a row's end
    // kept when trailing is), one line per row. After the
    // program has ended this is still its last screen, without tmux's dead-pane notice; the
    // cursor, though, has been moved by that notice, so query it before the end.
    std::string screen(bool escapes = false, bool trailing = false);
    std::vector<std::string> lines();
    // The screen as cells with their colours, one row each, kCols wide: capture-pane's SGR
    // read back (bold with a normal foreground is its bright colour, as the terminal shows it).
    std::vector<std::vector<Shown>> cells();
    // A tmux format for the pane, e.g. "#{cursor_x}", "#{cursor_flag}", "#{wrap_flag}".
    std::string query(const std::string& format);

    // Polls cond until it holds or the deadline passes; returns whether it held.
    bool wait_for(const std::function<bool()>& cond,
                  std::chrono::milliseconds deadline = std::chrono::seconds(10));
    bool wait_text(const std::string& text,
                   std::chrono::milliseconds deadline = std::chrono::seconds(10));
    bool wait_dead(std::chrono::milliseconds deadline = std::chrono::seconds(10));

    bool dead();
    int exit_status();  // #{pane_dead_status}
    int dead_signal();  // #{pane_dead_signal}, 0 when none
    int pid();          // #{pane_pid}

    // Runs `tmux -L <server> args...` and returns its standard output.
    std::string tmux(const std::string& args);

private:
    std::string server_;
    std::string socket_;  // the server's socket file
    int rows_;
    int cols_ = 80;  // the pane's width, as made
};

// Shell text for a pane: in dir, the terminal's settings as `stty -g` prints them go to
// "before", then the shell runs `then`.
std::string noting_stty(const TempDir& dir, const std::string& then);

// Shell text for a recorded run of program (a path) in dir: the terminal's settings before and
// after it in "before" and "after", its pid in "pid", its error stream in "stderr", its exit
// status in "status", and then "done"; the shell stays on, so the screen and the modes the
// program left can still be read. redirect: more redirections for the program (" < answers").
std::string script(const TempDir& dir, const std::string& program,
                   const std::string& redirect = "");

// The terminal settings of a tty, as `stty -g` prints them.
std::string stty_of(const std::string& tty);
// The state letter of a process (R, S, T, Z, ...), or '?' when it is gone.
char process_state(int pid);

// Whether the recorded run in dir is over.
bool finished(const TempDir& dir);

// After a recorded run: the terminal's settings as they were before it, the cursor shown and
// auto-wrap back on.
void expect_terminal_restored(Tmux& t, const TempDir& dir);

}  // namespace qlm::test
