// The terminfo look-up, kept apart: the library's header defines names (lines, columns, bell)
// as macros, which must reach no other file.
#include "terminfo.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

namespace qlm {

TerminfoFacts terminfo_facts(const std::string& term) {
    TerminfoFacts f;
    if (term.empty()) return f;
    int err = 0;
    TERMINAL* saved = cur_term;
    // The entry is only read: the descriptor is for its window size, which is not asked for.
    if (setupterm(term.c_str(), STDOUT_FILENO, &err) != OK) {
        cur_term = saved;
        return f;
    }
    auto flag = [](const char* name) { return tigetflag(name) > 0; };
    auto str = [](const char* name) {
        const char* s = tigetstr(name);
        return s != nullptr && s != reinterpret_cast<const char*>(-1);
    };
    f.found = true;
    f.bce = flag("bce");
    f.rep = str("rep");
    f.rgb = flag("RGB") || flag("Tc") || tigetnum("RGB") > 0 || str("RGB");
    f.colors = tigetnum("colors");
    del_curterm(cur_term);
    cur_term = saved;
    return f;
}

}  // namespace qlm
