#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>

#include "cgroup.hpp"
#include "harness.hpp"

namespace {

using namespace std::chrono_literals;

const std::string spinhog = SPINHOG_PATH;

struct LoadCase {
    std::string arg;
    int percent;
};

void PrintTo(const LoadCase &load, std::ostream *os) { *os << '"' << load.arg << '"'; }

class SpinhogLoad : public testing::TestWithParam<LoadCase> {};

// Without its handler in place the first SIGALRM would end the process, so running through ten
// cycles' worth of busy time shows that it survives its own timer.
TEST_P(SpinhogLoad, RunsSilentlyThroughManyCycles)
{
    const auto &[arg, percent] = GetParam();
    harness::Process hog(spinhog, {"spinhog", arg});

    const std::uint64_t ten_cycles_busy_ns = static_cast<std::uint64_t>(percent) * 10'000'000;
    const bool survived = harness::wait_until(
        [&] { return hog.cpu_ns().value_or(0) >= ten_cycles_busy_ns && hog.state() != 'Z'; },
        30s);
    EXPECT_TRUE(survived) << hog.cpu_ns().value_or(0) << " ns on a processor";

    // How each signal ends it is signal_test's; here only what it wrote matters.
    hog.signal(SIGKILL);
    const auto ending = hog.wait(5s);
    EXPECT_EQ(ending.out, "");
    EXPECT_EQ(ending.err, "");
}

INSTANTIATE_TEST_SUITE_P(AcceptedForms, SpinhogLoad,
                         testing::Values(LoadCase{"75%", 75}, LoadCase{" 75", 75},
                                         LoadCase{"+75", 75}, LoadCase{"100", 100},
                                         LoadCase{"1", 1}));

struct DutyCase {
    int percent;
    double low;
    double high;
    std::vector<int> blocked_signals;  // the mask it is started with
};

void PrintTo(const DutyCase &duty, std::ostream *os)
{
    *os << duty.percent << (duty.blocked_signals.empty() ? "" : " with signals blocked");
}

class SpinhogDuty : public testing::TestWithParam<DutyCase> {};

// The share is of the time spinhog wanted a processor, running or waiting in a run queue, so
// that a busy machine does not count against it. A band for a shared machine; the benchmark
// measures the precise figure.
TEST_P(SpinhogDuty, KeepsOneProcessorBusyForItsShare)
{
    const auto &[percent, low, high, blocked_signals] = GetParam();
    harness::Options options;
    options.blocked_signals = blocked_signals;
    harness::Process hog(spinhog, {"spinhog", std::to_string(percent)}, options);
    ASSERT_TRUE(harness::wait_until([&] { return hog.cpu_ns().value_or(0) > 0; }, 5s));

    const auto share = probes::share_over([&] { return hog.wanted_ns(); }, 2s);
    ASSERT_TRUE(share) << "the process ended";
    EXPECT_GE(*share, low);
    EXPECT_LE(*share, high);
}

INSTANTIATE_TEST_SUITE_P(Shares, SpinhogDuty,
                         testing::Values(DutyCase{1, 0.1, 10, {}}, DutyCase{50, 35, 65, {}},
                                         DutyCase{100, 90, 101, {}}));

// A mask survives exec, so a parent that blocks SIGALRM hands that on; spinhog must still see
// its timer rather than spin for good.
INSTANTIATE_TEST_SUITE_P(InheritedMask, SpinhogDuty,
                         testing::Values(DutyCase{30, 20, 40, {SIGALRM}},
                                         DutyCase{70, 60, 80, {SIGALRM}}));

// Linux lets an ordinary process's sleeps end up to 50 us late; spinhog's idle share is exact
// only if it asks for none.
TEST(SpinhogSleep, EndsWhenAskedWithNoTimerSlack)
{
    harness::Process hog(spinhog, {"spinhog", "1"});
    ASSERT_TRUE(harness::wait_until(
        [&] { return hog.wchan().starts_with("hrtimer_nanosleep"); }, 10s, 1ms));
    std::ifstream slack("/proc/" + std::to_string(hog.pid()) + "/timerslack_ns");
    long slack_ns = -1;
    if (!(slack >> slack_ns))
        GTEST_SKIP() << "reading another process's timer slack needs CAP_SYS_NICE; run the "
                        "tests as root to check this";
    EXPECT_EQ(slack_ns, 1);
}

}  // namespace
