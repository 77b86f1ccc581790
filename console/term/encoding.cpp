// The encoding choice: TERM (or the type a peer announced), COLORTERM and the locale decide
// between UTF-8 glyphs and raw code page 437, and between 24-bit, 16 and ANSI.SYS colours.
#include "encoding.h"

#include <langinfo.h>
#include <linux/kd.h>
#include <sys/ioctl.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "terminal.h"

namespace qlm {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// "UTF-8", "utf8", "UTF8" and the like.
bool names_utf8(std::string_view s) {
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (!iequals(s.substr(i, 3), "utf")) continue;
        std::string_view rest = s.substr(i + 3);
        if (!rest.empty() && rest[0] == '-') rest.remove_prefix(1);
        if (!rest.empty() && rest[0] == '8') return true;
    }
    return false;
}

const char* env_or_empty(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

// The locale name that decides the character set, as setlocale would pick it.
const char* ctype_locale_name() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = getenv(name);
        if (v && *v) return v;
    }
    return "";
}

// The terminal type: the one the transport learned, else TERM.
std::string terminal_type(const Transport& transport) {
    std::string type = transport.terminal_type();
    return type.empty() ? env_or_empty("TERM") : type;
}

}  // namespace

bool is_bbs_terminal(std::string_view term) {
    for (std::string_view name : {"ansi-bbs", "pc3", "ansi", "syncterm"}) {
        if (iequals(term, name)) return true;
    }
    return false;
}

bool locale_is_utf8(std::string_view codeset, std::string_view locale_name) {
    if (names_utf8(codeset)) return true;
    // A C or POSIX codeset with a UTF-8 locale asked for: the locale data is missing, but the
    // terminal was set up for UTF-8 all the same.
    return (codeset.empty() || iequals(codeset, "ANSI_X3.4-1968")) && names_utf8(locale_name);
}

RenderOptions choose_render_options(std::string_view term, std::string_view colorterm,
                                    bool utf8_locale, int cols, int rows) {
    RenderOptions o;
    const bool bbs = is_bbs_terminal(term);
    o.utf8 = utf8_locale && !bbs;
    if (!o.utf8) {
        o.colour = Colour::AnsiSys;
    } else if (iequals(colorterm, "truecolor") || iequals(colorterm, "24bit")) {
        o.colour = Colour::Truecolor;
    } else {
        o.colour = Colour::Ansi16;
    }
    o.cols = cols > 0 ? cols : kCols;
    o.rows = rows > 0 ? rows : kRows;
    return o;
}

RenderOptions render_options_for(const Transport& transport) {
    // A caller across a network: its announced type alone, UTF-8 unless it names a BBS caller's
    // terminal; the 16 standard colours, since nothing tells of more.
    if (transport.describes_terminal()) {
        return choose_render_options(transport.terminal_type(), "", true, 0, 0);
    }
    setlocale(LC_CTYPE, "");
    const bool utf8_locale = locale_is_utf8(nl_langinfo(CODESET), ctype_locale_name());
    // A screen that goes elsewhere than a terminal (a file, a pipe) has no size and is written
    // whole, whatever the window the keys come from.
    int cols = 0, rows = 0;
    terminal::window_size(transport.screen_terminal(), cols, rows);
    return choose_render_options(terminal_type(transport), env_or_empty("COLORTERM"), utf8_locale,
                                 cols, rows);
}

bool is_linux_console(const Transport& transport) {
    if (transport.describes_terminal()) return false;  // the console is where the caller is
    int mode = 0;
    return terminal_type(transport) == "linux" ||
           ioctl(transport.screen_terminal(), KDGETMODE, &mode) == 0;
}

}  // namespace qlm
