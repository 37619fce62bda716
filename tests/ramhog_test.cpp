/*
 * Runs ramhog as a child process and judges it by its output, its ending and what the system
 * reports of its memory and processor time. Counts it cannot satisfy must end with malloc's error
 * and status 1. Accepted counts must fill the block, then sleep with it resident until SIGTERM
 * ends the process.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include <thread>

#include "harness.hpp"

namespace {

using namespace std::chrono_literals;

const std::string ramhog = RAMHOG_PATH;

class RamhogRefused : public testing::TestWithParam<std::string> {};

TEST_P(RamhogRefused, ReportsTheAllocatorsRefusalAndFails)
{
    const auto ending = harness::run(ramhog, {"ramhog", GetParam()});
    EXPECT_EQ(ending.out, "");
    EXPECT_EQ(ending.err, "malloc: Cannot allocate memory\n");
    EXPECT_EQ(ending.exit_status, 1);
}

INSTANTIATE_TEST_SUITE_P(NegativeOrTooLarge, RamhogRefused,
                         testing::Values("-1", "1048576", "9223372036854775807",
                                         "99999999999999999999", "-99999999999999999999"));

// Counts whose size in bytes does not fit in 64 bits, at the edges and where a wrapped size
// would be small or zero.
INSTANTIATE_TEST_SUITE_P(SizeOverflows, RamhogRefused,
                         testing::Values("8796093022208", "-8796093022209", "17592186044416",
                                         "17592186044417"));

struct HoldCase {
    std::string arg;
    // The mebibytes arg stands for, kept apart because "12", "12MB" and " 12" must all hold the
    // same 12.
    long mib;
};

void PrintTo(const HoldCase &hold, std::ostream *os) { *os << '"' << hold.arg << '"'; }

class RamhogHold : public testing::TestWithParam<HoldCase> {};

TEST_P(RamhogHold, KeepsTheWholeBlockResidentIdleUntilTerminated)
{
    const auto &[arg, mib] = GetParam();
    harness::Process hog(ramhog, {"ramhog", arg});

    // Once the fill is done the process sleeps in its wait: resident and blocked.
    const long want_kib = mib * 1024;
    // Size alone could be met just before the fill ends, and sleep alone before it starts, so both
    // must hold in one poll.
    const bool filled = harness::wait_until(
        [&] { return hog.rss_kib().value_or(0) >= want_kib && hog.state() == 'S'; }, 30s);
    ASSERT_TRUE(filled) << "VmRSS " << hog.rss_kib().value_or(-1) << " kB, want " << want_kib;
    // One MiB is allowed beside the block: for 12 that is 12288 to 13312 KiB.
    EXPECT_LE(*hog.rss_kib(), want_kib + 1024);

    const auto cpu_before = hog.cpu_ns();
    std::this_thread::sleep_for(1s);
    const auto cpu_after = hog.cpu_ns();
    ASSERT_TRUE(cpu_before && cpu_after);
    // 100,000 ns in one second is 0.01 percent of a processor.
    EXPECT_LE(*cpu_after - *cpu_before, 100'000u) << "ns on a processor while holding";

    hog.signal(SIGTERM);
    const auto ending = hog.wait(5s);
    EXPECT_EQ(ending.term_signal, SIGTERM);
    EXPECT_EQ(ending.out, "");
    EXPECT_EQ(ending.err, "");
}

INSTANTIATE_TEST_SUITE_P(AcceptedForms, RamhogHold,
                         testing::Values(HoldCase{"12", 12}, HoldCase{"12MB", 12},
                                         HoldCase{" 12", 12}, HoldCase{"64", 64}));

}  // namespace
