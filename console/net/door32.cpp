// The DOOR32.SYS parser: the lines split on LF with a CR before it dropped, the numbers read
// strictly (digits, blanks around them allowed), and each field held to what the door can use.
#include "door32.h"

#include <climits>
#include <vector>

#include "text.h"
#include "whole_number.h"

namespace qlm::net {

namespace {

constexpr int kLines = 11;

// The line as it may appear in a message: control bytes and bytes past ASCII as '?', cut short.
std::string quoted(std::string_view s) {
    constexpr size_t kShown = 24;
    std::string out = "\"";
    for (size_t i = 0; i < s.size() && i < kShown; ++i) {
        const auto b = uint8_t(s[i]);
        out += b >= 0x20 && b < 0x7F ? char(b) : '?';
    }
    if (s.size() > kShown) out += "...";
    return out + "\"";
}

// A whole number from 0 to max, digits only, with blanks around it allowed.
bool number(std::string_view s, long max, long& value) {
    return whole_number(qlm::trim_blanks(s), max, value);
}

}  // namespace

std::optional<Door32> parse_door32(std::string_view text, Door32Fault& fault) {
    std::vector<std::string_view> lines;
    while (!text.empty() && lines.size() < size_t(kLines)) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    auto fail = [&fault](int line, std::string reason) {
        fault.line = line;
        fault.reason = std::move(reason);
        return std::nullopt;
    };
    // Each line is checked in turn, so the first fault in the file is the one reported, a
    // missing line included.
    auto missing = [&](int n) {
        const int have = int(lines.size());
        return fail(n, have == 0 ? "missing: the file is empty"
                                 : "missing: the file ends after line " + std::to_string(have));
    };
    // Line n, from 1.
    auto at = [&lines](int n) { return lines[size_t(n - 1)]; };
    auto has = [&lines](int n) { return lines.size() >= size_t(n); };
    // A numeric line from 0 to max.
    auto num = [&](int n, long max, long& out, const char* what) -> bool {
        if (!has(n)) {
            missing(n);
            return false;
        }
        if (number(at(n), max, out)) return true;
        fault.line = n;
        fault.reason = std::string(what) + " must be a whole number from 0 to " +
                       std::to_string(max) + ", not " + quoted(at(n));
        return false;
    };

    Door32 d;
    long comm = 0;
    if (!has(1)) return missing(1);
    if (!number(at(1), LONG_MAX, comm) || comm > 2) {
        return fail(1,
                    "comm type must be 0 (local), 1 (serial) or 2 (telnet), not " + quoted(at(1)));
    }
    if (comm == 1) {
        return fail(1,
                    "comm type 1 (a serial line) is not supported: only 0 (local) and 2 "
                    "(telnet)");
    }
    d.comm = comm == 2 ? Door32::Comm::Telnet : Door32::Comm::Local;
    if (!num(2, INT_MAX, d.handle, "the comm or socket handle")) return std::nullopt;
    if (!num(3, LONG_MAX, d.baud, "the baud rate")) return std::nullopt;
    if (!has(4)) return missing(4);
    d.bbs = std::string(at(4));
    if (!num(5, LONG_MAX, d.user_record, "the user record")) return std::nullopt;
    if (!has(6)) return missing(6);
    d.real_name = std::string(at(6));
    if (!has(7)) return missing(7);
    d.alias = std::string(at(7));
    if (!num(8, LONG_MAX, d.security, "the security level")) return std::nullopt;
    // Minutes are turned into milliseconds later: a bound that cannot overflow, a year and more.
    if (!num(9, 1000000, d.minutes_left, "the minutes left")) return std::nullopt;
    long emulation = 0;
    if (!has(10)) return missing(10);
    if (!number(at(10), LONG_MAX, emulation) || emulation > 4) {
        return fail(10, "emulation must be 0 (ASCII), 1 (ANSI), 2 (Avatar), 3 (RIP) or 4, not " +
                            quoted(at(10)));
    }
    if (emulation == 0) {
        return fail(10,
                    "emulation 0 (ASCII) cannot show these screens: ANSI (1) or better is "
                    "needed");
    }
    d.emulation = int(emulation);
    if (!num(11, LONG_MAX, d.node, "the node number")) return std::nullopt;
    return d;
}

std::string handle_fault(long handle, HandleFault fault, std::string_view detail) {
    const std::string name = "handle " + std::to_string(handle);
    switch (fault) {
        case HandleFault::NotOpen:
            return name + " is not open";
        case HandleFault::NotSocket:
            return name + " is not a socket";
        case HandleFault::CannotExamine:
            return name + " cannot be examined: " + std::string(detail);
        case HandleFault::NotStream:
            return name + " is not a stream socket";
        case HandleFault::NotConnected:
            break;
    }
    return name + " is not connected";
}

}  // namespace qlm::net
