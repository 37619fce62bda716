// The programs hogbench measures: ours, the peers a user would pick instead where they are
// installed, and the references of our own that show the machine's limits.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Command {
    std::string name;  // as the tables name it
    std::string path;
    std::vector<std::string> argv;
    std::vector<std::string> environment;
};

// Where a peer is installed, if it is.
extern const std::optional<std::string> stress_ng;
extern const std::optional<std::string> stress;
extern const std::optional<std::string> cyclictest;

// glibc's malloc asks for transparent huge pages for a large block when told so.
extern const std::string huge_page_tunable;
std::string transparent_huge_pages();  // the mode: always, madvise or never

// spinhog, and stress-ng where it is installed, asked for the same share.
std::vector<Command> duty_commands(int percent);
// The reference that sleeps and wakes in spinhog's own pattern, for the given cycles.
Command wake_up_reference(int percent, int cycles);
// Everything that holds memory; with references, first touch and populate too.
std::vector<Command> memory_commands(long mib, bool references);
// Whether what a command asks of its environment can take effect: the huge-page tunable, the
// only thing asked that way, cannot when transparent huge pages are `never`.
bool takes_effect(const Command &command);

}  // namespace bench
