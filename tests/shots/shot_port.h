// Helpers for the screenshot programs: a scripted port that keeps the screens a user waits on,
// and the BIN image writer.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "console.h"
#include "scripted_port.h"

namespace qlm::shots {

// A scripted port that keeps the screen at every key wait.
struct ShotPort : ScriptedPort {
    ShotPort() { keep_waits = true; }
};

// Writes the screen as an 80x25 BIN image (character and attribute pairs).
inline bool save_bin(const Screen& screen, const std::string& path) {
    const auto bin = screen.bin();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bin.data(), 1, bin.size(), f) == bin.size();
    return std::fclose(f) == 0 && ok;
}

// Runs program on port until it ends; returns whether it ended at all.
inline bool run(void (*program)(), ShotPort& port) {
    console_attach(port);
    try {
        program();
    } catch (const ScriptedPort::Ended&) {
        return true;
    }
    return false;
}

}  // namespace qlm::shots
