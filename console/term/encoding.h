// How the terminal port speaks to its terminal: UTF-8 glyphs or raw code page 437 bytes, and
// which colours, chosen from the terminal type, COLORTERM and the locale. The decisions are
// pure, so they can be tested; render_options_for gathers their inputs.
#pragma once

#include <string_view>

#include "renderer.h"
#include "transport.h"

namespace qlm {

// The terminal type names a BBS caller's terminal (ansi-bbs, pc3, ansi, syncterm), which takes
// raw CP437 bytes and ANSI.SYS colours because the BBS translates for its callers itself.
bool is_bbs_terminal(std::string_view term);

// The locale speaks UTF-8: its codeset says so, or, when the locale could not be loaded (no
// locale data installed), the name it was asked for (LC_ALL, LC_CTYPE or LANG) says so.
bool locale_is_utf8(std::string_view codeset, std::string_view locale_name);

// What the renderer is told, given the terminal type, COLORTERM, the locale and the terminal's
// size (0 or less when unknown: 80x25 is assumed).
RenderOptions choose_render_options(std::string_view term, std::string_view colorterm,
                                    bool utf8_locale, int cols, int rows);

// The choice for the terminal behind transport: its announced type or else TERM, COLORTERM,
// the locale's character set (LC_CTYPE is loaded from the environment here; numbers and
// messages keep the C locale the programs were written for), and the window size of the
// screen's terminal, when it has one.
RenderOptions render_options_for(const Transport& transport);

// The screen is the Linux console, whose speaker and bell the port can tune: the terminal type
// says so, or the screen's terminal answers the console's own request.
bool is_linux_console(const Transport& transport);

}  // namespace qlm
