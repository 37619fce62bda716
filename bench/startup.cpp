// Start-up: from spawn to reaped, for a run that only prints the usage line, against the floor
// of a static program with no C library that only exits.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "failure.hpp"
#include "figures.hpp"
#include "harness.hpp"
#include "markdown.hpp"
#include "statistics.hpp"

namespace bench {

namespace {

// One program to time: the name its row is printed under, and the path that is both executed and
// measured for size.
struct Program {
    std::string name;
    std::string path;
};

// The order here is the order of the report's rows, and measure_start pairs each program with its
// timings by this index.
std::vector<Program> plan_start()
{
    return {{"ramhog", RAMHOG_PATH},
            {"spinhog", SPINHOG_PATH},
            {"exit only (floor)", EXIT_ONLY_PATH},
            {"/bin/true", "/bin/true"}};
}

// Every run's wall time from spawn to reaped, in µs, a program each.
std::vector<std::vector<double>> measure_runs(const std::vector<Program> &plan,
                                               const Settings &settings,
                                               std::ostream *progress_shown)
{
    Progress progress("start-up", plan.size(), progress_shown);
    std::vector<std::vector<double>> runs_us;
    for (const Program &program : plan) {
        progress.step(format("%s, %d runs", program.name.c_str(), settings.start_runs));
        // Opens this program's own list, so that back() below refers to it for all its runs.
        runs_us.emplace_back();
        for (int run = 0; run < settings.start_runs; ++run) {
            // The clock is read just before the spawn and again once run has returned, so each
            // figure includes process creation, loading, execution and reaping.
            const auto start = harness::Clock::now();
            harness::Ending ending;
            try {
                ending = harness::run(program.path, {program.path});
            } catch (const std::system_error &error) {
                // Rethrown as a Failure that names the path, since the system's message alone need
                // not say which program it was.
                throw Failure("cannot start " + program.path + ": " + error.what());
            }
            // Seconds to microseconds: a run of 0.0005 s is kept as 500. A run that ended badly is
            // recorded too, but the throw below discards the whole measurement.
            runs_us.back().push_back(seconds(harness::Clock::now() - start) * 1e6);
            if (ending.exit_status != 0)
                throw Failure(program.path + " did not end with status 0");
        }
    }
    return runs_us;
}

struct StartRow {
    std::string name;
    double median_us;
    double tenth_us;   // 10th percentile
    double ninetieth_us;
    std::uintmax_t kib;
};

// Each statistic sorts a copy of its own, so the runs stay in the order taken. With 300 runs the
// 10th percentile is the sorted value at index 30 and the 90th the one at 269. A program without
// runs makes median throw.
std::vector<StartRow> judge_start(const std::vector<StartRun> &started)
{
    std::vector<StartRow> rows;
    for (const StartRun &program : started)
        rows.push_back({program.program, median(program.runs_us),
                        percentile(program.runs_us, 0.1), percentile(program.runs_us, 0.9),
                        program.executable_kib});
    return rows;
}

// Writes the heading, the method and the table; runs is only quoted in the text, not used to
// compute anything.
void print_rows(std::ostream &out, const std::vector<StartRow> &rows, size_t runs)
{
    out << "### Start-up\n\n";
    out << format(
        "Wall time from spawn to reaped of a run that only prints the usage line: median of "
        "%zu runs, and the 10th to 90th percentile. The floor is a static program with no C "
        "library that only exits through the system call; the dynamically linked /bin/true "
        "shows what a loader adds.\n\n",
        runs);
    Table table{{"program", false},
                {"start-up (µs)", true},
                {"10th to 90th percentile (µs)", true},
                {"executable (KiB)", true}};
    for (const StartRow &row : rows)
        table.add({row.name, format("%.0f", row.median_us),
                   format("%.0f to %.0f", row.tenth_us, row.ninetieth_us),
                   std::to_string(row.kib)});
    table.print(out);
}

}  // namespace

std::vector<StartRun> measure_start(const Settings &settings, std::ostream *progress)
{
    const auto plan = plan_start();
    const auto runs_us = measure_runs(plan, settings, progress);
    std::vector<StartRun> started;
    // The size is looked up after all timing is done. The division is of integers and rounds down:
    // 1535 bytes count as 1 KiB.
    for (size_t i = 0; i < plan.size(); ++i)
        started.push_back(
            {plan[i].name, std::filesystem::file_size(plan[i].path) / 1024, runs_us[i]});
    return started;
}

void print_start(std::ostream &out, const Results &results)
{
    const auto &started = results.start;
    // The first program's count can stand for all, because measure_runs gives every program the
    // same number of runs. With no results the text says 0 and the table has no rows.
    print_rows(out, judge_start(started), started.empty() ? 0 : started.front().runs_us.size());
}

}  // namespace bench
