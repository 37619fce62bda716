// A program as started for a measurement, and every process it starts in turn, watched from
// outside through /proc. The programs run on the first processor hogbench may use and hogbench,
// which samples them, on the last, so that neither takes the other's processor; with fewer than
// two to use, hogbench says so and measures nothing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"
#include "harness.hpp"
#include "switch_records.hpp"

namespace bench {

// Runs a command to its end on the programs' processor, as the programs run.
harness::Ending run_pinned(const Command &command, std::chrono::milliseconds deadline);
// Starts a command on the programs' processor, to keep it busy beside a load; it is killed
// when the process is dropped.
std::unique_ptr<harness::Process> start_beside(const Command &command);

// The time a hypervisor has taken from the programs' processor since boot, as the kernel
// counts it ("steal"); 0 where it counts none.
double stolen_s();

// What reads the programs' processor time: /proc's schedstat, at moments that the scheduler's
// switch records give where perf events may be opened, else that polling finds.
std::string instrument();

class ProcessTree {
public:
    explicit ProcessTree(const Command &command);
    ~ProcessTree();  // a peer's workers outlive their parent unless they are ended too
    ProcessTree(const ProcessTree &) = delete;
    ProcessTree &operator=(const ProcessTree &) = delete;

    double age_s() const;
    double started_s() const;  // on the monotonic clock, as the kernel's records give time
    const std::vector<pid_t> &pids() const { return pids_; }

    // Finds the processes again: a peer starts its workers after it has started itself.
    void refresh();
    // Processor time of all its processes, as the kernel last settled it: when a process left
    // its processor or at a tick. It is the time cgroups count: the task-clock would add what
    // the hypervisor took and what interrupts used.
    std::uint64_t cpu_ns() const;
    bool running() const;  // any of its processes is running or waiting to run
    // Its threads' switches since the last call; none where perf events may not be opened.
    std::vector<Switch> switches();
    std::uint64_t waiting_ns() const;
    long status_sum(const std::string &field) const;
    // Waits for the program to end by itself, as a reference does, and gives what it wrote.
    harness::Ending wait(std::chrono::milliseconds deadline);

private:
    harness::Clock::time_point start_;
    std::unique_ptr<SwitchRecords> records_;
    std::unique_ptr<harness::Process> process_;
    std::vector<pid_t> pids_;
};

}  // namespace bench
