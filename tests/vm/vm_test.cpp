// Both programs under cgroup v2 limits on a real kernel. The guest booted by boot-guest runs
// each case and prints one line of measurements for it; each test here finds its case's line on
// the guest's console and judges it. Bands are wide: software emulation adds a few points to a
// share, and the host may be busy.
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

#include "bands.hpp"
#include "cgroup.hpp"
#include "reader.hpp"
#include "harness.hpp"
#include "text.hpp"

namespace {

using text::read_file;
namespace fs = std::filesystem;

constexpr long mib = 1024 * 1024;
// A bound on wall time in a guest that qemu emulates in software, on a host that may be busy:
// what the program controls is that it ended by the signal, not how soon the host let it.
constexpr long wall_bound_ms = 5000;
const fs::path guest_dir = GUEST_DIR;
const fs::path systemd_guest_dir = SYSTEMD_GUEST_DIR;

// What the guest printed for one case. A key it did not print, or printed with a value that is
// not a whole number, fails the case by its name.
class Measures {
public:
    void add(const std::string &key, const std::string &text) { values_[key] = text; }
    long operator[](const std::string &key) const
    {
        const auto found = values_.find(key);
        if (found == values_.end())
            throw std::out_of_range("the guest printed no " + key + " for this case");
        const std::string &text = found->second;
        long value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            throw std::invalid_argument("the guest printed " + key + "=" + text +
                                        ", not a whole number");
        return value;
    }

private:
    std::map<std::string, std::string> values_;
};

// The line "case NAME key=value ..." as its measures, or nothing when the guest printed none.
std::optional<Measures> measures_of(const fs::path &guest, const std::string &name)
{
    std::ifstream console(guest / "console.log");
    for (std::string line; std::getline(console, line);) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word != "case" || !(words >> word) || word != name)
            continue;
        Measures found;
        while (words >> word) {
            const auto equals = word.find('=');
            if (equals != std::string::npos)
                found.add(word.substr(0, equals), word.substr(equals + 1));
        }
        return found;
    }
    return std::nullopt;
}

struct GuestCase {
    std::string name;
    std::function<void(const Measures &)> judge;
};

void PrintTo(const GuestCase &guest_case, std::ostream *os) { *os << guest_case.name; }

// Finds the case's line on the console of the guest booted in `guest` and judges it.
void judge_in(const fs::path &guest, const GuestCase &guest_case)
{
    if (fs::exists(guest / "skipped"))
        GTEST_SKIP() << read_file(guest / "skipped");
    auto measures = measures_of(guest, guest_case.name);
    ASSERT_TRUE(measures) << "the guest printed no line for this case; its console is in "
                          << (guest / "console.log");
    guest_case.judge(*measures);
}

class Guest : public testing::TestWithParam<GuestCase> {};

TEST_P(Guest, BehavesAsTheKernelDocuments)
{
    judge_in(guest_dir, GetParam());
}

// A documented line as the systemd guest runs it: as root, without its comment.
std::string as_run(std::string line)
{
    line = line.substr(0, line.find(" #"));
    if (line.rfind("sudo ", 0) == 0)
        line.erase(0, 5);
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// The guest runs the README's lines and docs/cgroup-v2.md's; the manual pages' and the
// README's give the same lines, so that what the guest proves holds for each.
TEST(Documents, GiveTheSystemdLinesTheGuestRuns)
{
    const auto lines_of = [](const char *id) {
        std::vector<std::string> lines;
        for (const auto &line : doc_lines::command_lines(SOURCE_DIR, id))
            lines.push_back(as_run(line));
        return lines;
    };
    const auto guide = lines_of("cgroup-v2-systemd");
    const auto readme = lines_of("readme-systemd");
    ASSERT_EQ(guide.size(), 5u);
    EXPECT_EQ(readme, std::vector<std::string>(guide.begin(), guide.begin() + 2));
    EXPECT_EQ(lines_of("ramhog-page-scope"), std::vector<std::string>{guide[0]});
    EXPECT_EQ(lines_of("spinhog-page-scope"), std::vector<std::string>{guide[2]});
    EXPECT_EQ(lines_of("ramhog-page-service"),
              std::vector<std::string>(guide.begin() + 3, guide.end()));
}

class SystemdGuest : public testing::TestWithParam<GuestCase> {};

TEST_P(SystemdGuest, BehavesAsTheReadmeSays)
{
    if (systemd_guest_dir.empty())
        GTEST_SKIP() << "the systemd guest boots in a native build only";
    judge_in(systemd_guest_dir, GetParam());
}

// Every wait of the guest's cases ended by what it waited for, not by running out of time:
// a case's measures are taken after its waits, so one that ran out would pass unseen.
void every_wait_ended(const Measures &m)
{
    EXPECT_EQ(m["run_out"], 0) << "the console names each wait that ran out";
}

// Ended by SIGTERM, as a shell reports it, and not held up on the way.
void ended_by_sigterm(const Measures &m)
{
    EXPECT_EQ(m["status"], 128 + 15);
    EXPECT_LE(m["term_ms"], wall_bound_ms);
}

// The node loader refused: a failure, with the message expected.
void refused(const Measures &m)
{
    EXPECT_EQ(m["status"], 1);
    EXPECT_EQ(m["said"], 1);
}

void within(const Measures &m, const std::string &key, long centre, long band)
{
    EXPECT_GE(m[key], centre - band) << key;
    EXPECT_LE(m[key], centre + band) << key;
}

// The share of one processor the group used while the guest watched, in percent.
double share(const Measures &m)
{
    return probes::share_percent(static_cast<std::uint64_t>(m["usage_us"]) * 1000,
                                  std::chrono::milliseconds(m["wall_ms"]));
}

// The guest's processors are emulated threads of the host: where the host gives them less
// than a processor, the guest's clock runs on through the wait and counts it as the program's
// time, so a busy host lifts the share the guest sees. The band is wide for that, and still
// far from a share the program did not keep.
void share_as_asked(const Measures &m)
{
    EXPECT_NEAR(share(m), static_cast<double>(m["asked_percent"]), 10);
}

// Charged for the block it asked, and the little the program adds.
void charged_as_asked(const Measures &m)
{
    EXPECT_GE(m["current"], m["asked_mib"] * mib);
    EXPECT_LE(m["current"], (m["asked_mib"] + 8) * mib);
}

// spinhog 100 under a CPU quota: held back by it, to its share.
void held_to_its_quota(const Measures &m)
{
    const double quota_percent = 100.0 * static_cast<double>(m["cpu_quota_us"]) /
                                 static_cast<double>(m["cpu_period_us"]);
    EXPECT_NEAR(share(m), quota_percent, 4);
    EXPECT_GT(m["nr_throttled"], 0);
}

// Asking more than memory.high and less than memory.max, for 20 s: throttled above the high
// mark, short of its block, never killed, and SIGTERM still ends it.
void throttled_by_memory_high(const Measures &m)
{
    EXPECT_EQ(m["alive"], 1);
    EXPECT_GT(m["current"], m["memory.high"]);
    EXPECT_LT(m["current"], m["asked_mib"] * mib);
    EXPECT_GT(m["high"], 0);
    EXPECT_EQ(m["oom_kill"], 0);
    ended_by_sigterm(m);
}

INSTANTIATE_TEST_SUITE_P(
    CgroupV2, Guest,
    testing::Values(
        // Over memory.max with no swap: killed by the OOM killer, never over the limit.
        GuestCase{"oom_kill",
                  [](const Measures &m) {
                      EXPECT_EQ(m["status"], 128 + 9);
                      EXPECT_GE(m["oom_kill"], 1);
                      EXPECT_LE(m["peak"], m["memory.max"]);
                  }},
        // Under memory.max: held and charged for what it asked, steady and idle.
        GuestCase{"held",
                  [](const Measures &m) {
                      charged_as_asked(m);
                      within(m, "current_later", m["current"], 256 * 1024);
                      EXPECT_EQ(m["cpu_held_ns"], 0);
                      ended_by_sigterm(m);
                  }},
        // Throttled by memory.high. The penalty comes per page fault, so a kernel with 64 KiB
        // pages gets far closer to the block.
        GuestCase{"throttled",
                  [](const Measures &m) {
                      throttled_by_memory_high(m);
                      // The bands the documents give, for the guest's own setting.
                      EXPECT_EQ(m["memory.high"], bands::high_mib * mib);
                      EXPECT_EQ(m["asked_mib"], bands::asked_mib);
                      EXPECT_LT(m["current"], bands::below_mib(m["page_kib"]) * mib)
                          << "with pages of " << m["page_kib"] << " KiB";
                      EXPECT_EQ(m["max"], 0);
                      EXPECT_GT(m["pressure_some_us"], 0);
                  }},
        GuestCase{"quota", held_to_its_quota},
        // With no limit, spinhog takes the share it was asked for.
        GuestCase{"duty30", share_as_asked},
        GuestCase{"duty70", share_as_asked},
        // Process 1 of a PID namespace, as in a container.
        GuestCase{"pid1_ramhog", ended_by_sigterm},
        GuestCase{"pid1_spinhog", ended_by_sigterm},
        // memory.oom.group=1: ramhog 64, then ramhog 96 beside it over the limit; both are
        // killed.
        GuestCase{"oom_group",
                  [](const Measures &m) {
                      EXPECT_EQ(m["memory.oom.group"], 1);
                      EXPECT_EQ(m["first"], 128 + 9);
                      EXPECT_EQ(m["second"], 128 + 9);
                  }},
        // ramhog 64 moved by hog-into into the group of a running ramhog 16: charged to that
        // group, unprivileged, and ended by SIGTERM while the first runs on; a second load
        // ends with the first ramhog, and the group can then be removed.
        GuestCase{"from_node",
                  [](const Measures &m) {
                      EXPECT_EQ(m["joined"], 1);
                      EXPECT_GE(m["with_load"] - m["app_only"], 48 * mib);
                      EXPECT_LE(m["with_load"] - m["app_only"], 80 * mib);
                      EXPECT_EQ(m["uid"], 65532);
                      EXPECT_EQ(m["cap_eff"], 0);
                      EXPECT_EQ(m["oom_score_adj"], -999);
                      ended_by_sigterm(m);
                      EXPECT_EQ(m["app_alive"], 1);
                      EXPECT_EQ(m["second_status"], 128 + 9);
                      EXPECT_LE(m["ended_ms"], wall_bound_ms);
                      EXPECT_EQ(m["removed"], 1);
                  }},
        // The node loader's refusals: a failure, with the message expected.
        GuestCase{"refuses_zombie", refused},
        GuestCase{"refuses_pid_1", refused},
        GuestCase{"refuses_kernel_thread", refused},
        GuestCase{"refuses_root_group", refused},
        GuestCase{"refuses_frozen", refused},
        GuestCase{"refuses_hierarchy_not_mounted", refused},
        GuestCase{"refuses_group_covered_by_another", refused},
        GuestCase{"refuses_on_the_host", refused},
        // Found by a container's ID alone, in a group nested as systemd's driver nests a
        // Pod's containers: loaded, and ended with the container's process.
        GuestCase{"by_container",
                  [](const Measures &m) {
                      EXPECT_EQ(m["joined"], 1);
                      EXPECT_EQ(m["status"], 128 + 9);
                  }},
        GuestCase{"refuses_ambiguous_container", refused},
        GuestCase{"waits", every_wait_ended}),
    [](const auto &tested) { return tested.param.name; });

// Stopped as a transient service: at once, and a clean stop to systemd, since the program
// died by SIGTERM itself.
void stopped_cleanly(const Measures &m)
{
    EXPECT_LE(m["stop_ms"], wall_bound_ms);
    EXPECT_EQ(m["result_success"], 1);
    EXPECT_EQ(m["code_killed"], 1);
    EXPECT_EQ(m["status_term"], 1);
}

INSTANTIATE_TEST_SUITE_P(
    Systemd, SystemdGuest,
    testing::Values(
        // The README's systemd-run line, as root: OOM-killed, the scope failed with oom-kill,
        // and memory.high left at max.
        GuestCase{"readme_scope",
                  [](const Measures &m) {
                      EXPECT_EQ(m["status"], 128 + 9);
                      EXPECT_EQ(m["result_oom_kill"], 1);
                      EXPECT_EQ(m["memory_high_max"], 1);
                  }},
        // ramhog 64 in a scope under MemoryMax=128M: charged what it asked, idle.
        GuestCase{"held",
                  [](const Measures &m) {
                      charged_as_asked(m);
                      EXPECT_LE(m["cpu_held_us"], 1000);
                      ended_by_sigterm(m);
                  }},
        // ramhog 128 over MemoryHigh=64M, with the kernel's transparent huge pages and with
        // none; the figures each held are in the console's lines.
        GuestCase{"throttled", throttled_by_memory_high},
        GuestCase{"throttled_thp_never", throttled_by_memory_high},
        // CPUQuota=25%, as cpu.max.
        GuestCase{"quota", held_to_its_quota},
        GuestCase{"service_ramhog", stopped_cleanly},
        GuestCase{"service_spinhog", stopped_cleanly},
        // An ordinary user: refused by the system manager, OOM-killed under the user's own.
        GuestCase{"user_scope",
                  [](const Measures &m) {
                      EXPECT_NE(m["system_status"], 0);
                      EXPECT_NE(m["system_status"], 128 + 9);
                      EXPECT_EQ(m["denied"], 1);
                      EXPECT_EQ(m["user_status"], 128 + 9);
                  }},
        // With swap on: MemorySwapMax=0 still gets the OOM kill; without it ramhog 512 under
        // MemoryMax=256M lives, its excess in swap.
        GuestCase{"swap",
                  [](const Measures &m) {
                      EXPECT_EQ(m["no_swap_status"], 128 + 9);
                      EXPECT_EQ(m["alive"], 1);
                      EXPECT_GE(m["swap_current"], 200 * mib);
                      ended_by_sigterm(m);
                  }},
        GuestCase{"waits", every_wait_ended}),
    [](const auto &tested) { return tested.param.name; });

}  // namespace
