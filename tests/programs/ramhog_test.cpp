#include <signal.h>

#include <gtest/gtest.h>

#include <optional>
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

// Counts at the edges of 32 bits and beyond 64, refused alike whatever the width of the
// machine's own integers: the same table runs under every emulator.
INSTANTIATE_TEST_SUITE_P(OnEveryMachine, RamhogRefused,
                         testing::Values("2147483647", "2147483648", "4294967296",
                                         "-2147483648", "-2147483649",
                                         "9223372036854775808"));

struct HoldCase {
    std::string arg;
    long mib;
};

void PrintTo(const HoldCase &hold, std::ostream *os) { *os << '"' << hold.arg << '"'; }

// Resident KiB once filled and asleep in its wait, which is where it stays.
std::optional<long> held_kib(harness::Process &hog, long at_least_kib)
{
    const bool held = harness::wait_until(
        [&] { return hog.rss_kib().value_or(0) >= at_least_kib && hog.state() == 'S'; }, 30s);
    if (!held)
        return std::nullopt;
    return hog.rss_kib();
}

class RamhogHold : public testing::TestWithParam<HoldCase> {
protected:
    // What ramhog 1 holds: one MiB, plus the program itself and, in a cross build, the
    // emulator that runs it. Every larger count must add exactly its extra mebibytes.
    static void SetUpTestSuite()
    {
        harness::Process one(ramhog, {"ramhog", "1"});
        one_kib_ = held_kib(one, 1024).value_or(0);
    }

    inline static long one_kib_ = 0;
};

TEST_P(RamhogHold, KeepsTheWholeBlockResidentAndIdle)
{
    const auto &[arg, mib] = GetParam();
    ASSERT_GE(one_kib_, 1024) << "ramhog 1 never settled";
    if (!harness::emulated) {
        EXPECT_LE(one_kib_, 2048) << "more than 1 MiB resident beside the block";
    }

    harness::Process hog(ramhog, {"ramhog", arg});
    const long want_kib = one_kib_ + (mib - 1) * 1024;
    const auto rss_kib = held_kib(hog, want_kib - 64);
    ASSERT_TRUE(rss_kib) << "VmRSS " << hog.rss_kib().value_or(-1) << " kB, want " << want_kib;
    // qemu keeps a few bytes of its own for every page the program maps, about 6 KiB a MiB,
    // and its own heap of translated code differs from one run to the next: by 1.1 MiB between
    // ramhog 1 and ramhog 12 on one 32-bit Arm run. A second copy of the block would still show.
    const long emulator_kib = harness::emulated ? 3072 + mib * 8 : 0;
    EXPECT_LE(*rss_kib, want_kib + 256 + emulator_kib);

    const auto cpu_before = hog.cpu_ns();
    std::this_thread::sleep_for(1s);
    const auto cpu_after = hog.cpu_ns();
    ASSERT_TRUE(cpu_before && cpu_after);
    EXPECT_LE(*cpu_after - *cpu_before, 100'000u) << "ns on a processor while holding";

    // How each signal ends it is signal_test's; here only what it wrote matters.
    hog.signal(SIGKILL);
    const auto ending = hog.wait(5s);
    EXPECT_EQ(ending.out, "");
    EXPECT_EQ(ending.err, "");
}

INSTANTIATE_TEST_SUITE_P(AcceptedForms, RamhogHold,
                         testing::Values(HoldCase{"12", 12}, HoldCase{"12MB", 12},
                                         HoldCase{" 12", 12}, HoldCase{"64", 64}));

}  // namespace
