#include "commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace bench {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> installed(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace

const std::optional<std::string> stress_ng = installed("stress-ng");
const std::optional<std::string> stress = installed("stress");
const std::optional<std::string> cyclictest = installed("cyclictest");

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
    std::vector<Command> commands{
        {"spinhog", SPINHOG_PATH, {"spinhog", std::to_string(percent)}, {}}};
    if (stress_ng)
        commands.push_back(
            {"stress-ng",
             *stress_ng,
             {"stress-ng", "--cpu", "1", "--cpu-load", std::to_string(percent), "--quiet"},
             {}});
    return commands;
}

Command wake_up_reference(int percent, int cycles)
{
    return {"wake-up latency (reference)",
            WAKE_UP_PATH,
            {"wake_up", std::to_string(percent), std::to_string(cycles)},
            {}};
}

std::vector<Command> memory_commands(long mib, bool references)
{
    const std::string size = std::to_string(mib);
    std::vector<Command> commands{
        {"ramhog", RAMHOG_PATH, {"ramhog", size}, {}},
        {"ramhog with huge pages", RAMHOG_PATH, {"ramhog", size}, {huge_page_tunable}}};
    if (stress)
        commands.push_back({"stress --vm-hang 0", *stress,
                            {"stress", "--vm", "1", "--vm-bytes", size + "M", "--vm-hang", "0"},
                            {}});
    if (stress_ng)
        commands.push_back({"stress-ng --vm-keep", *stress_ng,
                            {"stress-ng", "--vm", "1", "--vm-bytes", size + "M", "--vm-keep",
                             "--quiet"},
                            {}});
    if (references) {
        commands.push_back({"first touch (reference)", FIRST_TOUCH_PATH, {"first_touch", size}, {}});
        commands.push_back({"populate (reference)", POPULATE_PATH, {"populate", size}, {}});
    }
    return commands;
}

bool takes_effect(const Command &command)
{
    return command.environment.empty() || transparent_huge_pages() != "never";
}

}  // namespace bench
