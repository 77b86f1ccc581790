// Waiting in a test, against a deadline.
#include "support/wait.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace qlm::test {

using Clock = std::chrono::steady_clock;

// Deadlines use the steady clock, so a change of the system time can't stretch or cut a wait. The
// condition is tested before the deadline, so even a zero deadline tests it once.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    for (;;) {
        if (cond()) return true;
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int wait_exit(pid_t pid, std::chrono::milliseconds deadline) {
    int ws = -1;
    // WNOHANG makes waitpid return 0 while the child runs, so the condition holds only on the call
    // that reaps it and fills ws.
    return wait_until([&] { return waitpid(pid, &ws, WNOHANG) == pid; }, deadline) ? ws : -1;
}

bool read_until(int fd, std::string& out, const std::function<bool()>& done,
                std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // Short waits, so that a condition that holds without new output is seen soon.
        if (poll(&p, 1, int(std::min<long long>(left.count(), 100))) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        // At end of file or on a read error nothing more will come, so done() decides one last
        // time.
        if (n <= 0) return done();
        out.append(buf, size_t(n));
    }
    return true;
}

}  // namespace qlm::test
