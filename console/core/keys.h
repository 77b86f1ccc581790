// Turns the bytes a terminal sends for key presses into DOS key bytes: an ordinary key gives its
// code page 437 code, an extended key gives 0 and then its scan code. Pure: time comes in as a
// value, so a lone Esc is told from the start of a sequence by the caller's clock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace qlm {

// The name of the extended key a DOS scan code stands for, as the decoder makes it ("Up",
// "Ctrl+PgDn", "Shift+F3", "Alt+Q", "Alt+Enter"); empty for a code the decoder never makes.
std::string scan_code_name(uint8_t scan);

// A key press as a console reports it in a key record (the Windows console's): the virtual-key
// code, the character the press typed (0 for none) and the shift keys held.
struct ConsoleKey {
    uint16_t vk = 0;
    char32_t ch = 0;
    bool shift = false, ctrl = false, alt = false;
};
// The DOS key bytes of a console key press, put in out: 1 for an ordinary key (its code page 437
// code, "?" for a character the code page lacks), 2 for an extended key (0 and the scan code the
// decoder gives the same key from a terminal), 0 for a press that types nothing (a shift key
// alone, a key the PC lacks).
int console_key_bytes(const ConsoleKey& key, uint8_t out[2]);

class KeyDecoder {
public:
    // How long an Esc waits for the rest of a sequence before it counts as the Esc key.
    static constexpr long kEscTimeoutMs = 50;

    // utf8: typed text arrives as UTF-8 and is converted to CP437 ("?" where it has no byte);
    // otherwise every byte at or above 0x80 is taken as CP437 already.
    explicit KeyDecoder(bool utf8 = true) : utf8_(utf8) {}
    // Typed text from now on arrives as UTF-8 (or not).
    void set_utf8(bool utf8) { utf8_ = utf8; }

    // Cursor position reports (ESC [ row ; col R) are owed, n of them (at most kMaxReports):
    // the next ones to arrive are taken as reports, not as keys (with row 1 one would read as F3
    // with a modifier), whenever they come. Keys before and after them are decoded as usual.
    static constexpr int kMaxReports = 4;
    void expect_cursor_report(int n = 1) { report_owed_ = std::min(n, kMaxReports); }
    // The column of the oldest report taken, 0 while none has come; taking it forgets it.
    int take_cursor_report();
    // How many reports have come and are not taken yet.
    int reports_taken() const { return reports_; }

    // Bytes from the terminal, received at now_ms. Complete keys go to the output queue.
    void feed(std::string_view bytes, long now_ms);
    // Bytes that were already waiting when the program looked for input at now_ms: they came
    // in time for whatever is pending (a sequence after an Esc, an LF after a CR), however late
    // the program was to read them. Only a look that finds no byte lets a pending Esc resolve.
    void feed_waiting(std::string_view bytes, long now_ms);
    // Lets a pending Esc (or an unfinished sequence) resolve once its timeout has passed.
    void tick(long now_ms);
    // When tick() must next be called, if bytes are pending.
    std::optional<long> deadline() const;
    // End of input: whatever is pending resolves now (a lone Esc becomes the Esc key).
    void flush_pending();

    bool has_key() const { return !out_.empty(); }
    uint8_t peek() const { return out_.front(); }
    uint8_t pop();

    // Undecoded bytes held back, an unfinished sequence at most: never more than kMaxPending.
    size_t pending_size() const { return pending_.size(); }
    static constexpr size_t kMaxPending = 32;

private:
    void decode(bool final);
    void expire(long now_ms);

    bool utf8_;
    std::string pending_;      // bytes not yet decoded into keys
    long pending_since_ = 0;   // when the last of the pending bytes arrived
    long now_ = 0;             // the time of the feed or tick being decoded
    bool discarding_ = false;  // inside an overlong sequence: its bytes are dropped to its end
    int report_owed_ = 0;      // cursor position reports expected
    int report_cols_[kMaxReports] = {};  // the columns of the reports taken, oldest first
    int reports_ = 0;
    bool after_cr_ = false;  // the last key was a CR, which a LF or NUL right after completes
    long cr_at_ = 0;         // when that CR arrived
    std::deque<uint8_t> out_;
};

}  // namespace qlm
