// Whole sessions of both programs as the frames they flush: each program is run on the
// scripted port with a fixed script of keys and the Screen of every flush kept. The renderer's
// figures and tests draw these frames as a terminal would be sent them.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "console.h"
#include "frames.h"
#include "qlmapp.h"
#include "qlmview.h"
#include "scripted_port.h"

namespace qlm::test {

// The Screen of every flush of one run of a program on the scripted port. The keys are all
// waiting at the start; or, with a gap, the first is and the others come one keystroke (an
// extended key's two bytes together) every gap_ms from typed_from_ms on, as typed by hand, so
// each is drawn before the next arrives.
inline std::vector<Screen> record(void (*program)(), void (*reset)(), std::string_view keys,
                                  long gap_ms = 0, long typed_from_ms = 0) {
    std::vector<Screen> frames;
    reset();
    ScriptedPort port;
    console_attach(port);
    if (gap_ms <= 0 || keys.empty()) {
        port.keys(keys, 0);
    } else {
        port.keys(keys.substr(0, 1), 0);
        long at = typed_from_ms;
        for (size_t i = 1; i < keys.size(); at += gap_ms) {
            const size_t n = keys[i] == '\0' && i + 1 < keys.size() ? 2 : 1;
            port.keys(keys.substr(i, n), at);
            i += n;
        }
    }
    port.on_flush = [&](const Screen& s, long) { frames.push_back(s); };
    try {
        program();
    } catch (const ScriptedPort::Ended&) {
    }
    return frames;
}

// The viewer: the title, page 1 (an arrow's 0, then its 80), page 2, back to page 1, quit.
inline std::vector<Screen> viewer_session() {
    static constexpr char kKeys[] = "k\0P\0Hq";
    return record(qlmview, qlmview_reset, std::string_view(kKeys, sizeof kKeys - 1));
}

// The generator: the intro, one sweep of the pause sign (a key is already waiting), the menu,
// three moves of the bar down to "Outa Here", and the sign-off.
inline std::vector<Screen> generator_session() {
    static constexpr char kKeys[] = "x\0P\0P\0P\r";
    unsetenv("COMSPEC");  // the mode command is the console's own: no child runs
    return record(qlmapp, qlmapp_reset, std::string_view(kKeys, sizeof kKeys - 1));
}

// A whole courier application: the intro, the pause sign, the bar down to "Courier", every
// question answered a key at a time, the pause after saving, and the bar up to "Outa Here".
// The application file is saved in a scratch folder, removed after.
inline std::vector<Screen> courier_session() {
    static constexpr char kKeys[] =
        " \0P\r"
        "Caller 042\rTest Person 042\r19\rQZ\r33.6k\r555-0142\rLowfield\rnone\r-\r"
        "Yes\rNo\rNever\r"
        " \0H\0H\r";
    unsetenv("COMSPEC");
    namespace fs = std::filesystem;
    std::string dir = (fs::temp_directory_path() / "qlm-courier-XXXXXX").string();
    if (!mkdtemp(dir.data())) return {};
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    // Typed by hand: a key every 100 ms once the menu is up, so every echo is a frame.
    std::vector<Screen> frames =
        record(qlmapp, qlmapp_reset, std::string_view(kKeys, sizeof kKeys - 1), 100, 5000);
    fs::current_path(old);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return frames;
}

// Whether row `row` of s holds text.
inline bool row_has(const Screen& s, int row, std::string_view text) {
    std::string line;
    for (int c = 1; c <= kCols; ++c) line += char(s.at(c, row).ch);
    return line.find(text) != std::string::npos;
}

// Whether any row of s holds text.
inline bool shows(const Screen& s, std::string_view text) {
    for (int r = 1; r <= kRows; ++r)
        if (row_has(s, r, text)) return true;
    return false;
}

// The cells in which two screens differ.
inline int cells_changed(const Screen& a, const Screen& b) {
    int n = 0;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) n += !(a.at(c, r) == b.at(c, r));
    return n;
}

// The kinds of frame the sessions are made of, each drawn over the frame before it (or on a
// terminal whose contents are unknown): the first paints of the viewer's title and of the busy
// menu, a page turn, the menu's paint, the bar's two moves, one echoed character, a frame that
// changes nothing, the questionnaire's paint. Empty when the sessions did not give the frames
// expected.
inline std::vector<FrameCase> session_frame_cases(const std::vector<Screen>& v,
                                                  const std::vector<Screen>& g,
                                                  const std::vector<Screen>& c) {
    size_t menu = 0, quest = 0, echo = 0;
    while (menu < g.size() && !row_has(g[menu], 7, "Outa Here")) ++menu;
    while (quest < c.size() && !shows(c[quest], "General Information")) ++quest;
    for (echo = quest + 1; echo < c.size() && cells_changed(c[echo - 1], c[echo]) != 1;) ++echo;
    if (v.size() != 7 || !(v[1] == v[2]) || menu + 8 != g.size() || quest == 0 ||
        echo >= c.size()) {
        return {};
    }
    std::vector<FrameCase> cases = {
        {"first paint, viewer title", Screen(), v[0], true},
        {"first paint, busy menu", Screen(), g[menu], true},
        {"page turn", v[2], v[3]},
        {"menu paint", g[menu - 1], g[menu]},
    };
    for (size_t i : {menu + 1, menu + 2}) {
        cases.push_back({"bar move, " + std::to_string(cells_changed(g[i - 1], g[i])) + " cells",
                         g[i - 1], g[i]});
    }
    cases.push_back({"one echoed character", c[echo - 1], c[echo]});
    cases.push_back({"an unchanged frame", v[1], v[2]});
    cases.push_back({"questionnaire paint", c[quest - 1], c[quest]});
    return cases;
}

}  // namespace qlm::test
