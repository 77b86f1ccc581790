// What the generator shows in a tmux pane, read the way its end-to-end tests need it, and the
// environment those runs are given.
#pragma once

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "term/tmux.h"

namespace qlm::test {

// The environment of a run in tmux: a UTF-8 terminal, and a home of the run's own so that no
// settings file of the machine's user is read; config names the settings file, if any.
inline std::vector<std::string> run_env(const TempDir& dir, const std::string& config = "") {
    return {"TERM=screen",
            "LANG=C.UTF-8",
            "LC_ALL=C.UTF-8",
            "HOME=" + dir.path(),
            "XDG_CONFIG_HOME=" + dir.file("xdg"),
            "COMSPEC=",
            "QLMAPP_CONFIG=" + config};
}

// The pause sign on row 25, whichever of its positions is lit.
inline bool pausing(Tmux& t) {
    std::vector<std::string> l = t.lines();
    if (l.size() < 25) return false;
    std::string row = l[24];
    std::transform(row.begin(), row.end(), row.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return row.find("paused") != std::string::npos;
}

// The menu label shown in bright cyan on rows 4 to 7, or "" when none is.
inline std::string lit_label(Tmux& t) {
    std::istringstream in(t.screen(true));
    std::string row;
    for (int r = 1; std::getline(in, row); ++r) {
        if (r < 4 || r > 7) continue;
        const size_t at = row.find("\x1b[96m");
        if (at == std::string::npos) continue;
        size_t from = at + 5;
        while (row.compare(from, 2, "\x1b[") == 0) from = row.find('m', from) + 1;  // more SGR
        const size_t to = row.find('\x1b', from);
        std::string label = row.substr(from, to - from);
        label.erase(0, label.find_first_not_of(' '));
        label.erase(label.find_last_not_of(' ') + 1);
        return label;
    }
    return "";
}

}  // namespace qlm::test
