// The DOOR32.SYS drop file a BBS writes for a door: eleven lines, CR LF or LF, telling how the
// caller is connected and for how long. The parser is pure: text in, fields or the first fault
// (its line and reason) out. Checking that a named socket is really one is the transport's job;
// the words for what it finds are here, the same on every system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qlm::net {

struct Door32 {
    // How the caller is connected (line 1). Serial lines (1) are refused by the parser.
    enum class Comm { Local = 0, Telnet = 2 };

    Comm comm = Comm::Local;
    long handle = 0;        // line 2: the caller's socket for Comm::Telnet; unused locally
    long baud = 0;          // line 3
    std::string bbs;        // line 4: the board's name and version
    long user_record = 0;   // line 5
    std::string real_name;  // line 6
    std::string alias;      // line 7: the caller's handle
    long security = 0;      // line 8
    long minutes_left = 0;  // line 9: the session ends when they run out
    int emulation = 1;      // line 10: 1 ANSI, 2 Avatar, 3 RIP, 4 most (0, ASCII, is refused)
    long node = 0;          // line 11
};

struct Door32Fault {
    int line = 0;  // from 1
    std::string reason;
};

// Reads a drop file's text. Lines after the eleventh are ignored; a CR before each LF, and at the
// very end, is not part of the line. The first fault found is returned in fault.
std::optional<Door32> parse_door32(std::string_view text, Door32Fault& fault);

// What is wrong with the socket handle a drop file names, as the transport's check finds it,
// in the order it checks.
enum class HandleFault { NotOpen, NotSocket, CannotExamine, NotStream, NotConnected };

// The reason told for a fault of the handle: "handle 7 is not a socket"; detail, for
// CannotExamine, says what stopped the examination.
std::string handle_fault(long handle, HandleFault fault, std::string_view detail = {});

// The longest drop file read; one longer is refused (eleven short lines need far less).
inline constexpr size_t kMaxDoor32Bytes = 64 * 1024;

}  // namespace qlm::net
