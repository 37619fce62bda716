#include "quote.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>
#include <sstream>
#include <tuple>
#include <vector>

#include "failure.hpp"
#include "statistics.hpp"

namespace bench {

namespace {

const std::string begin_marker = "<!-- quoted from the benchmark: ";
const std::string end_marker = "<!-- end of quote -->";

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// "1, 50 and 90"
std::string listed(const std::vector<std::string> &items)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

// "one process", "3 processes"
std::string counted(long count, const std::string &one, const std::string &many)
{
    return count == 1 ? "one " + one : std::to_string(count) + " " + many;
}

// Text folded into lines of at most 100 characters, the first after `first`, the rest after
// `rest`, as the README's own Markdown is.
std::string folded(const std::string &text, const std::string &first = "",
                   const std::string &rest = "")
{
    constexpr std::size_t width = 100;
    std::istringstream words(text);
    std::string out, line = first;
    bool empty = true;
    for (std::string word; words >> word;) {
        if (!empty && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line = rest;
            empty = true;
        }
        line += (empty ? "" : " ") + word;
        empty = false;
    }
    return out + line + "\n";
}

// One program's runs at one share, and the row they make.
struct Share {
    int percent = 0;
    std::map<int, double> by_run;  // share of a processor, by run
    std::vector<double> spreads, steadies, waits;

    double median_share() const
    {
        std::vector<double> values;
        for (const auto &[run, share] : by_run)
            values.push_back(share);
        return median(values);
    }
    double error() const { return median_share() - percent; }
    // The least and most absolute error over the runs: a range that holds the target holds 0.
    std::pair<double, double> error_range() const
    {
        double low = std::numeric_limits<double>::infinity(), high = -low;
        for (const auto &[run, share] : by_run) {
            low = std::min(low, share - percent);
            high = std::max(high, share - percent);
        }
        if (low <= 0 && high >= 0)
            return {0, std::max(-low, high)};
        return std::minmax(std::abs(low), std::abs(high));
    }
};

struct Duty {
    std::map<int, Share> shares;  // by CPU_PERCENT
    double contended_percent;     // run-queue wait above which a row is not the program's own

    bool contended(const Share &share) const
    {
        return *std::max_element(share.waits.begin(), share.waits.end()) > contended_percent;
    }
};

Duty duty_of(const Json &data, const std::string &program)
{
    Duty duty{{}, data.at("duty").at("contended_above_waiting_percent").get<double>()};
    for (const Json &run : data.at("duty").at("runs")) {
        if (run.at("program") != program)
            continue;
        Share &share = duty.shares[run.at("percent").get<int>()];
        share.percent = run.at("percent").get<int>();
        share.by_run[run.at("run").get<int>()] = run.at("share_percent").get<double>();
        share.spreads.push_back(run.at("spread_points").get<double>());
        share.steadies.push_back(run.at("steady_s").is_null()
                                     ? std::numeric_limits<double>::infinity()
                                     : run.at("steady_s").get<double>());
        share.waits.push_back(run.at("waiting_percent").get<double>());
    }
    if (duty.shares.empty())
        throw Failure("the benchmark's data has no duty cycle of " + program);
    return duty;
}

// A run's mean absolute error over the shares no run of it was kept waiting at, by run: its
// median and range are the headline.
std::vector<double> mean_errors(const Duty &duty)
{
    std::map<int, std::vector<double>> uncontended;
    for (const auto &[percent, share] : duty.shares)
        if (!duty.contended(share))
            for (const auto &[run, value] : share.by_run)
                uncontended[percent].push_back(value);
    return mean_errors_by_run(uncontended);
}

std::string mean_error(const Duty &duty)
{
    const auto means = mean_errors(duty);
    if (means.empty())
        return "none: every share was contended";
    return fixed(median(means), 3) + " points (" +
           fixed(*std::min_element(means.begin(), means.end()), 3) + " to " +
           fixed(*std::max_element(means.begin(), means.end()), 3) + ")";
}

std::string largest_error(const Duty &duty)
{
    const Share *worst = nullptr;
    for (const auto &[percent, share] : duty.shares)
        if (!worst || std::abs(share.error()) > std::abs(worst->error()))
            worst = &share;
    return fixed(std::abs(worst->error()), 3) + " points, at " + std::to_string(worst->percent) +
           " %" + (worst->median_share() == 0 ? ", where its worker never ran" : "");
}

std::string largest_single_run(const Duty &duty)
{
    double worst = -1;
    int at = 0;
    for (const auto &[percent, share] : duty.shares)
        for (const auto &[run, value] : share.by_run)
            if (std::abs(value - percent) > worst) {
                worst = std::abs(value - percent);
                at = percent;
            }
    return fixed(worst, 3) + " points, at " + std::to_string(at) + " %";
}

std::string spread(const Duty &duty)
{
    std::vector<double> medians;
    for (const auto &[percent, share] : duty.shares)
        medians.push_back(median(share.spreads));
    return fixed(*std::min_element(medians.begin(), medians.end()), 3) + " to " +
           fixed(*std::max_element(medians.begin(), medians.end()), 3) + " points";
}

std::string steady(const Duty &duty, double run_s)
{
    int never = 0;
    double latest = 0;
    for (const auto &[percent, share] : duty.shares) {
        const double steady_s = median(share.steadies);
        if (std::isinf(steady_s))
            ++never;
        else
            latest = std::max(latest, steady_s);
    }
    if (never == 0)
        return fixed(latest, 1) + " s at the latest";
    return "not within " + std::to_string(static_cast<int>(run_s)) + " s at " +
           std::to_string(never) + " of " + std::to_string(duty.shares.size()) + " shares";
}

// The shares at which neither program's runs are all better than all of the other's.
std::vector<std::string> level_shares(const Duty &ours, const Duty &theirs)
{
    std::vector<std::string> level;
    for (const auto &[percent, mine] : ours.shares)
        if (theirs.shares.count(percent)) {
            const auto a = mine.error_range(), b = theirs.shares.at(percent).error_range();
            if (a.first <= b.second && b.first <= a.second)
                level.push_back(std::to_string(percent));
        }
    return level;
}

// A program's fill at one size: the median rate, its range, and whether a run was contended.
struct Fill {
    double median, slowest, fastest;
    std::size_t runs;
    bool contended;
};

Fill fill_of(const Json &data, long mib, const std::string &program)
{
    for (const Json &run : data.at("fill").at("runs"))
        if (run.at("mib") == mib && run.at("program") == program) {
            const auto fill_s = run.at("fill_s").get<std::vector<double>>();
            const double gib = static_cast<double>(mib) / 1024;
            return {gib / median(fill_s), gib / *std::max_element(fill_s.begin(), fill_s.end()),
                    gib / *std::min_element(fill_s.begin(), fill_s.end()), fill_s.size(),
                    run.at("contended").get<bool>()};
        }
    throw Failure("the benchmark's data has no fill of " + std::to_string(mib) + " MiB by " +
                  program);
}

std::string fill_cell(const Fill &fill)
{
    if (fill.contended)
        return fixed(fill.median, 3) + " GiB/s, contended";
    return fixed(fill.median, 3) + " GiB/s (" + fixed(fill.slowest, 3) + " to " +
           fixed(fill.fastest, 3) + ")";
}

// "faster" or "slower" where the runs do not overlap, otherwise "level".
std::string compared(const Fill &one, const Fill &other)
{
    if (one.slowest > other.fastest)
        return "faster";
    if (one.fastest < other.slowest)
        return "slower";
    return "level";
}

std::string gib(long mib)
{
    return mib % 1024 == 0 ? std::to_string(mib / 1024) + " GiB" : std::to_string(mib) + " MiB";
}

const Json &hold_of(const Json &data, const std::string &program)
{
    for (const Json &run : data.at("hold").at("runs"))
        if (run.at("program") == program)
            return run;
    throw Failure("the benchmark's data holds nothing for " + program);
}

std::string hold_time(const Json &hold)
{
    const double ns = hold.at("cpu_ns").get<double>();
    return (ns == 0 ? "0" : fixed(ns / 1e9, 1) + " s") + ", " +
           std::to_string(hold.at("processes").get<long>());
}

const Json &start_of(const Json &data, const std::string &program)
{
    for (const Json &start : data.at("start"))
        if (start.at("program") == program)
            return start;
    throw Failure("the benchmark's data has no start-up of " + program);
}

double start_us(const Json &data, const std::string &program)
{
    return median(start_of(data, program).at("runs_us").get<std::vector<double>>());
}

// "on a virtual machine with 2 processors (AMD EPYC)"
std::string machine_of(const Json &data)
{
    const Json &machine = data.at("machine");
    return std::string(machine.at("virtual_machine").get<bool>() ? "on a virtual machine"
                                                                  : "on a machine") +
           " with " + std::to_string(machine.at("processors").get<int>()) + " processors (" +
           machine.at("processor").get<std::string>() + ")";
}

// A Markdown table's row, an empty cell written "| |".
std::string row(const std::vector<std::string> &cells)
{
    std::string line = "|";
    for (const auto &cell : cells)
        line += cell.empty() ? " |" : " " + cell + " |";
    return line + "\n";
}

// The README's comparison, opening it: three bullets, a figure each.
std::string comparison(const Json &data)
{
    const Duty ours = duty_of(data, "spinhog"), theirs = duty_of(data, "stress-ng-cpu");
    const auto means = mean_errors(ours);
    std::size_t kept = 0;
    for (const auto &[percent, share] : ours.shares)
        kept += ours.contended(share) ? 0 : 1;
    const auto shares = std::to_string(ours.shares.begin()->first) + " to " +
                        std::to_string(ours.shares.rbegin()->first) + " %";
    // "0.050 points off on average (0.040 to 0.060)", or why there is no mean.
    const auto with_range = [](const std::string &mean) {
        const auto at = mean.find(" (");
        if (at == std::string::npos)
            return mean;
        return mean.substr(0, at) + " off on average" + mean.substr(at);
    };
    const Json &ramhog = hold_of(data, "ramhog"), &stress = hold_of(data, "stress-vm"),
               &stress_ng = hold_of(data, "stress-ng-vm");
    const auto held_as = [](const Json &hold) {
        const double ns = hold.at("cpu_ns").get<double>();
        return counted(hold.at("processes").get<long>(), "process", "processes") +
               (ns == 0 ? " with no processor time" : " using " + fixed(ns / 1e9, 1) +
                                                          " s of processor time");
    };
    double executable_kib = 0;
    for (const auto &program : {"ramhog", "spinhog"})
        executable_kib =
            std::max(executable_kib, start_of(data, program).at("executable_kib").get<double>());

    std::string text = folded(
        "Compared with stress-ng and stress, the usual general-purpose load generators, in the "
        "[benchmark](#benchmark) " + machine_of(data) +
        ", with the lowest and highest run in brackets (a point is one percent of a processor: "
        "30.1 % asked as 30 % is 0.1 points off):");
    text += "\n";
    text += folded(
        "**Exact.** Asked for " + std::to_string(ours.shares.size()) + " shares from " + shares +
            ", " + std::to_string(data.at("duty").at("runs_per_share").get<int>()) +
            " runs each, spinhog's share was " + with_range(mean_error(ours)) +
            "; stress-ng's was " + with_range(mean_error(theirs)) +
            ". Each is a run's mean error over the " +
            (kept == ours.shares.size() ? std::string("shares")
                                        : std::to_string(kept) +
                                              " shares where no run waited for a processor") +
            ", as the median of the " + std::to_string(means.size()) +
            " runs: a median, so that one run the machine disturbed does not move it.",
        "- ", "  ");
    text += folded("**Nothing else.** Holding " + gib(data.at("hold").at("mib").get<long>()) +
                       " for " + fixed(data.at("hold").at("over_s").get<double>(), 0) +
                       " s, once, ramhog held what was asked plus " +
                       std::to_string(ramhog.at("above_request_kib").get<long>()) + " KiB, as " +
                       held_as(ramhog) + "; stress plus " +
                       std::to_string(stress.at("above_request_kib").get<long>()) + " KiB, as " +
                       held_as(stress) + ", and stress-ng's `--vm-keep` plus " +
                       std::to_string(stress_ng.at("above_request_kib").get<long>()) + " KiB, as " +
                       held_as(stress_ng) + ".",
                   "- ", "  ");
    text += folded("**Made for containers.** Each is one static executable of about " +
                       std::to_string(std::lround(executable_kib / 10) * 10) +
                       " KiB that needs no library or loader, so it runs alone in an empty image "
                       "as a non-root user with a read-only root, and ends with the status its "
                       "signal asks for, even as a container's first process ([ending a "
                       "load](#ending-a-load)).",
                   "- ", "  ");
    return text;
}

// The Benchmark section: where the figures come from, the table, and what the rows sum to.
std::string benchmark(const Json &data)
{
    const Duty ours = duty_of(data, "spinhog"), theirs = duty_of(data, "stress-ng-cpu");
    const Json &machine = data.at("machine"), &duty = data.at("duty");
    const double run_s = duty.at("run_s").get<double>();
    const int runs_per_share = duty.at("runs_per_share").get<int>();
    const long fill_size = 1024, hold_size = data.at("hold").at("mib").get<long>();
    const int fill_runs = data.at("fill").at("runs_per_size").get<int>();
    std::smatch linux_version;
    const std::string release = machine.at("linux").get<std::string>();
    std::regex_search(release, linux_version, std::regex("^[0-9]+\\.[0-9]+"));
    std::size_t spinhog_runs = 0;
    for (const auto &[percent, share] : ours.shares)
        spinhog_runs += share.by_run.size();
    double instrument = 0;
    for (const Json &reference : duty.at("reference_runs"))
        instrument = std::max(instrument,
                              std::abs(reference.at("instrument_error_points").get<double>()));
    const auto timer_late = duty.at("timer_late_us").get<std::vector<double>>();
    const auto sleep_late = duty.at("sleep_late_us").get<std::vector<double>>();
    double latency_times = 0;
    for (const auto &[percent, share] : ours.shares)
        if (!ours.contended(share))
            latency_times =
                std::max(latency_times, std::abs(share.error()) * 1000 / median(timer_late));
    // spinhog's own sleeps, each run's median and the latest of all.
    std::vector<double> run_medians;
    double latest_sleep_us = 0;
    for (const Json &run : duty.at("runs"))
        if (run.at("program") == "spinhog" && !run.at("sleep_late_median_us").is_null()) {
            run_medians.push_back(run.at("sleep_late_median_us").get<double>());
            latest_sleep_us = std::max(latest_sleep_us, run.at("sleep_late_most_us").get<double>());
        }
    if (run_medians.empty())
        throw Failure("the benchmark's data has no sleep of spinhog's");
    const auto hold = [&](const std::string &program) { return hold_of(data, program); };
    const auto above = [&](const std::string &program) {
        return std::to_string(hold(program).at("above_request_kib").get<long>()) + " KiB";
    };
    const Fill ramhog = fill_of(data, fill_size, "ramhog"),
               stress = fill_of(data, fill_size, "stress-vm");
    const auto level = level_shares(ours, theirs);
    const auto hold_s = fixed(data.at("hold").at("over_s").get<double>(), 0);

    std::string text = folded(
        "`hogbench` measures both programs beside stress-ng and stress in the same run, "
        "alternating, and beside references that show what bounds each figure, the "
        "instrument's own error among them. From its stored report, "
        "[docs/benchmark-report.md](docs/benchmark-report.md), " + machine_of(data) +
        ", Linux " + linux_version.str() + "; the duty cycle's figures are the median of " + std::to_string(runs_per_share) +
        " runs at each share and the fill's of " + std::to_string(fill_runs) +
        ", with the lowest and highest run in brackets; the hold is one run, and start-up the "
        "median of " + std::to_string(start_of(data, "ramhog").at("runs_us").size()) +
        ". Every run, with what the machine did to it, is in "
        "[docs/benchmark.json](docs/benchmark.json).");
    text += "\n";
    text += row({"", "ramhog, spinhog", "stress-ng", "stress"});
    text += "|---|---|---|---|\n";
    text += row({"duty cycle, " + std::to_string(ours.shares.begin()->first) + " to " +
                     std::to_string(ours.shares.rbegin()->first) + " %: mean absolute error",
                 mean_error(ours), mean_error(theirs), ""});
    text += row({"duty cycle: the instrument's own error, on a reference in the same run",
                 "at most " + fixed(instrument, 4) + " points", "", ""});
    text += row({"duty cycle: largest error at any share", largest_error(ours),
                 largest_error(theirs), ""});
    text += row({"duty cycle: largest error of any single run", largest_single_run(ours),
                 largest_single_run(theirs), ""});
    text += row({"duty cycle: spread of 0.5 s windows", spread(ours), spread(theirs), ""});
    text += row({"duty cycle: every 0.5 s window within 1 point of the target, at every share, "
                 "from",
                 steady(ours, run_s), steady(theirs, run_s), ""});
    text += row({"holding " + gib(hold_size) + ": resident above the request", above("ramhog"),
                 above("stress-ng-vm"), above("stress-vm")});
    text += row({"holding " + gib(hold_size) + ": processor time over " + hold_s +
                     " s, processes",
                 hold_time(hold("ramhog")), hold_time(hold("stress-ng-vm")),
                 hold_time(hold("stress-vm"))});
    text += row({"filling " + gib(fill_size), fill_cell(ramhog),
                 fill_cell(fill_of(data, fill_size, "stress-ng-vm")), fill_cell(stress)});
    text += row({"start-up",
                 fixed(start_us(data, "ramhog"), 0) + " µs, " +
                     fixed(start_us(data, "spinhog"), 0) + " µs",
                 "", ""});
    text += "\n";

    const auto at_any_share = largest_error(ours), single_run = largest_single_run(ours);
    const auto stress_against = compared(stress, ramhog);
    text += folded(
        "spinhog was at most " + at_any_share.substr(0, at_any_share.find(',')) +
        " off at any one share, and " + single_run.substr(0, single_run.find(',')) +
        " in its worst single run of " + std::to_string(spinhog_runs) +
        ". The instrument's own error, measured in the same run on " +
        std::to_string(duty.at("reference_runs").size()) + " runs of the reference, was at most " +
        fixed(instrument, 4) + " points. Over those runs the machine ended the reference's spin " +
        fixed(median(timer_late), 0) + " µs late at the median of " +
        std::to_string(timer_late.size()) + " wake-ups, and its sleep " +
        fixed(median(sleep_late), 0) + " µs late at the median of " +
        std::to_string(sleep_late.size()) + ". spinhog's own sleeps ended " +
        fixed(*std::min_element(run_medians.begin(), run_medians.end()), 0) + " to " +
        fixed(*std::max_element(run_medians.begin(), run_medians.end()), 0) +
        " µs late at the median of each of its " + std::to_string(run_medians.size()) +
        " runs that sleep, and " + fixed(latest_sleep_us, 0) +
        " µs at the latest; its overshoot per cycle is at most " +
        fixed(latency_times, 2) +
        " times the first. A difference smaller than the spread over runs is no difference: " +
        (level.empty() ? "at no share do the errors of spinhog's " +
                             std::to_string(runs_per_share) + " runs and stress-ng's overlap."
                       : "at " + listed(level) + " % the errors of spinhog's " +
                             std::to_string(runs_per_share) +
                             " runs and stress-ng's overlap, so there the two are level.") +
        " stress fills " + gib(fill_size) + " " +
        (stress_against == "level" ? "level with" : stress_against + " than") + " ramhog here, " +
        std::to_string(std::min(stress.runs, ramhog.runs)) +
        " runs each, though it writes one byte of each page where ramhog writes every byte. Two "
        "references show the machine's own bounds: first touch, which writes one byte of each "
        "page as stress does, and populate, where the kernel makes the whole block resident in "
        "one call, which reaches " +
        fixed(fill_of(data, fill_size, "populate").median, 3) + " GiB/s at the median of " +
        std::to_string(fill_of(data, fill_size, "populate").runs) +
        " runs. [docs/benchmark.md](docs/benchmark.md) gives the method, what bounds each "
        "figure and how to run it.");
    return text;
}

// What huge pages did to ramhog's fill, at every size measured.
std::string huge_pages(const Json &data)
{
    std::map<std::string, std::vector<std::string>> by_outcome;
    std::vector<std::string> order;
    std::size_t runs = 0;
    std::vector<long> sizes;
    for (const Json &run : data.at("fill").at("runs"))
        if (run.at("program") == "ramhog-huge")
            sizes.push_back(run.at("mib").get<long>());
    std::sort(sizes.begin(), sizes.end());
    for (long mib : sizes) {
        const Fill huge = fill_of(data, mib, "ramhog-huge"), plain = fill_of(data, mib, "ramhog");
        const auto outcome = compared(huge, plain);
        if (!by_outcome.count(outcome))
            order.push_back(outcome);
        by_outcome[outcome].push_back(gib(mib));
        runs = std::max(runs, huge.runs);
    }
    // "1 GiB slower and 4 GiB faster", or where all went alike, "1 GiB and 4 GiB faster".
    std::vector<std::string> parts;
    for (const auto &outcome : order)
        parts.push_back(listed(by_outcome[outcome]) + " " +
                        (outcome == "level" ? "level with ordinary pages" : outcome));
    return folded("On the benchmark's machine, huge pages filled " + listed(parts) + ", " +
                  std::to_string(runs) + " runs each.");
}

// What a processor kept busy by another program does to the share.
std::string busy(const Json &data)
{
    const Json &beside = data.at("duty").at("beside_busy");
    const auto percent = std::to_string(beside.at("percent").get<int>());
    // The median share and wait of a program's runs, and the range of the share.
    const auto of = [&](const std::string &program) {
        std::vector<double> shares, waits;
        for (const Json &run : beside.at("runs"))
            if (run.at("program") == program) {
                shares.push_back(run.at("share_percent").get<double>());
                waits.push_back(run.at("waiting_percent").get<double>());
            }
        if (shares.empty())
            throw Failure("the benchmark's data has no run of " + program + " beside a busy one");
        return std::tuple{shares, median(shares), median(waits)};
    };
    const auto [ours, share, wait] = of("spinhog");
    const auto [theirs, their_share, their_wait] = of("stress-ng-cpu");
    return folded(
        "On a busy processor the share is less: a wall-clock timer ends each spin, so time spent "
        "waiting for the processor counts against it. In the benchmark, beside `" +
        beside.at("neighbour").get<std::string>() + "` on the same processor, `spinhog " +
        percent + "` had " + fixed(share, 1) + " % of it and waited " + fixed(wait, 1) +
        " % of the time, the median of " + std::to_string(ours.size()) + " runs (" +
        fixed(*std::min_element(ours.begin(), ours.end()), 2) + " to " +
        fixed(*std::max_element(ours.begin(), ours.end()), 2) + " %); stress-ng asked for " +
        percent + " % had " + fixed(their_share, 1) + " % and waited " + fixed(their_wait, 1) +
        " %.");
}

}  // namespace

std::map<std::string, std::string> quotes(const Json &data)
{
    try {
        return {{"comparison", comparison(data)},
                {"benchmark", benchmark(data)},
                {"huge pages", huge_pages(data)},
                {"busy", busy(data)}};
    } catch (const Json::exception &error) {
        throw Failure(std::string("the benchmark's data lacks what the README quotes: ") +
                      error.what());
    }
}

std::string requoted(const std::string &document, const Json &data)
{
    const auto made = quotes(data);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = document.find(begin_marker, from)) != std::string::npos;) {
        const auto name_end = document.find(" -->\n", at);
        const auto end = document.find(end_marker, at);
        if (name_end == std::string::npos || end == std::string::npos)
            throw Failure("a quote of the benchmark has no end");
        const auto name =
            document.substr(at + begin_marker.size(), name_end - at - begin_marker.size());
        if (!made.count(name))
            throw Failure("the benchmark quotes no passage named \"" + name + "\"");
        out += document.substr(from, name_end + 5 - from) + made.at(name);
        from = end;
    }
    return out + document.substr(from);
}

}  // namespace bench
