/*
 * Writes a run's results as one Markdown report and gathers the description of the machine that
 * heads it. The description is taken from git, the kernel, /proc and the list of commands, and is
 * kept in the results, so printing reads only what was stored and asks the machine nothing. The
 * report opens with that description, then gives the duty cycle, the fill, the hold and the
 * start-up. A small counter tells the progress of a run while it is measured.
 */
#include "report.hpp"

#include <sched.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "commands.hpp"
#include "failure.hpp"
#include "figures.hpp"
#include "harness.hpp"
#include "markdown.hpp"

namespace bench {

// Counts the step even when nothing is shown, and flushes so that the line appears before a long
// measurement, as in "[duty 3/12] ...".
void Progress::step(const std::string &what)
{
    ++done_;
    if (shown_)
        *shown_ << format("[%s %zu/%zu] %s\n", figure_.c_str(), done_, planned_, what.c_str())
                << std::flush;
}

namespace {

// Throws only if git cannot be started. If git runs but fails, as outside a repository, the commit
// is "unknown". A tree with changed tracked files is marked by --dirty.
std::string checkout()
{
    harness::Ending commit;
    try {
        commit = harness::run("/usr/bin/git", {"git", "-C", SOURCE_DIR, "describe", "--always",
                                               "--dirty", "--abbrev=12"});
    } catch (const std::system_error &error) {
        throw Failure(std::string("cannot ask git which commit this is: ") + error.what());
    }
    std::string described = commit.exit_status == 0 ? commit.out : "unknown";
    // Cuts the line end git prints; for an empty text the search gives npos, and adding 1 wraps to
    // 0, which is a valid place to erase from.
    described.erase(described.find_last_not_of('\n') + 1);
    return described;
}

}  // namespace

Machine describe_machine()
{
    utsname system{};
    uname(&system);
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string model = "unknown processor";
    bool virtual_machine = false;
    // The first "model name" is kept, though /proc/cpuinfo repeats it for each processor. The
    // flags get a space added at the end so that the last one on the line is matched as a whole
    // word too.
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.starts_with("model name") && model == "unknown processor")
            model = line.substr(line.find(':') + 2);
        // The flag a hypervisor sets for its guests.
        if (line.starts_with("flags") && (line + " ").find(" hypervisor ") != std::string::npos)
            virtual_machine = true;
    }
    cpu_set_t allowed;
    // Counts the processors this process may use, which may be fewer than the machine has; 0 if
    // that cannot be read.
    const int usable = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                           : 0;
    std::vector<std::string> lines;
    // These two sizes are also spelled out in the sentence print_machine writes above the
    // commands, so both must change together.
    for (const Command &command : every_command(30, 1024)) {
        std::string line;
        for (const auto &variable : command.environment)
            line += variable + " ";
        // Compares addresses, not texts, so only the first argument goes without a space before
        // it, even if a later one reads the same.
        for (const auto &arg : command.argv)
            line += (&arg == &command.argv.front() ? "" : " ") + arg;
        // The reason a program is unavailable follows as a shell comment, so the line stays valid
        // in the sh block it is printed in.
        lines.push_back(line + (command.unavailable.empty() ? "" : "  # " + command.unavailable));
    }
    // Filled by position, so the order here must follow that of the fields in Machine.
    return {checkout(),          model,  virtual_machine, usable, system.release,
            transparent_huge_pages(), peers_seen(), lines, programs_seen()};
}

namespace {

void print_machine(std::ostream &out, const Machine &machine)
{
    out << "Commit: `" << machine.commit << "`.\n\n";
    out << format("Machine: %s, %d processors, Linux %s, transparent huge pages `%s`%s.\n\n",
                  machine.processor.c_str(), machine.processors, machine.linux_release.c_str(),
                  machine.transparent_huge_pages.c_str(),
                  machine.virtual_machine ? ", a virtual machine" : "");
    out << "Peers, as each says its version: " << machine.peers << ".\n\n";
    // The peers' options, as this run gave them: what a reader would type to load a machine
    // alike.
    out << "Each program as this run starts it, here at 30 % and 1024 MiB, the wake-up "
           "reference with its cycles:\n\n";
    out << "<!-- not run here: hogbench starts each itself, alternating them; hogbench_quick "
           "runs them all at small sizes -->\n```sh\n";
    for (const std::string &line : machine.commands)
        out << line << "\n";
    out << "```\n\n";
}

}  // namespace

void print_report(std::ostream &out, const Results &results)
{
    print_machine(out, results.machine);
    print_duty(out, results);
    print_fill(out, results);
    print_hold(out, results);
    print_start(out, results);
}

}  // namespace bench
