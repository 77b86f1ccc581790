// What the terminal build does for a run of keys, for the browser tests to hold the page to: runs
// qlmapp or qlmview on the scripted port and prints, as JSON, the screen the program waits on
// before the first step and after each step, the last screen, the exit status, the tones, the
// files it wrote (into DIR, the working folder of the run), and what each file shows on a blank
// PC screen.
//
// usage: web_reference qlmapp|qlmview DIR STEP...
//   a STEP is a key: up, down, enter, esc, bs, pgdn, altf10, ctrlc, or one character; or
//   "text:TEXT", TEXT typed (UTF-8, stored as code page 437 as a terminal's keys are); or
//   "line:TEXT", the same and Enter.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "console.h"
#include "cp437.h"
#include "qlmapp.h"
#include "qlmview.h"
#include "scripted_port.h"

namespace {

const std::map<std::string, std::string> kKeys = {
    {"up", std::string("\0H", 2)},
    {"down", std::string("\0P", 2)},
    {"pgdn", std::string("\0Q", 2)},
    {"altf10", std::string("\0q", 2)},
    {"enter", "\r"},
    {"esc", "\x1b"},
    {"bs", "\b"},
    {"ctrlc", "\x03"},
};

void json_string(std::string& out, std::string_view utf8) {
    out += '"';
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

// {"rows": [25 strings], "cells": [[code point, fg, bg], ...]}, the cells row by row.
void json_screen(std::string& out, const qlm::Screen& s) {
    out += "{\"rows\":[";
    for (int r = 1; r <= qlm::kRows; ++r) {
        std::string row;
        for (int c = 1; c <= qlm::kCols; ++c) {
            char u[4];
            row.append(u, qlm::utf8_encode(qlm::cp437_to_unicode(s.at(c, r).ch), u));
        }
        if (r > 1) out += ',';
        json_string(out, row);
    }
    out += "],\"cells\":[";
    for (int r = 1; r <= qlm::kRows; ++r) {
        for (int c = 1; c <= qlm::kCols; ++c) {
            const qlm::Cell& cell = s.at(c, r);
            if (r > 1 || c > 1) out += ',';
            out += "[" + std::to_string(qlm::cp437_to_unicode(cell.ch)) + "," +
                   std::to_string(qlm::attr_fg(cell.attr)) + "," +
                   std::to_string(qlm::attr_bg(cell.attr)) + "]";
        }
    }
    out += "]}";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: web_reference qlmapp|qlmview DIR STEP...\n", stderr);
        return 2;
    }
    const std::string prog = argv[1];
    if (prog != "qlmapp" && prog != "qlmview") {
        std::fprintf(stderr, "web_reference: no program %s\n", prog.c_str());
        return 2;
    }
    if (chdir(argv[2]) != 0) {
        std::perror(argv[2]);
        return 2;
    }

    qlm::ScriptedPort port;
    port.keep_waits = true;
    std::vector<size_t> after;  // key bytes consumed once each step is done
    size_t total = 0;
    for (int i = 3; i < argc; ++i) {
        const std::string step = argv[i];
        std::string bytes;
        if (step.starts_with("line:")) {
            bytes = qlm::utf8_to_cp437(step.substr(5)) + "\r";
        } else if (step.starts_with("text:")) {
            bytes = qlm::utf8_to_cp437(step.substr(5));
        } else if (auto k = kKeys.find(step); k != kKeys.end()) {
            bytes = k->second;
        } else if (step.size() == 1) {
            bytes = step;
        } else {
            std::fprintf(stderr, "web_reference: unknown step %s\n", step.c_str());
            return 2;
        }
        port.keys(bytes);
        total += bytes.size();
        after.push_back(total);
    }
    qlm::Screen last;
    port.on_flush = [&](const qlm::Screen& s, long) { last = s; };

    unsetenv("COMSPEC");
    console_attach(port, qlm::kLightGrey);
    qlm::ScriptedPort::Ended ended{-1, false};
    try {
        if (prog == "qlmapp") {
            qlmapp_reset();
            qlmapp();
        } else {
            qlmview_reset();
            qlmview();
        }
    } catch (const qlm::ScriptedPort::Ended& e) {
        ended = e;
    }

    // waits[i] is the screen shown when key byte i was read: before the first step, and after
    // each step, the wait for the byte that comes next. A step the program ended on has none.
    std::string out = "{\"screens\":[";
    std::vector<size_t> at = {0};
    at.insert(at.end(), after.begin(), after.end());
    for (size_t i = 0; i < at.size(); ++i) {
        if (i) out += ',';
        if (at[i] < port.waits.size())
            json_screen(out, port.waits[at[i]]);
        else
            out += "null";
    }
    out += "],\"last\":";
    json_screen(out, last);
    out += ",\"status\":" + std::to_string(ended.status);
    out += ",\"tones\":[";
    for (size_t i = 0; i < port.tones.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(port.tones[i].hz);
    }
    // Each file, and what it shows typed on a blank PC screen (through the console's Screen).
    std::string shown = "{";
    out += "],\"files\":{";
    bool first = true;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
        std::ifstream f(e.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(f), {}};
        std::string hex;
        for (unsigned char b : bytes) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", b);
            hex += h;
        }
        if (!first) out += ',';
        first = false;
        json_string(out, e.path().filename().string());
        out += ':';
        json_string(out, hex);
        if (shown.size() > 1) shown += ',';
        json_string(shown, e.path().filename().string());
        shown += ':';
        qlm::Screen typed;
        typed.write(bytes);
        json_screen(shown, typed);
    }
    out += "},\"shown\":" + shown + "}}\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}
