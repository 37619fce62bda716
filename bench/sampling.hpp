// A load watched for a whole run: its processor time and whether it runs, read every 0.2 ms or
// so, and the moments its threads left their processor or came back to it.
#pragma once

#include <string>
#include <vector>

#include "commands.hpp"
#include "trace.hpp"

namespace bench {

struct Readings {
    std::vector<Point> readings;
    std::vector<Switch> switches;  // empty where perf events may not be opened
    // What the machine did to it after the warm-up: the share of that time it waited for a
    // processor, the times it was switched out while it could run, and the share of the time
    // the hypervisor took from its processor.
    double waiting_percent;
    long involuntary_switches;
    double stolen_percent;
    double started_s;        // on the monotonic clock
    std::string output;      // what the program wrote, where it was waited for
};

// Starts the command and reads it for `run_s`; with `wait_for_output`, then waits for it to end
// by itself, as a reference does, and keeps what it wrote.
Readings sample(const Command &command, double run_s, double warm_up_s, bool wait_for_output);

}  // namespace bench
