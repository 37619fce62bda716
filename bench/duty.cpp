// The duty cycle: spinhog's share of one processor over whole cycles, beside stress-ng's, and
// the floor under it: how late this machine wakes a sleeper in spinhog's own pattern.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <regex>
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

struct Sample {
    double t_s;        // since the program was started
    std::uint64_t ns;  // processor time, as the kernel last brought it up to date
    bool running;      // some process of the program was running or runnable
};

// The kernel brings a running process's processor time up to date only at its scheduler ticks,
// milliseconds apart, but a sleeping process's time is exact: it was settled when the process
// went to sleep. So the time is known exactly while the program sleeps, the moment it goes to
// sleep (between the last sample that saw it run and the first that saw it sleep), and at each
// tick while it runs (between the samples either side of a change). Between such points it
// runs, or sleeps, at an even rate.
struct Point {
    double t_s;
    std::uint64_t ns;
};

std::vector<Point> known_points(const std::vector<Sample> &samples)
{
    std::vector<Point> points{{0, 0}};
    for (size_t j = 1; j < samples.size(); ++j) {
        const Sample &before = samples[j - 1];
        const Sample &at = samples[j];
        if (at.ns != before.ns || (before.running && !at.running))
            points.push_back({(before.t_s + at.t_s) / 2, at.ns});
        if (!at.running)
            points.push_back({at.t_s, at.ns});
    }
    return points;
}

// The moments each sleep began, with the processor time then.
std::vector<Point> sleep_starts(const std::vector<Sample> &samples, double from_s)
{
    std::vector<Point> starts;
    for (size_t j = 1; j < samples.size(); ++j)
        if (samples[j - 1].running && !samples[j].running && samples[j - 1].t_s >= from_s)
            starts.push_back({(samples[j - 1].t_s + samples[j].t_s) / 2, samples[j].ns});
    return starts;
}

std::uint64_t cpu_at(const std::vector<Point> &points, double t_s)
{
    auto after = std::lower_bound(points.begin(), points.end(), t_s,
                                  [](const Point &p, double at_s) { return p.t_s < at_s; });
    if (after == points.begin())
        return after->ns;
    if (after == points.end())
        return points.back().ns;
    const Point &before = *(after - 1);
    const double part = (t_s - before.t_s) / (after->t_s - before.t_s);
    return before.ns + static_cast<std::uint64_t>(part * static_cast<double>(after->ns - before.ns));
}

double share_between(const Point &from, const Point &to)
{
    return 100.0 * static_cast<double>(to.ns - from.ns) / 1e9 / (to.t_s - from.t_s);
}

double share_in(const std::vector<Point> &points, double from_s, double to_s)
{
    return share_between({from_s, cpu_at(points, from_s)}, {to_s, cpu_at(points, to_s)});
}

struct Duty {
    double share_percent;   // of one processor, over whole cycles
    double spread_points;   // standard deviation of the share across 0.5 s of whole cycles
    double steady_s;        // start of the first 0.5 s window from which all stay within 1 point
    double waiting_percent; // of the time measured, spent waiting for a processor
};

Duty judge_duty(const std::vector<Sample> &samples, int percent, double warm_up_s)
{
    Duty duty{};
    const auto points = known_points(samples);
    const double end_s = points.back().t_s;
    // Whole cycles, from one sleep's start to another's: a window that cuts cycles would count
    // a part of the cut cycle's phases that depends only on where the cut fell.
    const auto starts = sleep_starts(samples, warm_up_s);
    std::vector<double> windows;
    if (starts.size() >= 2) {
        duty.share_percent = share_between(starts.front(), starts.back());
        for (size_t a = 0, b = 1; b < starts.size(); ++b)
            if (starts[b].t_s - starts[a].t_s >= window_s) {
                windows.push_back(share_between(starts[a], starts[b]));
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
    std::vector<double> from_start;
    for (double t = 0; t + window_s <= end_s; t += window_s)
        from_start.push_back(share_in(points, t, t + window_s));
    duty.steady_s = std::numeric_limits<double>::infinity();
    for (size_t k = from_start.size(); k-- > 0;) {
        if (std::abs(from_start[k] - percent) > 1.0)
            break;
        duty.steady_s = window_s * static_cast<double>(k);
    }
    return duty;
}

struct DutyRun {
    std::vector<Sample> samples;
    double waiting_percent;  // of the time after the warm-up, spent waiting for a processor
};

// Samples a load's processor time and whether it runs, every 0.2 ms or so, for the whole run.
DutyRun sample_duty(const Command &command, double run_s, double warm_up_s)
{
    ProcessTree tree(command);
    std::vector<Sample> samples;
    samples.reserve(static_cast<size_t>(run_s * 5000));
    double refreshed_s = 0;
    std::optional<std::uint64_t> waiting_at_warm_up;
    for (double t_s = tree.age_s(); t_s < run_s; t_s = tree.age_s()) {
        if (t_s - refreshed_s > 0.05) {
            tree.refresh();
            refreshed_s = t_s;
        }
        if (!waiting_at_warm_up && t_s >= warm_up_s)
            waiting_at_warm_up = tree.waiting_ns();
        const bool running = tree.running();
        const std::uint64_t ns = tree.cpu_ns();
        samples.push_back({(t_s + tree.age_s()) / 2, ns, running});
        std::this_thread::sleep_for(200us);
    }
    const double measured_s = samples.back().t_s - warm_up_s;
    const double waiting_s =
        static_cast<double>(tree.waiting_ns() - waiting_at_warm_up.value_or(0)) / 1e9;
    return {samples, 100.0 * waiting_s / measured_s};
}

// How late each wake-up of the reference came, in µs, on the programs' processor.
std::vector<double> wake_up_latencies_us(const Command &reference, int cycles)
{
    const auto ending = run_pinned(reference, std::chrono::milliseconds(cycles * 100 + 10'000));
    if (ending.exit_status != 0)
        throw Failure{"the wake-up reference failed: " + ending.err};
    std::istringstream lines(ending.out);
    std::vector<double> late_us;
    std::string kind;
    for (long long late_ns; lines >> kind >> late_ns;)
        late_us.push_back(static_cast<double>(late_ns) / 1000);
    return late_us;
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
    char text[32];
    snprintf(text, sizeof text, "%.1f", steady_s);
    return text;
}

// One measurement of the figure, in the order they are taken.
struct Step {
    enum Kind { load, wake_up, cross_check } kind;
    int percent;  // 0 for the cross-check, which has none
    int run;      // of a load's runs, from 0
    Command command;
};

std::vector<Step> plan_duty(const Settings &settings)
{
    std::vector<Step> plan;
    for (int percent : settings.percents)
        for (int run = 0; run < settings.duty_runs; ++run) {
            for (const Command &command : measurable(duty_commands(percent)))
                plan.push_back({Step::load, percent, run, command});
            if (run == 0)
                plan.push_back({Step::wake_up, percent, run,
                                wake_up_reference(percent, settings.latency_cycles)});
        }
    const Command cyclictest = cyclictest_command(settings.latency_cycles);
    if (cyclictest.unavailable.empty())
        plan.push_back({Step::cross_check, 0, 0, cyclictest});
    return plan;
}

struct DutyResults {
    std::map<std::pair<int, std::string>, std::vector<Duty>> loads;  // by share and program
    std::vector<double> latencies_us;
    std::optional<std::string> cross_check;  // cyclictest's "min / avg / max", where it ran
};

DutyResults measure_duty(const std::vector<Step> &plan, const Settings &settings)
{
    DutyResults results;
    Progress progress("duty", plan.size());
    for (const Step &step : plan) {
        const Command &command = step.command;
        switch (step.kind) {
        case Step::load: {
            progress.step(format("%s %d %%, run %d of %d", command.name.c_str(), step.percent,
                                 step.run + 1, settings.duty_runs));
            const auto sampled = sample_duty(command, settings.duty_s, settings.warm_up_s);
            Duty duty = judge_duty(sampled.samples, step.percent, settings.warm_up_s);
            duty.waiting_percent = sampled.waiting_percent;
            results.loads[{step.percent, command.name}].push_back(duty);
            break;
        }
        case Step::wake_up: {
            progress.step(format("%s %d %%", command.name.c_str(), step.percent));
            const auto late_us = wake_up_latencies_us(command, settings.latency_cycles);
            results.latencies_us.insert(results.latencies_us.end(), late_us.begin(),
                                        late_us.end());
            break;
        }
        case Step::cross_check:
            progress.step(command.name);
            results.cross_check = cyclictest_figure(command, settings.latency_cycles);
            break;
        }
    }
    return results;
}

void print_duty(const DutyResults &results, const Settings &settings)
{
    printf("### Duty cycle\n\n");
    printf("Share of one processor over whole cycles (from the start of one sleep to the start "
           "of another) in %.1f s after a %.1f s warm-up, median of %d runs, alternating with "
           "stress-ng `--cpu 1 --cpu-load`; spread is the standard deviation across 0.5 s of whole "
           "cycles. Steady after: the start of the first 0.5 s window, counted from the start, "
           "after which every window stays within 1 point of the target. Overshoot: the error as "
           "time per 100 ms cycle (1 point is 1000 µs), against the machine's wake-up latency, "
           "measured in the same run by a reference that spins and sleeps in spinhog's own "
           "pattern (%d cycles at each share).\n\n",
           settings.duty_s - settings.warm_up_s, settings.warm_up_s, settings.duty_runs,
           settings.latency_cycles);

    Table table{{"CPU_PERCENT", true},
                {"program", false},
                {"share (%)", true},
                {"error (points)", true},
                {"overshoot per cycle (µs)", true},
                {"× wake-up latency", true},
                {"spread (points)", true},
                {"steady after (s)", true}};
    const double latency_us = median(results.latencies_us);
    std::map<std::string, std::vector<double>> errors;
    for (int percent : settings.percents)
        for (const Command &command : duty_commands(percent)) {
            const std::string share = std::to_string(percent);
            if (!command.unavailable.empty()) {
                table.add_note({share, command.name}, command.unavailable);
                continue;
            }
            std::vector<double> shares, spreads, steadies;
            double waiting_percent = 0;
            for (const Duty &duty : results.loads.at({percent, command.name})) {
                shares.push_back(duty.share_percent);
                spreads.push_back(duty.spread_points);
                steadies.push_back(duty.steady_s);
                waiting_percent = std::max(waiting_percent, duty.waiting_percent);
            }
            const double share_percent = median(shares);
            const double error = share_percent - percent;
            const auto spread = format("%.3f", median(spreads));
            const auto steady = steady_text(median(steadies), settings.duty_s);
            if (waiting_percent > contended_percent) {
                table.add({share, command.name, format("%.3f", share_percent),
                           format("contended: %.1f %% run-queue wait", waiting_percent), "", "",
                           spread, steady});
                continue;
            }
            errors[command.name].push_back(std::abs(error));
            // Only spinhog's pattern is the reference's, so only its error is set against it.
            const bool against_reference = command.name == "spinhog";
            table.add({share, command.name, format("%.3f", share_percent),
                       format("%+.3f", error), against_reference ? format("%+.0f", error * 1000) : "",
                       against_reference ? format("%.2f", std::abs(error) * 1000 / latency_us) : "",
                       spread, steady});
        }
    table.add_note({"all", "wake-up latency (reference)"},
                   format("median %.0f µs, 90th percentile %.0f µs, over %zu wake-ups", latency_us,
                          percentile(results.latencies_us, 0.9), results.latencies_us.size()));
    const Command cyclictest = cyclictest_command(settings.latency_cycles);
    if (!cyclictest.unavailable.empty())
        table.add_note({"all", cyclictest.name}, cyclictest.unavailable);
    else if (results.cross_check)
        table.add_note({"all", "cyclictest `-t1 -i 100000` (cross-check)"},
                       "min / avg / max " + *results.cross_check + " µs");
    else
        table.add_note({"all", cyclictest.name}, "could not run");
    table.print();

    printf("Mean absolute error over the uncontended rows:");
    for (const auto &[name, program_errors] : errors) {
        double total = 0;
        for (double error : program_errors)
            total += error;
        printf(" %s %.3f points (%zu rows);", name.c_str(),
               total / static_cast<double>(program_errors.size()), program_errors.size());
    }
    if (errors.empty())
        printf(" none: every row was contended; run it again on an idle machine.");
    printf("\n\n");
    fflush(stdout);
}

}  // namespace

void report_duty(const Settings &settings)
{
    print_duty(measure_duty(plan_duty(settings), settings), settings);
}

// The share over the last 0.5 s, every 10 ms from the end of the first such window to 3 s, at
// 30 %: what a user watching the load would see.
void write_duty_figure(const fs::path &dir)
{
    const auto commands = measurable(duty_commands(30));
    Progress progress("duty figure", commands.size());
    std::vector<std::vector<Point>> traces;
    for (const Command &command : commands) {
        progress.step(command.name + " 30 %");
        traces.push_back(known_points(sample_duty(command, 3.05, 0).samples));
    }
    std::ofstream csv(dir / "duty.csv");
    csv << "seconds";
    for (const Command &command : commands)
        csv << "," << command.name;
    csv << "\n";
    for (int step = 50; step <= 300; ++step) {
        const double t_s = step / 100.0;
        csv << t_s;
        for (const auto &trace : traces)
            csv << "," << share_in(trace, t_s - window_s, t_s);
        csv << "\n";
    }
}

}  // namespace bench
