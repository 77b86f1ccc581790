// How the terminal port speaks to its terminal: UTF-8 glyphs or raw code page 437 bytes, and
// which colours, chosen from QLM_CHARSET, the terminal type, COLORTERM, the locale and, when
// those leave it open, the terminal's own answer; the terminal's named features (what it
// answers, its terminfo entry, its family, QLM_TERM_FEATURES); and whether the terminal can
// show the screen at all. The decisions are pure, so they can be tested; charset_for and
// render_options_for gather their inputs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "renderer.h"
#include "term_features.h"
#include "terminfo.h"
#include "transport.h"

namespace qlm {

// The terminal type names a BBS caller's terminal (ansi-bbs, pc3, ansi, syncterm), which takes
// raw CP437 bytes and ANSI.SYS colours because the BBS translates for its callers itself.
bool is_bbs_terminal(std::string_view term);

// The locale speaks UTF-8: its codeset says so, or, when the locale could not be loaded (no
// locale data installed), the name it was asked for (LC_ALL, LC_CTYPE or LANG) says so.
bool locale_is_utf8(std::string_view codeset, std::string_view locale_name);

// UTF-8 glyphs, raw CP437, or a question for the terminal.
enum class Charset { Utf8, Cp437, Ask };

// forced (QLM_CHARSET) "utf8" or "cp437" decides over every guess. Else a BBS terminal takes
// raw CP437 and a UTF-8 locale UTF-8; else the terminal is asked when it can answer (the screen
// and the keys are a terminal), and a screen that cannot answer gets raw CP437.
Charset choose_charset(std::string_view forced, std::string_view term, bool utf8_locale,
                       bool can_ask);

// The question: a probe character (é, two bytes in UTF-8) drawn at the top left, where the
// screen is about to be cleared, and a request for the cursor's position; then the cell is
// erased again. The answer is the column of the report.
inline constexpr char kCharsetProbe[] = "\x1b[H\xc3\xa9\x1b[6n";
inline constexpr char kCharsetProbeErase[] = "\x1b[H\x1b[K";
// How long the terminal has to answer before the answer counts as none.
inline constexpr int kCharsetProbeMs = 150;
// UTF-8 when the probe character took one column (the report shows column 2); raw CP437 when it
// took more, or when no report came (column 0).
bool probe_says_utf8(int report_col);

// The terminal's own answers to the start-up questions: the column the cursor reached after
// "X" and REP 1 (3: it repeats; 2: it does not), and after one full block glyph (2: one column;
// 3: two). 0 where no answer came, or nothing was asked.
struct ProbeAnswers {
    int rep_col = 0;
    int block_col = 0;
};
// The questions, in one write after the character-set one (when that is asked), each answered
// by a cursor position report; the cell is erased again with kCharsetProbeErase.
inline constexpr char kRepProbe[] = "\x1b[HX\x1b[b\x1b[6n";
inline constexpr char kBlockProbe[] = "\x1b[H\xe2\x96\x88\x1b[6n";

// The terminal's feature set: from its answers, then its terminfo entry, then its type's
// family (tmux, GNU screen, the Linux console, xterm and the rest), never from variables a
// parent terminal passes on to its children. Raw CP437 and the BBS terminals take the ANSI.SYS
// set; 24-bit colour needs the entry's RGB or Tc, or COLORTERM outside GNU screen (which passes
// it in and ignores the colours). overrides (QLM_TERM_FEATURES, "-rep,+bce") decide last.
Features choose_features(std::string_view term, const TerminfoFacts& terminfo,
                         std::string_view colorterm, bool utf8, const ProbeAnswers& probe,
                         std::string_view overrides);

// What the renderer is told, given the terminal type, its features, the character set chosen
// and the terminal's size (0 or less when unknown: 80x25 is assumed). Raw CP437, and every BBS
// terminal, take ANSI.SYS colours; 24-bit colour goes where the terminal has it.
RenderOptions choose_render_options(std::string_view term, Features features, bool utf8, int cols,
                                    int rows);

// The character set for the terminal behind transport: QLM_CHARSET, its announced type or else
// TERM, and the locale's character set (LC_CTYPE is loaded from the environment here; numbers
// and messages keep the C locale the programs were written for).
Charset charset_for(const Transport& transport);
// Whether the terminal behind transport is asked the start-up questions: its screen and keys
// are a terminal here (no door, no caller across a network, no file), and no BBS terminal.
bool can_probe(const Transport& transport);
// The choice for the terminal behind transport, given the character set and its answers: its
// type and terminfo entry, COLORTERM, QLM_TERM_FEATURES, and the window size of the screen's
// terminal, when it has one.
RenderOptions render_options_for(const Transport& transport, bool utf8,
                                 const ProbeAnswers& probe = {});

// Why a program cannot start on a terminal of this type (term: TERM, nullptr when unset), as
// the line it writes: a terminal without a type, or the dumb one, cannot show the screen.
// Nothing when it can.
std::optional<std::string> refusal(std::string_view program, const char* term);

// The screen is the Linux console, whose speaker and bell the port can tune: the terminal type
// says so, or the screen's terminal answers the console's own request.
bool is_linux_console(const Transport& transport);

}  // namespace qlm
