// Starts qlmapp where its command line says (the terminal it was run from, a telnet caller, a
// BBS door's caller), after reading the upload settings: a command line, a drop file or a
// settings file that cannot be used is refused here, before anything is shown.
#include <cstdio>
#include <string>

#include "console_run.h"
#include "qlmapp.h"
#include "settings.h"

int main(int argc, char** argv) {
    qlm::RunSetup setup;
    const int refused = qlm::console_setup(
        argc, argv, "qlmapp", "The application generator: apply to the group for a role.", setup);
    if (refused >= 0) return refused;
    bool explicit_path = false;
    const std::string path = settings_path(&explicit_path);
    std::string error;
    if (!path.empty() && !settings_load(path, explicit_path, error)) {
        // A caller is told that the service is down, and the sysop why.
        if (!qlm::refuse_caller(setup, "This service is not available; the sysop has been told.",
                                error))
            std::fprintf(stderr, "qlmapp: %s\n", error.c_str());
        return 2;
    }
    return console_run(qlmapp, setup);
}
