// The run entry: the terminal device as the transport, the real port over it, the console
// attached to the port.
#include "console_run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "encoding.h"
#include "real_port.h"
#include "terminal_device.h"

int console_run(void (*program)(), const char* name) {
    // A door (no terminal) is served whatever TERM says; a terminal must be able to draw.
    if (isatty(1) == 1) {
        if (const auto why =
                qlm::refusal(name ? name : program_invocation_short_name, std::getenv("TERM"))) {
            std::fprintf(stderr, "%s\n", why->c_str());
            return 1;
        }
    }
    static qlm::TerminalDevice device;
    static qlm::RealPort port(device, device.lines_fd());
    console_attach(port, qlm::kLightGrey);  // the cell under the cursor cannot be read back
    program();
    con_exit(0);
}
