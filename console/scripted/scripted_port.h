// The port the tests drive: key bytes queued at virtual times, a virtual clock that delays
// advance without sleeping, tones and commands recorded, and the Screen open to inspection.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "port.h"

namespace qlm {

class ScriptedPort : public Port {
public:
    // Thrown by end(): the program has ended. Tests catch it.
    struct Ended {
        int status;
        bool as_break;
    };
    struct Tone {
        long at_ms;
        unsigned hz;  // 0: tone off
    };

    // Queues DOS key bytes that arrive at virtual time at_ms (default: with the key queued
    // before, or now if that one is already due, so the keys are waiting when the program next
    // looks). Keys are delivered in the order queued; a time earlier than the key before it is
    // taken as that key's time.
    void keys(std::string_view dos_bytes, long at_ms = -1);
    // Queues a typed line followed by Enter (13).
    void line(std::string_view text, long at_ms = -1) {
        keys(text, at_ms);
        keys("\r");
    }
    // Redirected standard input: lines are read from here plainly instead of being typed.
    void redirect_lines(std::vector<std::string> lines);

    long now() const { return now_; }
    size_t keys_left() const { return keys_.size(); }
    unsigned flushes() const { return flushes_; }
    // Called at every flush with the Screen and the virtual time: tests record frames here.
    std::function<void(const Screen&, long)> on_flush;
    // When keep_waits is set, a copy of the screen the program showed each time it read a key,
    // in order: the screens a user waits on.
    bool keep_waits = false;
    std::vector<Screen> waits;

    std::vector<Tone> tones;
    unsigned bells = 0;
    std::vector<std::string> commands;  // "interpreter|line" for each run_command
    int command_status = 0;             // what run_command returns
    std::vector<std::pair<int, int>> size_requests;
    // A caller's session (the network and door modes) when set; the lines it logged.
    bool is_caller = false;
    std::vector<std::string> logged;

    // Port
    void flush(const Screen& screen) override;
    int read_key() override;
    long now_ms() override { return now_; }
    // A key due after the deadline is not read: the clock moves to the deadline instead.
    int read_key_until(long deadline_ms) override;
    bool key_waiting() override;
    int peek_key() override;
    bool lines_from_keys() override { return !redirected_; }
    bool read_line(std::string& line) override;
    void sleep_ms(unsigned ms) override { now_ += ms; }
    void tone(unsigned hz) override { tones.push_back({now_, hz}); }
    void bell() override { ++bells; }
    int run_command(const std::string& interpreter, const std::string& line) override;
    void request_size(int cols, int rows) override { size_requests.emplace_back(cols, rows); }
    bool caller() const override { return is_caller; }
    void log(std::string_view line) override { logged.emplace_back(line); }
    [[noreturn]] void end(int status, bool as_break) override;

private:
    struct Key {
        long at_ms;
        uint8_t byte;
    };
    std::deque<Key> keys_;
    long last_at_ = 0;
    bool redirected_ = false;
    std::deque<std::string> lines_;
    long now_ = 0;
    unsigned flushes_ = 0;
    const Screen* shown_ = nullptr;  // the Screen last flushed
};

}  // namespace qlm

// What tests and screenshots look at behind the console: the Screen the program has drawn, and
// the port the console is attached to. Declared here, beside the port no installed program
// links, because no program has any business reading its own screen back.
qlm::Screen& console_screen();
qlm::Port& console_port();
