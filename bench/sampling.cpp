/*
 * Runs one command under observation and turns what was seen into a Readings. A loop polls the
 * process tree until the run time is up, collecting scheduler switches on the way and noting the
 * machine's counters once the warm-up is over; afterwards those counters become differences and
 * percentages. Only then, if asked, does it wait for the program's own end and output.
 */
#include "sampling.hpp"

#include <optional>
#include <thread>

#include "process_tree.hpp"
#include "failure.hpp"

namespace bench {

using namespace std::chrono_literals;

Readings sample(const Command &command, double run_s, double warm_up_s, bool wait_for_output)
{
    ProcessTree tree(command);
    Readings sampled{{}, {}, 0, 0, 0, tree.started_s(), ""};
    // 5000 a second is one reading per 0.2 ms sleep, so the vector should rarely have to grow
    // while sampling.
    sampled.readings.reserve(static_cast<size_t>(run_s * 5000));
    double drained_s = 0;
    std::optional<std::uint64_t> waiting_at_warm_up;
    long involuntary_at_warm_up = 0;
    double stolen_at_warm_up_s = 0;
    const auto take_switches = [&] {
        const auto switches = tree.switches();
        sampled.switches.insert(sampled.switches.end(), switches.begin(), switches.end());
    };
    for (double begun_s = tree.age_s(); begun_s < run_s; begun_s = tree.age_s()) {
        if (begun_s - drained_s > 0.05) {
            take_switches();
            // Taken again after the drain, so that the time spent collecting switches does not
            // widen this reading's span.
            drained_s = begun_s = tree.age_s();
        }
        // Only the first pass past the warm-up sets these baselines; the optional tells "not yet
        // taken" from a count of zero.
        if (!waiting_at_warm_up && begun_s >= warm_up_s) {
            waiting_at_warm_up = tree.waiting_ns();
            involuntary_at_warm_up = tree.status_sum("nonvoluntary_ctxt_switches");
            stolen_at_warm_up_s = stolen_s();
        }
        // The processes are found afresh for every reading: a worker that a peer starts, found
        // only later, would bring along the time it ran unread, as if gained while the records
        // saw the whole load off its processor.
        tree.refresh();
        const bool running = tree.running();
        const std::uint64_t ns = tree.cpu_ns();
        const double ended_s = tree.age_s();
        // Stored as midpoint and width, from which trace.cpp recovers when the reading began and
        // ended.
        sampled.readings.push_back({(begun_s + ended_s) / 2, ns, running, ended_s - begun_s});
        std::this_thread::sleep_for(200us);
    }
    take_switches();
    const double measured_s = sampled.readings.back().t_s - warm_up_s;
    const double waiting_s =
        static_cast<double>(tree.waiting_ns() - waiting_at_warm_up.value_or(0)) / 1e9;
    sampled.waiting_percent = 100.0 * waiting_s / measured_s;
    sampled.involuntary_switches =
        tree.status_sum("nonvoluntary_ctxt_switches") - involuntary_at_warm_up;
    sampled.stolen_percent = 100.0 * (stolen_s() - stolen_at_warm_up_s) / measured_s;
    if (wait_for_output) {
        const auto ending = tree.wait(10s);
        if (ending.exit_status != 0)
            throw Failure(command.name + " failed: " + ending.err);
        sampled.output = ending.out;
    }
    return sampled;
}

}  // namespace bench
