// The programs hogbench measures: ours, the peers a user would pick instead, and the references
// of our own that show the machine's limits. Every table lists every peer: one that is not
// installed, or whose setting cannot take effect here, gets a row that says so.
#pragma once

#include <string>
#include <vector>

#include "model.hpp"

namespace bench {

struct Command {
    std::string id;    // what results are kept by
    std::string name;  // as the tables name it
    std::string path;
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    // Why it cannot be measured here, as its row says; empty when it can.
    std::string unavailable;
    // It sleeps and wakes in the pattern of the wake-up reference, whose latency bounds it.
    bool in_reference_pattern = false;
};

// Each peer's version as it says it, or that it is not installed, for the report's first lines.
std::string peers_seen();

// Every program the figures start, as they start it at one share and one size.
std::vector<Command> every_command(int percent, long mib);

// glibc's malloc asks for transparent huge pages for a large block when told so.
extern const std::string huge_page_tunable;
std::string transparent_huge_pages();  // the mode: always, madvise or never

// spinhog and stress-ng, asked for the same share.
std::vector<Command> duty_commands(int percent);
// What keeps the programs' processor busy beside a load: spinhog at 100 %, which yields it
// only for a moment each cycle.
Command busy_neighbour();
// The reference that sleeps and wakes in spinhog's own pattern, for the given cycles, and says
// how late each wake-up came and its own processor time at the end of each busy share.
Command wake_up_reference(int percent, int cycles);
// Everything that holds memory: ramhog, with and without huge pages, stress and stress-ng.
std::vector<Command> memory_commands(long mib);
// The bounds of a fill: first touch and the kernel's populate.
std::vector<Command> fill_references(long mib);

// A peer's command: its path on PATH, and why it cannot run when it is not there.
Command peer(const std::string &id, const std::string &name, const std::string &program,
             std::vector<std::string> argv);

// The commands that can be measured here.
std::vector<Command> measurable(const std::vector<Command> &commands);

// Every program a run starts, by ID, with its name and why it could not be measured there.
std::vector<ProgramSeen> programs_seen();
// The commands as a stored run had them: each one's name and why it could not be measured,
// from that run's list of programs; refuses a command the list lacks.
std::vector<Command> as_run(std::vector<Command> commands,
                            const std::vector<ProgramSeen> &programs);

}  // namespace bench
