// A load's processor time over a run, rebuilt from readings of /proc and the scheduler's switch
// records. The kernel settles a thread's processor time when it leaves its processor and at each
// scheduler tick, the time cgroups and the thread's own clock count, without what a hypervisor
// took or interrupts used. So a reading taken while the whole load is off its processor is
// exact; so is the time at the moment it left (the next reading's, if taken before it came back)
// and at the moment it came back (the last reading's since it left); and while it runs, a reading
// that changed was exact at a tick between it and the reading before. The moments it left and
// came back are the switch records', or, where there are none, halfway between the readings that
// saw it running and not. Between two such points the load ran, or slept, at an even rate.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace bench {

// A reading of the load's processor time, or a point of its trace.
struct Point {
    double t_s;            // seconds since the load was started
    std::uint64_t ns;      // its processor time then
    bool running = false;  // a reading's: one of its processes was running or waiting to run
    double read_s = 0;     // a reading's: how long it took, centred on t_s
};

// The moment a thread of the load left its processor or came back to it.
struct Switch {
    double t_s;      // seconds since the load was started
    pid_t tid;
    bool out;        // left the processor; else came back to it
    bool preempted;  // left it while still runnable: made to wait, not gone to sleep
};

struct Trace {
    std::vector<Point> points;  // where the processor time is known exactly, in time order
    std::vector<double> sleep_starts_s;
    bool polled = false;  // the moments came from polling, not from switch records
};

// The trace from the switch records where they are complete. A load they saw off its processor
// cannot gain processor time, so a reading that grew while it was off means a process the
// records missed, and the moments are then found by polling. Throws when no reading was exact.
Trace trace_of(const std::vector<Point> &readings, const std::vector<Switch> &switches);

// The load's share of one processor, in percent, from `from_s` to `to_s`.
double share_in(const std::vector<Point> &points, double from_s, double to_s);

}  // namespace bench
