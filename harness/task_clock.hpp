// A process's exact processor time, and the scheduler's own record of each time it went to
// sleep or woke, from the kernel's perf events. /proc's times for a running process move only
// at the scheduler's ticks, milliseconds apart; a task-clock counter is exact at every read,
// and a switch record carries the moment of the switch itself. Both cover the process and every
// process it starts, and count from the moment it execs its program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace harness {

// The moment a thread of the process left its processor or came back to it.
struct Switch {
    std::uint64_t monotonic_ns;  // CLOCK_MONOTONIC, as clock_gettime and steady_clock give it
    pid_t tid;
    bool out;         // left the processor; else came back to it
    bool preempted;   // left it while still runnable: made to wait, not gone to sleep
};

class TaskClock {
public:
    // Why perf events cannot be opened here (perf_event_paranoid and privileges, or a kernel
    // without them); empty when they can.
    static std::string unavailable();

    // Opens the counter and the switch records on `pid`, which has not yet exec'd its program
    // (see Options::before_exec) and runs only on processor `cpu`. Throws when they cannot be
    // opened.
    TaskClock(pid_t pid, int cpu);
    TaskClock(const TaskClock &) = delete;
    TaskClock &operator=(const TaskClock &) = delete;
    ~TaskClock();

    // The process's and its descendants' processor time so far, exact at the moment of the read.
    std::uint64_t ns() const;
    // The switches recorded since the last call, oldest first. Throws if the kernel lost any.
    std::vector<Switch> switches();

private:
    int clock_fd_ = -1;
    int switch_fd_ = -1;
    void *ring_ = nullptr;
    std::size_t ring_bytes_ = 0;
};

}  // namespace harness
