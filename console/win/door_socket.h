// The check of the socket handle a DOOR32.SYS drop file names, on Windows: an inherited Winsock
// handle, proved to be an open, connected stream socket before anything is sent on it.
#pragma once

#include <string>

namespace qlm::win {

// Whether handle is an open, connected stream socket; if not, why not ("handle 7 is not a
// socket"). Starts Winsock for the run.
bool connected_socket(long handle, std::string& reason);

}  // namespace qlm::win
