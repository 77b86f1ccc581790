// The scripted port: keys from a queue stamped with virtual times, a clock that only delays and
// blocking key reads move, and a record of everything the program asked of the world.
#include "scripted_port.h"

#include <algorithm>

namespace qlm {

void ScriptedPort::keys(std::string_view dos_bytes, long at_ms) {
    long at = at_ms < 0 ? std::max(last_at_, now_) : std::max(at_ms, last_at_);
    for (char b : dos_bytes) keys_.push_back({at, uint8_t(b)});
    last_at_ = at;
}

void ScriptedPort::redirect_lines(std::vector<std::string> lines) {
    redirected_ = true;
    lines_.assign(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
}

void ScriptedPort::flush(const Screen& screen) {
    ++flushes_;
    shown_ = &screen;
    if (on_flush) on_flush(screen, now_);
}

int ScriptedPort::read_key() {
    if (keep_waits && shown_) waits.push_back(*shown_);  // the console flushed just before
    if (keys_.empty()) return kEndOfInput;
    Key k = keys_.front();
    keys_.pop_front();
    now_ = std::max(now_, k.at_ms);  // the program blocked until the key came
    return k.byte;
}

int ScriptedPort::read_key_until(long deadline_ms) {
    if (!keys_.empty() && keys_.front().at_ms > deadline_ms) {
        if (keep_waits && shown_) waits.push_back(*shown_);
        now_ = std::max(now_, deadline_ms);
        return kTimedOut;
    }
    return read_key();
}

// Once the script has run out, input has ended: a key read returns at once (and ends the
// program), so it counts as waiting, as on the real port; a polling program never loops for ever.
bool ScriptedPort::key_waiting() {
    return keys_.empty() || keys_.front().at_ms <= now_;
}

int ScriptedPort::peek_key() {
    return !keys_.empty() && key_waiting() ? keys_.front().byte : kNoKey;
}

bool ScriptedPort::read_line(std::string& line) {
    if (lines_.empty()) return false;
    line = std::move(lines_.front());
    lines_.pop_front();
    return true;
}

int ScriptedPort::run_command(const std::string& interpreter, const std::string& line) {
    commands.push_back(interpreter + "|" + line);
    return command_status;
}

void ScriptedPort::end(int status, bool as_break) {
    throw Ended{status, as_break};
}

}  // namespace qlm
