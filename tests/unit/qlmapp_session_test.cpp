// The generator under the session limits of the telnet and door modes, on the scripted port's
// virtual clock: an idle caller and a caller whose time is up are ended with the notice, in the
// middle of the questions with no file written, and after an application with that one whole.
#include <set>
#include <string>
#include <vector>

#include "qlmapp_flow.h"

namespace {

using namespace qlmtest;
using namespace std::string_literals;
namespace fs = std::filesystem;

constexpr long kMinute = 60000;
constexpr long kAny = -1;  // no time limit

const std::vector<std::string> kGeneral = {"Quillfox", "Rowan Tessaly", "19",   "QF", "33.6k",
                                           "555-0142", "Lowfield",      "none", "-"};
const std::vector<std::string> kCourier = {"Yes", "Yes", "Never"};

std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

struct Case {
    const char* name;
    long idle_ms, total_ms;
    int answers_given;  // of the twelve, before the caller goes quiet (-1: none, at the pause)
    bool second_role;   // a whole application first, then quiet at the menu
    std::string notice;
    std::set<std::string> files;
};

TEST(QlmappSession, LimitsEndTheRunWithoutHalfAnApplication) {
    const std::string idle = "No key for 5 minutes: the session has ended.";
    const std::string up = "Your time is up: the session has ended.";
    const std::vector<Case> cases = {
        {"idle at the first pause sign", 5 * kMinute, kAny, -1, false, idle, {}},
        {"idle in the general questions", 5 * kMinute, kAny, 4, false, idle, {}},
        {"idle at the last question", 5 * kMinute, kAny, 11, false, idle, {}},
        {"time up in the courier questions", 0, 20 * kMinute, 10, false, up, {}},
        {"idle at the menu after an application",
         5 * kMinute,
         kAny,
         12,
         true,
         idle,
         {"QF-QLM.APP"}},
        {"time up at the menu after an application",
         5 * kMinute,
         18 * kMinute,
         12,
         true,
         up,
         {"QF-QLM.APP"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempCwd dir;
        Flow f;
        console_limit_session(c.idle_ms, c.total_ms);
        // The caller answers a question a minute: in time for an idle limit of five, and a time
        // limit runs out in the middle.
        long at = 0;
        auto key = [&](const std::string& k) {
            at += kMinute;
            f.port.keys(k, at);
        };
        if (c.answers_given >= 0) {
            key(" ");     // the pause sign
            key("\0P"s);  // Courier
            key("\r");
            std::vector<std::string> answers = kGeneral;
            answers.insert(answers.end(), kCourier.begin(), kCourier.end());
            for (int i = 0; i < c.answers_given; ++i) key(answers[size_t(i)] + "\r");
            if (c.second_role) key(" ");  // the pause sign after saving
        }
        // Back long after every limit: the session is over by then.
        f.port.keys("\r", 600 * kMinute);
        f.run();
        ASSERT_TRUE(f.ended);
        EXPECT_EQ(f.ended->status, 0);
        EXPECT_FALSE(f.ended->as_break);
        EXPECT_EQ(line(f.screen(), 25), c.notice) << "at " << f.port.now();
        EXPECT_EQ(listing(dir.path()), c.files);
        if (!c.files.empty()) {
            const std::string got = slurp("QF-QLM.APP");
            EXPECT_NE(got.find("Handle: Quillfox\r\n"), std::string::npos);
            EXPECT_EQ(got.substr(got.size() - 18), "Pays Bill: Never\r\n");
        }
    }
}

}  // namespace
