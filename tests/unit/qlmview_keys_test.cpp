// The viewer's keys on the scripted port: what each key does and how many times it redraws,
// the beep at either end, and the screen's last cell, which no frame ever writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.h"
#include "qlmview.h"
#include "qlmview_flow.h"
#include "scripted_port.h"

namespace {

// What the reader sees while the viewer waits for a key: 'T' the title, '1' or '2' a page, 'Q'
// the quit screen, '?' anything else.
char seen(const qlm::Screen& s) {
    auto row_text = [&](int row, int col, int len) {
        std::string t;
        for (int c = col; c < col + len; ++c) t += char(s.at(c, row).ch);
        return t;
    };
    if (row_text(25, 1, 6) == " Page ")
        return s.at(7, 25).ch == '1' ? '1' : s.at(7, 25).ch == '2' ? '2' : '?';
    if (row_text(25, 37, 8) == "\xf9paused\xf9") return 'T';
    if (s.row() == 22 && s.col() == 1 && s.at(69, 22).ch != ' ') return 'Q';
    return '?';
}

// A scripted port that notes what is on the screen at every key wait (one letter a redraw) and
// every tone started ('!'), and checks each waiting screen's last cell.
class ViewerPort : public qlm::ScriptedPort {
public:
    std::string log;
    std::vector<std::string> faults;

    int read_key() override {
        const qlm::Screen& s = console_screen();
        log += seen(s);
        if (s.scrolls() != 0) faults.push_back("scrolled at wait " + std::to_string(log.size()));
        if (s.at(80, 25) != qlm::Cell{' ', s.console_attr()})
            faults.push_back("last cell written at wait " + std::to_string(log.size()));
        return ScriptedPort::read_key();
    }
    void tone(unsigned hz) override {
        if (hz) log += '!';
        ScriptedPort::tone(hz);
    }
};

struct Flow {
    std::string log;
    std::vector<std::string> faults;
    std::vector<qlm::ScriptedPort::Tone> tones;
    qlm::ScriptedPort::Ended end{-1, false};
};

Flow run(std::string_view keys) {
    ViewerPort port;
    Flow f;
    f.end = run_viewer(port, keys);
    f.log = port.log;
    if (!f.end.as_break) f.log += seen(console_screen());  // the screen left standing
    f.faults = port.faults;
    f.tones = port.tones;
    return f;
}

using namespace std::string_literals;

// One row a key: the bytes typed (the first ends the title), what is seen at each wait and
// after the end ('!' a beep), and whether the viewer quit (status 0) or ran out of keys.
struct KeyCase {
    const char* name;
    std::string keys;
    const char* log;
    bool quits;
};

const KeyCase kKeys[] = {
    {"Down turns to page 2, redrawing for the 0 and for 80", "k\0P"s, "T112", false},
    {"Down on page 2 beeps and stays", "k\0P\0P"s, "T1122!2", false},
    {"Up on page 1 beeps and stays", "k\0H"s, "T11!1", false},
    {"Up on page 2 turns back", "k\0P\0H"s, "T11221", false},
    {"P is Down", "kP"s, "T12", false},
    {"H is Up, beeping on page 1", "kH"s, "T1!1", false},
    {"P then H", "kPH"s, "T121", false},
    {"P on page 2 beeps", "kPP"s, "T12!2", false},
    {"Down at the title: its scan code turns the page at once", "\0P"s, "T12", false},
    {"Up at the title: its scan code beeps on page 1", "\0H"s, "T1!1", false},
    {"q quits", "kq"s, "T1Q", true},
    {"Q quits", "kQ"s, "T1Q", true},
    {"q quits from page 2", "kPq"s, "T12Q", true},
    {"Page Down quits after one redraw for its 0", "k\0Q"s, "T11Q", true},
    {"Alt+F10 quits after one redraw for its 0", "k\0q"s, "T11Q", true},
    {"Home only redraws, twice", "k\0G"s, "T111", false},
    {"End only redraws, twice", "k\0O"s, "T111", false},
    {"Page Up only redraws, twice", "k\0I"s, "T111", false},
    {"Left only redraws, twice", "k\0K"s, "T111", false},
    {"Right only redraws, twice", "k\0M"s, "T111", false},
    {"F1 only redraws, twice", "k\0;"s, "T111", false},
    {"F10 only redraws, twice", "k\0D"s, "T111", false},
    {"F12 only redraws, twice", "k\0\x86"s, "T111", false},
    {"Home on page 2 stays on page 2", "kP\0G"s, "T1222", false},
    {"Control-C is byte 3 and only redraws", "k\x03"s, "T11", false},
    {"Esc only redraws", "k\x1b"s, "T11", false},
    {"Enter only redraws", "k\r"s, "T11", false},
    {"x only redraws", "kx"s, "T11", false},
    {"q at the title only ends the title", "qq"s, "T1Q", true},
    {"a session of turns and refusals", "k\0P\0P\0H\0H\x03q"s, "T1122!2211!11Q", true},
    {"letters and a stray key mixed", "kPHHxPPq"s, "T121!112!2Q", true},
};

TEST(QlmviewKeys, EachKeyActsAndRedrawsAsListed) {
    for (const KeyCase& c : kKeys) {
        SCOPED_TRACE(c.name);
        const Flow f = run(c.keys);
        EXPECT_EQ(f.log, c.log);
        EXPECT_TRUE(f.faults.empty()) << f.faults.front();
        if (c.quits) {
            EXPECT_EQ(f.end.status, 0);
            EXPECT_FALSE(f.end.as_break);
        } else {
            EXPECT_TRUE(f.end.as_break)
                << "only the end of the keys ends a flow that does not quit";
        }
    }
}

// The beep is 100 Hz for 100 ms on the virtual clock, once per refused turn, and nothing else
// makes a sound.
TEST(QlmviewKeys, BeepIsHundredHertzForHundredMilliseconds) {
    using Tones = std::vector<qlm::ScriptedPort::Tone>;
    struct BeepCase {
        const char* name;
        std::string keys;
        Tones tones;
    };
    const BeepCase cases[] = {
        {"Up on page 1", "k\0H"s, {{0, 100}, {100, 0}}},
        {"Down on page 2", "kP\0P"s, {{0, 100}, {100, 0}}},
        {"two refused turns, one after the other",
         "kHH"s,
         {{0, 100}, {100, 0}, {100, 100}, {200, 0}}},
        {"turns that succeed are silent", "kPHPH"s, {}},
        {"quitting is silent", "kq"s, {}},
    };
    for (const BeepCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Flow f = run(c.keys);
        ASSERT_EQ(f.tones.size(), c.tones.size());
        for (size_t i = 0; i < c.tones.size(); ++i) {
            EXPECT_EQ(f.tones[i].at_ms, c.tones[i].at_ms) << "tone " << i;
            EXPECT_EQ(f.tones[i].hz, c.tones[i].hz) << "tone " << i;
        }
    }
}

}  // namespace
