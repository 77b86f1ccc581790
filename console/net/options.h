// The command line both programs take: how the caller is connected (--telnet, --door32 FILE or
// neither), the idle limit, --help and --version. Pure: arguments in, options or a fault out;
// main prints and exits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qlm::net {

struct Options {
    enum class Mode { Local, Telnet, Door32 };
    enum class Action { Run, Help, Version };

    Action action = Action::Run;
    Mode mode = Mode::Local;
    std::string door32_path;  // Mode::Door32: the drop file
    int idle_minutes = -1;    // as given; -1 when not given (see idle_limit_minutes)
    int write_seconds = -1;   // as given; -1 when not given (see write_limit_seconds)
};

// The most minutes --idle takes: a day.
inline constexpr int kMaxIdleMinutes = 24 * 60;
// The idle limit of the telnet and door modes when --idle is not given.
inline constexpr int kDefaultIdleMinutes = 5;

// The most seconds --write-limit takes: a day; and its value when not given, at most.
inline constexpr int kMaxWriteSeconds = 24 * 60 * 60;
inline constexpr int kDefaultWriteSeconds = 60;

// Reads the arguments after the program's name. Long options only, each value as the next
// argument or after '='; "--" ends the options. --help or --version anywhere wins over the rest,
// faults included. On a fault, returns false with a one-line reason in fault.
bool parse_options(const std::vector<std::string_view>& args, Options& options, std::string& fault);

// The idle limit in minutes, 0 for none: as given, else 5 in the telnet and door modes and none
// on a local terminal.
int idle_limit_minutes(const Options& options);

// How long, in seconds, a screen write to a telnet caller may wait for the caller to take it in
// before the caller counts as gone: as given, else 60, or the idle limit when that is shorter.
int write_limit_seconds(const Options& options);

// The usage text (several lines, each ending in a line feed). summary says in a few words what
// the program does.
std::string usage_text(std::string_view program, std::string_view summary);
// "PROGRAM VERSION" and a line feed; the version is the build's.
std::string version_text(std::string_view program);

}  // namespace qlm::net
