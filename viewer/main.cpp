// Starts qlmview where its command line says: the terminal it was run from, a telnet caller,
// or a BBS door's caller. A command line or a drop file that cannot be used is refused here.
#include "console_run.h"
#include "qlmview.h"

int main(int argc, char** argv) {
    qlm::RunSetup setup;
    const int refused = qlm::console_setup(
        argc, argv, "qlmview", "The documentation viewer: read the document compiled in.", setup);
    if (refused >= 0) return refused;
    return console_run(qlmview, setup);
}
