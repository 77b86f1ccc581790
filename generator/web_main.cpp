// Starts qlmapp on a web page. The page turns a settings.json beside it into a settings file in
// the module's file system before the start; settings that cannot be used are refused on the
// page, before the screen is touched, with the same rules as the settings file on a terminal.
// The page is told the board the application goes to, for its line on what to do with the file.
#include <emscripten.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "qlmapp.h"
#include "settings.h"
#include "web_port.h"

// clang-format off
// The board's name as code page 437 bytes; the page reads them as the screen shows them.
EM_JS(void, qlm_page_board, (const char* name, int len), {
    Module["front"].board(HEAPU8.slice(name, name + len));
});
// clang-format on

// Where the page puts the settings it was given; no file there means the built-in defaults.
static const char kPageSettings[] = "/page/settings.conf";

int main() {
    struct stat st;
    std::string error;
    if (stat(kPageSettings, &st) == 0 && !settings_load(kPageSettings, true, error)) {
        // "FILE:LINE: what": the lines are the page's rendering of settings.json, so only the
        // what is the visitor's business.
        const size_t cut = error.find(": ");
        qlm::web_refuse("settings.json: " + error.substr(cut == std::string::npos ? 0 : cut + 2),
                        2);
    }
    qlm_page_board(hq_name, int(std::strlen(hq_name)));
    qlm::web_run(qlmapp);
}
