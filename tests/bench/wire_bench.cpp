// Bytes on the wire, side by side with a screen library. Both programs' sessions are played on
// the scripted port and the Screen of every flush kept; the same frames then go through our
// renderer and through an ncursesw program on a pseudo-terminal, under the same TERM, and the
// bytes of each frame are counted. Both outputs are replayed and must show the frame's cells.
// Two modes: UTF-8 on xterm-256color, and raw CP437 for an ANSI-BBS terminal (TERM=ansi, the
// library in an IBM437 locale made for the run).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/wire_peer.h"
#include "console.h"
#include "cp437.h"
#include "qlmapp.h"
#include "qlmview.h"
#include "renderer.h"
#include "scripted_port.h"
#include "unit/session_frames.h"
#include "unit/vt_replay.h"

namespace {

namespace fs = std::filesystem;
using qlm::test::generator_session;
using qlm::test::row_has;
using qlm::test::viewer_session;

// ---------------------------------------------------------------------------------------------
// The sessions

// A named figure: the frames [from, to) summed, or the largest of several such ranges. Names
// start with a number that keeps the table in order (the counters come out sorted by name).
struct Figure {
    std::string name;
    std::vector<std::pair<size_t, size_t>> ranges;
    bool largest = false;  // the largest range, not the sum of all
};

std::vector<Figure> viewer_figures(const std::vector<qlm::Screen>& f) {
    if (f.size() != 7) return {};
    return {
        {"1 viewer title, first paint", {{0, 1}}},
        {"2 viewer page turn 1 to 2", {{3, 4}}},
        {"3 viewer page turn 2 to 1", {{5, 6}}},
        {"4 viewer quit screen", {{6, 7}}},
        {"5 viewer session", {{0, 7}}},
    };
}

std::vector<Figure> generator_figures(const std::vector<qlm::Screen>& f) {
    size_t pause = 0, menu = 0;
    while (pause < f.size() && !row_has(f[pause], 25, "aused") && !row_has(f[pause], 25, "AUSED"))
        ++pause;
    menu = pause;
    while (menu < f.size() && !row_has(f[menu], 7, "Outa Here")) ++menu;
    // the menu, three moves of two frames each, the sign-off
    if (pause < 2 || menu + 8 != f.size() || menu - pause < 8) return {};
    return {
        {"1 generator intro, first frame", {{0, 1}}},
        {"2 generator menu paint", {{menu, menu + 1}}},
        {"3 first bar move (two frames)", {{menu + 1, menu + 3}}},
        {"4 later bar moves (two frames)", {{menu + 3, menu + 5}, {menu + 5, menu + 7}}, true},
        {"5 pause sign, one sweep", {{pause, pause + 8}}},
        {"6 generator session", {{0, f.size()}}},
    };
}

// ---------------------------------------------------------------------------------------------
// The two modes

struct Mode {
    const char* name;
    const char* term;
    bool utf8;
    qlm::Colour colour;
    bool repeat;  // the terminal has REP, as xterm does (an ANSI-BBS terminal is never sent it)
};
constexpr Mode kUtf8 = {"utf8", "xterm-256color", true, qlm::Colour::Ansi16, true};
constexpr Mode kCp437 = {"cp437", "ansi", false, qlm::Colour::AnsiSys, false};

// A locale whose codeset is IBM437, made once into a scratch folder: the library then writes
// code page 437 bytes as an ANSI-BBS terminal takes them. Empty when it cannot be made.
const std::string& ibm437_locpath() {
    static const std::string path = [] {
        const fs::path dir = fs::temp_directory_path() / "qlm-wire-locale";
        const fs::path loc = dir / "en_US.IBM437";
        if (fs::exists(loc / "LC_CTYPE")) return dir.string();
        fs::create_directories(dir);
        const std::string cmd =
            "localedef -c -i en_US -f IBM437 '" + loc.string() + "' >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0 || fs::exists(loc / "LC_CTYPE") ? dir.string()
                                                                             : std::string();
    }();
    return path;
}

// ---------------------------------------------------------------------------------------------
// Our renderer

// The mode's features; QLM_WIRE_FEATURES ("-rep", "-bce,+rgb") changes them, to price each.
qlm::Features features_of(const Mode& m) {
    qlm::Features f =
        m.colour == qlm::Colour::AnsiSys ? qlm::kAnsiSysFeatures : qlm::kXtermBaseFeatures;
    const char* changes = getenv("QLM_WIRE_FEATURES");
    return qlm::apply_feature_overrides(f.set(qlm::Feature::Rep, m.repeat), changes ? changes : "");
}

std::vector<std::string> qlm_frames(const Mode& m, const std::vector<qlm::Screen>& frames) {
    const qlm::Features f = features_of(m);
    const bool rgb = m.colour != qlm::Colour::AnsiSys && f.has(qlm::Feature::Rgb);
    qlm::Renderer r(qlm::RenderOptions{m.utf8, rgb ? qlm::Colour::Truecolor : m.colour, qlm::kCols,
                                       qlm::kRows, f});
    std::vector<std::string> out;
    for (const qlm::Screen& s : frames) {
        out.emplace_back();
        r.frame(s, out.back());
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The figures

// Replays each frame's bytes on a terminal of the mode and compares it with the frame's cells;
// an empty text when every frame showed its cells, else what went wrong first.
std::string replay(const Mode& m, const std::vector<qlm::Screen>& frames,
                   const std::vector<std::string>& bytes, bool lenient) {
    qlm::test::VtReplay vt(qlm::test::VtReplay::Options{
        qlm::kCols, qlm::kRows, m.utf8, m.colour == qlm::Colour::AnsiSys, lenient,
        lenient || features_of(m).has(qlm::Feature::Bce),
        features_of(m).has(qlm::Feature::Overhang)});
    for (size_t i = 0; i < frames.size(); ++i) {
        vt.feed(bytes[i]);
        std::string diff = qlm::test::compare_with(frames[i], vt, qlm::kCols, qlm::kRows, m.utf8,
                                                   m.colour == qlm::Colour::AnsiSys);
        if (!vt.errors().empty()) diff += vt.errors().front();
        if (vt.scrolls() != 0) diff += "the terminal scrolled";
        if (!diff.empty()) return "frame " + std::to_string(i) + ": " + diff;
    }
    return {};
}

// With QLM_WIRE_DUMP set to a folder, each session's frames are written there, ours and the
// library's, for reading.
void dump(const std::string& name, const std::vector<std::string>& frames) {
    const char* dir = getenv("QLM_WIRE_DUMP");
    if (!dir) return;
    FILE* f = fopen((std::string(dir) + "/" + name).c_str(), "w");
    if (!f) return;
    for (size_t i = 0; i < frames.size(); ++i) {
        fprintf(f, "=== frame %zu (%zu bytes)\n", i, frames[i].size());
        fwrite(frames[i].data(), 1, frames[i].size(), f);
        fputc('\n', f);
    }
    fclose(f);
}

void wire(benchmark::State& state, const Mode& m, bool viewer) {
    if (!m.utf8 && ibm437_locpath().empty()) {
        state.SkipWithError("no IBM437 locale (localedef from the locales package)");
        return;
    }
    const std::vector<qlm::Screen> frames = viewer ? viewer_session() : generator_session();
    const std::vector<Figure> figures = viewer ? viewer_figures(frames) : generator_figures(frames);
    if (figures.empty()) return state.SkipWithError("the session did not give the frames expected");
    std::vector<std::string> ours, theirs;
    for (auto _ : state) {
        ours = qlm_frames(m, frames);
        benchmark::DoNotOptimize(ours.data());
    }
    theirs = library_frames(m.term, m.utf8 ? "C.UTF-8" : "en_US.IBM437",
                            m.utf8 ? "" : ibm437_locpath().c_str(), frames);
    if (theirs.empty()) return state.SkipWithError("the ncursesw peer did not run");
    const std::string session = std::string(viewer ? "viewer-" : "generator-") + m.name;
    dump(session + ".qlm", ours);
    dump(session + ".nc", theirs);
    // Both must have shown every frame as it is: the same cells for the same bytes counted.
    if (std::string e = replay(m, frames, ours, false); !e.empty()) {
        return state.SkipWithError(("our frames are wrong: " + e).c_str());
    }
    if (std::string e = replay(m, frames, theirs, true); !e.empty()) {
        return state.SkipWithError(("the peer's frames are wrong: " + e).c_str());
    }

    // Every frame, not only those named: how many cost more than the peer's, and the worst.
    size_t above = 0;
    double worst = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (ours[i].size() > theirs[i].size()) ++above;
        if (!theirs[i].empty())
            worst = std::max(worst, double(ours[i].size()) / double(theirs[i].size()));
    }
    state.counters["frames_above_peer"] = double(above);
    state.counters["worst_frame_ratio"] = worst;
    state.counters["frames"] = double(frames.size());

    for (const Figure& fig : figures) {
        size_t q = 0, n = 0;
        for (auto [from, to] : fig.ranges) {
            size_t rq = 0, rn = 0;
            for (size_t i = from; i < to; ++i) rq += ours[i].size(), rn += theirs[i].size();
            if (fig.largest) {
                q = std::max(q, rq), n = std::max(n, rn);
            } else {
                q += rq, n += rn;
            }
        }
        state.counters["qlm:" + fig.name] = double(q);
        state.counters["nc:" + fig.name] = double(n);
    }
}

BENCHMARK_CAPTURE(wire, viewer_utf8, kUtf8, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(wire, viewer_cp437, kCp437, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(wire, generator_utf8, kUtf8, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(wire, generator_cp437, kCp437, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
