// A scripted port that keeps a copy of the screen each time the program waits for a key, so a
// screenshot program can save the screens a user actually waits on.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "console.h"
#include "scripted_port.h"

namespace qlm::shots {

class ShotPort : public ScriptedPort {
public:
    // Screens in the order the program waited on them for a key.
    std::vector<Screen> waits;

    int read_key() override {
        waits.push_back(console_screen());
        return ScriptedPort::read_key();
    }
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
