// What the viewer sends a terminal. The viewer clears and redraws the whole screen on every key;
// the console's diffing renderer turns each redraw into only the cells that changed. These
// figures are the bytes of each frame of one session (title, page 1, a key that changes
// nothing, a page turn, a turn back, the quit screen), for the renderer's output modes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "console.h"
#include "qlmview.h"
#include "renderer.h"
#include "scripted_port.h"

namespace {

// A scripted port whose flushes go through the renderer, as the real port's do.
class RenderingPort : public qlm::ScriptedPort {
public:
    explicit RenderingPort(qlm::RenderOptions options) : renderer_(options) {}
    std::vector<size_t> sent;          // bytes of each flush's frame
    std::vector<qlm::Screen> screens;  // the Screen each flush showed

    void flush(const qlm::Screen& screen) override {
        out_.clear();
        renderer_.frame(screen, out_);
        sent.push_back(out_.size());
        screens.push_back(screen);
        ScriptedPort::flush(screen);
    }

private:
    qlm::Renderer renderer_;
    std::string out_;
};

// The session's flushes: 0 the title, 1 page 1 (waiting for an arrow's 0), 2 page 1 again
// (waiting for its 80: a redraw that changes nothing), 3 page 2, 4 page 2 again, 5 page 1,
// 6 the quit screen.
constexpr const char kSession[] = "k\0P\0Hq";

void run_session(RenderingPort& port) {
    qlmview_reset();
    console_attach(port);
    port.keys(std::string_view(kSession, sizeof kSession - 1));
    try {
        qlmview();
    } catch (const qlm::ScriptedPort::Ended&) {
    }
}

void viewer_frames(benchmark::State& state, qlm::RenderOptions options) {
    size_t total = 0;
    for (auto _ : state) {
        RenderingPort port(options);
        run_session(port);
        total = 0;
        for (size_t n : port.sent) total += n;
        benchmark::DoNotOptimize(total);
    }
    RenderingPort port(options);
    run_session(port);
    if (port.sent.size() != 7) {
        state.SkipWithError("the session did not give the seven frames expected");
        return;
    }
    // Page 1 painted on a terminal that shows nothing yet: the whole first draw.
    std::string full;
    qlm::Renderer fresh(options);
    fresh.frame(port.screens[1], full);

    state.counters["page1_full_draw"] = double(full.size());
    state.counters["title_full_draw"] = double(port.sent[0]);
    state.counters["title_to_page1"] = double(port.sent[1]);
    state.counters["key_no_change"] = double(port.sent[2]);
    state.counters["page_turn_1to2"] = double(port.sent[3]);
    state.counters["page_turn_2to1"] = double(port.sent[5]);
    state.counters["quit_screen"] = double(port.sent[6]);
    state.counters["session_total"] = double(total);
}

BENCHMARK_CAPTURE(viewer_frames, utf8_ansi16, qlm::RenderOptions{true, qlm::Colour::Ansi16});
BENCHMARK_CAPTURE(viewer_frames, utf8_truecolor, qlm::RenderOptions{true, qlm::Colour::Truecolor});
BENCHMARK_CAPTURE(viewer_frames, cp437_ansisys, qlm::RenderOptions{false, qlm::Colour::AnsiSys});

}  // namespace

BENCHMARK_MAIN();
