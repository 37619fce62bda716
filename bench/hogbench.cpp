// hogbench: how exactly ramhog and spinhog deliver the load they promise, and what else they
// cost. Judges the real executables from outside through /proc, as a caller would, and prints
// Markdown tables. Run it on an otherwise idle machine; --quick is a short smoke run.
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

const std::string ramhog = RAMHOG_PATH;
const std::string spinhog = SPINHOG_PATH;
const std::string first_touch = FIRST_TOUCH_PATH;

struct Settings {
    std::vector<int> percents;
    milliseconds warm_up;
    milliseconds window;
    milliseconds slice;  // the spread is taken across windows this long
    int duty_runs;
    std::vector<long> fill_mib;
    int fill_runs;
    long hold_mib;
    milliseconds hold;
    int start_runs;
};

const Settings full{{1, 10, 30, 50, 70, 90, 100}, 500ms, 5s, 500ms, 3, {1024, 4096}, 5, 1024,
                    3s, 300};
const Settings quick{{1, 50, 100}, 200ms, 1s, 500ms, 1, {32}, 1, 16, 500ms, 20};

// The measurement could not be taken: the program ended or never got where it should.
struct Failure {
    std::string what;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double seconds(harness::Clock::duration span)
{
    return std::chrono::duration<double>(span).count();
}

std::uint64_t cpu_ns(const harness::Process &process)
{
    const auto ns = process.cpu_ns();
    if (!ns)
        throw Failure{"process " + std::to_string(process.pid()) + " ended early"};
    return *ns;
}

long status_field(const harness::Process &process, const std::string &name)
{
    const auto value = process.status_field(name);
    if (!value)
        throw Failure{"no " + name + " for process " + std::to_string(process.pid())};
    return *value;
}

long context_switches(const harness::Process &process)
{
    return status_field(process, "voluntary_ctxt_switches") +
           status_field(process, "nonvoluntary_ctxt_switches");
}

struct Duty {
    double share;   // percent of one processor over the whole window
    double spread;  // standard deviation of the share across slices, in points
    double waiting;  // percent of the window it spent runnable but kept off a processor
};

// More run-queue wait than a lone process meets on an idle machine, where only the wake-ups
// from each sleep wait at all: something else had the processor.
constexpr double contended_waiting = 0.2;

Duty measure_duty(const Settings &settings, int percent)
{
    harness::Process hog(spinhog, {"spinhog", std::to_string(percent)});
    std::this_thread::sleep_for(settings.warm_up);

    struct Sample {
        harness::Clock::time_point wall;
        std::uint64_t cpu;
    };
    const auto start = harness::Clock::now();
    const auto waiting_before = hog.waiting_ns().value_or(0);
    std::vector<Sample> samples{{start, cpu_ns(hog)}};
    for (auto next = start + settings.slice; next <= start + settings.window;
         next += settings.slice) {
        std::this_thread::sleep_until(next);
        samples.push_back({harness::Clock::now(), cpu_ns(hog)});
    }
    const auto waiting_ns = hog.waiting_ns().value_or(0) - waiting_before;

    auto share = [](const Sample &from, const Sample &to) {
        return 100.0 * static_cast<double>(to.cpu - from.cpu) / 1e9 / seconds(to.wall - from.wall);
    };
    std::vector<double> slices;
    for (size_t i = 1; i < samples.size(); ++i)
        slices.push_back(share(samples[i - 1], samples[i]));
    double mean = 0;
    for (double s : slices)
        mean += s / static_cast<double>(slices.size());
    double variance = 0;
    for (double s : slices)
        variance += (s - mean) * (s - mean) / static_cast<double>(slices.size());
    const double window_s = seconds(samples.back().wall - samples.front().wall);
    return {share(samples.front(), samples.back()), std::sqrt(variance),
            100.0 * static_cast<double>(waiting_ns) / 1e9 / window_s};
}

void report_duty(const Settings &settings)
{
    printf("### spinhog: duty cycle\n\n");
    printf("Share of one processor over %.1f s after a %.1f s warm-up, median of %d runs; spread "
           "is the standard deviation across %.1f s windows.\n\n",
           seconds(settings.window), seconds(settings.warm_up), settings.duty_runs,
           seconds(settings.slice));
    printf("| CPU_PERCENT | share (%%) | error (points) | spread (points) |\n");
    printf("|---:|---:|---:|---:|\n");
    double total_error = 0;
    int contended_rows = 0;
    for (int percent : settings.percents) {
        std::vector<double> shares;
        std::vector<double> spreads;
        double most_waiting = 0;
        for (int run = 0; run < settings.duty_runs; ++run) {
            const Duty duty = measure_duty(settings, percent);
            shares.push_back(duty.share);
            spreads.push_back(duty.spread);
            most_waiting = std::max(most_waiting, duty.waiting);
        }
        const double share = median(shares);
        if (most_waiting > contended_waiting) {
            // The figure is the machine's, not spinhog's: it was kept waiting for a processor.
            ++contended_rows;
            printf("| %d | %.3f | contended: %.1f %% run-queue wait | %.3f |\n", percent, share,
                   most_waiting, median(spreads));
        } else {
            total_error += std::abs(share - percent);
            printf("| %d | %.3f | %+.3f | %.3f |\n", percent, share, share - percent,
                   median(spreads));
        }
        fflush(stdout);
    }
    const auto clean_rows = static_cast<int>(settings.percents.size()) - contended_rows;
    if (clean_rows == 0) {
        printf("\nEvery row was contended: run it again on an idle machine.\n\n");
        return;
    }
    const double mean_error = total_error / clean_rows;
    printf("\nMean absolute error over %d uncontended rows: %.3f points (target at most 0.10: "
           "%s).\n\n",
           clean_rows, mean_error, mean_error <= 0.10 ? "met" : "missed");
}

// Seconds from start until the whole block is resident. Polls gently: reading /proc often
// slows the process it describes.
double measure_fill(const std::string &program, long mib)
{
    const auto start = harness::Clock::now();
    harness::Process hog(program, {program, std::to_string(mib)});
    const bool filled = harness::wait_until(
        [&] { return hog.rss_kib().value_or(0) >= mib * 1024; }, 300s, 5ms);
    const double elapsed = seconds(harness::Clock::now() - start);
    if (!filled)
        throw Failure{program + " never reached " + std::to_string(mib) + " MiB resident"};
    return elapsed;
}

void report_fill(const Settings &settings)
{
    printf("### ramhog: fill\n\n");
    printf("From start until VmRSS reaches the size, median of %d runs after one to warm up, "
           "alternated with the first-touch reference (one byte written per 4 KiB page).\n\n",
           settings.fill_runs);
    printf("| MEM_IN_MB | ramhog (GiB/s) | first touch (GiB/s) | ratio (target at least 0.95) |\n");
    printf("|---:|---:|---:|---:|\n");
    for (long mib : settings.fill_mib) {
        std::vector<double> hog_s;
        std::vector<double> touch_s;
        // The first pair only warms up: a virtual machine's host may back fresh memory lazily.
        measure_fill(ramhog, mib);
        measure_fill(first_touch, mib);
        for (int run = 0; run < settings.fill_runs; ++run) {
            hog_s.push_back(measure_fill(ramhog, mib));
            touch_s.push_back(measure_fill(first_touch, mib));
        }
        const double gib = static_cast<double>(mib) / 1024;
        const double hog_rate = gib / median(hog_s);
        const double touch_rate = gib / median(touch_s);
        printf("| %ld | %.3f | %.3f | %.3f |\n", mib, hog_rate, touch_rate, hog_rate / touch_rate);
        fflush(stdout);
    }
    printf("\n");
}

void report_hold(const Settings &settings)
{
    const long want_kib = settings.hold_mib * 1024;
    harness::Process hog(ramhog, {"ramhog", std::to_string(settings.hold_mib)});
    const bool holding = harness::wait_until(
        [&] { return hog.rss_kib().value_or(0) >= want_kib && hog.state() == 'S'; }, 300s, 5ms);
    if (!holding)
        throw Failure{"ramhog never settled holding " + std::to_string(settings.hold_mib) + " MiB"};

    const std::uint64_t cpu_before = cpu_ns(hog);
    const long switches_before = context_switches(hog);
    std::this_thread::sleep_for(settings.hold);
    const std::uint64_t cpu_during = cpu_ns(hog) - cpu_before;
    const long switches_during = context_switches(hog) - switches_before;
    const long over_kib = status_field(hog, "VmRSS") - want_kib;

    printf("### ramhog: hold\n\n");
    printf("Holding %ld MiB, over %.1f s once filled.\n\n", settings.hold_mib,
           seconds(settings.hold));
    printf("| resident above the request (KiB, target at most 1024) | processor time (ns, "
           "target 0) | context switches (target 0) |\n");
    printf("|---:|---:|---:|\n");
    printf("| %ld | %llu | %ld |\n\n", over_kib, static_cast<unsigned long long>(cpu_during),
           switches_during);
}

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
           "%d runs; the dynamically linked /bin/true, run the same way, shows what the machine "
           "itself costs.\n\n",
           settings.start_runs);
    printf("| program | start-up (µs) | executable (KiB) |\n");
    printf("|---|---:|---:|\n");
    for (const std::string &program : {ramhog, spinhog, std::string("/bin/true")}) {
        const auto name = std::filesystem::path(program).filename().string();
        printf("| %s | %.0f | %ju |\n", name.c_str(), median_start_us(settings, program),
               static_cast<uintmax_t>(std::filesystem::file_size(program) / 1024));
    }
    printf("\n");
}

}  // namespace

int main(int argc, char *argv[])
{
    const std::string mode = argc == 2 ? argv[1] : "";
    if (argc > 2 || (argc == 2 && mode != "--quick")) {
        fprintf(stderr, "usage: %s [--quick]\n", argv[0]);
        return 2;
    }
    const Settings &settings = mode == "--quick" ? quick : full;
    try {
        report_duty(settings);
        report_fill(settings);
        report_hold(settings);
        report_start(settings);
    } catch (const Failure &failure) {
        fflush(stdout);
        fprintf(stderr, "hogbench: %s\n", failure.what.c_str());
        return 1;
    }
    return 0;
}
