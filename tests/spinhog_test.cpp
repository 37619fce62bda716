/*
 * Runs spinhog as a child process and compares the processor time it uses with the percentage it
 * was given. One suite checks that accepted spellings keep running silently, one measures the
 * share over a two-second window, and one sends SIGTERM while the process is asleep or spinning.
 * Each waits for a sign of load from the child before it measures or signals.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include <thread>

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
TEST_P(SpinhogLoad, RunsSilentlyThroughManyCyclesUntilTerminated)
{
    const auto &[arg, percent] = GetParam();
    harness::Process hog(spinhog, {"spinhog", arg});

    // A full cycle is taken as 100 ms, so ten cycles at 75 percent come to 750,000,000 ns busy; at
    // 1 percent it is 10,000,000 ns, reached after about a second.
    const std::uint64_t ten_cycles_busy_ns = static_cast<std::uint64_t>(percent) * 10'000'000;
    // A child that has ended but is not yet reaped can still show its processor time, so state Z
    // has to be ruled out as well.
    const bool survived = harness::wait_until(
        [&] { return hog.cpu_ns().value_or(0) >= ten_cycles_busy_ns && hog.state() != 'Z'; },
        30s);
    EXPECT_TRUE(survived) << hog.cpu_ns().value_or(0) << " ns on a processor";

    hog.signal(SIGTERM);
    const auto ending = hog.wait(5s);
    EXPECT_EQ(ending.term_signal, SIGTERM);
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
};

void PrintTo(const DutyCase &duty, std::ostream *os) { *os << duty.percent; }

class SpinhogDuty : public testing::TestWithParam<DutyCase> {};

// A band for a shared machine; the benchmark measures the precise figure.
TEST_P(SpinhogDuty, KeepsOneProcessorBusyForItsShare)
{
    const auto &[percent, low, high] = GetParam();
    harness::Process hog(spinhog, {"spinhog", std::to_string(percent)});
    ASSERT_TRUE(harness::wait_until([&] { return hog.cpu_ns().value_or(0) > 0; }, 5s));

    // The processor time is read before the wall clock at both ends, so the delay between the two
    // reads largely cancels out.
    const auto cpu_before = hog.cpu_ns();
    const auto wall_before = harness::Clock::now();
    std::this_thread::sleep_for(2s);
    const auto cpu_after = hog.cpu_ns();
    const auto wall_after = harness::Clock::now();
    ASSERT_TRUE(cpu_before && cpu_after) << "the process ended";

    // The count is used as nanoseconds, so harness::Clock has to tick in them; 1,000,000,000 ns
    // used in 2,000,000,000 gives a share of 50.
    const double wall_ns = static_cast<double>((wall_after - wall_before).count());
    const double share = 100.0 * static_cast<double>(*cpu_after - *cpu_before) / wall_ns;
    EXPECT_GE(share, low);
    EXPECT_LE(share, high);
}

INSTANTIATE_TEST_SUITE_P(Shares, SpinhogDuty,
                         testing::Values(DutyCase{1, 0.1, 10}, DutyCase{50, 35, 65},
                                         DutyCase{100, 90, 101}));

struct PhaseCase {
    int percent;
    char state;  // as /proc shows it in that phase
};

void PrintTo(const PhaseCase &phase, std::ostream *os) { *os << phase.percent; }

class SpinhogEnd : public testing::TestWithParam<PhaseCase> {};

TEST_P(SpinhogEnd, TerminationEndsItAtOnceInEitherPhase)
{
    const PhaseCase &phase = GetParam();
    harness::Process hog(spinhog, {"spinhog", std::to_string(phase.percent)});
    // The state counts only once some processor time has been used; polling every 1 ms lets the
    // signal follow soon after the state was seen.
    ASSERT_TRUE(harness::wait_until(
        [&] { return hog.cpu_ns().value_or(0) > 0 && hog.state() == phase.state; }, 10s, 1ms));

    hog.signal(SIGTERM);
    const auto ending = hog.wait(1s);
    EXPECT_FALSE(ending.timed_out);
    EXPECT_EQ(ending.term_signal, SIGTERM);
    EXPECT_EQ(ending.out, "");
}

// At 1 percent it is almost always asleep in its handler; at 100 it is always spinning.
INSTANTIATE_TEST_SUITE_P(Phases, SpinhogEnd,
                         testing::Values(PhaseCase{1, 'S'}, PhaseCase{100, 'R'}));

}  // namespace
