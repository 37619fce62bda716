// The fill: how fast each program makes its block resident, between first touch, which pays a
// page fault per 4 KiB page, and the kernel's populate, which fills the whole mapping at once.
#include <cstdio>
#include <fstream>
#include <map>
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
            throw Failure{command.name + " never reached " + std::to_string(mib) + " MiB resident"};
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
using FillResults = std::map<std::pair<long, std::string>, FillResult>;  // by size and program

FillResults measure_fill(const std::vector<Step> &plan, const Settings &settings)
{
    FillResults results;
    Progress progress("fill", plan.size());
    for (const Step &step : plan) {
        progress.step(format("%s %ld MiB, ", step.command.name.c_str(), step.mib) +
                      (step.run < 0 ? "warm-up"
                                    : format("run %d of %d", step.run + 1, settings.fill_runs)));
        const Fill fill = fill_once(step.command, step.mib, nullptr);
        if (step.run < 0)
            continue;
        FillResult &result = results[{step.mib, step.command.name}];
        result.fill_s.push_back(fill.fill_s);
        result.contended = result.contended || fill.contended;
    }
    return results;
}

void print_fill(const FillResults &results, const Settings &settings)
{
    printf("### Memory: fill\n\n");
    printf("From start until the resident memory of the program and its children reaches the "
           "size, median of %d runs after one to warm up, all alternating. Huge pages: ramhog "
           "with `%s`, under transparent huge pages `%s`. First touch writes one byte per 4 KiB "
           "page (a page fault each); populate has the kernel fill in the whole mapping in one "
           "go (`MAP_POPULATE`).\n\n",
           settings.fill_runs, huge_page_tunable.c_str(), transparent_huge_pages().c_str());
    Table table{{"MEM_IN_MB", true}, {"program", false}, {"fill (GiB/s)", true}};
    for (long mib : settings.fill_mib)
        for (const Command &command : fill_commands(mib)) {
            const std::string size = std::to_string(mib);
            if (!command.unavailable.empty()) {
                table.add_note({size, command.name}, command.unavailable);
                continue;
            }
            const FillResult &result = results.at({mib, command.name});
            table.add({size, command.name,
                       format("%.3f%s", static_cast<double>(mib) / 1024 / median(result.fill_s),
                              result.contended ? " (contended)" : "")});
        }
    table.print();
}

}  // namespace

void report_fill(const Settings &settings)
{
    print_fill(measure_fill(plan_fill(settings), settings), settings);
}

void write_fill_figure(const fs::path &dir)
{
    const auto commands = measurable(memory_commands(1024));
    Progress progress("fill figure", commands.size());
    // One block for each program, headed by its name, with two blank lines between blocks.
    std::ofstream csv(dir / "fill.csv");
    for (const Command &command : commands) {
        progress.step(command.name + " 1024 MiB");
        std::vector<std::pair<double, long>> trace;
        fill_once(command, 1024, &trace);
        csv << "seconds,\"" << command.name << "\"\n";
        for (const auto &[t_s, rss_kib] : trace)
            csv << t_s << "," << static_cast<double>(rss_kib) / 1024 << "\n";
        csv << "\n\n";
    }
}

}  // namespace bench
