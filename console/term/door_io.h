// The connection a DOOR32.SYS drop file names, as the door's start-up checks it: the caller's
// socket handle proved to be an open, connected stream socket before anything is sent on it.
#pragma once

#include <string>

namespace qlm {

// Whether fd is an open, connected stream socket; if not, why not ("handle 7 is not open").
// gone, when given, is set when fd is a connection whose caller has already gone (reset or
// closed before the start): a hang-up rather than a handle that cannot be used.
bool connected_socket(int fd, std::string& reason, bool* gone = nullptr);

}  // namespace qlm
