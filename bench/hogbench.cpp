// hogbench: how exactly ramhog and spinhog deliver the load they promise and what else they
// cost, beside the peers a user would pick instead (stress-ng and stress, where installed),
// measured in the same run and alternating with them. Judges every program from outside, as a
// caller would, and prints Markdown tables. Run it on an otherwise idle machine: a figure taken
// while the program was kept waiting for a processor is flagged, not given as its own.
//   hogbench [--quick] [--figures DIR]
// --figures writes the samples behind the figures as CSV; bench/figures.gp draws them.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

struct Settings {
    std::vector<int> percents;
    int duty_runs;
    double warm_up_s;  // the duty is measured from here to the end of the run
    double duty_s;     // how long each duty run lasts, from the start of the program
    std::vector<long> fill_mib;
    int fill_runs;
    long hold_mib;
    double hold_s;
    int start_runs;
};

const Settings full{{1, 10, 30, 50, 70, 90, 100}, 3, 0.5, 5.5, {1024, 4096}, 3, 1024, 3.0, 300};
const Settings quick{{1, 50, 100}, 1, 0.5, 1.5, {32}, 1, 16, 0.5, 20};

// A window of 0.5 s, the unit of the spread and of the time to steady load: five cycles.
constexpr double window_s = 0.5;
// Run-queue wait, as a share of the time measured, above what a lone program meets on an idle
// machine: something else had the processor, and the figure is not the program's.
constexpr double contended_percent = 0.2;

// The measurement could not be taken: a program ended or never got where it should.
struct Failure {
    std::string what;
};

struct Command {
    std::string name;  // as the tables name it
    std::string path;
    std::vector<std::string> argv;
    std::vector<std::string> environment;
};

// Where a peer is installed, if it is.
std::optional<std::string> installed(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        at = end + 1;
    }
    return std::nullopt;
}

const std::optional<std::string> stress_ng = installed("stress-ng");
const std::optional<std::string> stress = installed("stress");

// glibc's malloc asks for transparent huge pages for a large block when told so.
const std::string huge_page_tunable = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double standard_deviation(const std::vector<double> &values)
{
    double mean = 0;
    for (double v : values)
        mean += v / static_cast<double>(values.size());
    double variance = 0;
    for (double v : values)
        variance += (v - mean) * (v - mean) / static_cast<double>(values.size());
    return std::sqrt(variance);
}

double seconds(harness::Clock::duration span)
{
    return std::chrono::duration<double>(span).count();
}

std::string transparent_huge_pages()
{
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string mode;
    for (std::string word; in >> word;)
        if (word.front() == '[')
            mode = word.substr(1, word.size() - 2);
    return mode.empty() ? "unknown" : mode;
}

// Keeps the programs measured and this process, which samples them, off each other's
// processor: the first processor for the programs, the last for this one. A program inherits
// its affinity from this process as it is started.
void pin_to(unsigned cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

const unsigned processors = std::max(1u, std::thread::hardware_concurrency());

// The options a program starts with. From here until it has started, this process is on the
// programs' processor, so that the program inherits that.
harness::Options pinned_start(const Command &command)
{
    harness::Options options;
    options.environment = command.environment;
    pin_to(0);
    return options;
}

// A program as started, and every process it starts in turn.
class Tree {
public:
    explicit Tree(const Command &command)
        : start_(harness::Clock::now()),
          process_(command.path, command.argv, pinned_start(command))
    {
        pin_to(processors - 1);
        refresh();
    }

    // A peer's workers outlive their parent unless they are ended too.
    ~Tree()
    {
        refresh();
        for (pid_t pid : pids_)
            if (pid != process_.pid())
                kill(pid, SIGKILL);
    }

    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;

    double age_s() const { return seconds(harness::Clock::now() - start_); }
    const std::vector<pid_t> &pids() const { return pids_; }

    // Finds the processes again: a peer starts its workers after it has started itself.
    void refresh()
    {
        pids_ = {process_.pid()};
        const auto below = harness::descendants(process_.pid());
        pids_.insert(pids_.end(), below.begin(), below.end());
    }

    std::uint64_t cpu_ns() const
    {
        std::uint64_t total = 0;
        for (pid_t pid : pids_) {
            const auto times = harness::schedstat(pid);
            if (!times && pid == process_.pid())
                throw Failure{"process " + std::to_string(pid) + " ended early"};
            total += times ? times->running_ns : 0;
        }
        return total;
    }

    // Whether any of its processes is running or waiting to run.
    bool running() const
    {
        for (pid_t pid : pids_)
            if (harness::state(pid) == 'R')
                return true;
        return false;
    }

    std::uint64_t waiting_ns() const
    {
        std::uint64_t total = 0;
        for (pid_t pid : pids_)
            if (const auto times = harness::schedstat(pid))
                total += times->waiting_ns;
        return total;
    }

    long status_sum(const std::string &field) const
    {
        long total = 0;
        for (pid_t pid : pids_)
            total += harness::status_field(pid, field).value_or(0);
        return total;
    }

private:
    harness::Clock::time_point start_;
    harness::Process process_;
    std::vector<pid_t> pids_;
};

// ---- Duty cycle ----------------------------------------------------------------------------

struct Sample {
    double t;          // seconds since the program was started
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
    double t;
    std::uint64_t ns;
};

std::vector<Point> known_points(const std::vector<Sample> &samples)
{
    std::vector<Point> points{{0, 0}};
    for (size_t j = 1; j < samples.size(); ++j) {
        const Sample &before = samples[j - 1];
        const Sample &at = samples[j];
        if (at.ns != before.ns || (before.running && !at.running))
            points.push_back({(before.t + at.t) / 2, at.ns});
        if (!at.running)
            points.push_back({at.t, at.ns});
    }
    return points;
}

// The moments each sleep began, with the processor time then.
std::vector<Point> sleep_starts(const std::vector<Sample> &samples, double from_s)
{
    std::vector<Point> starts;
    for (size_t j = 1; j < samples.size(); ++j)
        if (samples[j - 1].running && !samples[j].running && samples[j - 1].t >= from_s)
            starts.push_back({(samples[j - 1].t + samples[j].t) / 2, samples[j].ns});
    return starts;
}

std::uint64_t cpu_at(const std::vector<Point> &points, double t)
{
    auto after = std::lower_bound(points.begin(), points.end(), t,
                                  [](const Point &p, double at) { return p.t < at; });
    if (after == points.begin())
        return after->ns;
    if (after == points.end())
        return points.back().ns;
    const Point &before = *(after - 1);
    const double part = (t - before.t) / (after->t - before.t);
    return before.ns + static_cast<std::uint64_t>(part * static_cast<double>(after->ns - before.ns));
}

double share_between(const Point &from, const Point &to)
{
    return 100.0 * static_cast<double>(to.ns - from.ns) / 1e9 / (to.t - from.t);
}

double share_in(const std::vector<Point> &points, double from_s, double to_s)
{
    return share_between({from_s, cpu_at(points, from_s)}, {to_s, cpu_at(points, to_s)});
}

struct Duty {
    double share;      // percent of one processor, over whole cycles
    double spread;     // standard deviation of the share across 0.5 s of whole cycles
    double steady_s;   // start of the first 0.5 s window from which all stay within 1 point
    double waiting;    // percent of the time measured spent waiting for a processor
};

Duty judge_duty(const std::vector<Sample> &samples, int percent, double warm_up_s)
{
    Duty duty{};
    const auto points = known_points(samples);
    const double end_s = points.back().t;
    // Whole cycles, from one sleep's start to another's: a window that cuts cycles would count
    // a part of the cut cycle's phases that depends only on where the cut fell.
    const auto starts = sleep_starts(samples, warm_up_s);
    std::vector<double> windows;
    if (starts.size() >= 2) {
        duty.share = share_between(starts.front(), starts.back());
        for (size_t a = 0, b = 1; b < starts.size(); ++b)
            if (starts[b].t - starts[a].t >= window_s) {
                windows.push_back(share_between(starts[a], starts[b]));
                a = b;
            }
    } else {
        // No sleep to start from: a load that never pauses is the same in any window.
        duty.share = share_in(points, warm_up_s, end_s);
        for (double t = warm_up_s; t + window_s <= end_s; t += window_s)
            windows.push_back(share_in(points, t, t + window_s));
    }
    duty.spread = windows.size() > 1 ? standard_deviation(windows) : 0;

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
    double waiting;  // percent of the time after the warm-up spent waiting for a processor
};

// Samples a load's processor time and whether it runs, every 0.2 ms or so, for the whole run.
DutyRun sample_duty(const Command &command, double run_s, double warm_up_s)
{
    Tree tree(command);
    std::vector<Sample> samples;
    samples.reserve(static_cast<size_t>(run_s * 5000));
    double refreshed_s = 0;
    std::optional<std::uint64_t> waiting_at_warm_up;
    for (double t = tree.age_s(); t < run_s; t = tree.age_s()) {
        if (t - refreshed_s > 0.05) {
            tree.refresh();
            refreshed_s = t;
        }
        if (!waiting_at_warm_up && t >= warm_up_s)
            waiting_at_warm_up = tree.waiting_ns();
        const bool running = tree.running();
        const std::uint64_t ns = tree.cpu_ns();
        samples.push_back({(t + tree.age_s()) / 2, ns, running});
        std::this_thread::sleep_for(200us);
    }
    const double measured_s = samples.back().t - warm_up_s;
    const double waiting_s =
        static_cast<double>(tree.waiting_ns() - waiting_at_warm_up.value_or(0)) / 1e9;
    return {samples, 100.0 * waiting_s / measured_s};
}

// spinhog, and stress-ng where it is installed, asked for the same share.
std::vector<Command> duty_commands(int percent)
{
    std::vector<Command> commands{
        {"spinhog", SPINHOG_PATH, {"spinhog", std::to_string(percent)}, {}}};
    if (stress_ng)
        commands.push_back(
            {"stress-ng",
             *stress_ng,
             {"stress-ng", "--cpu", "1", "--cpu-load", std::to_string(percent), "--quiet"},
             {}});
    return commands;
}

std::string steady_text(double steady_s, double run_s)
{
    if (std::isinf(steady_s))
        return "not within " + std::to_string(static_cast<int>(run_s)) + " s";
    char text[32];
    snprintf(text, sizeof text, "%.1f", steady_s);
    return text;
}

void report_duty(const Settings &settings)
{
    printf("### Duty cycle\n\n");
    printf("Share of one processor over whole cycles (from the start of one sleep to the start "
           "of another) in %.1f s after a %.1f s warm-up, median of %d runs, alternating with "
           "stress-ng `--cpu 1 --cpu-load`; spread is the standard deviation across 0.5 s of whole "
           "cycles. Steady after: the start of the first 0.5 s window, counted from the start, "
           "after which every window stays within 1 point of the target.\n\n",
           settings.duty_s - settings.warm_up_s, settings.warm_up_s, settings.duty_runs);
    printf("| CPU_PERCENT | program | share (%%) | error (points) | spread (points) | "
           "steady after (s) |\n");
    printf("|---:|---|---:|---:|---:|---:|\n");
    std::map<std::string, std::vector<double>> errors;
    for (int percent : settings.percents) {
        const auto commands = duty_commands(percent);
        std::map<std::string, std::vector<Duty>> runs;
        for (int run = 0; run < settings.duty_runs; ++run)
            for (const Command &command : commands) {
                const auto run_samples =
                    sample_duty(command, settings.duty_s, settings.warm_up_s);
                Duty duty = judge_duty(run_samples.samples, percent, settings.warm_up_s);
                duty.waiting = run_samples.waiting;
                runs[command.name].push_back(duty);
            }
        for (const Command &command : commands) {
            std::vector<double> shares, spreads, steadies;
            double waiting = 0;
            for (const Duty &duty : runs[command.name]) {
                shares.push_back(duty.share);
                spreads.push_back(duty.spread);
                steadies.push_back(duty.steady_s);
                waiting = std::max(waiting, duty.waiting);
            }
            const double steady = median(steadies);
            const double share = median(shares);
            if (waiting > contended_percent) {
                printf("| %d | %s | %.3f | contended: %.1f %% run-queue wait | %.3f | %s |\n",
                       percent, command.name.c_str(), share, waiting, median(spreads),
                       steady_text(steady, settings.duty_s).c_str());
            } else {
                errors[command.name].push_back(std::abs(share - percent));
                printf("| %d | %s | %.3f | %+.3f | %.3f | %s |\n", percent, command.name.c_str(),
                       share, share - percent, median(spreads),
                       steady_text(steady, settings.duty_s).c_str());
            }
        }
        if (!stress_ng)
            printf("| %d | stress-ng | not installed | | | |\n", percent);
        fflush(stdout);
    }
    printf("\nMean absolute error over the uncontended rows:");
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
}

// The share over the last 0.5 s, every 10 ms from the end of the first such window to 3 s, at
// 30 %: what a user watching the load would see.
void write_duty_figure(const fs::path &dir)
{
    const auto commands = duty_commands(30);
    std::vector<std::vector<Point>> traces;
    for (const Command &command : commands) {
        traces.push_back(known_points(sample_duty(command, 3.05, 0).samples));
    }
    std::ofstream csv(dir / "duty.csv");
    csv << "seconds";
    for (const Command &command : commands)
        csv << "," << command.name;
    csv << "\n";
    for (int step = 50; step <= 300; ++step) {
        const double t = step / 100.0;
        csv << t;
        for (const auto &trace : traces)
            csv << "," << share_in(trace, t - window_s, t);
        csv << "\n";
    }
}

// ---- Memory: fill and hold -----------------------------------------------------------------

// Everything that holds memory, each with what it needs besides the size.
std::vector<Command> memory_commands(long mib, bool references)
{
    const std::string size = std::to_string(mib);
    std::vector<Command> commands{
        {"ramhog", RAMHOG_PATH, {"ramhog", size}, {}},
        {"ramhog with huge pages", RAMHOG_PATH, {"ramhog", size}, {huge_page_tunable}}};
    if (stress)
        commands.push_back({"stress --vm-hang 0", *stress,
                            {"stress", "--vm", "1", "--vm-bytes", size + "M", "--vm-hang", "0"},
                            {}});
    if (stress_ng)
        commands.push_back({"stress-ng --vm-keep", *stress_ng,
                            {"stress-ng", "--vm", "1", "--vm-bytes", size + "M", "--vm-keep",
                             "--quiet"},
                            {}});
    if (references) {
        commands.push_back({"first touch (reference)", FIRST_TOUCH_PATH, {"first_touch", size}, {}});
        commands.push_back({"populate (reference)", POPULATE_PATH, {"populate", size}, {}});
    }
    return commands;
}

// Whether what a command asks of its environment can take effect: the huge-page tunable, the
// only thing asked that way, cannot when transparent huge pages are `never`.
bool takes_effect(const Command &command)
{
    return command.environment.empty() || transparent_huge_pages() != "never";
}

struct Fill {
    double seconds;
    bool contended;
};

// From start until the whole block is resident. Polls gently: reading /proc often slows the
// process it describes.
Fill measure_fill(const Command &command, long mib, std::vector<std::pair<double, long>> *trace)
{
    Tree tree(command);
    const long want_kib = mib * 1024;
    for (int polls = 0;; ++polls) {
        if (polls % 10 == 0)
            tree.refresh();
        const long rss_kib = tree.status_sum("VmRSS");
        const double t = tree.age_s();
        if (trace)
            trace->push_back({t, rss_kib});
        if (rss_kib >= want_kib) {
            // Waiting for a processor for more than 1 % of the fill, and more than a few
            // wake-ups' worth, would have slowed it.
            const double waiting_s = static_cast<double>(tree.waiting_ns()) / 1e9;
            return {t, waiting_s > std::max(0.01 * t, 0.002)};
        }
        if (t > 300)
            throw Failure{command.name + " never reached " + std::to_string(mib) + " MiB resident"};
        std::this_thread::sleep_for(polls < 20 ? 1ms : 5ms);
    }
}

void report_fill(const Settings &settings)
{
    printf("### Memory: fill\n\n");
    printf("From start until the resident memory of the program and its children reaches the "
           "size, median of %d runs after one to warm up, all alternating. Huge pages: ramhog "
           "with `%s`, under transparent huge pages `%s`. First touch writes one byte per 4 KiB "
           "page (a page fault each); populate has the kernel fill in the whole mapping in one "
           "go (`MAP_POPULATE`).\n\n",
           settings.fill_runs, huge_page_tunable.c_str(), transparent_huge_pages().c_str());
    printf("| MEM_IN_MB | program | fill (GiB/s) |\n");
    printf("|---:|---|---:|\n");
    for (long mib : settings.fill_mib) {
        std::vector<Command> commands;
        for (const Command &command : memory_commands(mib, true))
            if (takes_effect(command))
                commands.push_back(command);
        std::map<std::string, std::vector<double>> times;
        std::map<std::string, bool> contended;
        // The first round only warms up: a virtual machine's host may back fresh memory lazily.
        for (int run = -1; run < settings.fill_runs; ++run)
            for (const Command &command : commands) {
                const Fill fill = measure_fill(command, mib, nullptr);
                if (run >= 0) {
                    times[command.name].push_back(fill.seconds);
                    contended[command.name] = contended[command.name] || fill.contended;
                }
            }
        const double gib = static_cast<double>(mib) / 1024;
        for (const Command &command : memory_commands(mib, true)) {
            if (!takes_effect(command)) {
                printf("| %ld | %s | cannot take effect: transparent huge pages are `never` |\n",
                       mib, command.name.c_str());
                continue;
            }
            printf("| %ld | %s | %.3f%s |\n", mib, command.name.c_str(),
                   gib / median(times[command.name]),
                   contended[command.name] ? " (contended)" : "");
        }
        if (!stress)
            printf("| %ld | stress --vm-hang 0 | not installed |\n", mib);
        if (!stress_ng)
            printf("| %ld | stress-ng --vm-keep | not installed |\n", mib);
        fflush(stdout);
    }
    printf("\n");
}

void write_fill_figure(const fs::path &dir)
{
    std::vector<Command> commands;
    for (const Command &command : memory_commands(1024, false))
        if (takes_effect(command))
            commands.push_back(command);
    // One block for each program, headed by its name, with two blank lines between blocks.
    std::ofstream csv(dir / "fill.csv");
    for (const Command &command : commands) {
        std::vector<std::pair<double, long>> trace;
        measure_fill(command, 1024, &trace);
        csv << "seconds,\"" << command.name << "\"\n";
        for (const auto &[t, rss_kib] : trace)
            csv << t << "," << static_cast<double>(rss_kib) / 1024 << "\n";
        csv << "\n\n";
    }
}

void report_hold(const Settings &settings)
{
    printf("### Memory: hold\n\n");
    printf("Holding %ld MiB, over %.1f s once filled and settled for 0.5 s: every process the "
           "program runs as.\n\n",
           settings.hold_mib, settings.hold_s);
    printf("| program | resident above the request (KiB) | processor time (ns) | context switches "
           "| processes |\n");
    printf("|---|---:|---:|---:|---:|\n");
    for (const Command &command : memory_commands(settings.hold_mib, false)) {
        if (!takes_effect(command)) {
            printf("| %s | cannot take effect: transparent huge pages are `never` | | | |\n",
                   command.name.c_str());
            continue;
        }
        Tree tree(command);
        const long want_kib = settings.hold_mib * 1024;
        const bool filled = harness::wait_until(
            [&] {
                tree.refresh();
                return tree.status_sum("VmRSS") >= want_kib;
            },
            300s, 5ms);
        if (!filled)
            throw Failure{command.name + " never filled " + std::to_string(settings.hold_mib) + " MiB"};
        std::this_thread::sleep_for(500ms);
        tree.refresh();
        const auto switches = [&] {
            return tree.status_sum("voluntary_ctxt_switches") +
                   tree.status_sum("nonvoluntary_ctxt_switches");
        };
        const std::uint64_t cpu_before = tree.cpu_ns();
        const long switches_before = switches();
        std::this_thread::sleep_for(std::chrono::duration<double>(settings.hold_s));
        printf("| %s | %ld | %llu | %ld | %zu |\n", command.name.c_str(),
               tree.status_sum("VmRSS") - want_kib,
               static_cast<unsigned long long>(tree.cpu_ns() - cpu_before),
               switches() - switches_before, tree.pids().size());
        fflush(stdout);
    }
    if (!stress)
        printf("| stress --vm-hang 0 | not installed | | | |\n");
    if (!stress_ng)
        printf("| stress-ng --vm-keep | not installed | | | |\n");
    printf("\n");
}

// ---- Start-up ------------------------------------------------------------------------------

double median_start_us(const Settings &settings, const std::string &program)
{
    std::vector<double> runs_us;
    for (int run = 0; run < settings.start_runs; ++run) {
        const auto start = harness::Clock::now();
        const auto ending = harness::run(program, {program});
        runs_us.push_back(seconds(harness::Clock::now() - start) * 1e6);
        if (ending.exit_status != 0)
            throw Failure{program + " did not end with status 0"};
    }
    return median(runs_us);
}

void report_start(const Settings &settings)
{
    printf("### Start-up\n\n");
    printf("Wall time from spawn to reaped of a run that only prints the usage line, median of "
           "%d runs. The floor is a static program with no C library that only exits through "
           "the system call; the dynamically linked /bin/true shows what a loader adds.\n\n",
           settings.start_runs);
    printf("| program | start-up (µs) | executable (KiB) |\n");
    printf("|---|---:|---:|\n");
    const std::vector<std::pair<std::string, std::string>> programs{
        {"ramhog", RAMHOG_PATH},
        {"spinhog", SPINHOG_PATH},
        {"exit only (floor)", EXIT_ONLY_PATH},
        {"/bin/true", "/bin/true"}};
    for (const auto &[name, path] : programs)
        printf("| %s | %.0f | %ju |\n", name.c_str(), median_start_us(settings, path),
               static_cast<uintmax_t>(fs::file_size(path) / 1024));
    printf("\n");
}

void describe_machine()
{
    utsname system{};
    uname(&system);
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string model = "unknown processor";
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.starts_with("model name")) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    printf("Machine: %s, %u processors, Linux %s, transparent huge pages `%s`. Peers: stress-ng "
           "%s, stress %s.\n\n",
           model.c_str(), std::thread::hardware_concurrency(), system.release,
           transparent_huge_pages().c_str(), stress_ng ? "installed" : "not installed",
           stress ? "installed" : "not installed");
}

}  // namespace

int main(int argc, char *argv[])
{
    const Settings *settings = &full;
    std::optional<fs::path> figures;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            settings = &quick;
        } else if (arg == "--figures" && i + 1 < argc) {
            figures = argv[++i];
        } else {
            fprintf(stderr, "usage: %s [--quick] [--figures DIR]\n", argv[0]);
            return 2;
        }
    }
    // Its own sleeps between samples should be as short as asked.
    prctl(PR_SET_TIMERSLACK, 1UL);
    try {
        describe_machine();
        report_duty(*settings);
        report_fill(*settings);
        report_hold(*settings);
        report_start(*settings);
        if (figures) {
            fs::create_directories(*figures);
            write_duty_figure(*figures);
            write_fill_figure(*figures);
        }
    } catch (const Failure &failure) {
        fflush(stdout);
        fprintf(stderr, "hogbench: %s\n", failure.what.c_str());
        return 1;
    }
    return 0;
}
