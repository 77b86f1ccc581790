// Time owed to the program's delays, for a clock that cannot sleep short: a browser rounds a
// short timer up to a few milliseconds, so the port keeps a running total of what the program
// asked for, sleeps only once enough is due, and pays back what a sleep overran. Pure: the
// caller measures the time and does the sleeping.
#pragma once

namespace qlm {

class Pacer {
public:
    // The least a sleep is worth asking for: timers fire no sooner than this anyway.
    static constexpr double kMinSleepMs = 4;
    // How far ahead of the asked-for pace the program may get after a long overrun (a page in
    // a background tab sleeps for a second at a time): no further, so an animation does not race
    // to catch up once the page is seen again.
    static constexpr double kMaxCreditMs = 50;

    // The program asks for ms more. Returns how long to sleep now, 0 for not yet.
    unsigned ask(unsigned ms) {
        owed_ += ms;
        return owed_ >= kMinSleepMs ? unsigned(owed_) : 0;
    }
    // A sleep has ended, having taken slept_ms of real time.
    void slept(double slept_ms) {
        owed_ -= slept_ms;
        if (owed_ < -kMaxCreditMs) owed_ = -kMaxCreditMs;
    }
    double owed() const { return owed_; }

private:
    double owed_ = 0;  // negative when sleeps overran: later delays are shorter by that much
};

}  // namespace qlm
