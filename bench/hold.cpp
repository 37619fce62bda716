// The hold: what keeping a block resident costs besides the block, once it is filled. The bound
// is nothing at all: no memory above the request, no processor time, no wake-up.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "commands.hpp"
#include "failure.hpp"
#include "figures.hpp"
#include "markdown.hpp"
#include "process_tree.hpp"

namespace bench {

namespace {

using namespace std::chrono_literals;

// Measures one program once, in a process tree of its own: wait for the block to fill, let it
// settle, then take the difference of two readings around the hold. Throws if the block is not
// resident within 300 s.
HoldRun hold_once(const Command &command, const Settings &settings)
{
    ProcessTree tree(command);
    const long want_kib = settings.hold_mib * 1024;
    // The tree is refreshed at every poll because a program may fill its block in children started
    // later; their resident memory counts towards the sum.
    const bool filled = harness::wait_until(
        [&] {
            tree.refresh();
            return tree.status_sum("VmRSS") >= want_kib;
        },
        300s, 5ms);
    if (!filled)
        throw Failure(command.name + " never filled " + std::to_string(settings.hold_mib) + " MiB");
    // The settling time keeps the tail of the fill out of the figures, and the refresh after it
    // brings the set of processes up to date before the first reading.
    std::this_thread::sleep_for(500ms);
    tree.refresh();
    const auto switches = [&] {
        return tree.status_sum("voluntary_ctxt_switches") +
               tree.status_sum("nonvoluntary_ctxt_switches");
    };
    // Both counters run from each process's start, so the cost of the fill is already in them and
    // has to be subtracted.
    const std::uint64_t cpu_before = tree.cpu_ns();
    const long switches_before = switches();
    std::this_thread::sleep_for(std::chrono::duration<double>(settings.hold_s));
    // Memory is a single reading at the end, not a difference over time: holding 1024 MiB,
    // want_kib is 1048576, so 1050000 KiB resident gives 1424. It turns negative if resident
    // memory has dropped below the request.
    return {command.id, tree.status_sum("VmRSS") - want_kib, tree.cpu_ns() - cpu_before,
            switches() - switches_before, static_cast<long>(tree.pids().size())};
}

std::vector<Command> plan_hold(const Settings &settings)
{
    return measurable(memory_commands(settings.hold_mib));
}

// A program's row: its hold, or why there is none.
struct HoldRow {
    std::string name;
    std::string unavailable;
    HoldRun hold{};
};

// Goes through the programs rather than the runs, so one without a run still gets its row.
std::vector<HoldRow> judge_hold(const Hold &hold, const Machine &machine)
{
    std::vector<HoldRow> rows;
    for (const Command &command : as_run(memory_commands(hold.mib), machine.programs)) {
        HoldRow row{command.name, command.unavailable};
        const auto run = std::find_if(hold.runs.begin(), hold.runs.end(),
                                      [&](const HoldRun &held) { return held.program == command.id; });
        // A reason that came with the command is kept; this one only fills the gap. Past this
        // check, an empty reason means that run points at an element and can be dereferenced.
        if (row.unavailable.empty() && run == hold.runs.end())
            row.unavailable = "no run";
        if (row.unavailable.empty())
            row.hold = *run;
        rows.push_back(row);
    }
    return rows;
}

void print_rows(std::ostream &out, const std::vector<HoldRow> &rows, const Hold &hold)
{
    out << "### Memory: hold\n\n";
    out << format(
        "Holding %ld MiB, over %.1f s once filled and settled for 0.5 s: every process the "
        "program runs as.\n\n",
        hold.mib, hold.over_s);
    Table table{{"program", false},
                {"resident above the request (KiB)", true},
                {"processor time (ns)", true},
                {"context switches", true},
                {"processes", true}};
    for (const HoldRow &row : rows) {
        if (!row.unavailable.empty()) {
            table.add_note({row.name}, row.unavailable);
            continue;
        }
        table.add({row.name, std::to_string(row.hold.above_request_kib),
                   std::to_string(row.hold.cpu_ns), std::to_string(row.hold.context_switches),
                   std::to_string(row.hold.processes)});
    }
    table.print(out);
}

}  // namespace

// Takes one run per program, without a warm-up round. A program that fails to fill throws through
// here and ends the whole measurement.
Hold measure_hold(const Settings &settings, std::ostream *progress_shown)
{
    const auto plan = plan_hold(settings);
    Progress progress("hold", plan.size(), progress_shown);
    Hold hold{settings.hold_mib, settings.hold_s, {}};
    for (const Command &command : plan) {
        progress.step(format("%s %ld MiB", command.name.c_str(), settings.hold_mib));
        hold.runs.push_back(hold_once(command, settings));
    }
    return hold;
}

void print_hold(std::ostream &out, const Results &results)
{
    print_rows(out, judge_hold(results.hold, results.machine), results.hold);
}

}  // namespace bench
