// A signal that ends hogbench ends every program it started, wherever the run was: none of its
// loads outlives it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "harness.hpp"

namespace {

using namespace std::chrono_literals;

// The name the kernel gives a process: its program's, cut to 15 characters.
std::string command_of(pid_t pid)
{
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return name;
}

class Ending : public testing::TestWithParam<int> {};

TEST_P(Ending, BySignalEndsEveryProgramStarted)
{
    const int sig = GetParam();
    harness::Process bench(HOGBENCH_PATH, {"hogbench", "--quick"});
    // Its first measurement runs spinhog, as a child of its own; before that it only asks
    // git and the peers what they are.
    std::vector<pid_t> started;
    const bool loaded = harness::wait_until(
        [&] {
            started = harness::descendants(bench.pid());
            return std::any_of(started.begin(), started.end(),
                               [](pid_t pid) { return command_of(pid) == "spinhog"; }) ||
                   !harness::state(bench.pid());
        },
        30s);
    ASSERT_TRUE(loaded) << "hogbench started nothing within 30 s";
    if (!harness::state(bench.pid())) {
        const auto ending = bench.wait();
        if (ending.err.find("may use only") != std::string::npos)
            GTEST_SKIP() << "hogbench needs two processors to start a program: " << ending.err;
        FAIL() << "hogbench ended before it started a program: " << ending.err;
    }
    bench.signal(sig);
    const auto ending = bench.wait(10s);
    EXPECT_FALSE(ending.timed_out);
    EXPECT_EQ(ending.term_signal, sig) << "it should end as the signal asks";
    // Each program it started is gone, or at most a zombie its new parent has yet to reap.
    const bool gone = harness::wait_until(
        [&] {
            return std::all_of(started.begin(), started.end(), [](pid_t pid) {
                const auto state = harness::state(pid);
                return !state || *state == 'Z';
            });
        },
        10s);
    EXPECT_TRUE(gone) << "a program hogbench started outlived it";
    if (!gone)
        for (pid_t pid : started)
            if (harness::state(pid) && *harness::state(pid) != 'Z')
                kill(pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Hogbench, Ending, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int> &sig) {
                             return std::string(sigabbrev_np(sig.param));
                         });

}  // namespace
