// The renderer's CPU beside a screen library's, frame by frame, and its bytes held to today's.
//
// CPU: the same frames go through our renderer and through an ncursesw program, each in a child
// process on a pseudo-terminal of its own in raw mode, the parent draining both as they come.
// Each child times only the drawing of each frame with its thread's CPU clock
// (CLOCK_THREAD_CPUTIME_ID): for us Renderer::frame and the write of its bytes to the terminal,
// for the library wnoutrefresh and doupdate (which writes its own bytes); the giving of the
// cells to the library is left out, as the making of the Screen is for us. The two children run
// in turn, several times in one go, and each figure is the median of the runs (within a run, a
// frame's median over its repeats, a session's frames summed). The figures:
// - the frame types of both programs' sessions (first paints, a page turn, the menu, the bar's
//   moves, an echo, a frame that changes nothing, the questionnaire) and whole sessions;
// - the hard frames (tests/unit/frames.h) and the frames that are the one before moved by a
//   row, whose bytes are also set beside the library's.
// Bytes: every frame of the bench (the frame types, the hard and scrolled frames, every frame
// of the sessions), in both output modes, against a table of what the renderer sent when the
// table was made (render_today.h; `render_bench --print-today` writes a new one).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/render_today.h"
#include "bench/wire_peer.h"
#include "renderer.h"
#include "unit/frames.h"
#include "unit/session_frames.h"
#include "unit/vt_replay.h"

namespace {

using qlm::Screen;
using qlm::test::FrameCase;

constexpr int kRuns = 7;         // alternating runs of each side
constexpr int kRepeats = 9;      // a frame drawn this many times in a run
constexpr int kSessionRuns = 3;  // a session played this many times in a run
constexpr double kFrameLimitUs = 1000;

// A figure: one frame drawn over the one before it (or painted whole), or a whole session.
struct Case {
    std::string name;            // starts with a number that keeps the table in order
    std::vector<size_t> frames;  // frame: {before, after}; session: every frame in order
    bool first_paint = false;
    bool session = false;
};

// Every frame the bench draws, and its figures.
struct Bench {
    std::vector<Screen> pool;
    std::vector<Case> cases;
    std::string error;

    size_t add(const Screen& s) {
        pool.push_back(s);
        return pool.size() - 1;
    }
    void frame(std::string name, const Screen& before, const Screen& after, bool first = false) {
        cases.push_back({std::move(name), {add(before), add(after)}, first, false});
    }
    void session(std::string name, const std::vector<Screen>& frames) {
        Case c{std::move(name), {}, false, true};
        for (const Screen& s : frames) c.frames.push_back(add(s));
        cases.push_back(std::move(c));
    }
};

std::string numbered(int n, const std::string& name) {
    return (n < 10 ? "0" : "") + std::to_string(n) + " " + name;
}

Bench make_bench() {
    using namespace qlm::test;
    Bench b;
    const std::vector<Screen> v = viewer_session(), g = generator_session(), c = courier_session();
    const std::vector<FrameCase> kinds = session_frame_cases(v, g, c);
    if (kinds.empty()) {
        b.error = "the sessions did not give the frames expected";
        return b;
    }
    int n = 0;
    auto add = [&](const FrameCase& f, const std::string& prefix = "") {
        b.frame(numbered(++n, prefix + f.name), f.before, f.after, f.first_paint);
    };
    for (const FrameCase& f : kinds) add(f);
    for (const FrameCase& f : scrolled_frames()) add(f);
    b.session(numbered(++n, "whole viewer session, " + std::to_string(v.size()) + " frames"), v);
    b.session(numbered(++n, "whole generator session, " + std::to_string(g.size()) + " frames"), g);
    b.session(numbered(++n, "whole courier session, " + std::to_string(c.size()) + " frames"), c);
    for (const FrameCase& f : adversarial_frames()) add(f, "adversarial: ");
    return b;
}

// The script one run of either side draws, and for each step the case and the position in it
// that it measures (-1: a step that only sets the terminal up).
struct Script {
    std::vector<PeerStep> steps;
    std::vector<std::pair<int, int>> measures;
};

Script make_script(const Bench& b) {
    Script s;
    auto step = [&s](size_t frame, bool repaint, int c, int at) {
        s.steps.push_back({frame, repaint});
        s.measures.push_back({c, at});
    };
    for (int ci = 0; ci < int(b.cases.size()); ++ci) {
        const Case& c = b.cases[size_t(ci)];
        if (c.session) {
            for (int k = 0; k < kSessionRuns; ++k) {
                for (size_t i = 0; i < c.frames.size(); ++i) {
                    step(c.frames[i], i == 0, ci, int(i));
                }
            }
        } else if (c.first_paint) {
            for (int k = 0; k < kRepeats; ++k) step(c.frames[1], true, ci, 0);
        } else {
            step(c.frames[0], false, -1, 0);
            for (int k = 0; k < kRepeats; ++k) {
                step(c.frames[1], false, ci, 0);
                step(c.frames[0], false, -1, 0);
            }
        }
    }
    return s;
}

qlm::RenderOptions options(bool utf8) {
    // UTF-8 on a terminal with REP, as xterm is; raw CP437 for an ANSI-BBS terminal.
    qlm::Features xterm = qlm::kXtermBaseFeatures;
    return utf8 ? qlm::RenderOptions{true, qlm::Colour::Ansi16, qlm::kCols, qlm::kRows,
                                     xterm.set(qlm::Feature::Rep)}
                : qlm::RenderOptions{false, qlm::Colour::AnsiSys, qlm::kCols, qlm::kRows,
                                     qlm::kAnsiSysFeatures};
}

// Our side of a run, in a child on its pseudo-terminal as the library's is.
PeerRun qlm_run(const Bench& b, const Script& s) {
    return pty_run(s.steps.size(), [&](double* cpu_us) {
        qlm::Renderer r(options(true));
        std::string out;
        for (size_t i = 0; i < s.steps.size(); ++i) {
            if (s.steps[i].repaint) r.invalidate();
            const double t0 = thread_cpu_us();
            out.clear();
            r.frame(b.pool[s.steps[i].frame], out);
            for (size_t done = 0; done < out.size();) {
                const ssize_t n = write(1, out.data() + done, out.size() - done);
                if (n <= 0) return false;
                done += size_t(n);
            }
            cpu_us[i] = thread_cpu_us() - t0;
            if (write(1, "", 1) != 1) return false;
        }
        return true;
    });
}

// Replays a run's bytes on a terminal of the mode, step by step; an empty text when every step
// showed its frame's cells, else what went wrong first.
std::string replay(const Bench& b, const Script& s, const PeerRun& run, bool lenient) {
    qlm::test::VtReplay vt(
        qlm::test::VtReplay::Options{qlm::kCols, qlm::kRows, true, false, lenient});
    for (size_t i = 0; i < s.steps.size(); ++i) {
        vt.feed(run.bytes[i]);
        const Screen& want = b.pool[s.steps[i].frame];
        std::string diff = qlm::test::compare_with(want, vt, qlm::kCols, qlm::kRows, true, false);
        if (!vt.errors().empty()) diff += vt.errors().front();
        if (!diff.empty()) return "step " + std::to_string(i) + ": " + diff;
    }
    return {};
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One run's figure of each case: a frame's median over its repeats, a session's sum over its
// frames (median over its plays); and every sample of each frame, for the worst frame.
struct Figures {
    std::vector<double> per_case;
    std::map<std::pair<int, int>, std::vector<double>> samples;
};

Figures figures(const Bench& b, const Script& s, const PeerRun& run) {
    Figures f;
    std::vector<std::vector<double>> sums(b.cases.size());  // sessions: one sum per play
    for (size_t i = 0; i < s.steps.size(); ++i) {
        const auto [c, at] = s.measures[i];
        if (c < 0) continue;
        f.samples[{c, at}].push_back(run.cpu_us[i]);
        if (b.cases[size_t(c)].session) {
            if (at == 0) sums[size_t(c)].push_back(0);
            sums[size_t(c)].back() += run.cpu_us[i];
        }
    }
    for (size_t c = 0; c < b.cases.size(); ++c) {
        f.per_case.push_back(b.cases[c].session ? median(sums[c]) : median(f.samples[{int(c), 0}]));
    }
    return f;
}

void BM_RenderCpu(benchmark::State& state) {
    const Bench b = make_bench();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    const Script s = make_script(b);
    std::vector<std::vector<double>> ours(b.cases.size()), theirs(b.cases.size());
    std::map<std::pair<int, int>, std::vector<double>> our_samples;
    PeerRun first_ours, first_theirs;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            // Each run draws both sides, in turn, the side that goes first alternating.
            PeerRun q, n;
            for (int side = 0; side < 2; ++side) {
                if ((side == 0) == (run % 2 == 0)) {
                    q = qlm_run(b, s);
                } else {
                    n = library_run("xterm-256color", "C.UTF-8", "", b.pool, s.steps);
                }
            }
            if (q.bytes.empty()) return state.SkipWithError("our child did not run");
            if (n.bytes.empty()) return state.SkipWithError("the ncursesw peer did not run");
            const Figures fq = figures(b, s, q), fn = figures(b, s, n);
            for (size_t c = 0; c < b.cases.size(); ++c) {
                ours[c].push_back(fq.per_case[c]);
                theirs[c].push_back(fn.per_case[c]);
            }
            for (const auto& [key, v] : fq.samples) {
                our_samples[key].insert(our_samples[key].end(), v.begin(), v.end());
            }
            if (run == 0) first_ours = q, first_theirs = n;
        }
        // Both must have shown every frame as it is: the same cells for the CPU measured.
        if (std::string e = replay(b, s, first_ours, false); !e.empty()) {
            return state.SkipWithError(("our frames are wrong: " + e).c_str());
        }
        if (std::string e = replay(b, s, first_theirs, true); !e.empty()) {
            return state.SkipWithError(("the peer's frames are wrong: " + e).c_str());
        }
    }
    for (size_t c = 0; c < b.cases.size(); ++c) {
        state.counters["ours:" + b.cases[c].name] = median(ours[c]);
        state.counters["peer:" + b.cases[c].name] = median(theirs[c]);
    }
    // The worst single frame: each frame's median over all its draws, the largest of them.
    double worst = 0;
    for (const auto& [key, v] : our_samples) worst = std::max(worst, median(v));
    state.counters["worst_frame_us"] = worst;
    state.counters["frames_over_1ms"] =
        double(std::count_if(our_samples.begin(), our_samples.end(),
                             [](const auto& kv) { return median(kv.second) > kFrameLimitUs; }));
    // The scrolled frames' bytes beside the library's, from the first run.
    for (size_t i = 0; i < s.steps.size(); ++i) {
        const auto [c, at] = s.measures[i];
        if (c < 0 || b.cases[size_t(c)].name.find("scrolled") == std::string::npos) continue;
        const std::string figure = b.cases[size_t(c)].name + ", bytes";
        state.counters["qlm:" + figure] = double(first_ours.bytes[i].size());
        state.counters["nc:" + figure] = double(first_theirs.bytes[i].size());
    }
}
BENCHMARK(BM_RenderCpu)->Name("render/cpu_utf8")->Iterations(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Bytes against today's

// Each case's bytes in one mode: a frame's one figure, a session's every frame; each frame's
// bytes replayed on a terminal of the mode must show its cells. Empty with *error set when one
// did not.
std::map<std::string, std::vector<int>> bytes_now(const Bench& b, bool utf8, std::string* error) {
    std::map<std::string, std::vector<int>> now;
    const bool ansi_sys = !utf8;
    for (const Case& c : b.cases) {
        qlm::Renderer r(options(utf8));
        qlm::test::VtReplay vt(
            qlm::test::VtReplay::Options{qlm::kCols, qlm::kRows, utf8, ansi_sys, false});
        std::vector<int>& v = now[std::string(utf8 ? "utf8 " : "cp437 ") + c.name];
        for (size_t i = 0; i < c.frames.size(); ++i) {
            std::string out;
            if (c.first_paint && i == 1) r.invalidate();
            r.frame(b.pool[c.frames[i]], out);
            vt.feed(out);
            std::string diff = qlm::test::compare_with(b.pool[c.frames[i]], vt, qlm::kCols,
                                                       qlm::kRows, utf8, ansi_sys);
            if (!vt.errors().empty()) diff += vt.errors().front();
            if (!diff.empty()) {
                *error = c.name + ", frame " + std::to_string(i) + ": " + diff;
                return {};
            }
            if (c.session || i == 1) v.push_back(int(out.size()));
        }
    }
    return now;
}

void BM_RenderBytes(benchmark::State& state) {
    const Bench b = make_bench();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    std::map<std::string, std::vector<int>> now;
    for (auto _ : state) {
        for (bool utf8 : {true, false}) {
            std::string error;
            auto mode = bytes_now(b, utf8, &error);
            if (!error.empty())
                return state.SkipWithError(("our frames are wrong: " + error).c_str());
            now.insert(mode.begin(), mode.end());
        }
    }
    size_t above = 0, frames = 0, missing = 0;
    long total_now = 0, total_today = 0;
    std::string first_above;
    for (const auto& [name, v] : now) {
        const auto today = kToday.find(name);
        if (today == kToday.end() || today->second.size() != v.size()) {
            ++missing;
            continue;
        }
        for (size_t i = 0; i < v.size(); ++i) {
            ++frames;
            total_now += v[i];
            total_today += today->second[i];
            if (v[i] > today->second[i]) {
                if (above++ == 0) {
                    first_above = name.substr(0, name.find(' ')) + " " +
                                  name.substr(name.find(' ') + 4) +
                                  (v.size() > 1 ? ", frame " + std::to_string(i) : "");
                }
            }
        }
    }
    state.counters["frames"] = double(frames);
    state.counters["frames_above_today"] = double(above);
    state.counters["figures_not_in_table"] = double(missing);
    state.counters["bytes_now"] = double(total_now);
    state.counters["bytes_today"] = double(total_today);
    if (above) state.SetLabel("first above today's: " + first_above);
}
BENCHMARK(BM_RenderBytes)->Name("render/bytes")->Iterations(1)->Unit(benchmark::kMillisecond);

// Writes render_today.h for the renderer as it is now.
int print_today() {
    const Bench b = make_bench();
    if (!b.error.empty()) {
        fprintf(stderr, "%s\n", b.error.c_str());
        return 1;
    }
    printf(
        "// The bytes the renderer sent for each frame of the render benchmark when this table "
        "was\n// made (`render_bench --print-today`): no frame may cost more.\n#pragma once\n\n"
        "#include <map>\n#include <string>\n#include <vector>\n\n"
        "inline const std::map<std::string, std::vector<int>> kToday = {\n");
    for (bool utf8 : {true, false}) {
        std::string error;
        for (const auto& [name, v] : bytes_now(b, utf8, &error)) {
            printf("    {\"%s\",\n     {", name.c_str());
            for (size_t i = 0; i < v.size(); ++i) {
                printf("%s%d", i == 0 ? "" : i % 16 == 0 ? ",\n      " : ", ", v[i]);
            }
            printf("}},\n");
        }
        if (!error.empty()) {
            fprintf(stderr, "our frames are wrong: %s\n", error.c_str());
            return 1;
        }
    }
    printf("};\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--print-today") == 0) return print_today();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
