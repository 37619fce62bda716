// The duty cycle: spinhog's share of one processor over whole cycles, beside stress-ng's; the
// floor under it, how late this machine wakes a sleeper in spinhog's own pattern; and the error
// of the instrument itself, measured in the same run on a reference that measures its own share
// from inside.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <optional>

#include "commands.hpp"
#include "cyclictest.hpp"
#include "figures.hpp"
#include "process_tree.hpp"
#include "results.hpp"
#include "report.hpp"
#include "sampling.hpp"
#include "statistics.hpp"
#include "wake_up_reader.hpp"

namespace bench {

namespace {

using namespace std::chrono_literals;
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

// One run, judged.
struct Duty {
    double share_percent;   // of one processor, over whole cycles
    double spread_points;   // standard deviation of the share across 0.5 s of whole cycles
    double steady_s;        // start of the first 0.5 s window from which all stay within 1 point
    double waiting_percent; // of the time measured, spent waiting for a processor
    long involuntary_switches;  // switched out while it could run
    double stolen_percent;      // of the time measured, taken by the hypervisor
    // How late its sleeps ended, where the sleep it asks for is known: the median and the most.
    std::optional<double> sleep_late_us, latest_sleep_us;
};

// How late each of the load's sleeps after the warm-up ended: from a thread's leaving its
// processor of its own accord to its coming back, less the sleep it asked for. Coming back is
// what the load sees, so a wait for the processor after the wake-up counts too.
std::vector<double> sleeps_late_us(const std::vector<Switch> &switches, double warm_up_s,
                                   double asked_s)
{
    std::map<pid_t, double> asleep_since_s;  // by thread
    std::vector<double> late;
    for (const Switch &change : switches) {
        if (change.out && !change.preempted) {
            asleep_since_s[change.tid] = change.t_s;
        } else if (change.out) {
            asleep_since_s.erase(change.tid);
        } else if (const auto slept = asleep_since_s.find(change.tid);
                   slept != asleep_since_s.end()) {
            if (slept->second >= warm_up_s)
                late.push_back((change.t_s - slept->second - asked_s) * 1e6);
            asleep_since_s.erase(slept);
        }
    }
    return late;
}

Duty judge_duty(const Readings &sampled, const Trace &trace, int percent, double warm_up_s,
                const Command &command)
{
    Duty duty{};
    // spinhog sleeps the idle share of each 100 ms cycle; a peer's sleeps are its own.
    if (command.in_reference_pattern) {
        const auto late = sleeps_late_us(sampled.switches, warm_up_s, (100 - percent) / 1000.0);
        if (!late.empty()) {
            duty.sleep_late_us = median(late);
            duty.latest_sleep_us = *std::max_element(late.begin(), late.end());
        }
    }
    duty.waiting_percent = sampled.waiting_percent;
    duty.involuntary_switches = sampled.involuntary_switches;
    duty.stolen_percent = sampled.stolen_percent;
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

// The reference's share as it measured it from inside, and the instrument's error on it: its
// share from outside less that, over the same whole cycles after the warm-up.
struct Proof {
    double inside_percent;
    double error_points;
};

std::optional<Proof> instrument_error(const WakeUps &reference, const Trace &trace,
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

std::string steady_text(double steady_s, double run_s)
{
    if (std::isinf(steady_s))
        return "not within " + std::to_string(static_cast<int>(run_s)) + " s";
    return format("%.1f", steady_s);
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

// What the duty cycle's runs measured, as stored, with the programs as the run had them.
struct DutyResults {
    std::map<int, std::vector<Command>> commands;  // by share, measurable or not
    std::string instrument;
    Command cyclictest;  // the cross-check, measurable or not
    std::string neighbour;  // what kept the processor busy beside a load
    std::map<std::pair<int, std::string>, std::vector<Duty>> loads;  // by share and program id
    std::map<std::string, std::vector<Duty>> beside_busy;  // by program id, a run each
    std::map<int, std::vector<Proof>> proofs;  // by share, a run each
    std::vector<double> timer_late_us;
    std::vector<double> sleep_late_us;
    std::optional<std::string> cross_check;  // cyclictest's "min / avg / max", where it ran
    std::map<std::string, std::vector<Point>> traced;  // the first run at traced_percent, by id
    std::vector<std::string> polled;  // runs whose switch records missed a process
    std::vector<double> polling_errors;  // polling's error on the reference, in size, a run each
};

DutyResults measure_duty(const std::vector<Step> &plan, const Settings &settings,
                         std::ostream *progress_shown)
{
    DutyResults results;
    Progress progress("duty", plan.size(), progress_shown);
    for (const Step &step : plan) {
        const Command &command = step.command;
        progress.step(step.kind == Step::cross_check
                          ? command.name
                          : format("%s %d %%%s, run %d of %d", command.name.c_str(), step.percent,
                                   step.kind == Step::beside_busy
                                       ? (" beside " + busy_neighbour().name).c_str()
                                       : "",
                                   step.run + 1, settings.duty_runs));
        if (step.kind == Step::cross_check) {
            const auto ending = run_pinned(
                command, std::chrono::milliseconds(settings.latency_cycles * 100 + 10'000));
            if (ending.exit_status == 0)
                results.cross_check = read_cyclictest(ending.out);
            continue;
        }
        // Started first, so that it is at full speed when the load's warm-up ends.
        const auto neighbour =
            step.kind == Step::beside_busy ? start_beside(busy_neighbour()) : nullptr;
        const Readings sampled = sample(command, settings.duty_s, settings.warm_up_s,
                                        step.kind == Step::reference);
        const Trace trace = trace_of(sampled.readings, sampled.switches);
        if (step.kind == Step::beside_busy) {
            results.beside_busy[command.id].push_back(
                judge_duty(sampled, trace, step.percent, settings.warm_up_s, command));
            continue;
        }
        if (step.kind == Step::reference) {
            const WakeUps reference = read_wake_ups(sampled.output, sampled.started_s);
            results.timer_late_us.insert(results.timer_late_us.end(),
                                         reference.timer_late_us.begin(),
                                         reference.timer_late_us.end());
            results.sleep_late_us.insert(results.sleep_late_us.end(),
                                         reference.sleep_late_us.begin(),
                                         reference.sleep_late_us.end());
            const double end_s = sampled.readings.back().t_s;
            if (const auto proof = instrument_error(reference, trace, settings.warm_up_s, end_s))
                results.proofs[step.percent].push_back(*proof);
            // The fallback's own error, should a load's records miss a process: the same
            // readings, their moments found by polling.
            if (const auto proof = instrument_error(reference, trace_of(sampled.readings, {}),
                                                    settings.warm_up_s, end_s))
                results.polling_errors.push_back(std::abs(proof->error_points));
            continue;
        }
        results.loads[{step.percent, command.id}].push_back(
            judge_duty(sampled, trace, step.percent, settings.warm_up_s, command));
        if (trace.polled && !sampled.switches.empty())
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
        for (const Command &command : results.commands.at(percent)) {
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
    for (const Command &command : measurable(results.commands.at(settings.percents.front()))) {
        std::map<int, std::vector<double>> uncontended;
        for (int percent : settings.percents)
            if (!summary.rows.at({percent, command.id}).contended)
                for (const Duty &duty : results.loads.at({percent, command.id}))
                    uncontended[percent].push_back(duty.share_percent);
        if (!uncontended.empty())
            summary.mean_errors[command.id] = mean_errors_by_run(uncontended);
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

Json optional(const std::optional<double> &value)
{
    return value ? Json(*value) : Json();
}

// Every run as measured, with what the machine did to it, and the reference's runs.
Json as_data(const DutyResults &results, const Settings &settings)
{
    Json runs = Json::array(), references = Json::array();
    for (const auto &[key, duties] : results.loads)
        for (size_t run = 0; run < duties.size(); ++run) {
            const Duty &duty = duties[run];
            runs.push_back({{"percent", key.first},
                            {"program", key.second},
                            {"run", run + 1},
                            {"share_percent", duty.share_percent},
                            {"spread_points", duty.spread_points},
                            {"steady_s", std::isinf(duty.steady_s) ? Json() : Json(duty.steady_s)},
                            {"waiting_percent", duty.waiting_percent},
                            {"involuntary_switches", duty.involuntary_switches},
                            {"stolen_percent", duty.stolen_percent},
                            {"sleep_late_median_us", optional(duty.sleep_late_us)},
                            {"sleep_late_most_us", optional(duty.latest_sleep_us)}});
        }
    Json beside = Json::array();
    for (const auto &[program, duties] : results.beside_busy)
        for (size_t run = 0; run < duties.size(); ++run)
            beside.push_back({{"program", program},
                              {"run", run + 1},
                              {"share_percent", duties[run].share_percent},
                              {"waiting_percent", duties[run].waiting_percent}});
    const Command cyclictest = cyclictest_command(settings.latency_cycles);
    const Json beside_busy = {{"percent", settings.busy_percent},
                              {"neighbour", busy_neighbour().name},
                              {"runs", beside}};
    for (const auto &[percent, proofs] : results.proofs)
        for (size_t run = 0; run < proofs.size(); ++run)
            references.push_back({{"percent", percent},
                                  {"run", run + 1},
                                  {"own_share_percent", proofs[run].inside_percent},
                                  {"instrument_error_points", proofs[run].error_points}});
    return {{"instrument", instrument()},
            {"runs_per_share", settings.duty_runs},
            {"warm_up_s", settings.warm_up_s},
            {"run_s", settings.duty_s},
            {"contended_above_waiting_percent", contended_percent},
            {"runs", runs},
            {"reference_runs", references},
            {"timer_late_us", results.timer_late_us},
            {"sleep_late_us", results.sleep_late_us},
            {"cyclictest",
             {{"name", cyclictest.name},
              {"unavailable",
               cyclictest.unavailable.empty() ? Json() : Json(cyclictest.unavailable)},
              {"min_avg_max_us", results.cross_check ? Json(*results.cross_check) : Json()}}},
            {"beside_busy", beside_busy},
            {"polled_runs", results.polled},
            {"polling_errors_points", results.polling_errors}};
}

// What the table shows and how it was measured.
void print_duty_method(std::ostream &out, const DutyResults &results, const Settings &settings)
{
    out << "### Duty cycle\n\n";
    out << format(
        "Share of one processor over whole cycles (from the start of one sleep to the start "
        "of another) in %.1f s after a %.1f s warm-up: median of %d runs, and the lowest and "
        "highest run, alternating with stress-ng's `--cpu-load`. Instrument: %s. Its "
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
        results.instrument.c_str());
}

// A row for each share and program, the reference's own share and the instrument's error at
// each share, and the machine's wake-up latency beside them.
void print_duty_table(std::ostream &out, const DutySummary &summary, const DutyResults &results,
                      const Settings &settings)
{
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
        for (const Command &command : results.commands.at(percent)) {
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
    const Command &cyclictest = results.cyclictest;
    if (!cyclictest.unavailable.empty())
        table.add_note({"all", cyclictest.name}, cyclictest.unavailable);
    else if (results.cross_check)
        table.add_note({"all", "cyclictest `-t1 -i 100000` (cross-check)"},
                       "min / avg / max " + *results.cross_check + " µs");
    else
        table.add_note({"all", cyclictest.name}, "could not run");
    table.print(out);
}

// The runs whose moments came from polling, with polling's own error beside them.
void print_polled_runs(std::ostream &out, const DutyResults &results)
{
    if (results.polled.empty())
        return;
    out << format(
        "The switch records missed a process of these runs, whose moments were found by "
        "polling instead, only as fine as the readings:");
    for (const std::string &run : results.polled)
        out << format(" %s;", run.c_str());
    if (!results.polling_errors.empty())
        out << format(
            " polling's own error, measured on the reference in the same run, was at "
            "most %.4f points.",
            *std::max_element(results.polling_errors.begin(), results.polling_errors.end()));
    out << "\n\n";
}

// The headline: each program's mean error over the runs, beside the instrument's.
void print_duty_summary(std::ostream &out, const DutySummary &summary, const DutyResults &results,
                        const Settings &settings)
{
    double largest = 0;
    for (const auto &[percent, error] : summary.instrument_error)
        largest = std::max(largest, std::abs(error));
    out << format("Instrument error: at most %.4f points at any share.", largest);
    out << " Mean absolute error over the uncontended shares, median and range over runs:";
    for (const Command &command : measurable(results.commands.at(settings.percents.front()))) {
        if (!summary.mean_errors.count(command.id))
            continue;
        const auto &errors = summary.mean_errors.at(command.id);
        out << format(" %s %.3f points (%.3f to %.3f);", command.name.c_str(), median(errors),
                      *std::min_element(errors.begin(), errors.end()),
                      *std::max_element(errors.begin(), errors.end()));
    }
    if (summary.mean_errors.empty())
        out << " none: every row was contended; run it again on an idle machine.";
    out << "\n\n";
    out.flush();
}

// Why a run strayed from the median of its row, by what the machine did to it: the first of
// these it met, or that none of them was seen.
std::string stray_cause(const Duty &duty)
{
    if (duty.waiting_percent > contended_percent)
        return format("waited %.3f %% for a processor", duty.waiting_percent);
    if (duty.stolen_percent > 0)
        return format("the hypervisor took %.3f %%", duty.stolen_percent);
    if (duty.involuntary_switches > 0)
        return format("switched out %ld times", duty.involuntary_switches);
    return "none the machine shows";
}

// Every run of every program, with what the machine did to it, so that a run that strays from
// its row can be told from the program.
void print_duty_runs(std::ostream &out, const DutyResults &results, const Settings &settings)
{
    out << "### Duty cycle: each run\n\n";
    out << format(
        "Each run, and what the machine did to it after the warm-up: the share of the time it "
        "waited for a processor, how often it was switched out while it could run, the share "
        "of its processor's time the hypervisor took, where the kernel counts it, and how late "
        "its sleeps ended, where the sleep it asks for is known (spinhog's idle share of each "
        "cycle): from leaving its processor of its own accord to coming back, less that. A run "
        "more than %.1f points from the median of its row strays, and its cause is the first "
        "of these it met: a wait above %.1f %%, time the hypervisor took, a switch; or none "
        "that the machine shows, which leaves the program.\n\n",
        stray_points, contended_percent);
    Table table{{"CPU_PERCENT", true},
                {"program", false},
                {"run", true},
                {"share (%)", true},
                {"run-queue wait (%)", true},
                {"involuntary switches", true},
                {"stolen (%)", true},
                {"sleep ends late, median / most (µs)", true},
                {"strays: cause", false}};
    for (int percent : settings.percents)
        for (const Command &command : measurable(results.commands.at(percent))) {
            const auto &duties = results.loads.at({percent, command.id});
            std::vector<double> shares;
            for (const Duty &duty : duties)
                shares.push_back(duty.share_percent);
            const double row = median(shares);
            for (size_t run = 0; run < duties.size(); ++run)
                table.add({std::to_string(percent), command.name, std::to_string(run + 1),
                           format("%.3f", duties[run].share_percent),
                           format("%.3f", duties[run].waiting_percent),
                           std::to_string(duties[run].involuntary_switches),
                           format("%.3f", duties[run].stolen_percent),
                           duties[run].sleep_late_us
                               ? format("%.0f / %.0f", *duties[run].sleep_late_us,
                                        *duties[run].latest_sleep_us)
                               : "",
                           std::abs(duties[run].share_percent - row) > stray_points
                               ? stray_cause(duties[run])
                               : ""});
        }
    table.print(out);
}

// The share at one percentage with the processor kept busy by another program: what a
// wall-clock timer that ends each spin makes of the time the load waits for it.
void print_beside_busy(std::ostream &out, const DutyResults &results, const Settings &settings)
{
    out << "### Duty cycle beside a busy program\n\n";
    out << format(
        "At %d %%, with `%s` started first on the same processor and kept running: the share "
        "over whole cycles after the warm-up and the share of that time the load waited for "
        "the processor, median of %d runs, and the lowest and highest run. Each spin ends by "
        "the clock on the wall, not by the processor time the load had, so time spent waiting "
        "counts against the share.\n\n",
        settings.busy_percent, results.neighbour.c_str(), settings.duty_runs);
    Table table{{"CPU_PERCENT", true},
                {"program", false},
                {"share (%)", true},
                {"runs (%)", true},
                {"run-queue wait (%)", true}};
    for (const Command &command : results.commands.at(settings.busy_percent)) {
        const std::string share = std::to_string(settings.busy_percent);
        if (!results.beside_busy.count(command.id)) {
            table.add_note({share, command.name}, command.unavailable);
            continue;
        }
        std::vector<double> shares, waits;
        for (const Duty &duty : results.beside_busy.at(command.id)) {
            shares.push_back(duty.share_percent);
            waits.push_back(duty.waiting_percent);
        }
        table.add({share, command.name, format("%.3f", median(shares)),
                   format("%.3f to %.3f", *std::min_element(shares.begin(), shares.end()),
                          *std::max_element(shares.begin(), shares.end())),
                   format("%.3f", median(waits))});
    }
    table.print(out);
}

void print_duty(std::ostream &out, const DutySummary &summary, const DutyResults &results,
                const Settings &settings)
{
    print_duty_method(out, results, settings);
    print_duty_table(out, summary, results, settings);
    print_polled_runs(out, results);
    print_duty_summary(out, summary, results, settings);
    print_duty_runs(out, results, settings);
    print_beside_busy(out, results, settings);
}

// A stored run's duty cycle, as its JSON has it, and the settings it was measured with.
std::pair<DutyResults, Settings> read_duty(const Json &duty, const Json &programs)
{
    DutyResults results;
    Settings settings{};
    settings.duty_runs = duty.at("runs_per_share").get<int>();
    settings.warm_up_s = duty.at("warm_up_s").get<double>();
    settings.duty_s = duty.at("run_s").get<double>();
    settings.busy_percent = duty.at("beside_busy").at("percent").get<int>();
    results.instrument = duty.at("instrument").get<std::string>();
    results.neighbour = duty.at("beside_busy").at("neighbour").get<std::string>();
    const Json &cyclictest = duty.at("cyclictest");
    results.cyclictest.name = cyclictest.at("name").get<std::string>();
    if (!cyclictest.at("unavailable").is_null())
        results.cyclictest.unavailable = cyclictest.at("unavailable").get<std::string>();
    if (!cyclictest.at("min_avg_max_us").is_null())
        results.cross_check = cyclictest.at("min_avg_max_us").get<std::string>();
    const auto duty_of = [](const Json &run) {
        Duty judged{};
        judged.share_percent = run.at("share_percent").get<double>();
        judged.waiting_percent = run.at("waiting_percent").get<double>();
        return judged;
    };
    for (const Json &run : duty.at("runs")) {
        Duty judged = duty_of(run);
        judged.spread_points = run.at("spread_points").get<double>();
        judged.steady_s = run.at("steady_s").is_null() ? std::numeric_limits<double>::infinity()
                                                       : run.at("steady_s").get<double>();
        judged.involuntary_switches = run.at("involuntary_switches").get<long>();
        judged.stolen_percent = run.at("stolen_percent").get<double>();
        for (const auto &[field, value] :
             {std::pair{"sleep_late_median_us", &judged.sleep_late_us},
              std::pair{"sleep_late_most_us", &judged.latest_sleep_us}})
            if (!run.at(field).is_null())
                *value = run.at(field).get<double>();
        const int percent = run.at("percent").get<int>();
        results.loads[{percent, run.at("program").get<std::string>()}].push_back(judged);
        if (std::find(settings.percents.begin(), settings.percents.end(), percent) ==
            settings.percents.end())
            settings.percents.push_back(percent);
    }
    std::sort(settings.percents.begin(), settings.percents.end());
    for (const Json &run : duty.at("beside_busy").at("runs"))
        results.beside_busy[run.at("program").get<std::string>()].push_back(duty_of(run));
    for (const Json &run : duty.at("reference_runs"))
        results.proofs[run.at("percent").get<int>()].push_back(
            {run.at("own_share_percent").get<double>(),
             run.at("instrument_error_points").get<double>()});
    results.timer_late_us = duty.at("timer_late_us").get<std::vector<double>>();
    results.sleep_late_us = duty.at("sleep_late_us").get<std::vector<double>>();
    results.polled = duty.at("polled_runs").get<std::vector<std::string>>();
    results.polling_errors = duty.at("polling_errors_points").get<std::vector<double>>();
    for (int percent : settings.percents)
        results.commands[percent] = as_run(duty_commands(percent), programs);
    results.commands[settings.busy_percent] =
        as_run(duty_commands(settings.busy_percent), programs);
    return {results, settings};
}

}  // namespace

DutyFigure report_duty(const Settings &settings, const Reporter &reporter)
{
    const DutyResults results = measure_duty(plan_duty(settings), settings, reporter.progress);
    reporter.data["duty"] = as_data(results, settings);
    DutyFigure figure{traced_percent, {}};
    for (const Command &command : measurable(duty_commands(traced_percent)))
        if (results.traced.count(command.id))
            figure.traces.push_back({command.name, results.traced.at(command.id)});
    return figure;
}

void print_duty(std::ostream &out, const Json &data)
{
    const auto [results, settings] = read_duty(data.at("duty"), data.at("machine").at("programs"));
    print_duty(out, judge_duty_results(results, settings), results, settings);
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
