// Starts qlmapp on the terminal it was run from, after reading the upload settings: a settings
// file that cannot be used is refused here, before the screen is touched.
#include <cstdio>
#include <string>

#include "console_run.h"
#include "qlmapp.h"
#include "settings.h"

int main() {
    bool explicit_path = false;
    const std::string path = settings_path(&explicit_path);
    std::string error;
    if (!path.empty() && !settings_load(path, explicit_path, error)) {
        std::fprintf(stderr, "qlmapp: %s\n", error.c_str());
        return 2;
    }
    return console_run(qlmapp);
}
