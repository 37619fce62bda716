// What a run of hogbench measures, and how much of it: a full run, or a short smoke run.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Settings {
    std::vector<int> percents;
    int duty_runs;
    double warm_up_s;  // the duty is measured from here to the end of the run
    double duty_s;     // how long each duty run lasts, from the start of the program
    int latency_cycles;  // cycles of the wake-up reference at each share
    std::vector<long> fill_mib;
    int fill_runs;
    long hold_mib;
    double hold_s;
    int start_runs;
};

inline const Settings full{{1, 10, 30, 50, 70, 90, 100}, 3, 0.5, 5.5, 50, {1024, 4096}, 3,
                           1024, 3.0, 300};
inline const Settings quick{{1, 50, 100}, 1, 0.5, 1.5, 10, {32}, 1, 16, 0.5, 20};

// The measurement could not be taken: a program ended or never got where it should.
struct Failure {
    std::string what;
};

}  // namespace bench
