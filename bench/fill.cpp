// The fill: how fast each program makes its block resident, between first touch, which pays a
// page fault per 4 KiB page, and the kernel's populate, which fills the whole mapping at once.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "commands.hpp"
#include "failure.hpp"
#include "figures.hpp"
#include "markdown.hpp"
#include "process_tree.hpp"
#include "statistics.hpp"

namespace bench {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One run's fill.
struct OneFill {
    double fill_s;
    bool contended;
};

// From start until the whole block is resident. Polls gently: reading /proc often slows the
// process it describes.
OneFill fill_once(const Command &command, long mib, std::vector<std::pair<double, long>> *trace)
{
    ProcessTree tree(command);
    const long want_kib = mib * 1024;
    for (int polls = 0;; ++polls) {
        if (polls % 10 == 0)
            tree.refresh();
        const long rss_kib = tree.status_sum("VmRSS");
        const double t_s = tree.age_s();
        if (trace)
            trace->push_back({t_s, rss_kib});
        if (rss_kib >= want_kib) {
            // Waiting for a processor for more than 1 % of the fill, and more than a few
            // wake-ups' worth, would have slowed it.
            const double waiting_s = static_cast<double>(tree.waiting_ns()) / 1e9;
            return {t_s, waiting_s > std::max(0.01 * t_s, 0.002)};
        }
        if (t_s > 300)
            throw Failure(command.name + " never reached " + std::to_string(mib) + " MiB resident");
        std::this_thread::sleep_for(polls < 20 ? 1ms : 5ms);
    }
}

// Everything whose fill the figure shows, measurable here or not.
std::vector<Command> fill_commands(long mib)
{
    auto commands = memory_commands(mib);
    const auto references = fill_references(mib);
    commands.insert(commands.end(), references.begin(), references.end());
    return commands;
}

// One measurement of the figure, in the order they are taken.
struct Step {
    long mib;
    int run;  // from 0; -1 for the round that only warms up
    Command command;
};

std::vector<Step> plan_fill(const Settings &settings)
{
    std::vector<Step> plan;
    // The first round only warms up: a virtual machine's host may back fresh memory lazily.
    for (long mib : settings.fill_mib)
        for (int run = -1; run < settings.fill_runs; ++run)
            for (const Command &command : measurable(fill_commands(mib)))
                plan.push_back({mib, run, command});
    return plan;
}

// Every run at every size, and the resident memory over time of each program's first run at
// the size the figure follows.
Fill measure_runs(const std::vector<Step> &plan, const Settings &settings,
                  std::ostream *progress_shown, FillFigure &figure)
{
    Fill fill;
    // The figure follows 1 GiB where it is measured, else the first size.
    const auto &sizes = settings.fill_mib;
    const long traced_mib =
        std::find(sizes.begin(), sizes.end(), 1024) != sizes.end() ? 1024 : sizes.front();
    Progress progress("fill", plan.size(), progress_shown);
    for (const Step &step : plan) {
        progress.step(format("%s %ld MiB, ", step.command.name.c_str(), step.mib) +
                      (step.run < 0 ? "warm-up"
                                    : format("run %d of %d", step.run + 1, settings.fill_runs)));
        std::vector<std::pair<double, long>> trace;
        // The figure shows the programs, not the references that bound them.
        const auto programs = memory_commands(step.mib);
        const bool traced = step.run == 0 && step.mib == traced_mib &&
                            std::any_of(programs.begin(), programs.end(), [&](const Command &c) {
                                return c.id == step.command.id;
                            });
        const OneFill once = fill_once(step.command, step.mib, traced ? &trace : nullptr);
        if (traced)
            figure.traces.push_back({step.command.name, std::move(trace)});
        if (step.run < 0)
            continue;
        auto run = std::find_if(fill.runs.begin(), fill.runs.end(), [&](const FillRun &kept) {
            return kept.mib == step.mib && kept.program == step.command.id;
        });
        if (run == fill.runs.end())
            run = fill.runs.insert(fill.runs.end(), {step.mib, step.command.id, {}, false});
        run->fill_s.push_back(once.fill_s);
        run->contended = run->contended || once.contended;
    }
    return fill;
}

// A program's row at one size, judged from its runs.
struct FillRow {
    long mib;
    std::string name;
    std::string unavailable;
    double gib_per_s = 0;  // at the median fill time
    double slowest_gib_per_s = 0;
    double fastest_gib_per_s = 0;
    bool contended = false;
};

std::vector<FillRow> judge_fill(const Fill &fill, const Machine &machine)
{
    std::vector<FillRow> rows;
    for (long mib : fill.sizes_mib)
        for (const Command &command : as_run(fill_commands(mib), machine.programs)) {
            FillRow row{mib, command.name, command.unavailable};
            const auto run = std::find_if(fill.runs.begin(), fill.runs.end(),
                                          [&](const FillRun &kept) {
                                              return kept.mib == mib && kept.program == command.id;
                                          });
            if (row.unavailable.empty() && run == fill.runs.end())
                row.unavailable = "no run";
            if (row.unavailable.empty()) {
                const double gib = static_cast<double>(mib) / 1024;
                row.gib_per_s = gib / median(run->fill_s);
                row.slowest_gib_per_s = gib / *std::max_element(run->fill_s.begin(), run->fill_s.end());
                row.fastest_gib_per_s = gib / *std::min_element(run->fill_s.begin(), run->fill_s.end());
                row.contended = run->contended;
            }
            rows.push_back(row);
        }
    return rows;
}

void print_rows(std::ostream &out, const std::vector<FillRow> &rows, const Fill &fill)
{
    out << "### Memory: fill\n\n";
    out << format(
        "From start until the resident memory of the program and its children reaches the "
        "size: median of %d runs after one to warm up, all alternating, and the slowest and "
        "fastest run. Huge pages: ramhog with `%s`, under transparent huge pages `%s`. First "
        "touch writes one byte per 4 KiB page (a page fault each); populate has the kernel "
        "fill in the whole mapping in one go (`MAP_POPULATE`).\n\n",
        fill.runs_per_size, fill.huge_page_tunable.c_str(), fill.transparent_huge_pages.c_str());
    Table table{{"MEM_IN_MB", true},
                {"program", false},
                {"fill (GiB/s)", true},
                {"runs (GiB/s)", true}};
    for (const FillRow &row : rows) {
        const std::string size = std::to_string(row.mib);
        if (!row.unavailable.empty()) {
            table.add_note({size, row.name}, row.unavailable);
            continue;
        }
        table.add({size, row.name,
                   format("%.3f%s", row.gib_per_s, row.contended ? " (contended)" : ""),
                   format("%.3f to %.3f", row.slowest_gib_per_s, row.fastest_gib_per_s)});
    }
    table.print(out);
}

}  // namespace

Fill measure_fill(const Settings &settings, std::ostream *progress, FillFigure &figure)
{
    Fill fill = measure_runs(plan_fill(settings), settings, progress, figure);
    fill.sizes_mib = settings.fill_mib;
    fill.runs_per_size = settings.fill_runs;
    fill.huge_page_tunable = huge_page_tunable;
    fill.transparent_huge_pages = transparent_huge_pages();
    return fill;
}

void print_fill(std::ostream &out, const Results &results)
{
    print_rows(out, judge_fill(results.fill, results.machine), results.fill);
}

// One block for each program, headed by its name, with two blank lines between blocks.
void write_fill_figure(const fs::path &dir, const FillFigure &figure)
{
    std::ofstream csv(dir / "fill.csv");
    for (const auto &[name, trace] : figure.traces) {
        csv << "seconds,\"" << name << "\"\n";
        for (const auto &[t_s, rss_kib] : trace)
            csv << t_s << "," << static_cast<double>(rss_kib) / 1024 << "\n";
        csv << "\n\n";
    }
}

}  // namespace bench
