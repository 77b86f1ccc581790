// The encoding choice: QLM_CHARSET, TERM (or the type a peer announced), COLORTERM and the
// locale decide between UTF-8 glyphs and raw code page 437 (or leave it to the terminal's
// answer), and between 24-bit, 16 and ANSI.SYS colours; the feature set is decided here too.
#include "encoding.h"

#include <langinfo.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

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

Charset choose_charset(std::string_view forced, std::string_view term, bool utf8_locale,
                       bool can_ask) {
    if (iequals(forced, "utf8") || iequals(forced, "utf-8")) return Charset::Utf8;
    if (iequals(forced, "cp437")) return Charset::Cp437;
    if (is_bbs_terminal(term)) return Charset::Cp437;
    if (utf8_locale) return Charset::Utf8;
    return can_ask ? Charset::Ask : Charset::Cp437;
}

bool probe_says_utf8(int report_col) {
    return report_col == 2;
}

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

Features choose_features(std::string_view term, const TerminfoFacts& terminfo,
                         std::string_view colorterm, bool utf8, const ProbeAnswers& probe,
                         std::string_view overrides) {
    const bool bbs = is_bbs_terminal(term);
    const bool tmux = starts_with(term, "tmux");
    const bool gnu_screen = starts_with(term, "screen");
    const bool linux_console = term == "linux";
    Features f = kXtermBaseFeatures;
    if (bbs) {
        f = kAnsiSysFeatures;
    } else {
        // The type's family: what it is known to take.
        f.set(Feature::Rep, tmux || starts_with(term, "xterm"));
        f.set(Feature::Bce, !gnu_screen);
        f.set(Feature::Cursor, !gnu_screen && !linux_console);
        // xterm draws many TrueType fonts' block glyphs a pixel wider than the cell.
        f.set(Feature::Overhang, starts_with(term, "xterm"));
        // The entry, where there is one, says what the type takes; tmux's own entry says less
        // than tmux does (it erases in colour and repeats), so tmux keeps its family's.
        if (terminfo.found && !tmux) {
            f.set(Feature::Bce, terminfo.bce);
            f.set(Feature::Rep, terminfo.rep);
            // TERM=xterm's entry names 8 colours; every terminal of the family takes the bright
            // backgrounds all the same.
            f.set(Feature::Bg16, terminfo.colors >= 16 || starts_with(term, "xterm"));
        }
        f.set(Feature::Rgb, utf8 && ((terminfo.found && terminfo.rgb) ||
                                     (!gnu_screen && (iequals(colorterm, "truecolor") ||
                                                      iequals(colorterm, "24bit")))));
        // What the terminal itself showed decides over what was read about it.
        if (probe.rep_col != 0) f.set(Feature::Rep, probe.rep_col == 3);
        if (probe.block_col != 0) f.set(Feature::WideBlock, utf8 && probe.block_col == 3);
        // Raw CP437 to a terminal that is no BBS caller's: ANSI.SYS colours, nothing it may lack.
        if (!utf8) f.set(Feature::Rep, false).set(Feature::Rgb, false);
    }
    return apply_feature_overrides(f, overrides);
}

RenderOptions choose_render_options(std::string_view term, Features features, bool utf8, int cols,
                                    int rows) {
    RenderOptions o;
    o.utf8 = utf8;
    if (!o.utf8 || is_bbs_terminal(term)) {
        o.colour = Colour::AnsiSys;
    } else if (features.has(Feature::Rgb)) {
        o.colour = Colour::Truecolor;
    } else {
        o.colour = Colour::Ansi16;
    }
    o.features = features;
    o.cols = cols > 0 ? cols : kCols;
    o.rows = rows > 0 ? rows : kRows;
    return o;
}

Charset charset_for(const Transport& transport) {
    // A caller across a network: its announced type alone, UTF-8 unless it names a BBS caller's
    // terminal (or QLM_CHARSET, set for the service, says otherwise); it is never asked.
    if (transport.describes_terminal()) {
        return choose_charset(env_or_empty("QLM_CHARSET"), transport.terminal_type(), true, false);
    }
    setlocale(LC_CTYPE, "");
    const bool utf8_locale = locale_is_utf8(nl_langinfo(CODESET), ctype_locale_name());
    // The answer comes back on the keys' side: both must be the terminal.
    const bool can_ask =
        isatty(transport.screen_terminal()) == 1 && isatty(transport.keys_terminal()) == 1;
    return choose_charset(env_or_empty("QLM_CHARSET"), terminal_type(transport), utf8_locale,
                          can_ask);
}

bool can_probe(const Transport& transport) {
    return !transport.describes_terminal() && isatty(transport.screen_terminal()) == 1 &&
           isatty(transport.keys_terminal()) == 1 && !is_bbs_terminal(terminal_type(transport));
}

RenderOptions render_options_for(const Transport& transport, bool utf8, const ProbeAnswers& probe) {
    const std::string type = terminal_type(transport);
    const char* overrides = env_or_empty("QLM_TERM_FEATURES");
    // A caller across a network: its announced type and the entry for it; COLORTERM and the
    // window here are not the caller's. It is never asked, and many a terminal announces a type
    // whose REP it lacks, so it is sent none; nor NULs, which some clients take for the end of
    // what they were sent.
    if (transport.describes_terminal()) {
        Features f = choose_features(type, terminfo_facts(type), "", utf8, ProbeAnswers{}, "");
        f.set(Feature::Rep, false).set(Feature::Overhang, false);
        f = apply_feature_overrides(f, overrides);
        return choose_render_options(type, f, utf8, 0, 0);
    }
    // A screen that goes elsewhere than a terminal (a file, a pipe) has no size and is written
    // whole, whatever the window the keys come from, every glyph written out.
    int cols = 0, rows = 0;
    terminal::window_size(transport.screen_terminal(), cols, rows);
    Features f = choose_features(type, terminfo_facts(type), env_or_empty("COLORTERM"), utf8, probe,
                                 overrides);
    if (isatty(transport.screen_terminal()) != 1) f.set(Feature::Rep, false);
    return choose_render_options(type, f, utf8, cols, rows);
}

std::optional<std::string> refusal(std::string_view program, const char* term) {
    const bool unset = term == nullptr || *term == '\0';
    if (!unset && std::string_view(term) != "dumb") return std::nullopt;
    return std::string(program) + ": this terminal (" +
           (unset ? std::string("no TERM") : "TERM=" + std::string(term)) +
           ") cannot show the screen; set TERM";
}

bool is_linux_console(const Transport& transport) {
    if (transport.describes_terminal()) return false;  // the console is where the caller is
    int mode = 0;
    return terminal_type(transport) == "linux" ||
           ioctl(transport.screen_terminal(), KDGETMODE, &mode) == 0;
}

}  // namespace qlm
