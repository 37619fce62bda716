// The benchmark's instrument on hand-made readings and switch records, where the true share is
// known: a load that runs for the first 10 ms of every 20 ms, as /proc shows it, its time settled
// only when it leaves its processor and at each 4 ms tick.
#include <gtest/gtest.h>

#include <cmath>

#include "failure.hpp"
#include "trace.hpp"
#include "wake_up_reader.hpp"

namespace {

using bench::Point;
using bench::Switch;

constexpr double cycle_ms = 20, busy_ms = 10, tick_ms = 4;

bool runs_at(double t_ms) { return std::fmod(t_ms, cycle_ms) < busy_ms; }

double true_ms(double t_ms)
{
    return std::floor(t_ms / cycle_ms) * busy_ms + std::min(std::fmod(t_ms, cycle_ms), busy_ms);
}

// What /proc says at `t_ms`: while it runs, its time as of its last tick or its coming back.
std::uint64_t settled_ns(double t_ms)
{
    double at_ms = t_ms;
    if (runs_at(t_ms))
        at_ms = std::max(std::floor(t_ms / tick_ms) * tick_ms,
                         std::floor(t_ms / cycle_ms) * cycle_ms);
    return static_cast<std::uint64_t>(std::llround(true_ms(at_ms) * 1e6));
}

// A reading every 0.5 ms for three cycles, each taking 0.1 ms.
std::vector<Point> readings()
{
    std::vector<Point> taken;
    for (double t_ms = 0.25; t_ms < 3 * cycle_ms; t_ms += 0.5)
        taken.push_back({t_ms / 1000, settled_ns(t_ms), runs_at(t_ms), 0.0001});
    return taken;
}

// The load went to sleep at the end of each busy share and came back at each cycle's start.
std::vector<Switch> switches()
{
    std::vector<Switch> records;
    for (int cycle = 0; cycle < 3; ++cycle) {
        records.push_back({(cycle * cycle_ms + busy_ms) / 1000, 7, true, false});
        records.push_back({(cycle + 1) * cycle_ms / 1000, 7, false, false});
    }
    return records;
}

TEST(Trace, IsExactWhereTheRecordsSayTheLoadLeftOrCameBack)
{
    const auto trace = bench::trace_of(readings(), switches());
    EXPECT_FALSE(trace.polled);
    EXPECT_EQ(trace.sleep_starts_s, (std::vector<double>{0.010, 0.030, 0.050}));
    // Over whole cycles, from one sleep's start to another's, exactly the busy share.
    EXPECT_NEAR(bench::share_in(trace.points, 0.010, 0.050), 50.0, 1e-9);
    EXPECT_NEAR(bench::share_in(trace.points, 0.030, 0.040), 0.0, 1e-9);
}

// /proc is read a process at a time: a reading that spans the moment the load left holds its
// time from before it, and must not be taken for a process the records missed.
TEST(Trace, TakesNoReadingAcrossASwitchForAMissedProcess)
{
    auto taken = readings();
    const auto at = std::find_if(taken.begin(), taken.end(),
                                 [](const Point &p) { return p.t_s > 0.010; });
    taken.insert(at, {0.01001, settled_ns(9.9), false, 0.0002});
    const auto trace = bench::trace_of(taken, switches());
    EXPECT_FALSE(trace.polled);
    EXPECT_NEAR(bench::share_in(trace.points, 0.010, 0.050), 50.0, 1e-9);
}

// Time gained while the records say the whole load is off its processor belongs to a process
// they did not cover: the moments are found by polling instead, and the trace says so.
TEST(Trace, FallsBackToPollingWhereTheRecordsMissedAProcess)
{
    auto taken = readings();
    for (auto &reading : taken)
        if (reading.t_s > 0.034)
            reading.ns += 1'000'000;
    const auto trace = bench::trace_of(taken, switches());
    EXPECT_TRUE(trace.polled);
    ASSERT_EQ(trace.sleep_starts_s.size(), 3u);
    // Halfway between the readings that saw it running and not.
    EXPECT_NEAR(trace.sleep_starts_s[0], 0.010, 0.0005);
}

TEST(Trace, RefusesWhereNoReadingIsExact)
{
    // Always running, and never settled in between: nothing is known exactly.
    const std::vector<Point> flat{{0.001, 5, true, 0}, {0.002, 5, true, 0}, {0.003, 5, true, 0}};
    EXPECT_THROW(bench::trace_of(flat, {}), bench::Failure);
}

TEST(WakeUps, AreReadAsTheReferenceWritesThem)
{
    const auto read = bench::read_wake_ups(
        "timer 27000\nmark 1500000000 1000000\nsleep 80000\ntimer 31000\n", 1.0);
    EXPECT_EQ(read.timer_late_us, (std::vector<double>{27, 31}));
    EXPECT_EQ(read.sleep_late_us, (std::vector<double>{80}));
    ASSERT_EQ(read.marks.size(), 1u);
    EXPECT_DOUBLE_EQ(read.marks[0].t_s, 0.5);
    EXPECT_EQ(read.marks[0].ns, 1'000'000u);
}

}  // namespace
