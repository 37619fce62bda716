// The duty cycle: spinhog's share of one processor over whole cycles, beside stress-ng's; the
// floor under it, how late this machine wakes a sleeper in spinhog's own pattern; and the error
// of the instrument itself, measured in the same run on a reference that measures its own share
// from inside.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "commands.hpp"
#include "figures.hpp"
#include "process_tree.hpp"
#include "report.hpp"
#include "statistics.hpp"

namespace bench {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A window of 0.5 s, the unit of the spread and of the time to steady load: five cycles.
constexpr double window_s = 0.5;
// Run-queue wait, as a share of the time measured, above what a lone program meets on an idle
// machine: something else had the processor, and the figure is not the program's.
constexpr double contended_percent = 0.2;
// The share the figure's CSV follows over time, where the run measures it.
constexpr int traced_percent = 30;

// The load's processor time at a moment, in seconds since it was started.
struct Point {
    double t_s;
    std::uint64_t ns;
};

// One run of a load, as measured: processor time read every 0.2 ms or so, and the moments its
// threads left their processor or came back to it.
struct Run {
    std::vector<Point> samples;
    std::vector<ProcessTree::Switch> switches;  // empty without the task-clock
    double waiting_percent;  // of the time after the warm-up, spent waiting for a processor
    std::string output;      // what the program wrote, for the reference
    double started_s;        // on the monotonic clock
};

// Where the processor time is known exactly. The kernel settles a thread's processor time when
// it leaves its processor and at each scheduler tick, the same time cgroups and the thread's own
// clock count, without what the hypervisor took or interrupts used. So the time read while the
// whole load is off its processor is exact; so is the time at the moment it left (the next
// reading's, if taken before it came back) and at the moment it came back (the last reading's
// since it left); and while it runs, a reading that changed was exact at a tick between it and
// the reading before. The moments it left and came back are the switch records' own, or, where
// there are none, halfway between the readings that saw it running and not. Between two such
// points the load ran, or slept, at an even rate.
struct Trace {
    std::vector<Point> points;
    std::vector<double> sleep_starts_s;
    bool polled = false;  // the moments came from polling, not from switch records
    bool consistent = true;  // no reading grew while the load was off its processor
};

Trace trace_from(const Run &run, const std::vector<bool> &running_when_sampled);

// The trace from the switch records where they are complete: a load they saw off its processor
// cannot have gained processor time, so a reading that grew while it was off means a process
// the records missed, and the moments are then found by polling.
Trace trace_of(Run run, const std::vector<bool> &running_when_sampled)
{
    if (!run.switches.empty()) {
        Trace trace = trace_from(run, running_when_sampled);
        if (trace.consistent)
            return trace;
    }
    run.switches.clear();
    Trace trace = trace_from(run, running_when_sampled);
    trace.polled = true;
    return trace;
}

Trace trace_from(const Run &run, const std::vector<bool> &running_when_sampled)
{
    const auto &samples = run.samples;
    // When the load as a whole left its processor (false) or came back to it (true), and
    // whether it left to sleep rather than being made to wait.
    struct Change {
        double t_s;
        bool on;
        bool sleeps;
    };
    std::vector<Change> changes;
    if (!run.switches.empty()) {
        std::set<pid_t> on_processor;
        bool started = false;  // until its first switch, the program runs from its exec
        for (const auto &at : run.switches) {
            const bool was_on = !on_processor.empty() || !started;
            started = true;
            if (at.out)
                on_processor.erase(at.tid);
            else
                on_processor.insert(at.tid);
            if (was_on && on_processor.empty())
                changes.push_back({at.t_s, false, !at.preempted});
            else if (!was_on && !on_processor.empty())
                changes.push_back({at.t_s, true, false});
        }
    } else {
        for (size_t j = 1; j < samples.size(); ++j)
            if (running_when_sampled[j - 1] != running_when_sampled[j])
                changes.push_back({(samples[j - 1].t_s + samples[j].t_s) / 2,
                                   running_when_sampled[j], !running_when_sampled[j]});
    }

    Trace trace;
    size_t next = 0;  // the first change after the sample at hand
    bool on = true;
    for (size_t j = 0; j < samples.size(); ++j) {
        const bool changed = next < changes.size() && changes[next].t_s <= samples[j].t_s;
        while (next < changes.size() && changes[next].t_s <= samples[j].t_s)
            on = changes[next++].on;
        if (!on && j > 0 && !changed && !trace.points.empty() &&
            trace.points.back().t_s == samples[j - 1].t_s && samples[j].ns != samples[j - 1].ns)
            trace.consistent = false;
        if (!on)
            trace.points.push_back(samples[j]);
        else if (j > 0 && !changed && samples[j].ns != samples[j - 1].ns)
            trace.points.push_back({(samples[j - 1].t_s + samples[j].t_s) / 2, samples[j].ns});
    }
    for (size_t k = 0; k < changes.size(); ++k) {
        const Change &change = changes[k];
        if (change.sleeps)
            trace.sleep_starts_s.push_back(change.t_s);
        const double until_s = k + 1 < changes.size() ? changes[k + 1].t_s : samples.back().t_s;
        const double since_s = k > 0 ? changes[k - 1].t_s : 0;
        if (!change.on) {
            auto after = std::upper_bound(samples.begin(), samples.end(), change.t_s,
                                          [](double t, const Point &p) { return t < p.t_s; });
            if (after != samples.end() && after->t_s <= until_s)
                trace.points.push_back({change.t_s, after->ns});
        } else {
            auto after = std::lower_bound(samples.begin(), samples.end(), change.t_s,
                                          [](const Point &p, double t) { return p.t_s < t; });
            if (after != samples.begin() && (after - 1)->t_s >= since_s)
                trace.points.push_back({change.t_s, (after - 1)->ns});
        }
    }
    std::sort(trace.points.begin(), trace.points.end(),
              [](const Point &a, const Point &b) { return a.t_s < b.t_s; });
    if (trace.points.empty())
        throw Failure{"no reading of the load's processor time was exact"};
    return trace;
}

double cpu_at(const std::vector<Point> &points, double t_s)
{
    auto after = std::lower_bound(points.begin(), points.end(), t_s,
                                  [](const Point &p, double at_s) { return p.t_s < at_s; });
    if (after == points.begin())
        return static_cast<double>(after->ns);
    if (after == points.end())
        return static_cast<double>(points.back().ns);
    const Point &before = *(after - 1);
    if (after->t_s == before.t_s)
        return static_cast<double>(after->ns);
    const double part = (t_s - before.t_s) / (after->t_s - before.t_s);
    return static_cast<double>(before.ns) +
           part * (static_cast<double>(after->ns) - static_cast<double>(before.ns));
}

double share_in(const std::vector<Point> &points, double from_s, double to_s)
{
    return 100.0 * (cpu_at(points, to_s) - cpu_at(points, from_s)) / 1e9 / (to_s - from_s);
}

// One run, judged.
struct Duty {
    double share_percent;   // of one processor, over whole cycles
    double spread_points;   // standard deviation of the share across 0.5 s of whole cycles
    double steady_s;        // start of the first 0.5 s window from which all stay within 1 point
    double waiting_percent; // of the time measured, spent waiting for a processor
};

Duty judge_duty(const Run &run, const Trace &trace, int percent, double warm_up_s)
{
    Duty duty{};
    duty.waiting_percent = run.waiting_percent;
    const auto &points = trace.points;
    const double end_s = run.samples.back().t_s;
    // Whole cycles, from one sleep's start to another's: a window that cuts cycles would count
    // a part of the cut cycle's phases that depends only on where the cut fell.
    std::vector<double> starts;
    for (double t_s : trace.sleep_starts_s)
        if (t_s >= warm_up_s)
            starts.push_back(t_s);
    std::vector<double> windows;
    if (starts.size() >= 2) {
        duty.share_percent = share_in(points, starts.front(), starts.back());
        for (size_t a = 0, b = 1; b < starts.size(); ++b)
            if (starts[b] - starts[a] >= window_s) {
                windows.push_back(share_in(points, starts[a], starts[b]));
                a = b;
            }
    } else {
        // No sleep to start from: a load that never pauses is the same in any window.
        duty.share_percent = share_in(points, warm_up_s, end_s);
        for (double t = warm_up_s; t + window_s <= end_s; t += window_s)
            windows.push_back(share_in(points, t, t + window_s));
    }
    duty.spread_points = windows.size() > 1 ? standard_deviation(windows) : 0;

    // Time to steady load: 0.5 s windows from the start, as a user watching it would see.
    duty.steady_s = std::numeric_limits<double>::infinity();
    for (double t = std::floor(end_s / window_s) * window_s - window_s; t >= 0; t -= window_s) {
        if (std::abs(share_in(points, t, t + window_s) - percent) > 1.0)
            break;
        duty.steady_s = t;
    }
    return duty;
}

// Samples a load's processor time, and whether it runs, every 0.2 ms or so, for the whole run;
// a reference is then waited for, to read what it wrote.
std::pair<Run, std::vector<bool>> sample_duty(const Command &command, double run_s,
                                              double warm_up_s, bool reference)
{
    ProcessTree tree(command);
    Run run;
    run.started_s = tree.started_s();
    std::vector<bool> running;
    run.samples.reserve(static_cast<size_t>(run_s * 5000));
    double refreshed_s = 0;
    std::optional<std::uint64_t> waiting_at_warm_up;
    for (double t_s = tree.age_s(); t_s < run_s; t_s = tree.age_s()) {
        if (t_s - refreshed_s > 0.05) {
            tree.refresh();
            const auto switches = tree.switches();
            run.switches.insert(run.switches.end(), switches.begin(), switches.end());
            refreshed_s = t_s;
        }
        if (!waiting_at_warm_up && t_s >= warm_up_s)
            waiting_at_warm_up = tree.waiting_ns();
        running.push_back(tree.running());
        const std::uint64_t ns = tree.cpu_ns();
        run.samples.push_back({(t_s + tree.age_s()) / 2, ns});
        std::this_thread::sleep_for(200us);
    }
    const auto switches = tree.switches();
    run.switches.insert(run.switches.end(), switches.begin(), switches.end());
    const double measured_s = run.samples.back().t_s - warm_up_s;
    const double waiting_s =
        static_cast<double>(tree.waiting_ns() - waiting_at_warm_up.value_or(0)) / 1e9;
    run.waiting_percent = 100.0 * waiting_s / measured_s;
    if (reference) {
        const auto ending = tree.wait(10s);
        if (ending.exit_status != 0)
            throw Failure{"the wake-up reference failed: " + ending.err};
        run.output = ending.out;
    }
    return {run, running};
}

// What the reference said of itself: how late each wake-up came, and its own processor time
// at the end of each busy share.
struct Reference {
    std::vector<double> timer_late_us;
    std::vector<double> sleep_late_us;
    std::vector<Point> marks;
};

Reference read_reference(const std::string &output, double start_s_on_monotonic)
{
    Reference reference;
    std::istringstream lines(output);
    for (std::string kind; lines >> kind;) {
        long long first = 0, second = 0;
        lines >> first;
        if (kind == "timer")
            reference.timer_late_us.push_back(static_cast<double>(first) / 1000);
        else if (kind == "sleep")
            reference.sleep_late_us.push_back(static_cast<double>(first) / 1000);
        else if (kind == "mark" && lines >> second)
            reference.marks.push_back(
                {static_cast<double>(first) / 1e9 - start_s_on_monotonic,
                 static_cast<std::uint64_t>(second)});
    }
    return reference;
}

// The reference's share as it measured it from inside, and the instrument's error on it: its
// share from outside less that, over the same whole cycles after the warm-up.
struct Proof {
    double inside_percent;
    double error_points;
};

std::optional<Proof> instrument_error(const Reference &reference, const Trace &trace,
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
    return Proof{inside, share_in(trace.points, first.t_s, last.t_s) - inside};
}

// cyclictest's own figure for a thread that sleeps 100 ms at a time, as a cross-check:
// "min/avg/max" in µs, or nothing when it could not run.
std::optional<std::string> cyclictest_figure(const Command &command, int cycles)
{
    const auto ending = run_pinned(command, std::chrono::milliseconds(cycles * 100 + 10'000));
    std::smatch found;
    const std::regex summary(R"(Min:\s*(\d+).*Avg:\s*(\d+).*Max:\s*(\d+))");
    if (ending.exit_status != 0 || !std::regex_search(ending.out, found, summary))
        return std::nullopt;
    return found[1].str() + " / " + found[2].str() + " / " + found[3].str();
}

std::string steady_text(double steady_s, double run_s)
{
    if (std::isinf(steady_s))
        return "not within " + std::to_string(static_cast<int>(run_s)) + " s";
    return format("%.1f", steady_s);
}

// One measurement of the figure, in the order they are taken.
struct Step {
    enum Kind { load, reference, cross_check } kind;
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
    const Command cyclictest = cyclictest_command(settings.latency_cycles);
    if (cyclictest.unavailable.empty())
        plan.push_back({Step::cross_check, 0, 0, cyclictest});
    return plan;
}

struct DutyResults {
    std::map<std::pair<int, std::string>, std::vector<Duty>> loads;  // by share and program id
    std::map<int, std::vector<Proof>> proofs;  // by share, a run each
    std::vector<double> timer_late_us;
    std::vector<double> sleep_late_us;
    std::optional<std::string> cross_check;  // cyclictest's "min / avg / max", where it ran
    std::map<std::string, std::vector<Point>> traced;  // the first run at traced_percent, by id
    std::vector<std::string> polled;  // runs whose switch records missed a process
};

DutyResults measure_duty(const std::vector<Step> &plan, const Settings &settings)
{
    DutyResults results;
    Progress progress("duty", plan.size());
    for (const Step &step : plan) {
        const Command &command = step.command;
        progress.step(step.kind == Step::cross_check
                          ? command.name
                          : format("%s %d %%, run %d of %d", command.name.c_str(), step.percent,
                                   step.run + 1, settings.duty_runs));
        if (step.kind == Step::cross_check) {
            results.cross_check = cyclictest_figure(command, settings.latency_cycles);
            continue;
        }
        const auto [run, running] = sample_duty(command, settings.duty_s, settings.warm_up_s,
                                                step.kind == Step::reference);
        const Trace trace = trace_of(run, running);
        if (step.kind == Step::reference) {
            const Reference reference = read_reference(run.output, run.started_s);
            results.timer_late_us.insert(results.timer_late_us.end(),
                                         reference.timer_late_us.begin(),
                                         reference.timer_late_us.end());
            results.sleep_late_us.insert(results.sleep_late_us.end(),
                                         reference.sleep_late_us.begin(),
                                         reference.sleep_late_us.end());
            if (const auto proof = instrument_error(reference, trace, settings.warm_up_s,
                                                    run.samples.back().t_s))
                results.proofs[step.percent].push_back(*proof);
            continue;
        }
        results.loads[{step.percent, command.id}].push_back(
            judge_duty(run, trace, step.percent, settings.warm_up_s));
        if (trace.polled && !run.switches.empty())
            results.polled.push_back(format("%s %d %%, run %d", command.name.c_str(),
                                            step.percent, step.run + 1));
        if (step.percent == traced_percent && step.run == 0)
            results.traced[command.id] = trace.points;
    }
    return results;
}

// A program's row at one share, judged from its runs.
struct DutyRow {
    std::string unavailable;
    double share_percent = 0;     // median of the runs
    double lowest_percent = 0;    // over the runs
    double highest_percent = 0;
    double spread_points = 0;     // median of the runs
    double steady_s = 0;          // median of the runs
    bool contended = false;
    double waiting_percent = 0;   // the most of any run
};

struct DutySummary {
    std::map<std::pair<int, std::string>, DutyRow> rows;
    // Each program's mean absolute error over the uncontended shares, run by run.
    std::map<std::string, std::vector<double>> mean_errors;
    std::map<int, double> instrument_error;  // the largest in size of any run, by share
    std::map<int, double> reference_percent;  // its own share, median of the runs, by share
    double timer_late_us = 0;
    double sleep_late_us = 0;
};

DutySummary judge_duty_results(const DutyResults &results, const Settings &settings)
{
    DutySummary summary;
    for (int percent : settings.percents)
        for (const Command &command : duty_commands(percent)) {
            DutyRow &row = summary.rows[{percent, command.id}];
            row.unavailable = command.unavailable;
            if (!row.unavailable.empty())
                continue;
            std::vector<double> shares, spreads, steadies;
            for (const Duty &duty : results.loads.at({percent, command.id})) {
                shares.push_back(duty.share_percent);
                spreads.push_back(duty.spread_points);
                steadies.push_back(duty.steady_s);
                row.waiting_percent = std::max(row.waiting_percent, duty.waiting_percent);
            }
            row.share_percent = median(shares);
            row.lowest_percent = *std::min_element(shares.begin(), shares.end());
            row.highest_percent = *std::max_element(shares.begin(), shares.end());
            row.spread_points = median(spreads);
            row.steady_s = median(steadies);
            row.contended = row.waiting_percent > contended_percent;
        }
    for (const Command &command : measurable(duty_commands(settings.percents.front())))
        for (int run = 0; run < settings.duty_runs; ++run) {
            const auto of_run = static_cast<size_t>(run);
            std::vector<double> errors;
            for (int percent : settings.percents)
                if (!summary.rows.at({percent, command.id}).contended)
                    errors.push_back(std::abs(
                        results.loads.at({percent, command.id}).at(of_run).share_percent - percent));
            if (!errors.empty()) {
                double total = 0;
                for (double error : errors)
                    total += error;
                summary.mean_errors[command.id].push_back(total /
                                                          static_cast<double>(errors.size()));
            }
        }
    for (const auto &[percent, proofs] : results.proofs) {
        std::vector<double> inside;
        for (const Proof &proof : proofs) {
            inside.push_back(proof.inside_percent);
            if (std::abs(proof.error_points) > std::abs(summary.instrument_error[percent]))
                summary.instrument_error[percent] = proof.error_points;
        }
        summary.reference_percent[percent] = median(inside);
    }
    summary.timer_late_us = median(results.timer_late_us);
    summary.sleep_late_us = median(results.sleep_late_us);
    return summary;
}

void print_duty(const DutySummary &summary, const DutyResults &results, const Settings &settings)
{
    printf("### Duty cycle\n\n");
    printf("Share of one processor over whole cycles (from the start of one sleep to the start "
           "of another) in %.1f s after a %.1f s warm-up: median of %d runs, and the lowest and "
           "highest run, alternating with stress-ng `--cpu 1 --cpu-load`. Instrument: %s. Its "
           "error is measured in the same run on a reference that spins and sleeps in spinhog's "
           "own pattern and measures its own share from inside, with its thread's processor "
           "clock: the instrument's share of the reference less the reference's own. The "
           "reference's own share at 100 %% is what the machine leaves a program that never "
           "sleeps, after interrupts and what a hypervisor takes. Spread is "
           "the standard deviation across 0.5 s of whole cycles. Steady after: the start of the "
           "first 0.5 s window, counted from the start, after which every window stays within 1 "
           "point of the target. Overshoot: the error as time per 100 ms cycle (1 point is "
           "1000 µs), against how late the machine ends the reference's spin.\n\n",
           settings.duty_s - settings.warm_up_s, settings.warm_up_s, settings.duty_runs,
           instrument().c_str());

    Table table{{"CPU_PERCENT", true},
                {"program", false},
                {"share (%)", true},
                {"runs (%)", true},
                {"error (points)", true},
                {"overshoot per cycle (µs)", true},
                {"× timer latency", true},
                {"spread (points)", true},
                {"steady after (s)", true}};
    for (int percent : settings.percents) {
        const std::string share = std::to_string(percent);
        for (const Command &command : duty_commands(percent)) {
            const DutyRow &row = summary.rows.at({percent, command.id});
            if (!row.unavailable.empty()) {
                table.add_note({share, command.name}, row.unavailable);
                continue;
            }
            const double error = row.share_percent - percent;
            const bool bounded = command.in_reference_pattern && !row.contended;
            table.add({share, command.name, format("%.3f", row.share_percent),
                       format("%.3f to %.3f", row.lowest_percent, row.highest_percent),
                       row.contended
                           ? format("contended: %.1f %% run-queue wait", row.waiting_percent)
                           : format("%+.3f", error),
                       bounded ? format("%+.0f", error * 1000) : "",
                       bounded ? format("%.2f", std::abs(error) * 1000 / summary.timer_late_us)
                               : "",
                       format("%.3f", row.spread_points),
                       steady_text(row.steady_s, settings.duty_s)});
        }
        if (summary.instrument_error.count(percent))
            table.add_note({share, "reference, from inside"},
                           format("its own share %.3f %%; instrument error %+.4f points, the "
                                  "largest of %zu runs",
                                  summary.reference_percent.at(percent),
                                  summary.instrument_error.at(percent),
                                  results.proofs.at(percent).size()));
    }
    table.add_note({"all", "wake-up latency (reference)"},
                   format("timer ending the spin: median %.0f µs, 90th percentile %.0f µs; sleep: "
                          "median %.0f µs, 90th percentile %.0f µs",
                          summary.timer_late_us, percentile(results.timer_late_us, 0.9),
                          summary.sleep_late_us, percentile(results.sleep_late_us, 0.9)));
    const Command cyclictest = cyclictest_command(settings.latency_cycles);
    if (!cyclictest.unavailable.empty())
        table.add_note({"all", cyclictest.name}, cyclictest.unavailable);
    else if (results.cross_check)
        table.add_note({"all", "cyclictest `-t1 -i 100000` (cross-check)"},
                       "min / avg / max " + *results.cross_check + " µs");
    else
        table.add_note({"all", cyclictest.name}, "could not run");
    table.print();

    if (!results.polled.empty()) {
        printf("The switch records missed a process of these runs, whose moments were found by "
               "polling instead, only as fine as the readings:");
        for (const std::string &run : results.polled)
            printf(" %s;", run.c_str());
        printf("\n\n");
    }
    double largest = 0;
    for (const auto &[percent, error] : summary.instrument_error)
        largest = std::max(largest, std::abs(error));
    printf("Instrument error: at most %.4f points at any share.", largest);
    printf(" Mean absolute error over the uncontended shares, median and range over runs:");
    for (const Command &command : measurable(duty_commands(settings.percents.front()))) {
        if (!summary.mean_errors.count(command.id))
            continue;
        const auto &errors = summary.mean_errors.at(command.id);
        printf(" %s %.3f points (%.3f to %.3f);", command.name.c_str(), median(errors),
               *std::min_element(errors.begin(), errors.end()),
               *std::max_element(errors.begin(), errors.end()));
    }
    if (summary.mean_errors.empty())
        printf(" none: every row was contended; run it again on an idle machine.");
    printf("\n\n");
    fflush(stdout);
}

DutyResults last_results;  // for the figure, which draws the samples the table was judged from

}  // namespace

void report_duty(const Settings &settings)
{
    last_results = measure_duty(plan_duty(settings), settings);
    print_duty(judge_duty_results(last_results, settings), last_results, settings);
}

// The share over the last 0.5 s, every 10 ms from the end of the first such window to the end
// of the run, at 30 %, from the first run the table was judged from: what a user watching the
// load would see.
void write_duty_figure(const fs::path &dir, const Settings &settings)
{
    std::ofstream csv(dir / "duty.csv");
    const auto commands = measurable(duty_commands(traced_percent));
    csv << "seconds";
    for (const Command &command : commands)
        if (last_results.traced.count(command.id))
            csv << "," << command.name;
    csv << "\n";
    for (int step = 50; step <= static_cast<int>(settings.duty_s * 100); ++step) {
        const double t_s = step / 100.0;
        csv << t_s;
        for (const Command &command : commands)
            if (last_results.traced.count(command.id))
                csv << "," << share_in(last_results.traced.at(command.id), t_s - window_s, t_s);
        csv << "\n";
    }
}

}  // namespace bench
