// What a run of hogbench measured: one type per figure, filled as it measures, and kept as JSON
// beside the Markdown report (codec.cpp is the one place its keys are spelled). The report, the
// documents' quotes and the figures are made from this alone, so that a stored run gives the
// same text as the run that measured it. What to measure is Settings'; what was measured, and
// the thresholds it was judged by, is this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bench {

// In the order things were added, so that the file reads as the report does.
using Json = nlohmann::ordered_json;

// A program a run starts, as the tables name it, and why it could not be measured there.
struct ProgramSeen {
    std::string id;
    std::string name;
    std::string unavailable;  // empty where it was measured
};

struct Machine {
    std::string commit;  // marked "-dirty" where the checkout had changes of its own
    std::string processor;
    bool virtual_machine = false;
    int processors = 0;  // that hogbench could use
    std::string linux_release;
    std::string transparent_huge_pages;  // always, madvise or never
    std::string peers;                   // as each says its version
    std::vector<std::string> commands;   // each program as started at 30 % and 1024 MiB
    std::vector<ProgramSeen> programs;
};

// One run of a load at one share, with what the machine did to it after the warm-up.
struct DutyRun {
    int percent = 0;
    std::string program;  // a ProgramSeen's id
    int run = 0;          // from 1, in the order taken: a label, not a grouping
    double share_percent = 0;  // of one processor, over whole cycles
    double spread_points = 0;  // standard deviation of the share across 0.5 s of whole cycles
    std::optional<double> steady_s;  // start of the first 0.5 s window from which all stay
                                     // within 1 point; none where none did
    double waiting_percent = 0;      // of the time measured, waiting for a processor
    long involuntary_switches = 0;   // switched out while it could run
    double stolen_percent = 0;       // of the time measured, taken by the hypervisor
    // Where the program sleeps in spinhog's pattern, from the switch records: how late its
    // sleeps ended (from leaving of its own accord to coming back, less the sleep asked), and
    // how late its spins ended (from coming back to leaving of its own accord, less the busy
    // share asked).
    std::optional<double> sleep_late_median_us, sleep_late_mean_us, sleep_late_most_us;
    std::optional<double> spin_late_mean_us, spin_late_most_us;
};

// A run of the reference that measures its own share from inside, and the instrument's error
// on it: its share from outside less that.
struct ReferenceRun {
    int percent = 0;
    int run = 0;
    double own_share_percent = 0;
    double instrument_error_points = 0;
    double waiting_percent = 0;  // of the time measured, waiting for a processor
};

// A run at one share beside a program that keeps the processor busy.
struct BusyRun {
    std::string program;
    int run = 0;
    double share_percent = 0;
    double waiting_percent = 0;
};

struct Duty {
    std::string instrument;
    int runs_per_share = 0;
    double warm_up_s = 0;
    double run_s = 0;
    // The thresholds the runs are judged by: run-queue wait above which a row is not the
    // program's own, and the distance from its row's median at which a run strays.
    double contended_above_waiting_percent = 0;
    double stray_above_points = 0;
    std::vector<DutyRun> runs;
    std::vector<ReferenceRun> reference_runs;
    std::vector<double> timer_late_us;  // every wake-up of the reference's, each share's runs
    std::vector<double> sleep_late_us;
    struct Cyclictest {
        std::string name;
        std::string unavailable;
        std::optional<std::string> min_avg_max_us;  // where it ran
    } cyclictest;
    struct BesideBusy {
        int percent = 0;
        std::string neighbour;
        std::vector<BusyRun> runs;
    } beside_busy;
    std::vector<std::string> polled_runs;  // whose switch records missed a process
    std::vector<double> polling_errors_points;  // polling's error on the reference, a run each
};

struct FillRun {
    long mib = 0;
    std::string program;
    std::vector<double> fill_s;  // a run each
    bool contended = false;      // in any of its runs
};

struct Fill {
    std::vector<long> sizes_mib;
    int runs_per_size = 0;
    std::string huge_page_tunable;
    std::string transparent_huge_pages;
    std::vector<FillRun> runs;
};

struct HoldRun {
    std::string program;
    long above_request_kib = 0;
    std::uint64_t cpu_ns = 0;
    long context_switches = 0;
    long processes = 0;
};

struct Hold {
    long mib = 0;
    double over_s = 0;
    std::vector<HoldRun> runs;
};

struct StartRun {
    std::string program;
    std::uintmax_t executable_kib = 0;
    std::vector<double> runs_us;
};

struct Results {
    Machine machine;
    Duty duty;
    Fill fill;
    Hold hold;
    std::vector<StartRun> start;
};

// The run as its JSON keeps it, and back. Reading refuses data that lacks a part of the run,
// with a Failure that names what.
Json as_json(const Results &results);
Results results_from(const Json &data);

}  // namespace bench
