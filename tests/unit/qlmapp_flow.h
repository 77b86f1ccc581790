// Test support for the generator: whole runs on the scripted port, the routines and globals the
// tests reach into, a private working directory, and reading cells back as text.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#ifdef _WIN32
#include <direct.h>
#endif

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "console.h"
#include "qlmapp.h"
#include "scripted_port.h"

#ifdef _WIN32
// The POSIX calls the flows use, as Windows has them (the Windows build runs them too).
inline int setenv(const char* name, const char* value, int) {
    return _putenv_s(name, value);
}
inline int unsetenv(const char* name) {
    return _putenv_s(name, "");
}
inline char* mkdtemp(char* tmpl) {
    return _mktemp_s(tmpl, strlen(tmpl) + 1) == 0 && _mkdir(tmpl) == 0 ? tmpl : nullptr;
}
#endif

namespace qlmtest {

using qlm::make_attr;

// Colours by their PC numbers.
inline constexpr int kBlack = 0, kBlue = 1, kGreen = 2, kCyan = 3, kMagenta = 5, kGrey = 7,
                     kDarkGrey = 8, kBrightBlue = 9, kBrightCyan = 11, kBrightMagenta = 13,
                     kWhite = 15;

// Thrown from a flush when a flow runs on far past any sensible virtual time: a test that
// forgot a key fails instead of spinning.
struct Runaway {};

// One run on the scripted port: a fresh record and screen, keys queued by the test, every
// flushed screen kept when asked.
struct Flow {
    qlm::ScriptedPort port;
    std::optional<qlm::ScriptedPort::Ended> ended;
    bool runaway = false;
    bool keep_frames = false;
    std::vector<qlm::Screen> frames;

    explicit Flow(uint8_t console_attr = qlm::kLightGrey) {
        unsetenv("COMSPEC");
        qlmapp_reset();
        console_attach(port, console_attr);
        port.on_flush = [this](const qlm::Screen& s, long now) {
            if (now > 3600 * 1000) throw Runaway{};
            if (keep_frames) frames.push_back(s);
        };
    }
    // Runs f (the whole program by default) until it ends or runs away.
    template <class F>
    void call(F f) {
        try {
            f();
        } catch (const qlm::ScriptedPort::Ended& e) {
            ended = e;
        } catch (const Runaway&) {
            runaway = true;
        }
        ASSERT_FALSE(runaway) << "the flow waited for keys it was never given";
    }
    void run() { call(qlmapp); }
    const qlm::Screen& screen() const { return console_screen(); }
};

// The characters of columns from..to of a row.
inline std::string text(const qlm::Screen& s, int row, int from = 1, int to = qlm::kCols) {
    std::string t;
    for (int c = from; c <= to; ++c) t += char(s.at(c, row).ch);
    return t;
}

// A row's text without its trailing blanks.
inline std::string line(const qlm::Screen& s, int row) {
    std::string t = text(s, row);
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
}

// A fresh directory made the current one for the life of the object.
class TempCwd {
public:
    TempCwd() {
        const char* base = getenv("TMPDIR");
        if (!base || !*base) base = getenv("TEMP");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qlmapp-test-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = buf.data();
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    ~TempCwd() {
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_, old_;
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

}  // namespace qlmtest
