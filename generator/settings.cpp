// The upload settings: built-in defaults from the build, and the settings file that overrides
// them. Plain C++; the generator's module only reads the four resulting char arrays.
#include "settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cp437.h"
#include "regular_file.h"
#include "text.h"

#ifndef QLMAPP_DEFAULT_HQ_NAME
#error "the build passes QLMAPP_DEFAULT_HQ_NAME and the other default settings"
#endif

namespace {

struct Setting {
    const char* key;
    const char* fallback;  // the built-in default
    char* value;
};

const Setting settings[] = {
    {"hq_name", QLMAPP_DEFAULT_HQ_NAME, hq_name},
    {"hq_phone", QLMAPP_DEFAULT_HQ_PHONE, hq_phone},
    {"upload_handle", QLMAPP_DEFAULT_UPLOAD_HANDLE, upload_handle},
    {"upload_password", QLMAPP_DEFAULT_UPLOAD_PASSWORD, upload_password},
};
constexpr size_t kCount = sizeof settings / sizeof settings[0];

// Built-in defaults must be usable as they stand: printable ASCII, 1 to kSettingMax long.
constexpr bool usable_default(std::string_view v) {
    if (v.empty() || v.size() > kSettingMax) return false;
    for (char c : v)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}
static_assert(usable_default(QLMAPP_DEFAULT_HQ_NAME), "QLMAPP_HQ_NAME: 1-40 printable ASCII");
static_assert(usable_default(QLMAPP_DEFAULT_HQ_PHONE), "QLMAPP_HQ_PHONE: 1-40 printable ASCII");
static_assert(usable_default(QLMAPP_DEFAULT_UPLOAD_HANDLE),
              "QLMAPP_UPLOAD_HANDLE: 1-40 printable ASCII");
static_assert(usable_default(QLMAPP_DEFAULT_UPLOAD_PASSWORD),
              "QLMAPP_UPLOAD_PASSWORD: 1-40 printable ASCII");

// Turns a UTF-8 value into code page 437 bytes in out; an empty result means success, else
// it says what is wrong.
std::string to_cp437(std::string_view v, std::string& out) {
    out.clear();
    for (size_t i = 0; i < v.size();) {
        const qlm::Utf8Char u = qlm::utf8_decode(v.substr(i));
        if (u.kind != qlm::Utf8Char::kChar) return "is not valid UTF-8";
        const long c = static_cast<long>(u.c);
        i += u.size;
        if (c < 0x20 || c == 0x7f) return "contains a control character";
        const int b = qlm::unicode_to_cp437(static_cast<char32_t>(c));
        if (b < 0x20 || b == 0x7f) {
            // Either no byte at all, or a display glyph of a control byte (U+263A is 0x01),
            // which a value may not hold either.
            char what[80];
            if (b < 0)
                std::snprintf(what, sizeof what, "U+%04lX, which code page 437 does not have",
                              static_cast<unsigned long>(c));
            else
                std::snprintf(what, sizeof what, "U+%04lX, which is the control byte 0x%02X",
                              static_cast<unsigned long>(c), b);
            return std::string("contains ") + what;
        }
        out += static_cast<char>(b);
    }
    if (out.empty()) return "has no value";
    if (out.size() > kSettingMax)
        return "is longer than " + std::to_string(kSettingMax) + " characters";
    return {};
}

// A settings file is a few lines; anything far larger (a log, a device that never ends) is not
// one, and is refused after this many bytes rather than read whole.
constexpr size_t kFileMax = 65536;

}  // namespace

char hq_name[kSettingMax + 1] = QLMAPP_DEFAULT_HQ_NAME;
char hq_phone[kSettingMax + 1] = QLMAPP_DEFAULT_HQ_PHONE;
char upload_handle[kSettingMax + 1] = QLMAPP_DEFAULT_UPLOAD_HANDLE;
char upload_password[kSettingMax + 1] = QLMAPP_DEFAULT_UPLOAD_PASSWORD;

void settings_defaults() {
    for (const Setting& s : settings) std::snprintf(s.value, kSettingMax + 1, "%s", s.fallback);
}

std::string settings_path(bool* explicit_path) {
    if (explicit_path) *explicit_path = false;
    const char* env = std::getenv("QLMAPP_CONFIG");
    if (env && *env) {
        if (explicit_path) *explicit_path = true;
        return env;
    }
#ifdef _WIN32
    // Where Windows keeps a user's program settings: the roaming application data folder.
    const char* appdata = std::getenv("APPDATA");
    if (appdata && *appdata) return std::string(appdata) + "\\qlm\\qlmapp.conf";
    return {};
#endif
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/qlm/qlmapp.conf";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.config/qlm/qlmapp.conf";
    return {};
}

bool settings_load(const std::string& path, bool must_exist, std::string& error) {
    std::string text;
    if (const int err = qlm::read_regular_file(path, kFileMax, text)) {
        // Not there: no such file, or a directory on the way that is a plain file.
        if ((err == ENOENT || err == ENOTDIR) && !must_exist) return true;
        if (err == qlm::kNotRegularFile) {
            error = path + ": not a regular file";
        } else if (err == EFBIG) {
            error = path + ": larger than " + std::to_string(kFileMax) +
                    " bytes, too large for a settings file";
        } else {
            error = path + ": " + std::strerror(err);
        }
        return false;
    }

    std::string found[kCount];
    int found_on[kCount] = {};
    std::string_view rest = text;
    // Some editors open a UTF-8 file with a byte order mark; it is not part of the first key.
    if (rest.starts_with("\xef\xbb\xbf")) rest.remove_prefix(3);
    for (int line_no = 1; !rest.empty(); ++line_no) {
        const size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = qlm::trim_blanks(line);
        if (line.empty() || line.front() == '#') continue;

        const auto fail = [&](const std::string& what) {
            error = path + ":" + std::to_string(line_no) + ": " + what;
            return false;
        };
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return fail("expected \"key = value\"");
        const std::string_view key = qlm::trim_blanks(line.substr(0, eq));
        if (key.empty()) return fail("expected \"key = value\", found no key");
        size_t k = 0;
        while (k < kCount && key != settings[k].key) ++k;
        if (k == kCount) {
            return fail("unknown key \"" + std::string(key) +
                        "\" (known: hq_name, hq_phone, upload_handle, upload_password)");
        }
        const std::string name = settings[k].key;
        if (found_on[k])
            return fail(name + " is set twice (first on line " + std::to_string(found_on[k]) + ")");
        const std::string what = to_cp437(qlm::trim_blanks(line.substr(eq + 1)), found[k]);
        if (!what.empty()) return fail(name + " " + what);
        found_on[k] = line_no;
    }

    for (size_t k = 0; k < kCount; ++k)
        if (found_on[k]) std::snprintf(settings[k].value, kSettingMax + 1, "%s", found[k].c_str());
    return true;
}
