// The drop file and the connection it names, as the door's start-up reads and checks them:
// the file read whole (a regular file, of a sane size) and parsed, and the caller's socket
// handle proved to be an open, connected stream socket before anything is sent on it.
#pragma once

#include <string>

#include "door32.h"

namespace qlm {

// Reads and parses the drop file at path. On failure, error is "PATH:LINE: reason", or
// "PATH: reason" when the file itself cannot be read.
bool load_door32(const std::string& path, net::Door32& door, std::string& error);

// Whether fd is an open, connected stream socket; if not, why not ("handle 7 is not open").
// gone, when given, is set when fd is a connection whose caller has already gone (reset or
// closed before the start): a hang-up rather than a handle that cannot be used.
bool connected_socket(int fd, std::string& reason, bool* gone = nullptr);

}  // namespace qlm
