// What the viewer shows in a tmux pane, read the way its end-to-end tests need it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/tmux.h"

namespace qlm::test {

// The footer of a page as a UTF-8 terminal shows it (capture-pane drops trailing blanks).
inline std::string footer(int page) {
    return " Page " + std::to_string(page) + "  " + std::string(43, ' ') +
           "\u2193, \u2191 Change Page - Q Quits";
}

// The quit screen in the pane: the logo's name line on row 20, and no page left standing.
inline void expect_quit_screen(Tmux& t) {
    const std::vector<std::string> l = t.lines();
    ASSERT_GE(l.size(), 22u);
    EXPECT_NE(l[19].find("Q\u00b7u\u00b7i\u00b7l\u00b7l\u00b7m\u00b7o\u00b7o\u00b7r"),
              std::string::npos)
        << l[19];
    EXPECT_EQ(t.screen().find("Page"), std::string::npos) << "no page is left standing";
}

}  // namespace qlm::test
