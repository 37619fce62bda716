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
#include "process_tree.hpp"
#include "report.hpp"
#include "results.hpp"
#include "statistics.hpp"

namespace bench {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Fill {
    double fill_s;
    bool contended;
};

// From start until the whole block is resident. Polls gently: reading /proc often slows the
// process it describes.
Fill fill_once(const Command &command, long mib, std::vector<std::pair<double, long>> *trace)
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

struct FillResult {
    std::vector<double> fill_s;
    bool contended = false;  // in any of its runs
};

struct FillResults {
    std::map<std::pair<long, std::string>, FillResult> runs;  // by size and program id
    // The resident memory over time of each program's first run at the traced size, by id.
    long traced_mib = 0;
    std::map<std::string, std::vector<std::pair<double, long>>> traces;
};

FillResults measure_fill(const std::vector<Step> &plan, const Settings &settings,
                         std::ostream *progress_shown)
{
    FillResults results;
    // The figure follows 1 GiB where it is measured, else the first size.
    const auto &sizes = settings.fill_mib;
    results.traced_mib =
        std::find(sizes.begin(), sizes.end(), 1024) != sizes.end() ? 1024 : sizes.front();
    Progress progress("fill", plan.size(), progress_shown);
    for (const Step &step : plan) {
        progress.step(format("%s %ld MiB, ", step.command.name.c_str(), step.mib) +
                      (step.run < 0 ? "warm-up"
                                    : format("run %d of %d", step.run + 1, settings.fill_runs)));
        const bool traced = step.run == 0 && step.mib == results.traced_mib;
        const Fill fill =
            fill_once(step.command, step.mib, traced ? &results.traces[step.command.id] : nullptr);
        if (step.run < 0)
            continue;
        FillResult &result = results.runs[{step.mib, step.command.id}];
        result.fill_s.push_back(fill.fill_s);
        result.contended = result.contended || fill.contended;
    }
    return results;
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

std::vector<FillRow> judge_fill(const FillResults &results, const Settings &settings,
                                const Json &programs)
{
    std::vector<FillRow> rows;
    for (long mib : settings.fill_mib)
        for (const Command &command : as_run(fill_commands(mib), programs)) {
            FillRow row{mib, command.name, command.unavailable};
            if (row.unavailable.empty()) {
                const FillResult &result = results.runs.at({mib, command.id});
                const double gib = static_cast<double>(mib) / 1024;
                row.gib_per_s = gib / median(result.fill_s);
                row.slowest_gib_per_s =
                    gib / *std::max_element(result.fill_s.begin(), result.fill_s.end());
                row.fastest_gib_per_s =
                    gib / *std::min_element(result.fill_s.begin(), result.fill_s.end());
                row.contended = result.contended;
            }
            rows.push_back(row);
        }
    return rows;
}

void print_fill(std::ostream &out, const std::vector<FillRow> &rows, const Settings &settings,
                const Json &fill)
{
    out << "### Memory: fill\n\n";
    out << format(
        "From start until the resident memory of the program and its children reaches the "
        "size: median of %d runs after one to warm up, all alternating, and the slowest and "
        "fastest run. Huge pages: ramhog with `%s`, under transparent huge pages `%s`. First "
        "touch writes one byte per 4 KiB page (a page fault each); populate has the kernel "
        "fill in the whole mapping in one go (`MAP_POPULATE`).\n\n",
        settings.fill_runs, fill.at("huge_page_tunable").get<std::string>().c_str(),
        fill.at("transparent_huge_pages").get<std::string>().c_str());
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

FillFigure report_fill(const Settings &settings, const Reporter &reporter)
{
    const FillResults results = measure_fill(plan_fill(settings), settings, reporter.progress);
    Json runs = Json::array();
    for (const auto &[key, result] : results.runs)
        runs.push_back({{"mib", key.first},
                        {"program", key.second},
                        {"fill_s", result.fill_s},
                        {"contended", result.contended}});
    reporter.data["fill"] = {{"sizes_mib", settings.fill_mib},
                             {"runs_per_size", settings.fill_runs},
                             {"huge_page_tunable", huge_page_tunable},
                             {"transparent_huge_pages", transparent_huge_pages()},
                             {"runs", runs}};
    FillFigure figure;
    for (const Command &command : measurable(memory_commands(results.traced_mib)))
        if (results.traces.count(command.id))
            figure.traces.push_back({command.name, results.traces.at(command.id)});
    return figure;
}

void print_fill(std::ostream &out, const Json &data)
{
    const Json &fill = data.at("fill");
    Settings settings{};
    settings.fill_mib = fill.at("sizes_mib").get<std::vector<long>>();
    settings.fill_runs = fill.at("runs_per_size").get<int>();
    FillResults results;
    for (const Json &run : fill.at("runs"))
        results.runs[{run.at("mib").get<long>(), run.at("program").get<std::string>()}] = {
            run.at("fill_s").get<std::vector<double>>(), run.at("contended").get<bool>()};
    print_fill(out, judge_fill(results, settings, data.at("machine").at("programs")), settings,
               fill);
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
