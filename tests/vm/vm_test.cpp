// Both programs under cgroup v2 limits on a real kernel. The guest booted by boot-guest runs
// each case and prints one line of measurements for it; each test here finds its case's line on
// the guest's console and judges it. Bands are wide: software emulation adds a few points to a
// share, and the host may be busy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "harness.hpp"

namespace {

using harness::read_file;
namespace fs = std::filesystem;

constexpr long mib = 1024 * 1024;
const fs::path guest_dir = GUEST_DIR;

using Measures = std::map<std::string, long>;

// The line "case NAME key=value ..." as its measures, or nothing when the guest printed none.
std::optional<Measures> measures_of(const std::string &name)
{
    std::ifstream console(guest_dir / "console.log");
    for (std::string line; std::getline(console, line);) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word != "case" || !(words >> word) || word != name)
            continue;
        Measures found;
        while (words >> word) {
            const auto equals = word.find('=');
            if (equals != std::string::npos)
                found[word.substr(0, equals)] = std::stol(word.substr(equals + 1));
        }
        return found;
    }
    return std::nullopt;
}

struct GuestCase {
    std::string name;
    std::function<void(Measures &)> judge;
};

void PrintTo(const GuestCase &guest_case, std::ostream *os) { *os << guest_case.name; }

class Guest : public testing::TestWithParam<GuestCase> {};

TEST_P(Guest, BehavesAsTheKernelDocuments)
{
    if (fs::exists(guest_dir / "skipped"))
        GTEST_SKIP() << read_file(guest_dir / "skipped");
    auto measures = measures_of(GetParam().name);
    ASSERT_TRUE(measures) << "the guest printed no line for this case; its console is in "
                          << (guest_dir / "console.log");
    GetParam().judge(*measures);
}

// Ended by SIGTERM within a second, as a shell reports it.
void ended_by_sigterm(Measures &m)
{
    EXPECT_EQ(m["status"], 128 + 15);
    EXPECT_LE(m["term_ms"], 1000);
}

void within(Measures &m, const std::string &key, long centre, long band)
{
    EXPECT_GE(m[key], centre - band) << key;
    EXPECT_LE(m[key], centre + band) << key;
}

// Shares are in hundredths of a point of one processor.
void share_near(Measures &m, long percent, long band)
{
    within(m, "share", percent * 100, band * 100);
}

INSTANTIATE_TEST_SUITE_P(
    CgroupV2, Guest,
    testing::Values(
        // memory.max=128M, no swap, ramhog 256: killed by the OOM killer, never over the limit.
        GuestCase{"oom_kill",
                  [](Measures &m) {
                      EXPECT_EQ(m["status"], 128 + 9);
                      EXPECT_GE(m["oom_kill"], 1);
                      EXPECT_LE(m["peak"], 128 * mib);
                  }},
        // memory.max=128M, ramhog 64: held and charged for what it asked, steady and idle.
        GuestCase{"held",
                  [](Measures &m) {
                      EXPECT_GE(m["current"], 64 * mib);
                      EXPECT_LE(m["current"], 72 * mib);
                      within(m, "current_later", m["current"], 256 * 1024);
                      EXPECT_EQ(m["cpu_held_ns"], 0);
                      ended_by_sigterm(m);
                  }},
        // memory.high=64M, memory.max=256M, no swap, ramhog 128 for 20 s: throttled above the
        // high mark, short of its block, never killed, and SIGTERM still ends it. The penalty
        // comes per page fault, so a kernel with 64 KiB pages gets far closer to the block.
        GuestCase{"throttled",
                  [](Measures &m) {
                      EXPECT_EQ(m["alive"], 1);
                      EXPECT_GT(m["current"], 64 * mib);
                      EXPECT_LT(m["current"], (m["page_kib"] == 4 ? 112 : 127) * mib)
                          << "with pages of " << m["page_kib"] << " KiB";
                      EXPECT_GT(m["high"], 0);
                      EXPECT_EQ(m["max"], 0);
                      EXPECT_EQ(m["oom_kill"], 0);
                      EXPECT_GT(m["pressure_some_us"], 0);
                      ended_by_sigterm(m);
                  }},
        // cpu.max="25000 100000", spinhog 100: held to its quota.
        GuestCase{"quota",
                  [](Measures &m) {
                      share_near(m, 25, 4);
                      EXPECT_GT(m["nr_throttled"], 0);
                  }},
        GuestCase{"duty30", [](Measures &m) { share_near(m, 30, 5); }},
        GuestCase{"duty70", [](Measures &m) { share_near(m, 70, 5); }},
        // Process 1 of a PID namespace, as in a container.
        GuestCase{"pid1_ramhog", ended_by_sigterm},
        GuestCase{"pid1_spinhog", ended_by_sigterm},
        // memory.oom.group=1 under 128M: ramhog 64, then ramhog 96 beside it; both are killed.
        GuestCase{"oom_group",
                  [](Measures &m) {
                      EXPECT_EQ(m["first"], 128 + 9);
                      EXPECT_EQ(m["second"], 128 + 9);
                  }}),
    [](const auto &tested) { return tested.param.name; });

}  // namespace
