/*
 * Finds the folders of the control groups a process is in, then reads memory, processor time,
 * throttling and quota from the files there. The constructor resolves the folders once, so a
 * process that moves later is still judged by its old groups. Each getter reads its files afresh,
 * takes the v1 controller's folder where one was found and falls back to the unified one.
 */
#include "cgroup.hpp"

#include <sstream>
#include <thread>
#include <vector>

#include "parse.hpp"
#include "text.hpp"

namespace probes {

namespace {

std::optional<long long> number_in(const std::string &path)
{
    // An unreadable file comes back as empty text, so a missing file and a word such as "max" both
    // fail the extraction and give nullopt rather than 0.
    std::istringstream text(text::read_file(path));
    long long value = 0;
    if (text >> value)
        return value;
    return std::nullopt;
}

// The number after KEY in a flat-keyed file such as cpu.stat.
std::optional<long long> keyed_number_in(const std::string &path, const std::string &key)
{
    std::istringstream text(text::read_file(path));
    std::string name;
    long long value = 0;
    // Takes the file as pairs of name and number; the first pair that does not parse ends the
    // search.
    while (text >> name >> value)
        if (name == key)
            return value;
    return std::nullopt;
}

}  // namespace

double share_percent(std::uint64_t used_ns, std::chrono::nanoseconds wall)
{
    return 100.0 * static_cast<double>(used_ns) / static_cast<double>(wall.count());
}

std::optional<double> share_over(const std::function<std::optional<std::uint64_t>()> &used_ns,
                                 std::chrono::milliseconds window)
{
    const auto before_ns = used_ns();
    const auto before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    const auto after_ns = used_ns();
    // The share is taken over the time measured, not over window, since sleep_for may oversleep:
    // 30 ms used in a 100 ms window that lasted 120 ms is 25 percent, not 30.
    const auto wall = std::chrono::steady_clock::now() - before;
    if (!before_ns || !after_ns)
        return std::nullopt;
    return share_percent(*after_ns - *before_ns, wall);
}

Cgroup::Cgroup(pid_t pid)
{
    // Read as the loader reads a target's groups, and each found where this mount namespace
    // mounts its hierarchy; a group it cannot find is one whose files read as nothing.
    std::vector<hog_into::Group> groups;
    if (hog_into::parse_group_lines(text::read_file("/proc/" + std::to_string(pid) + "/cgroup"),
                                    pid, groups))
        return;
    const std::string mountinfo = text::read_file("/proc/self/mountinfo");
    for (const hog_into::Group &group : groups) {
        // Located one at a time, so that a hierarchy not mounted here costs only its own group.
        std::vector<hog_into::Group> one{group};
        if (hog_into::locate(mountinfo, one))
            continue;
        const std::string &dir = one.front().dir;
        if (group.id == "0")
            unified_dir_ = dir;
        // One v1 hierarchy can carry several controllers: "cpu,cpuacct" sets both folders to the
        // same dir.
        std::istringstream names(group.controllers);
        for (std::string name; std::getline(names, name, ',');) {
            if (name == "memory")
                memory_dir_ = dir;
            else if (name == "cpu")
                cpu_dir_ = dir;
            else if (name == "cpuacct")
                cpuacct_dir_ = dir;
        }
    }
}

std::optional<long> Cgroup::memory_bytes() const
{
    const auto bytes = memory_dir_.empty() ? number_in(unified_dir_ + "/memory.current")
                                           : number_in(memory_dir_ + "/memory.usage_in_bytes");
    return bytes ? std::optional<long>(static_cast<long>(*bytes)) : std::nullopt;
}

std::optional<std::uint64_t> Cgroup::cpu_ns() const
{
    if (!cpuacct_dir_.empty()) {
        const auto ns = number_in(cpuacct_dir_ + "/cpuacct.usage");
        return ns ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*ns)) : std::nullopt;
    }
    // v2 counts in microseconds where cpuacct.usage is in nanoseconds, so 1500 here becomes
    // 1500000.
    const auto us = keyed_number_in(unified_dir_ + "/cpu.stat", "usage_usec");
    return us ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*us) * 1000)
              : std::nullopt;
}

std::optional<long> Cgroup::throttled_periods() const
{
    const auto periods =
        keyed_number_in((cpu_dir_.empty() ? unified_dir_ : cpu_dir_) + "/cpu.stat", "nr_throttled");
    return periods ? std::optional<long>(static_cast<long>(*periods)) : std::nullopt;
}

std::optional<double> Cgroup::cpu_limit() const
{
    // v1 keeps quota and period apart, with -1 for no quota; v2 has "QUOTA PERIOD" or
    // "max PERIOD".
    std::istringstream text(cpu_dir_.empty()
                                ? text::read_file(unified_dir_ + "/cpu.max")
                                : text::read_file(cpu_dir_ + "/cpu.cfs_quota_us") + " " +
                                      text::read_file(cpu_dir_ + "/cpu.cfs_period_us"));
    long long quota_us = 0, period_us = 0;
    // "max" fails the extraction and -1 the sign check, so both mean no limit; "50000 100000"
    // gives 0.5 of a processor.
    if (!(text >> quota_us >> period_us) || quota_us <= 0 || period_us <= 0)
        return std::nullopt;
    return static_cast<double>(quota_us) / static_cast<double>(period_us);
}

}  // namespace probes
