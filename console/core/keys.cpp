// The key decoder: terminal bytes in, DOS key bytes out. Each step looks at the front of the
// undecoded bytes and either finds one whole key (or a sequence to swallow), or finds the start of
// one that needs more bytes; those wait, at most kEscTimeoutMs after the last of them arrived.
#include "keys.h"

#include <array>
#include <climits>

#include "cp437.h"

namespace qlm {
namespace {

constexpr uint8_t kEsc = 0x1B;

// ---------------------------------------------------------------- extended keys and modifiers

// The extended keys terminal sequences name, in the row order of kScanCodes.
// clang-format off
enum Key : uint8_t {
    kUp, kDown, kLeft, kRight, kHome, kEnd, kPgUp, kPgDn, kIns, kDel,
    kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
    kBackTab, kKeyCount
};
// clang-format on

// Their names, in the same order.
constexpr const char* kKeyNames[kKeyCount] = {
    "Up", "Down", "Left", "Right", "Home", "End", "PgUp", "PgDn", "Ins", "Del", "F1",        "F2",
    "F3", "F4",   "F5",   "F6",    "F7",   "F8",  "F9",   "F10",  "F11", "F12", "Shift+Tab",
};

// Which of the PC's shift keys a code is chosen for. With several held, one code is chosen:
// Ctrl wins over Alt, and Alt over Shift.
enum Mod : uint8_t { kPlain, kShift, kCtrl, kAlt, kModCount };
constexpr const char* kModNames[kModCount] = {"", "Shift+", "Ctrl+", "Alt+"};

// The scan code of each key as the PC keyboard gives it: plain, with Shift, Ctrl, Alt. Shift does
// not change a cursor key's code on the PC, so those columns repeat the plain code.
//                 plain shift ctrl alt
constexpr std::array<std::array<uint8_t, kModCount>, kKeyCount> kScanCodes = {{
    {72, 72, 141, 152},    // Up
    {80, 80, 145, 160},    // Down
    {75, 75, 115, 155},    // Left
    {77, 77, 116, 157},    // Right
    {71, 71, 119, 151},    // Home
    {79, 79, 117, 159},    // End
    {73, 73, 132, 153},    // PgUp
    {81, 81, 118, 161},    // PgDn
    {82, 82, 146, 162},    // Ins
    {83, 83, 147, 163},    // Del
    {59, 84, 94, 104},     // F1
    {60, 85, 95, 105},     // F2
    {61, 86, 96, 106},     // F3
    {62, 87, 97, 107},     // F4
    {63, 88, 98, 108},     // F5
    {64, 89, 99, 109},     // F6
    {65, 90, 100, 110},    // F7
    {66, 91, 101, 111},    // F8
    {67, 92, 102, 112},    // F9
    {68, 93, 103, 113},    // F10
    {133, 135, 137, 139},  // F11
    {134, 136, 138, 140},  // F12
    {15, 15, 15, 15},      // Shift+Tab
}};

// The modifier an xterm modifier parameter names: 1 + (Shift 1 | Alt 2 | Ctrl 4 | Meta 8).
// Meta counts as Alt. Returns false for a value no terminal sends.
bool xterm_mod(int param, Mod& mod) {
    if (param < 1 || param > 16) return false;
    const int bits = param - 1;
    mod = (bits & 4) ? kCtrl : (bits & 10) ? kAlt : (bits & 1) ? kShift : kPlain;
    return true;
}

// The character keys Alt gives a scan code with, row by row of the PC keyboard: the first
// key's code, the keys unshifted and shifted (a shifted character shares its key's code).
struct KeyRow {
    uint8_t first;
    std::string_view keys, shifted;
};
constexpr KeyRow kKeyRows[] = {
    {120, "1234567890-=", "!@#$%^&*()_+"},
    {16, "qwertyuiop[]", "QWERTYUIOP{}"},
    {30, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {43, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};
// Keys that are no character but have an Alt code of their own.
struct AltKey {
    uint8_t byte, scan;
    const char* name;
};
constexpr AltKey kAltKeys[] = {
    {0x7F, 14, "Backspace"}, {0x08, 14, "Backspace"}, {'\r', 28, "Enter"}, {'\t', 165, "Tab"}};
// Ctrl+@, which the PC gives as 0 and 3 and a terminal as a NUL.
constexpr uint8_t kCtrlAtScan = 3;

// The scan code Alt gives with a character key, or 0 when it gives none. Terminals send Alt+key as
// Esc and the key (xterm's metaSendsEscape).
uint8_t alt_scan(uint8_t c) {
    for (const KeyRow& r : kKeyRows) {
        if (size_t i = r.keys.find(char(c)); i != std::string_view::npos)
            return uint8_t(r.first + i);
        if (size_t i = r.shifted.find(char(c)); i != std::string_view::npos)
            return uint8_t(r.first + i);
    }
    for (const AltKey& k : kAltKeys)
        if (k.byte == c) return k.scan;
    return 0;
}

// ---------------------------------------------------------------- console key records

// The virtual-key codes of the extended keys, as a console's key records give them (Windows'
// VK_ values), each with its key.
struct VirtualKey {
    uint16_t vk;
    Key key;
};
// clang-format off
constexpr VirtualKey kVirtualKeys[] = {
    {0x26, kUp},   {0x28, kDown},  {0x25, kLeft},  {0x27, kRight}, {0x24, kHome}, {0x23, kEnd},
    {0x21, kPgUp}, {0x22, kPgDn},  {0x2D, kIns},   {0x2E, kDel},
    {0x70, kF1},   {0x71, kF2},    {0x72, kF3},    {0x73, kF4},    {0x74, kF5},   {0x75, kF6},
    {0x76, kF7},   {0x77, kF8},    {0x78, kF9},    {0x79, kF10},   {0x7A, kF11},  {0x7B, kF12},
};
// clang-format on
constexpr uint16_t kVkTab = 0x09;
constexpr uint16_t kVk2 = 0x32;  // the 2 key, which is @ with Shift on a US keyboard

// ---------------------------------------------------------------- one decoding step

// What one step found at the front of the bytes.
struct Step {
    enum Kind : uint8_t {
        kNeedMore,  // the start of something longer: wait for more bytes
        kDone,      // `used` bytes make one key, or nothing to type (keys empty)
        kOverlong,  // `used` bytes start a sequence too long to hold: drop it to its end
    };
    Kind kind = kNeedMore;
    size_t used = 0;
    uint8_t keys[2] = {0, 0};
    uint8_t count = 0;
};

constexpr Step need_more() {
    return {};
}
constexpr Step swallow(size_t used) {
    return {Step::kDone, used, {0, 0}, 0};
}
constexpr Step typed(size_t used, uint8_t b) {
    return {Step::kDone, used, {b, 0}, 1};
}
constexpr Step extended(size_t used, uint8_t scan) {
    return {Step::kDone, used, {0, scan}, 2};
}
Step named(size_t used, Key k, Mod m) {
    return extended(used, kScanCodes[k][m]);
}

// The parameters of a sequence: up to four decimal numbers split by ';', each clamped as its
// digits arrive. Anything else in them (a private marker, a sub-parameter, an intermediate) marks
// the sequence as one no key sends.
struct Params {
    int value[4] = {0, 0, 0, 0};
    bool given[4] = {false, false, false, false};
    int count = 0;
    bool plain = true;

    explicit Params(std::string_view s) {
        if (s.empty()) return;
        count = 1;
        for (char ch : s) {
            if (ch >= '0' && ch <= '9') {
                int& v = value[count - 1];
                v = v * 10 + (ch - '0');
                if (v > 9999) v = 9999;
                given[count - 1] = true;
            } else if (ch == ';' && count < 4) {
                ++count;
            } else {
                plain = false;
                return;
            }
        }
    }
    // The first number, as a key's own number: missing counts as 1.
    int first() const { return given[0] ? value[0] : 1; }
};

// The keys of numbered sequences, ESC [ n ~, and the Shift a number itself implies: rxvt and the
// Linux console send Shift+F3 to Shift+F10 as 25~ to 34~ (their Shift+F1 and F2 are F11 and F12).
// Numbers not here, 200~ and 201~ (the paste marks) among them, are no key.
struct Numbered {
    int n;
    Key key;
    Mod mod;
};
// clang-format off
constexpr Numbered kNumbered[] = {
    {1, kHome, kPlain}, {2, kIns, kPlain}, {3, kDel, kPlain}, {4, kEnd, kPlain},
    {5, kPgUp, kPlain}, {6, kPgDn, kPlain}, {7, kHome, kPlain}, {8, kEnd, kPlain},
    {11, kF1, kPlain}, {12, kF2, kPlain}, {13, kF3, kPlain}, {14, kF4, kPlain},
    {15, kF5, kPlain}, {17, kF6, kPlain}, {18, kF7, kPlain}, {19, kF8, kPlain},
    {20, kF9, kPlain}, {21, kF10, kPlain}, {23, kF11, kPlain}, {24, kF12, kPlain},
    {25, kF3, kShift}, {26, kF4, kShift}, {28, kF5, kShift}, {29, kF6, kShift},
    {31, kF7, kShift}, {32, kF8, kShift}, {33, kF9, kShift}, {34, kF10, kShift},
};
// clang-format on

const Numbered* numbered_key(int n) {
    for (const Numbered& k : kNumbered)
        if (k.n == n) return &k;
    return nullptr;
}

// The keys of lettered sequences, CSI or SS3: cursor keys, Home and End, F1-F4. These take an
// xterm modifier.
struct Lettered {
    char final;
    Key key;
    Mod mod;
};
constexpr Lettered kLettered[] = {
    {'A', kUp, kPlain},   {'B', kDown, kPlain}, {'C', kRight, kPlain}, {'D', kLeft, kPlain},
    {'H', kHome, kPlain}, {'F', kEnd, kPlain},  {'P', kF1, kPlain},    {'Q', kF2, kPlain},
    {'R', kF3, kPlain},   {'S', kF4, kPlain},
};
// Lettered CSI keys that come without parameters: the ANSI-BBS keys, Shift+Tab, rxvt's
// Shift+arrows.
constexpr Lettered kBareCsi[] = {
    {'K', kEnd, kPlain}, {'V', kPgUp, kPlain}, {'U', kPgDn, kPlain},  {'Z', kBackTab, kPlain},
    {'a', kUp, kShift},  {'b', kDown, kShift}, {'c', kRight, kShift}, {'d', kLeft, kShift},
};
// Lettered SS3 keys that come without parameters: rxvt's Ctrl+arrows.
constexpr Lettered kBareSs3[] = {
    {'a', kUp, kCtrl},
    {'b', kDown, kCtrl},
    {'c', kRight, kCtrl},
    {'d', kLeft, kCtrl},
};

template <size_t N>
const Lettered* lettered(const Lettered (&table)[N], uint8_t f) {
    for (const Lettered& l : table)
        if (uint8_t(l.final) == f) return &l;
    return nullptr;
}

// A whole CSI sequence, ESC [ params final. Keys are named by their final byte (with xterm's
// modifier as the second parameter), by a number and '~' (rxvt: '$' Shift, '^' Ctrl, '@' both),
// or by the ANSI-BBS letters. Everything else terminals report (focus, mouse, paste marks, replies)
// is swallowed.
Step csi_key(size_t used, std::string_view params, uint8_t final) {
    const Params p(params);
    if (!p.plain) return swallow(used);
    Mod m = kPlain;
    if (final == '~' || final == '$' || final == '^' || final == '@') {
        if (final == '@' && p.count == 0) return named(used, kIns, kPlain);  // ANSI-BBS Insert
        const Numbered* nk = p.count > 0 ? numbered_key(p.first()) : nullptr;
        if (nk == nullptr) return swallow(used);
        if (final == '~') {
            if (p.count > 2 || (p.count == 2 && !xterm_mod(p.value[1], m))) return swallow(used);
        } else {
            if (p.count > 1) return swallow(used);
            m = final == '$' ? kShift : kCtrl;
        }
        return named(used, nk->key, m == kPlain ? nk->mod : m);
    }
    // Lettered keys carry 1 (or nothing) as their first parameter; another number there is a
    // report (a cursor position ends in R, like F3), not a key.
    if (p.count > 2 || p.first() != 1) return swallow(used);
    if (p.count == 2 && !xterm_mod(p.value[1], m)) return swallow(used);
    if (const Lettered* l = lettered(kLettered, final)) return named(used, l->key, m);
    if (p.count > 0) return swallow(used);
    // Focus in and out (I, O) and the keypad centre (E, G) are among those not found.
    if (const Lettered* l = lettered(kBareCsi, final)) return named(used, l->key, l->mod);
    return swallow(used);
}

// ESC [ ...: the Linux console's F1-F5 (ESC [ [ A-E), a legacy mouse report (ESC [ M and three
// raw bytes) or a CSI sequence. '$' ends a sequence here although it is an intermediate byte in
// output: rxvt ends its Shift keys with it, and a terminal sends no other sequence holding one
// unless asked.
Step step_csi(std::string_view in) {
    if (in.size() < 3) return need_more();
    if (in[2] == '[') {
        if (in.size() < 4) return need_more();
        const auto f = uint8_t(in[3]);
        if (f >= 'A' && f <= 'E') return named(4, Key(kF1 + f - 'A'), kPlain);
        if (f >= 0x20 && f <= 0x7E) return swallow(4);
        return swallow(3);  // broken off: the byte after it is read on its own
    }
    if (in[2] == 'M') return in.size() < 6 ? need_more() : swallow(6);
    for (size_t i = 2; i < in.size(); ++i) {
        const auto b = uint8_t(in[i]);
        if ((b >= 0x40 && b <= 0x7E) || b == '$') return csi_key(i + 1, in.substr(2, i - 2), b);
        if (b < 0x20 || b > 0x3F) return swallow(i);  // broken off by a byte no sequence holds
    }
    if (in.size() >= KeyDecoder::kMaxPending) return {Step::kOverlong, in.size(), {0, 0}, 0};
    return need_more();
}

// A whole SS3 sequence, ESC O params final: cursor keys in application mode, F1-F4, rxvt's
// Ctrl+arrows, and the keypad in application mode, which types its characters.
Step ss3_key(size_t used, std::string_view params, uint8_t final) {
    // The keypad in application mode types its characters: ESC O p is '0', ESC O M is Enter.
    static constexpr std::string_view kKeypadFinals = "jklmnopqrstuvwxyXMI ";
    static constexpr std::string_view kKeypadKeys = "*+,-./0123456789=\r\t ";
    static_assert(kKeypadFinals.size() == kKeypadKeys.size());
    // Some terminals put the modifier here, alone or after a 1: ESC O 5 A, ESC O 1 ; 5 A.
    const Params p(params);
    Mod m = kPlain;
    if (!p.plain) return swallow(used);
    if (p.count > 0 && !xterm_mod(p.value[p.count - 1], m)) return swallow(used);
    if (const Lettered* l = lettered(kLettered, final)) return named(used, l->key, m);
    if (p.count > 0) return swallow(used);
    if (const Lettered* l = lettered(kBareSs3, final)) return named(used, l->key, l->mod);
    if (size_t i = kKeypadFinals.find(char(final)); i != std::string_view::npos)
        return typed(used, uint8_t(kKeypadKeys[i]));
    return swallow(used);
}

Step step_ss3(std::string_view in) {
    for (size_t i = 2; i < in.size(); ++i) {
        const auto b = uint8_t(in[i]);
        if (b >= 0x30 && b <= 0x3F) continue;
        if (b >= 0x20 && b <= 0x7E) return ss3_key(i + 1, in.substr(2, i - 2), b);
        if (i == 2) return extended(2, alt_scan('o'));  // Alt+O, then a key of its own
        return swallow(i);
    }
    if (in.size() >= KeyDecoder::kMaxPending) return {Step::kOverlong, in.size(), {0, 0}, 0};
    return need_more();
}

// Esc and what follows it: a sequence, an Alt key, or the Esc key itself.
Step step_escape(std::string_view in) {
    if (in.size() < 2) return need_more();
    const auto b = uint8_t(in[1]);
    if (b == '[') return step_csi(in);
    if (b == 'O') return step_ss3(in);
    if (uint8_t scan = alt_scan(b)) return extended(2, scan);
    return typed(1, kEsc);  // Esc, then the next byte on its own (another Esc among them)
}

// One character typed as UTF-8, converted to its CP437 byte. Each byte that is not part of a
// well-formed character becomes a '?'. Characters CP437 lacks become '?', and so do those it
// shows in the control range: typed text never acts as Enter, Esc or another control key.
Step step_utf8(std::string_view in) {
    const Utf8Char u = utf8_decode(in);
    if (u.kind == Utf8Char::kCut) return need_more();
    if (u.kind == Utf8Char::kInvalid) return typed(1, '?');
    const int byte = unicode_to_cp437(u.c);
    return typed(u.size, byte < 0x20 || byte == 0x7F ? '?' : uint8_t(byte));
}

// The key at the front of the bytes. after_cr: the last key was a CR, so a NUL is telnet's
// padding after it (CR NUL is how telnet sends Enter) rather than the start of a two-byte key:
// pasted lines keep their first characters.
Step step(std::string_view in, bool utf8, bool after_cr) {
    const auto b = uint8_t(in[0]);
    switch (b) {
        case kEsc:
            return step_escape(in);
        case 0x00:
            if (after_cr) return swallow(1);
            if (in.size() < 2) return need_more();
            if (in[1] == 0) return extended(1, kCtrlAtScan);
            return extended(2, uint8_t(in[1]));  // NUL and a scan code, as DoorWay sends keys
        case '\r':
        case '\n':
            return typed(1, '\r');
        case 0x7F:
        case 0x08:
            return typed(1, 0x08);
        default:
            break;
    }
    if (b < 0x80 || !utf8) return typed(1, b);
    return step_utf8(in);
}

// What unfinished bytes mean once no more is coming: Esc alone is the Esc key; Esc with only
// the opening of a sequence is Alt with that key ('[' or 'O'); a longer unfinished sequence is
// dropped whole, since typing an Esc for a garbled sequence could quit a program. A NUL alone is
// Ctrl+@ (0 and 3 on the PC), or telnet's padding when it came right after a CR. A character cut
// off gives a '?' for its first byte; the rest follow as stray bytes.
Step unfinished(std::string_view in, bool after_cr) {
    const auto b = uint8_t(in[0]);
    if (b == kEsc) {
        if (in.size() == 1) return typed(1, kEsc);
        if (in.size() == 2) return extended(2, alt_scan(uint8_t(in[1])));
        return swallow(in.size());
    }
    if (b == 0x00) return after_cr ? swallow(1) : extended(1, kCtrlAtScan);
    return typed(1, '?');
}

// A cursor position report at the front of the bytes: ESC [ row ; col R. used is 0 when the bytes
// are no report, and need_more when they may still become one.
struct Report {
    size_t used = 0;
    bool need_more = false;
    int col = 0;
};
Report cursor_report(std::string_view in) {
    Report r;
    if (in.size() < 2) return Report{0, in.size() == 1, 0};
    if (in[1] != '[') return r;
    int fields = 0, value = 0, digits = 0;
    for (size_t i = 2; i < in.size(); ++i) {
        const char b = in[i];
        if (b >= '0' && b <= '9') {
            if (++digits > 4) return r;
            value = value * 10 + (b - '0');
        } else if (b == ';' && fields == 0 && digits > 0) {
            fields = 1, value = 0, digits = 0;
        } else if (b == 'R' && fields == 1 && digits > 0) {
            return Report{i + 1, false, value};
        } else {
            return r;
        }
    }
    r.need_more = true;
    return r;
}

// Whether at least kEscTimeoutMs passed from `from` to `to`, without overflow for any times.
bool timed_out(long from, long to) {
    return to >= from && static_cast<unsigned long>(to) - static_cast<unsigned long>(from) >=
                             static_cast<unsigned long>(KeyDecoder::kEscTimeoutMs);
}

}  // namespace

// ---------------------------------------------------------------- key names

std::string scan_code_name(uint8_t scan) {
    for (int k = 0; k < kKeyCount; ++k) {
        for (int m = kPlain; m < kModCount; ++m) {
            if (kScanCodes[k][m] == scan) return std::string(kModNames[m]) + kKeyNames[k];
        }
    }
    for (const KeyRow& r : kKeyRows) {
        if (scan >= r.first && scan < r.first + r.keys.size()) {
            const char c = r.keys[scan - r.first];
            return std::string("Alt+") + (c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
        }
    }
    for (const AltKey& k : kAltKeys)
        if (k.scan == scan) return std::string("Alt+") + k.name;
    if (scan == kCtrlAtScan) return "Ctrl+@";
    return {};
}

// ---------------------------------------------------------------- the decoder

void KeyDecoder::feed(std::string_view bytes, long now_ms) {
    expire(now_ms);
    feed_waiting(bytes, now_ms);
}

void KeyDecoder::feed_waiting(std::string_view bytes, long now_ms) {
    now_ = now_ms;
    // One byte at a time, so that the bytes held back never exceed one unfinished sequence.
    for (char b : bytes) {
        pending_.push_back(b);
        decode(false);
    }
    if (!bytes.empty() && (!pending_.empty() || discarding_)) pending_since_ = now_ms;
}

void KeyDecoder::tick(long now_ms) {
    expire(now_ms);
}

std::optional<long> KeyDecoder::deadline() const {
    if (pending_.empty()) return std::nullopt;
    if (pending_since_ > LONG_MAX - kEscTimeoutMs) return LONG_MAX;
    return pending_since_ + kEscTimeoutMs;
}

void KeyDecoder::flush_pending() {
    decode(true);
    discarding_ = false;
}

int KeyDecoder::take_cursor_report() {
    if (reports_ == 0) return 0;
    const int col = report_cols_[0];
    std::copy(report_cols_ + 1, report_cols_ + reports_, report_cols_);
    --reports_;
    return col;
}

uint8_t KeyDecoder::pop() {
    if (out_.empty()) return 0;
    const uint8_t b = out_.front();
    out_.pop_front();
    return b;
}

// Resolves what has waited long enough, then forgets a CR whose LF can no longer be on its way.
void KeyDecoder::expire(long now_ms) {
    now_ = now_ms;
    if ((!pending_.empty() || discarding_) && timed_out(pending_since_, now_ms)) {
        decode(true);
        discarding_ = false;
    }
    if (after_cr_ && timed_out(cr_at_, now_ms)) after_cr_ = false;
}

// Turns pending bytes into keys until only an unfinished sequence is left (or, when final, none).
void KeyDecoder::decode(bool final) {
    while (!pending_.empty()) {
        const auto b = uint8_t(pending_[0]);
        if (discarding_) {
            if (b >= 0x20 && b <= 0x3F && b != '$') {
                pending_.erase(0, 1);
                continue;
            }
            discarding_ = false;
            if ((b >= 0x40 && b <= 0x7E) || b == '$') {
                pending_.erase(0, 1);
                continue;
            }
        }
        // A terminal that ends lines with CR LF gives one Enter for both.
        if (b == '\n' && after_cr_) {
            after_cr_ = false;
            pending_.erase(0, 1);
            continue;
        }
        if (report_owed_ && b == kEsc) {
            const Report r = cursor_report(pending_);
            if (r.need_more && !final) return;
            if (r.used > 0) {
                --report_owed_;
                if (reports_ < kMaxReports) report_cols_[reports_++] = r.col;
                pending_.erase(0, r.used);
                continue;
            }
        }
        Step s = step(pending_, utf8_, after_cr_);
        if (s.kind == Step::kNeedMore) {
            if (!final) return;
            s = unfinished(pending_, after_cr_);
        }
        if (s.kind == Step::kOverlong) discarding_ = true;
        // Enter, or Alt+Enter, may still be followed by the LF or NUL of a CR LF or CR NUL.
        after_cr_ = s.count > 0 && pending_[s.used - 1] == '\r';
        if (after_cr_) cr_at_ = now_;
        for (uint8_t i = 0; i < s.count; ++i) out_.push_back(s.keys[i]);
        pending_.erase(0, s.used);
    }
}

int console_key_bytes(const ConsoleKey& key, uint8_t out[2]) {
    auto scan = [out](uint8_t code) {
        out[0] = 0;
        out[1] = code;
        return 2;
    };
    for (const VirtualKey& v : kVirtualKeys) {
        if (v.vk != key.vk) continue;
        const Mod m = key.ctrl ? kCtrl : key.alt ? kAlt : key.shift ? kShift : kPlain;
        return scan(kScanCodes[v.key][m]);
    }
    if (key.vk == kVkTab && key.shift && !key.ctrl && !key.alt)
        return scan(kScanCodes[kBackTab][0]);
    if (key.vk == kVk2 && key.ctrl && !key.alt && key.ch == 0) return scan(kCtrlAtScan);
    // Alt with a character key gives its scan code; Ctrl with Alt is AltGr, which types.
    if (key.alt && !key.ctrl) {
        char32_t c = key.ch;
        if (c == 0 && ((key.vk >= '0' && key.vk <= '9') || (key.vk >= 'A' && key.vk <= 'Z')))
            c = key.vk;
        if (c > 0 && c < 0x80) {
            if (const uint8_t code = alt_scan(uint8_t(c))) return scan(code);
        }
    }
    if (key.ch == 0) return 0;
    // ASCII, control bytes included (Enter, Backspace, Tab, Esc, Ctrl+letters), as it is.
    const int b = key.ch < 0x80 ? int(key.ch) : unicode_to_cp437(key.ch);
    out[0] = b < 0 ? uint8_t('?') : uint8_t(b);
    return 1;
}

}  // namespace qlm
