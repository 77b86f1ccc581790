// The web port's pacing of delays against a browser's timers, which fire late: the time owed
// is kept as a running total, so late timers do not add up over an animation, short delays are
// gathered into sleeps worth asking for, and a very late timer buys back only a little.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "pacer.h"

namespace qlm {
namespace {

struct Paced {
    std::vector<unsigned> sleeps;  // what the port asked the timer for
    double real_ms = 0;            // how long the delays took in all
    double asked_ms = 0;           // how long the program asked to wait in all
};

// Delays of the given lengths, each sleep taking took(asked) of real time.
Paced pace(const std::vector<unsigned>& delays, const std::function<double(unsigned)>& took) {
    Pacer p;
    Paced r;
    for (unsigned ms : delays) {
        r.asked_ms += ms;
        if (unsigned due = p.ask(ms)) {
            r.sleeps.push_back(due);
            const double t = took(due);
            r.real_ms += t;
            p.slept(t);
        }
    }
    return r;
}

TEST(WebPacer, LateTimersDoNotAddUpOverManyDelays) {
    struct Case {
        const char* name;
        double late_ms;  // how late every timer fires
    };
    for (const Case& c : {Case{"on time", 0}, Case{"a little late", 1.7}, Case{"rounded up", 4}}) {
        SCOPED_TRACE(c.name);
        // The intro: some 150 cells, 12 ms after each.
        const Paced r =
            pace(std::vector<unsigned>(150, 12), [&](unsigned ms) { return ms + c.late_ms; });
        EXPECT_GE(r.real_ms, r.asked_ms);
        EXPECT_LE(r.real_ms, r.asked_ms + c.late_ms + 1);  // one timer's lateness, not 150
    }
}

TEST(WebPacer, ShortDelaysAreGatheredIntoSleepsWorthAskingFor) {
    const Paced r = pace(std::vector<unsigned>(40, 1), [](unsigned ms) { return double(ms); });
    EXPECT_EQ(r.sleeps, std::vector<unsigned>(10, 4));
    EXPECT_EQ(r.real_ms, r.asked_ms);
}

TEST(WebPacer, AVeryLateTimerBuysBackOnlyALittle) {
    // A page in a background tab: one 50 ms sleep takes a whole second. The delays after it are
    // cut short by at most the credit allowed, then paced as asked again.
    std::vector<unsigned> delays(21, 50);
    bool first = true;
    const Paced r = pace(delays, [&](unsigned ms) {
        const double t = first ? 1000 : ms;
        first = false;
        return t;
    });
    EXPECT_EQ(r.sleeps.front(), 50u);
    const double after = r.real_ms - 1000;  // the 20 delays after the late one
    EXPECT_GE(after, 20 * 50 - Pacer::kMaxCreditMs);
    EXPECT_LE(after, 20 * 50);
}

}  // namespace
}  // namespace qlm
