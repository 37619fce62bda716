// The hold: what keeping a block resident costs besides the block, once it is filled. The bound
// is nothing at all: no memory above the request, no processor time, no wake-up.
#include <cstdio>
#include <map>
#include <thread>

#include "commands.hpp"
#include "failure.hpp"
#include "figures.hpp"
#include "process_tree.hpp"
#include "report.hpp"
#include "results.hpp"

namespace bench {

namespace {

using namespace std::chrono_literals;

struct Hold {
    long above_request_kib;
    std::uint64_t cpu_ns;
    long context_switches;
    size_t processes;
};

Hold hold_once(const Command &command, const Settings &settings)
{
    ProcessTree tree(command);
    const long want_kib = settings.hold_mib * 1024;
    const bool filled = harness::wait_until(
        [&] {
            tree.refresh();
            return tree.status_sum("VmRSS") >= want_kib;
        },
        300s, 5ms);
    if (!filled)
        throw Failure(command.name + " never filled " + std::to_string(settings.hold_mib) + " MiB");
    std::this_thread::sleep_for(500ms);
    tree.refresh();
    const auto switches = [&] {
        return tree.status_sum("voluntary_ctxt_switches") +
               tree.status_sum("nonvoluntary_ctxt_switches");
    };
    const std::uint64_t cpu_before = tree.cpu_ns();
    const long switches_before = switches();
    std::this_thread::sleep_for(std::chrono::duration<double>(settings.hold_s));
    return {tree.status_sum("VmRSS") - want_kib, tree.cpu_ns() - cpu_before,
            switches() - switches_before, tree.pids().size()};
}

std::vector<Command> plan_hold(const Settings &settings)
{
    return measurable(memory_commands(settings.hold_mib));
}

std::map<std::string, Hold> measure_hold(const std::vector<Command> &plan, const Settings &settings,
                                         std::ostream *progress_shown)
{
    Progress progress("hold", plan.size(), progress_shown);
    std::map<std::string, Hold> results;  // by program id
    for (const Command &command : plan) {
        progress.step(format("%s %ld MiB", command.name.c_str(), settings.hold_mib));
        results[command.id] = hold_once(command, settings);
    }
    return results;
}

// A program's row: its hold, or why there is none.
struct HoldRow {
    std::string name;
    std::string unavailable;
    Hold hold{};
};

std::vector<HoldRow> judge_hold(const std::map<std::string, Hold> &results,
                                const Settings &settings, const Json &programs)
{
    std::vector<HoldRow> rows;
    for (const Command &command : as_run(memory_commands(settings.hold_mib), programs))
        rows.push_back({command.name, command.unavailable,
                        command.unavailable.empty() ? results.at(command.id) : Hold{}});
    return rows;
}

void print_hold(std::ostream &out, const std::vector<HoldRow> &rows, const Settings &settings)
{
    out << "### Memory: hold\n\n";
    out << format(
        "Holding %ld MiB, over %.1f s once filled and settled for 0.5 s: every process the "
        "program runs as.\n\n",
        settings.hold_mib, settings.hold_s);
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

void report_hold(const Settings &settings, const Reporter &reporter)
{
    const auto results = measure_hold(plan_hold(settings), settings, reporter.progress);
    Json held = Json::array();
    for (const auto &[program, hold] : results)
        held.push_back({{"program", program},
                        {"above_request_kib", hold.above_request_kib},
                        {"cpu_ns", hold.cpu_ns},
                        {"context_switches", hold.context_switches},
                        {"processes", hold.processes}});
    reporter.data["hold"] = {
        {"mib", settings.hold_mib}, {"over_s", settings.hold_s}, {"runs", held}};
}

void print_hold(std::ostream &out, const Json &data)
{
    const Json &hold = data.at("hold");
    Settings settings{};
    settings.hold_mib = hold.at("mib").get<long>();
    settings.hold_s = hold.at("over_s").get<double>();
    std::map<std::string, Hold> results;
    for (const Json &run : hold.at("runs"))
        results[run.at("program").get<std::string>()] = {
            run.at("above_request_kib").get<long>(), run.at("cpu_ns").get<std::uint64_t>(),
            run.at("context_switches").get<long>(), run.at("processes").get<size_t>()};
    print_hold(out, judge_hold(results, settings, data.at("machine").at("programs")), settings);
}

}  // namespace bench
