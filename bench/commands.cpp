#include "commands.hpp"

#include <fstream>

#include "harness.hpp"

namespace bench {

namespace {

const std::vector<std::string> peers{"stress-ng", "stress", "cyclictest"};

// Ours, with whatever it asks of its environment; the huge-page tunable, the only thing asked
// that way, cannot take effect when transparent huge pages are `never`.
Command ours(const std::string &id, const std::string &name, const std::string &path,
             std::vector<std::string> argv, std::vector<std::string> environment = {})
{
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

std::string peers_installed()
{
    std::string text;
    for (const auto &name : peers)
        text += (text.empty() ? "" : ", ") + name +
                (harness::installed(name).empty() ? " not installed" : " installed");
    return text;
}

const std::string huge_page_tunable = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";

std::string transparent_huge_pages()
{
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string mode;
    for (std::string word; in >> word;)
        if (word.front() == '[')
            mode = word.substr(1, word.size() - 2);
    return mode.empty() ? "unknown" : mode;
}

std::vector<Command> duty_commands(int percent)
{
    const std::string share = std::to_string(percent);
    Command spinhog = ours("spinhog", "spinhog", SPINHOG_PATH, {"spinhog", share});
    spinhog.in_reference_pattern = true;
    return {spinhog, peer("stress-ng-cpu", "stress-ng", "stress-ng",
                          {"stress-ng", "--cpu", "1", "--cpu-load", share, "--quiet"})};
}

Command wake_up_reference(int percent, int cycles)
{
    return ours("wake-up", "wake-up reference", WAKE_UP_PATH,
                {"wake_up", std::to_string(percent), std::to_string(cycles)});
}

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

}  // namespace bench
