// The hold: what keeping a block resident costs besides the block, once it is filled. The bound
// is nothing at all: no memory above the request, no processor time, no wake-up.
#include <cstdio>
#include <thread>

#include "commands.hpp"
#include "figures.hpp"
#include "report.hpp"
#include "tree.hpp"

namespace bench {

using namespace std::chrono_literals;

void report_hold(const Settings &settings)
{
    printf("### Memory: hold\n\n");
    printf("Holding %ld MiB, over %.1f s once filled and settled for 0.5 s: every process the "
           "program runs as.\n\n",
           settings.hold_mib, settings.hold_s);
    printf("| program | resident above the request (KiB) | processor time (ns) | context switches "
           "| processes |\n");
    printf("|---|---:|---:|---:|---:|\n");
    const auto commands = memory_commands(settings.hold_mib, false);
    Progress progress("hold", static_cast<int>(commands.size()));
    for (const Command &command : commands) {
        progress.step(command.name + " " + std::to_string(settings.hold_mib) + " MiB");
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

}  // namespace bench
