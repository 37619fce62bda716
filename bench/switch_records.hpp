// The scheduler's own record of each moment a process's threads left their processor or came
// back to it, from the kernel's perf events, covering the process and every process it starts,
// from the moment it execs its program. /proc's processor time is exact at those moments, and
// polling /proc can only find them to within its interval.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "trace.hpp"

namespace bench {

class SwitchRecords {
public:
    // Why perf events cannot be opened here (perf_event_paranoid and privileges, or a kernel
    // without them); empty when they can.
    static std::string unavailable();

    // Opens the records on `pid`, which has not yet exec'd its program (see
    // harness::Options::before_exec) and runs only on processor `cpu`; their moments are given
    // from `start` on. Throws when they cannot be opened.
    SwitchRecords(pid_t pid, int cpu, std::chrono::steady_clock::time_point start);
    SwitchRecords(const SwitchRecords &) = delete;
    SwitchRecords &operator=(const SwitchRecords &) = delete;
    ~SwitchRecords();

    // The switches recorded since the last call, oldest first. Throws if the kernel lost any.
    std::vector<Switch> switches();

private:
    std::int64_t start_ns_;  // on the monotonic clock, which steady_clock and the records share
    int fd_ = -1;
    void *ring_ = nullptr;
    std::size_t ring_bytes_ = 0;
};

}  // namespace bench
