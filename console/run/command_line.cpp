// The command line and the drop file, read the same way by every port's console_setup.
#include "command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "regular_file.h"

namespace qlm {
namespace {

constexpr long kMinuteMs = 60 * 1000;

}  // namespace

// The result doubles as an exit status: console_setup returns at once on 0 or more and goes on to
// its per-mode checks on -1. Help, version and a wrong option return before setup is touched.
int read_command_line(int argc, char** argv, const char* name, const char* summary,
                      SocketCheck check, net::Options& o, RunSetup& setup) {
    std::vector<std::string_view> args;
    // Starts at 1 to skip the program's own name. The views point into argv; no text is copied
    // here.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::string fault;
    if (!net::parse_options(args, o, fault)) {
        std::fprintf(stderr, "%s: %s\n%s", name, fault.c_str(),
                     net::usage_text(name, summary).c_str());
        return 2;
    }
    if (o.action == net::Options::Action::Help) {
        std::fputs(net::usage_text(name, summary).c_str(), stdout);
        return 0;
    }
    if (o.action == net::Options::Action::Version) {
        std::fputs(net::version_text(name).c_str(), stdout);
        return 0;
    }
    // A setup used before keeps no old socket or time limit: outside door mode total_ms stays -1,
    // no limit.
    setup = RunSetup{};
    // An idle limit of 5 minutes becomes 300000 ms; 0 stays 0, which means never.
    setup.idle_ms = long(net::idle_limit_minutes(o)) * kMinuteMs;
    setup.write_limit_ms = long(net::write_limit_seconds(o)) * 1000;
    if (o.mode != net::Options::Mode::Door32) return -1;
    net::Door32 door;
    std::string reason;
    if (!load_door32(o.door32_path, door, reason)) {
        std::fprintf(stderr, "%s: %s\n", name, reason.c_str());
        return 2;
    }
    // 30 minutes left become 1800000 ms. 0 minutes give 0, which is not the negative value that
    // lifts the limit.
    setup.total_ms = door.minutes_left * kMinuteMs;
    if (door.comm == net::Door32::Comm::Telnet) {
        // The check comes before via and socket are set, so a refused handle never reaches setup.
        // It may also not return: door_socket ends the process when the caller is gone.
        if (!check(door.handle, reason)) {
            std::fprintf(stderr, "%s: %s:2: %s\n", name, o.door32_path.c_str(), reason.c_str());
            return 2;
        }
        setup.via = RunSetup::Via::DoorSocket;
        setup.socket = int(door.handle);
    }
    return -1;
}

bool load_door32(const std::string& path, net::Door32& door, std::string& error) {
    // A FIFO at the name must not hang the door: it is refused, as is anything but a file.
    std::string text;
    // 0 means the text was read. kNotRegularFile is tested before strerror gets the code, as it
    // has its own wording.
    if (const int err = read_regular_file(path, net::kMaxDoor32Bytes, text)) {
        error = path + ": " +
                (err == kNotRegularFile ? "not a regular file"
                 : err == EFBIG         ? "too large for a drop file"
                                        : std::strerror(err));
        return false;
    }
    net::Door32Fault fault;
    const auto parsed = net::parse_door32(text, fault);
    if (!parsed) {
        error = path + ":" + std::to_string(fault.line) + ": " + fault.reason;
        return false;
    }
    // Reached only after a clean parse, so a failure leaves the caller's door as it was.
    door = *parsed;
    return true;
}

}  // namespace qlm
