// Waiting in a test: for a condition, for a child to end, for output to arrive; each polled
// against a deadline, never a bare sleep.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace qlm::test {

// Polls cond until it holds or the deadline passes; whether it held.
bool wait_until(const std::function<bool()>& cond,
                std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Waits for the child pid to end and reaps it: its wait status, or -1 when it is still running
// at the deadline (it is left so).
int wait_exit(pid_t pid, std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Reads fd into out until done() holds, fd ends or the deadline passes; whether done() held.
bool read_until(int fd, std::string& out, const std::function<bool()>& done,
                std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace qlm::test
