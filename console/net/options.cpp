// The command-line reader: long options, values joined by '=' or in the next argument.
#include "options.h"

#include "whole_number.h"

#ifndef QLM_VERSION
#error "QLM_VERSION is set by the build"
#endif

namespace qlm::net {

namespace {

// The text goes to whole_number as it stands, with no trimming first, unlike the numbers of a drop
// file.
bool parse_minutes(std::string_view s, int& value) {
    return whole_number(s, kMaxIdleMinutes, value);
}

}  // namespace

// Fills a local copy and assigns it to options only on success, so a fault leaves the caller's
// options as they were. A fault does not stop the scan, because a later --help or --version still
// has to win over it.
bool parse_options(const std::vector<std::string_view>& args, Options& options,
                   std::string& fault) {
    Options o;
    std::string first_fault;
    bool telnet = false, door32 = false;
    // Keeps the first fault and ignores later ones, so a follow-on complaint, such as the stray 5
    // in "--speed 5", cannot replace "unknown option '--speed'".
    auto note = [&first_fault](std::string f) {
        if (first_fault.empty()) first_fault = std::move(f);
    };
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // No positional arguments are taken, so whatever follows "--" is a fault, even --help,
        // while a "--" at the very end is harmless.
        if (arg == "--") {
            if (i + 1 < args.size()) note("unexpected argument '" + std::string(args[i + 1]) + "'");
            break;
        }
        if (arg.size() < 2 || arg.substr(0, 2) != "--") {
            note("unexpected argument '" + std::string(arg) + "'");
            continue;
        }
        std::string_view name = arg;
        std::string_view value;
        bool has_value = false;
        // Split at the first '=' only: "--door32=a=b" gives the name --door32 and the path "a=b".
        if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
        const bool takes_value = name == "--door32" || name == "--idle" || name == "--write-limit";
        const bool known =
            takes_value || name == "--telnet" || name == "--help" || name == "--version";
        if (!known) {
            note("unknown option '" + std::string(name) + "'");
            continue;
        }
        if (!takes_value && has_value) {
            note("option '" + std::string(name) + "' takes no value");
            continue;
        }
        // The next argument is taken whatever it looks like, so "--door32 --help" names a file
        // called --help. "--idle=" has a value, an empty one, and does not reach for the next
        // argument.
        if (takes_value && !has_value) {
            if (i + 1 >= args.size()) {
                note("option '" + std::string(name) + "' needs a value");
                continue;
            }
            value = args[++i];
        }
        // Returns at once with fresh options, dropping earlier settings and noted faults; of
        // --help and --version, the first one met decides.
        if (name == "--help") {
            options = Options{};
            options.action = Options::Action::Help;
            return true;
        }
        if (name == "--version") {
            options = Options{};
            options.action = Options::Action::Version;
            return true;
        }
        if (name == "--telnet") {
            telnet = true;
        } else if (name == "--door32") {
            if (value.empty()) {
                note("option '--door32' needs a file name");
                continue;
            }
            door32 = true;
            o.door32_path = std::string(value);
        } else if (name == "--idle") {
            if (!parse_minutes(value, o.idle_minutes)) {
                note("option '--idle' takes whole minutes from 0 to " +
                     std::to_string(kMaxIdleMinutes) + ", not '" + std::string(value) + "'");
            }
        } else if (name == "--write-limit") {
            // Zero is refused because write_limit_seconds reads only positive numbers as given.
            if (!whole_number(value, kMaxWriteSeconds, o.write_seconds) || o.write_seconds == 0) {
                o.write_seconds = -1;
                note("option '--write-limit' takes whole seconds from 1 to " +
                     std::to_string(kMaxWriteSeconds) + ", not '" + std::string(value) + "'");
            }
        }
    }
    // Checked after the loop, so the order of the two options does not matter.
    if (telnet && door32) note("options '--telnet' and '--door32' cannot be used together");
    if (!first_fault.empty()) {
        fault = first_fault;
        return false;
    }
    o.mode = telnet ? Options::Mode::Telnet : door32 ? Options::Mode::Door32 : Options::Mode::Local;
    options = o;
    return true;
}

// An explicit 0 counts as given and switches the limit off even for telnet and door callers; only
// the -1 default falls through to the mode's own value.
int idle_limit_minutes(const Options& options) {
    if (options.idle_minutes >= 0) return options.idle_minutes;
    return options.mode == Options::Mode::Local ? 0 : kDefaultIdleMinutes;
}

int write_limit_seconds(const Options& options) {
    if (options.write_seconds > 0) return options.write_seconds;
    const int idle = idle_limit_minutes(options);
    // An idle limit of 0 means none, so it must not turn into a write limit of 0 seconds. With 5
    // minutes, 300 is not below 60 and the result is 60.
    return idle > 0 && idle * 60 < kDefaultWriteSeconds ? idle * 60 : kDefaultWriteSeconds;
}

// The defaults 5 and 60 are written out in the text, so they must be changed along with
// kDefaultIdleMinutes and kDefaultWriteSeconds.
std::string usage_text(std::string_view program, std::string_view summary) {
    const std::string p(program);
    return "Usage: " + p +
           " [--telnet | --door32 FILE] [--idle MINUTES] [--write-limit SECONDS]\n" + "       " +
           p + " --help | --version\n" +  //
           std::string(summary) + "\n" +
           "\n"
           "  --telnet          standard input and output are a caller's telnet connection\n"
           "                    (one process per caller, from systemd or inetd)\n"
           "  --door32 FILE     run as a BBS door, from the board's DOOR32.SYS drop file\n"
           "  --idle MINUTES    end the session after MINUTES without a key; 0 never does\n"
           "                    (default 5 with --telnet or --door32, none otherwise)\n"
           "  --write-limit SECONDS\n"
           "                    with --telnet or --door32, end the session when the caller\n"
           "                    takes in nothing of the screen for SECONDS (default 60, or\n"
           "                    the idle limit when it is shorter)\n"
           "  --help            show this text\n"
           "  --version         show the version\n"
           "\n"
           "Without options the program runs on the terminal it was started from.\n";
}

std::string version_text(std::string_view program) {
    // QLM_VERSION must be a string literal, since it is joined to its neighbours at compile time.
    return std::string(program) + " " QLM_VERSION "\n";
}

}  // namespace qlm::net
