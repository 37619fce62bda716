// What the kernel charges the control group a process is in, under cgroup v1 or v2, and the
// share of one processor that a count of processor time grows by: the one way every suite
// judges a share.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace probes {

// Processor time over wall time, in percent of one processor.
double share_percent(std::uint64_t used_ns, std::chrono::nanoseconds wall);

// The share of one processor by which a running count of processor time grows over `window`;
// empty when the count cannot be read at either end.
std::optional<double> share_over(const std::function<std::optional<std::uint64_t>()> &used_ns,
                                 std::chrono::milliseconds window);

class Cgroup {
public:
    // The groups the process is in now, as /proc/PID/cgroup names them, where this mount
    // namespace mounts them.
    explicit Cgroup(pid_t pid);

    // Empty when the group's files cannot be read, as once the group is removed.
    std::optional<long> memory_bytes() const;
    std::optional<std::uint64_t> cpu_ns() const;
    std::optional<long> throttled_periods() const;  // periods the CPU quota held it back
    // The processors its CPU quota allows, as quota over period; empty when it has none.
    std::optional<double> cpu_limit() const;

private:
    // v1 has a folder for each controller; v2 one for all.
    std::string unified_dir_, memory_dir_, cpu_dir_, cpuacct_dir_;
};

}  // namespace probes
