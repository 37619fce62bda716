// The fill: how fast each program makes its block resident, between first touch, which pays a
// page fault per 4 KiB page, and the kernel's populate, which fills the whole mapping at once.
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "commands.hpp"
#include "figures.hpp"
#include "report.hpp"
#include "statistics.hpp"
#include "tree.hpp"

namespace bench {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

// The commands whose fill can be measured here.
std::vector<Command> effective(const std::vector<Command> &commands)
{
    std::vector<Command> kept;
    for (const Command &command : commands)
        if (takes_effect(command))
            kept.push_back(command);
    return kept;
}

}  // namespace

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
    int total = 0;
    for (long mib : settings.fill_mib)
        total += (settings.fill_runs + 1) *
                 static_cast<int>(effective(memory_commands(mib, true)).size());
    Progress progress("fill", total);
    for (long mib : settings.fill_mib) {
        const auto commands = effective(memory_commands(mib, true));
        std::map<std::string, std::vector<double>> times;
        std::map<std::string, bool> contended;
        // The first round only warms up: a virtual machine's host may back fresh memory lazily.
        for (int run = -1; run < settings.fill_runs; ++run)
            for (const Command &command : commands) {
                progress.step(command.name + " " + std::to_string(mib) + " MiB, " +
                              (run < 0 ? "warm-up" : "run " + std::to_string(run + 1) + " of " +
                                                         std::to_string(settings.fill_runs)));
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
    const auto commands = effective(memory_commands(1024, false));
    Progress progress("fill figure", static_cast<int>(commands.size()));
    // One block for each program, headed by its name, with two blank lines between blocks.
    std::ofstream csv(dir / "fill.csv");
    for (const Command &command : commands) {
        progress.step(command.name + " 1024 MiB");
        std::vector<std::pair<double, long>> trace;
        measure_fill(command, 1024, &trace);
        csv << "seconds,\"" << command.name << "\"\n";
        for (const auto &[t, rss_kib] : trace)
            csv << t << "," << static_cast<double>(rss_kib) / 1024 << "\n";
        csv << "\n\n";
    }
}

}  // namespace bench
