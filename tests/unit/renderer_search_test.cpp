// The renderer's search keeps to its promise: with its everyday limits it sends, for every frame
// the benchmark draws and for a seeded run of random frames, bytes within a small margin of what
// a far wider search finds, and the terminal shows exactly the Screen after every one of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "renderer.h"
#include "unit/frames.h"
#include "unit/session_frames.h"
#include "unit/vt_replay.h"

namespace qlm {
namespace {

using test::FrameCase;
using test::VtReplay;

// The widest search this test runs: every state within 256 bytes of the cheapest, up to 96 of
// them, against the everyday 32 bytes and 12 states.
constexpr uint32_t kWideMargin = 256;
constexpr uint32_t kWideStates = 96;
// What the everyday search may cost beyond the wide one, per frame: a hundredth, and 2 bytes.
constexpr double kShare = 0.01;
constexpr size_t kSlack = 2;

struct Mode {
    const char* name;
    bool utf8;
    Colour colour;
    Features features;
};

Features with_rep(Features f) {
    return f.set(Feature::Rep);
}

const Mode kModes[] = {
    {"utf8 ansi16 rep", true, Colour::Ansi16, with_rep(kXtermBaseFeatures)},
    {"raw ansi.sys", false, Colour::AnsiSys, kAnsiSysFeatures},
};

RenderOptions options(const Mode& m, bool wide) {
    RenderOptions o{m.utf8, m.colour, kCols, kRows, m.features};
    if (wide) {
        o.search_margin = kWideMargin;
        o.search_states = kWideStates;
    }
    return o;
}

// Draws each step on a renderer and the terminal it talks to; returns each step's bytes, and
// checks that the terminal shows the step's Screen after it.
struct Step {
    const Screen* screen;
    bool repaint;  // the terminal's contents unknown first
    std::string name;
};

std::vector<size_t> draw(const Mode& m, bool wide, const std::vector<Step>& steps) {
    Renderer r(options(m, wide));
    const bool ansi_sys = m.colour == Colour::AnsiSys;
    VtReplay vt(VtReplay::Options{kCols, kRows, m.utf8, ansi_sys, false});
    std::vector<size_t> bytes;
    for (const Step& s : steps) {
        if (s.repaint) r.invalidate();
        std::string out;
        r.frame(*s.screen, out);
        vt.feed(out);
        EXPECT_EQ(test::compare_with(*s.screen, vt, kCols, kRows, m.utf8, ansi_sys), "")
            << s.name << (wide ? " (wide search)" : "");
        EXPECT_TRUE(vt.errors().empty()) << s.name << ": " << vt.errors().front();
        bytes.push_back(out.size());
    }
    return bytes;
}

void expect_near_wide(const Mode& m, const std::vector<Step>& steps) {
    SCOPED_TRACE(m.name);
    const std::vector<size_t> ours = draw(m, false, steps), wide = draw(m, true, steps);
    ASSERT_EQ(ours.size(), wide.size());
    size_t sum_ours = 0, sum_wide = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_LE(double(ours[i]), double(wide[i]) * (1 + kShare) + kSlack) << steps[i].name;
        sum_ours += ours[i];
        sum_wide += wide[i];
    }
    EXPECT_LE(double(sum_ours), double(sum_wide) * (1 + kShare));
}

TEST(RendererSearch, TheBenchFramesCostWhatAFarWiderSearchFinds) {
    const std::vector<Screen> v = test::viewer_session(), g = test::generator_session(),
                              c = test::courier_session();
    std::vector<FrameCase> cases = test::session_frame_cases(v, g, c);
    ASSERT_FALSE(cases.empty());
    for (const FrameCase& f : test::scrolled_frames()) cases.push_back(f);
    for (const FrameCase& f : test::adversarial_frames()) cases.push_back(f);
    // Each frame over the one before it, or painted whole; then the sessions frame by frame.
    std::vector<Step> steps;
    for (const FrameCase& f : cases) {
        if (!f.first_paint) steps.push_back({&f.before, true, f.name + ", the frame before"});
        steps.push_back({&f.after, f.first_paint, f.name});
    }
    for (const auto* session : {&v, &g, &c}) {
        for (size_t i = 0; i < session->size(); ++i) {
            steps.push_back({&(*session)[i], i == 0, "session frame " + std::to_string(i)});
        }
    }
    for (const Mode& m : kModes) expect_near_wide(m, steps);
}

TEST(RendererSearch, RandomFramesCostWhatAFarWiderSearchFinds) {
    const std::vector<Screen> frames = test::random_frames(21, 150);
    std::vector<Step> steps;
    for (size_t i = 0; i < frames.size(); ++i) {
        steps.push_back({&frames[i], false, "random frame " + std::to_string(i)});
    }
    for (const Mode& m : kModes) expect_near_wide(m, steps);
}

}  // namespace
}  // namespace qlm
