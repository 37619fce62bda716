/*
 * Builds the command lines of the programs to be measured and decides for each whether this
 * machine can measure it. The tables of commands are put together from ours() and peer(), which
 * record a reason instead of dropping a program; measurable() then keeps those without one.
 * programs_seen() reduces the tables to ids, names and reasons for storing, and as_run() lays them
 * over freshly built commands, so that a stored run is described as its own machine saw it. The
 * ids link the two and must stay the same between storing and reading.
 */
#include "commands.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "failure.hpp"
#include "harness.hpp"

namespace bench {

namespace {

const std::vector<std::string> peers{"stress-ng", "stress", "cyclictest"};

// Ours, with whatever it asks of its environment; the huge-page tunable, the only thing asked
// that way, cannot take effect when transparent huge pages are `never`.
Command ours(const std::string &id, const std::string &name, const std::string &path,
             std::vector<std::string> argv, std::vector<std::string> environment = {})
{
    // The mode is read only when something is asked of the environment. An "unknown" mode counts
    // as able to take effect. This must be settled before the environment is moved from below.
    const bool takes_effect = environment.empty() || transparent_huge_pages() != "never";
    return {id, name, path, std::move(argv), std::move(environment),
            takes_effect ? "" : "cannot take effect: transparent huge pages are `never`"};
}

}  // namespace

Command peer(const std::string &id, const std::string &name, const std::string &program,
             std::vector<std::string> argv)
{
    const std::string path = harness::installed(program);
    return {id, name, path, std::move(argv), {}, path.empty() ? "not installed" : ""};
}

// Joins one entry per peer in the order of the list, such as "stress-ng not installed; stress not
// installed".
std::string peers_seen()
{
    std::string text;
    for (const auto &name : peers) {
        const std::string path = harness::installed(name);
        std::string version = name + " not installed";
        if (!path.empty()) {
            // Each says its version first: on standard output, or for cyclictest with its help
            // on standard error. One that cannot be run is said so here, and fails the run where
            // it is measured.
            try {
                const auto said =
                    harness::run(path, {name, name == "cyclictest" ? "--help" : "--version"});
                version = said.out.empty() ? said.err : said.out;
                // Without a line break find() gives npos, and substr() keeps the whole text.
                // Output that starts with a line break leaves nothing, which the check below turns
                // into "version unknown".
                version = version.substr(0, version.find('\n'));
            } catch (const std::system_error &error) {
                version = name + " cannot be run: " + error.what();
            }
            if (version.empty())
                version = name + ", version unknown";
        }
        text += (text.empty() ? "" : "; ") + version;
    }
    return text;
}

// The order here is the order in which programs_seen() lists them. cyclictest is not among them:
// its name and reason are stored with the duty cycle.
std::vector<Command> every_command(int percent, long mib)
{
    std::vector<Command> all = duty_commands(percent);
    all.push_back(wake_up_reference(percent, 60));
    for (const auto &commands : {memory_commands(mib), fill_references(mib)})
        all.insert(all.end(), commands.begin(), commands.end());
    return all;
}

// Visible to other sources only because commands.hpp declares it extern; a const at namespace
// scope is otherwise local to its file.
const std::string huge_page_tunable = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";

std::string transparent_huge_pages()
{
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string mode;
    // The kernel puts the mode in force in brackets: "always [madvise] never" gives "madvise", the
    // word less its first and last character. If the file cannot be opened the loop does not run,
    // and the mode is "unknown".
    for (std::string word; in >> word;)
        if (word.front() == '[')
            mode = word.substr(1, word.size() - 2);
    return mode.empty() ? "unknown" : mode;
}

std::vector<Command> duty_commands(int percent)
{
    const std::string share = std::to_string(percent);
    Command spinhog = ours("spinhog", "spinhog", SPINHOG_PATH, {"spinhog", share});
    // Lets duty.cpp work out how late sleeps end, since it then takes each sleep to be the idle
    // share of a 100 ms cycle: 70 ms at 30 %. The peer's sleeps are not known, so it stays
    // unmarked.
    spinhog.in_reference_pattern = true;
    return {spinhog, peer("stress-ng-cpu", "stress-ng", "stress-ng",
                          {"stress-ng", "--cpu", "1", "--cpu-load", share, "--quiet"})};
}

Command busy_neighbour()
{
    return ours("busy", "spinhog 100", SPINHOG_PATH, {"spinhog", "100"});
}

Command wake_up_reference(int percent, int cycles)
{
    return ours("wake-up", "wake-up reference", WAKE_UP_PATH,
                {"wake_up", std::to_string(percent), std::to_string(cycles)});
}

// The two ramhog rows start the same program with the same arguments and differ only in the
// environment, so their separate ids are what keeps their results apart.
std::vector<Command> memory_commands(long mib)
{
    const std::string size = std::to_string(mib);
    return {ours("ramhog", "ramhog", RAMHOG_PATH, {"ramhog", size}),
            ours("ramhog-huge", "ramhog with huge pages", RAMHOG_PATH, {"ramhog", size},
                 {huge_page_tunable}),
            peer("stress-vm", "stress --vm-hang 0", "stress",
                 {"stress", "--vm", "1", "--vm-bytes", size + "M", "--vm-hang", "0"}),
            peer("stress-ng-vm", "stress-ng --vm-keep", "stress-ng",
                 {"stress-ng", "--vm", "1", "--vm-bytes", size + "M", "--vm-keep", "--quiet"})};
}

std::vector<Command> fill_references(long mib)
{
    const std::string size = std::to_string(mib);
    return {ours("first-touch", "first touch (reference)", FIRST_TOUCH_PATH, {"first_touch", size}),
            ours("populate", "populate (reference)", POPULATE_PATH, {"populate", size})};
}

std::vector<Command> measurable(const std::vector<Command> &commands)
{
    std::vector<Command> kept;
    for (const Command &command : commands)
        if (command.unavailable.empty())
            kept.push_back(command);
    return kept;
}

std::vector<ProgramSeen> programs_seen()
{
    std::vector<ProgramSeen> programs;
    // The numbers only reach the arguments, which are not kept; ids, names and reasons are the
    // same for any share and size.
    for (const Command &command : every_command(30, 1024))
        programs.push_back({command.id, command.name, command.unavailable});
    return programs;
}

// Replaces only the name and the reason. The path is still this machine's, and may be empty for a
// peer that the stored run could measure, so the result is for describing a run and not for
// starting one.
std::vector<Command> as_run(std::vector<Command> commands,
                            const std::vector<ProgramSeen> &programs)
{
    for (Command &command : commands) {
        const auto seen = std::find_if(programs.begin(), programs.end(),
                                       [&](const ProgramSeen &program) {
                                           return program.id == command.id;
                                       });
        // Changing an id in the tables makes runs stored under the old one fail here.
        if (seen == programs.end())
            throw Failure("the run lists no program " + command.id);
        command.name = seen->name;
        command.unavailable = seen->unavailable;
    }
    return commands;
}

}  // namespace bench
