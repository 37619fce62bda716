// The duty cycle measured: spinhog's share of one processor over whole cycles, beside
// stress-ng's; the floor under it, how late this machine wakes a sleeper in spinhog's own
// pattern; and the error of the instrument itself, measured in the same run on a reference that
// measures its own share from inside.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>

#include "commands.hpp"
#include "cyclictest.hpp"
#include "figures.hpp"
#include "markdown.hpp"
#include "process_tree.hpp"
#include "sampling.hpp"
#include "statistics.hpp"
#include "wake_up_reader.hpp"

namespace bench {

namespace {

namespace fs = std::filesystem;

// A window of 0.5 s, the unit of the spread and of the time to steady load: five cycles.
constexpr double window_s = 0.5;
// Run-queue wait, as a share of the time measured, above what a lone program meets on an idle
// machine: something else had the processor, and the figure is not the program's.
constexpr double contended_percent = 0.2;
// A run further than this from the median of its row's runs strays from it.
constexpr double stray_points = 0.1;
// The share the figure's CSV follows over time, where the run measures it.
constexpr int traced_percent = 30;

// How late each of the load's sleeps and spins after the warm-up ended, from its threads'
// switches. A sleep runs from leaving the processor of its own accord to coming back, less the
// sleep asked; coming back is what the load sees, so a wait for the processor after the wake-up
// counts too. A spin runs from coming back after a sleep to leaving of its own accord again,
// less the busy share asked; one that was switched out on the way is not counted, as its end
// tells nothing of the processor time it took.
struct Lateness {
    std::vector<double> sleeps_us, spins_us;
};

Lateness lateness(const std::vector<Switch> &switches, double warm_up_s, int percent)
{
    const double sleep_s = (100 - percent) / 1000.0, spin_s = percent / 1000.0;
    std::map<pid_t, double> asleep_since_s, spinning_since_s;  // by thread
    Lateness late;
    for (const Switch &change : switches) {
        if (change.out) {
            if (const auto spin = spinning_since_s.find(change.tid);
                spin != spinning_since_s.end() && !change.preempted && spin->second >= warm_up_s)
                late.spins_us.push_back((change.t_s - spin->second - spin_s) * 1e6);
            spinning_since_s.erase(change.tid);
            asleep_since_s.erase(change.tid);
            if (!change.preempted)
                asleep_since_s[change.tid] = change.t_s;
        } else if (const auto slept = asleep_since_s.find(change.tid);
                   slept != asleep_since_s.end()) {
            if (slept->second >= warm_up_s)
                late.sleeps_us.push_back((change.t_s - slept->second - sleep_s) * 1e6);
            asleep_since_s.erase(slept);
            spinning_since_s[change.tid] = change.t_s;
        }
    }
    return late;
}

double mean(const std::vector<double> &values)
{
    double total = 0;
    for (double value : values)
        total += value;
    return total / static_cast<double>(values.size());
}

DutyRun judge_run(const Readings &sampled, const Trace &trace, int percent, double warm_up_s,
                  const Command &command)
{
    DutyRun run{};
    run.percent = percent;
    run.program = command.id;
    // spinhog sleeps the idle share of each 100 ms cycle; a peer's sleeps are its own.
    if (command.in_reference_pattern) {
        const Lateness late = lateness(sampled.switches, warm_up_s, percent);
        if (!late.sleeps_us.empty()) {
            run.sleep_late_median_us = median(late.sleeps_us);
            run.sleep_late_mean_us = mean(late.sleeps_us);
            run.sleep_late_most_us = *std::max_element(late.sleeps_us.begin(), late.sleeps_us.end());
        }
        if (!late.spins_us.empty()) {
            run.spin_late_mean_us = mean(late.spins_us);
            run.spin_late_most_us = *std::max_element(late.spins_us.begin(), late.spins_us.end());
        }
    }
    run.waiting_percent = sampled.waiting_percent;
    run.involuntary_switches = sampled.involuntary_switches;
    run.stolen_percent = sampled.stolen_percent;
    const auto &points = trace.points;
    const double end_s = sampled.readings.back().t_s;
    // Whole cycles, from one sleep's start to another's: a window that cuts cycles would count
    // a part of the cut cycle's phases that depends only on where the cut fell.
    std::vector<double> starts;
    for (double t_s : trace.sleep_starts_s)
        if (t_s >= warm_up_s)
            starts.push_back(t_s);
    std::vector<double> windows;
    if (starts.size() >= 2) {
        run.share_percent = share_in(points, starts.front(), starts.back());
        for (size_t a = 0, b = 1; b < starts.size(); ++b)
            if (starts[b] - starts[a] >= window_s) {
                windows.push_back(share_in(points, starts[a], starts[b]));
                a = b;
            }
    } else {
        // No sleep to start from: a load that never pauses is the same in any window.
        run.share_percent = share_in(points, warm_up_s, end_s);
        for (double t = warm_up_s; t + window_s <= end_s; t += window_s)
            windows.push_back(share_in(points, t, t + window_s));
    }
    run.spread_points = windows.size() > 1 ? standard_deviation(windows) : 0;

    // Time to steady load: 0.5 s windows from the start, as a user watching it would see.
    for (double t = std::floor(end_s / window_s) * window_s - window_s; t >= 0; t -= window_s) {
        if (std::abs(share_in(points, t, t + window_s) - percent) > 1.0)
            break;
        run.steady_s = t;
    }
    return run;
}

// The reference's share as it measured it from inside, and the instrument's error on it: its
// share from outside less that, over the same whole cycles after the warm-up.
std::optional<ReferenceRun> instrument_error(const WakeUps &reference, const Trace &trace,
                                             double warm_up_s, double end_s)
{
    std::vector<Point> marks;
    for (const Point &mark : reference.marks)
        if (mark.t_s >= warm_up_s && mark.t_s <= end_s)
            marks.push_back(mark);
    if (marks.size() < 2)
        return std::nullopt;
    const Point &first = marks.front(), &last = marks.back();
    const double inside = 100.0 * static_cast<double>(last.ns - first.ns) / 1e9 /
                          (last.t_s - first.t_s);
    ReferenceRun run{};
    run.own_share_percent = inside;
    run.instrument_error_points = share_in(trace.points, first.t_s, last.t_s) - inside;
    return run;
}

// One measurement of the figure, in the order they are taken.
struct Step {
    enum Kind { load, reference, beside_busy, cross_check } kind;
    int percent;  // 0 for the cross-check, which has none
    int run;      // of a load's runs, from 0
    Command command;
};

std::vector<Step> plan_duty(const Settings &settings)
{
    // The reference outlives the sampling, so that it is measured for the whole run.
    const int reference_cycles = static_cast<int>(settings.duty_s * 10) + 5;
    std::vector<Step> plan;
    for (int percent : settings.percents)
        for (int run = 0; run < settings.duty_runs; ++run) {
            for (const Command &command : measurable(duty_commands(percent)))
                plan.push_back({Step::load, percent, run, command});
            plan.push_back({Step::reference, percent, run,
                            wake_up_reference(percent, reference_cycles)});
        }
    for (int run = 0; run < settings.duty_runs; ++run)
        for (const Command &command : measurable(duty_commands(settings.busy_percent)))
            plan.push_back({Step::beside_busy, settings.busy_percent, run, command});
    const Command cyclictest = cyclictest_command(settings.latency_cycles);
    if (cyclictest.unavailable.empty())
        plan.push_back({Step::cross_check, 0, 0, cyclictest});
    return plan;
}

std::string step_text(const Step &step, const Settings &settings)
{
    if (step.kind == Step::cross_check)
        return step.command.name;
    return format("%s %d %%%s, run %d of %d", step.command.name.c_str(), step.percent,
                  step.kind == Step::beside_busy ? (" beside " + busy_neighbour().name).c_str()
                                                 : "",
                  step.run + 1, settings.duty_runs);
}

}  // namespace

Duty measure_duty(const Settings &settings, std::ostream *progress_shown, DutyFigure &figure)
{
    const Command cyclictest = cyclictest_command(settings.latency_cycles);
    Duty duty;
    duty.instrument = instrument();
    duty.runs_per_share = settings.duty_runs;
    duty.warm_up_s = settings.warm_up_s;
    duty.run_s = settings.duty_s;
    duty.contended_above_waiting_percent = contended_percent;
    duty.stray_above_points = stray_points;
    duty.cyclictest.name = cyclictest.name;
    duty.cyclictest.unavailable = cyclictest.unavailable;
    duty.beside_busy.percent = settings.busy_percent;
    duty.beside_busy.neighbour = busy_neighbour().name;

    const auto plan = plan_duty(settings);
    Progress progress("duty", plan.size(), progress_shown);
    for (const Step &step : plan) {
        const Command &command = step.command;
        progress.step(step_text(step, settings));
        if (step.kind == Step::cross_check) {
            const auto ending = run_pinned(
                command, std::chrono::milliseconds(settings.latency_cycles * 100 + 10'000));
            if (ending.exit_status == 0)
                duty.cyclictest.min_avg_max_us = read_cyclictest(ending.out);
            continue;
        }
        // Started first, so that it is at full speed when the load's warm-up ends.
        const auto neighbour =
            step.kind == Step::beside_busy ? start_beside(busy_neighbour()) : nullptr;
        const Readings sampled = sample(command, settings.duty_s, settings.warm_up_s,
                                        step.kind == Step::reference);
        const Trace trace = trace_of(sampled.readings, sampled.switches);
        if (step.kind == Step::beside_busy) {
            const DutyRun run =
                judge_run(sampled, trace, step.percent, settings.warm_up_s, command);
            duty.beside_busy.runs.push_back(
                {command.id, step.run + 1, run.share_percent, run.waiting_percent});
            continue;
        }
        if (step.kind == Step::reference) {
            const WakeUps reference = read_wake_ups(sampled.output, sampled.started_s);
            duty.timer_late_us.insert(duty.timer_late_us.end(), reference.timer_late_us.begin(),
                                      reference.timer_late_us.end());
            duty.sleep_late_us.insert(duty.sleep_late_us.end(), reference.sleep_late_us.begin(),
                                      reference.sleep_late_us.end());
            const double end_s = sampled.readings.back().t_s;
            if (auto proof = instrument_error(reference, trace, settings.warm_up_s, end_s)) {
                proof->percent = step.percent;
                proof->run = step.run + 1;
                proof->waiting_percent = sampled.waiting_percent;
                duty.reference_runs.push_back(*proof);
            }
            // The fallback's own error, should a load's records miss a process: the same
            // readings, their moments found by polling.
            if (const auto proof = instrument_error(reference, trace_of(sampled.readings, {}),
                                                    settings.warm_up_s, end_s))
                duty.polling_errors_points.push_back(std::abs(proof->instrument_error_points));
            continue;
        }
        DutyRun run = judge_run(sampled, trace, step.percent, settings.warm_up_s, command);
        run.run = step.run + 1;
        duty.runs.push_back(run);
        if (trace.polled && !sampled.switches.empty())
            duty.polled_runs.push_back(
                format("%s %d %%, run %d", command.name.c_str(), step.percent, step.run + 1));
        if (step.percent == traced_percent && step.run == 0)
            figure.traces.push_back({command.name, trace.points});
    }
    return duty;
}

// The share over the last 0.5 s, every 10 ms from the end of the first such window to the end
// of the run, from the first run the table was judged from: what a user watching the load would
// see.
void write_duty_figure(const fs::path &dir, const Settings &settings, const DutyFigure &figure)
{
    std::ofstream csv(dir / "duty.csv");
    csv << "seconds";
    for (const auto &[name, points] : figure.traces)
        csv << "," << name;
    csv << "\n";
    for (int step = 50; step <= static_cast<int>(settings.duty_s * 100); ++step) {
        const double t_s = step / 100.0;
        csv << t_s;
        for (const auto &[name, points] : figure.traces)
            csv << "," << share_in(points, t_s - window_s, t_s);
        csv << "\n";
    }
}

}  // namespace bench
