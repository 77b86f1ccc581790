// The run entry: the terminal device as the transport, the real port over it, the console
// attached to the port.
#include "console_run.h"

#include "console.h"
#include "real_port.h"
#include "terminal_device.h"

int console_run(void (*program)()) {
    static qlm::TerminalDevice device;
    static qlm::RealPort port(device, device.lines_fd());
    console_attach(port, qlm::kLightGrey);  // the cell under the cursor cannot be read back
    program();
    con_exit(0);
}
