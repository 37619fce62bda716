// What a run of hogbench measures, and how much of it: a full run, or a short smoke run.
#pragma once

#include <vector>

namespace bench {

struct Settings {
    std::vector<int> percents;
    int duty_runs;
    double warm_up_s;    // the duty is measured from here to the end of the run
    double duty_s;       // how long each duty run lasts, from the start of the program
    int latency_cycles;  // cycles of the wake-up reference at each share
    int busy_percent;    // the share also measured beside a program that keeps its processor busy
    std::vector<long> fill_mib;
    int fill_runs;
    long hold_mib;
    double hold_s;
    int start_runs;
};

inline const Settings full{.percents = {1, 10, 30, 50, 70, 90, 100},
                           .duty_runs = 3,
                           .warm_up_s = 0.5,
                           .duty_s = 5.5,
                           .latency_cycles = 50,
                           .busy_percent = 30,
                           .fill_mib = {1024, 4096},
                           .fill_runs = 3,
                           .hold_mib = 1024,
                           .hold_s = 3.0,
                           .start_runs = 300};
inline const Settings quick{.percents = {1, 50, 100},
                            .duty_runs = 1,
                            .warm_up_s = 0.5,
                            .duty_s = 1.5,
                            .latency_cycles = 10,
                            .busy_percent = 50,
                            .fill_mib = {32},
                            .fill_runs = 1,
                            .hold_mib = 16,
                            .hold_s = 0.5,
                            .start_runs = 20};

}  // namespace bench
