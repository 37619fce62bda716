// A terminating signal ends either program at once, in the fill, the hold, the spin or the
// sleep, and nothing is printed. Started as process 1 of a PID namespace, as a container starts
// it, the program ends itself with the status a shell reports for that signal; anywhere else the
// signal itself kills it.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace {

using namespace std::chrono_literals;

struct Load {
    std::string name;
    std::vector<std::string> argv;
    std::function<bool(const harness::Process &)> settled;
};

// ramhog waiting in select once it holds its block, spinhog 1 asleep in its handler, and
// spinhog 100 spinning past its first cycle: settled where each stays, with its handlers long
// in place (a signal that came before them would be the start-up's, not the load's).
const Load ramhog_held{"ramhog16", {"ramhog", "16"}, [](const harness::Process &hog) {
                           return hog.rss_kib().value_or(0) >= 16 * 1024 &&
                                  hog.wchan().starts_with("poll_schedule_timeout");
                       }};
const Load spinhog_asleep{"spinhog1", {"spinhog", "1"}, [](const harness::Process &hog) {
                              return hog.cpu_ns().value_or(0) > 0 &&
                                     hog.wchan().starts_with("hrtimer_nanosleep");
                          }};
const Load spinhog_spinning{"spinhog100", {"spinhog", "100"}, [](const harness::Process &hog) {
                                return hog.cpu_ns().value_or(0) > 150'000'000 &&
                                       hog.state() == 'R';
                            }};

std::string path_of(const Load &load)
{
    return load.argv[0] == "ramhog" ? RAMHOG_PATH : SPINHOG_PATH;
}

struct EndCase {
    Load load;
    int sig;
    bool as_pid_1;
};

void PrintTo(const EndCase &end, std::ostream *os)
{
    *os << end.load.name << (end.as_pid_1 ? " as PID 1, " : ", ") << sigabbrev_np(end.sig);
}

class EndsOnSignal : public testing::TestWithParam<EndCase> {};

TEST_P(EndsOnSignal, AtOnceAndSilently)
{
    const EndCase &end = GetParam();
    const Load &load = end.load;
    const int sig = end.sig;
    const bool as_pid_1 = end.as_pid_1;
    if (as_pid_1 && geteuid() != 0)
        GTEST_SKIP() << "a new PID namespace needs root; run the tests as root to check this";
    harness::Options options;
    options.own_pid_namespace = as_pid_1;
    harness::Process hog(path_of(load), load.argv, options);
    ASSERT_TRUE(harness::wait_until([&] { return load.settled(hog); }, 30s, 1ms));

    hog.signal(sig);
    const auto ending = hog.wait(1s);
    EXPECT_FALSE(ending.timed_out) << "still running 1 s after the signal";
    if (as_pid_1) {
        EXPECT_EQ(ending.exit_status, 128 + sig);
    } else {
        EXPECT_EQ(ending.term_signal, sig);
    }
    EXPECT_EQ(ending.out, "");
    EXPECT_EQ(ending.err, "");
}

std::vector<EndCase> all_cases()
{
    std::vector<EndCase> cases;
    for (bool as_pid_1 : {false, true})
        for (const Load &load : {ramhog_held, spinhog_asleep, spinhog_spinning})
            for (int sig : {SIGTERM, SIGINT, SIGHUP})
                cases.push_back({load, sig, as_pid_1});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Loads, EndsOnSignal, testing::ValuesIn(all_cases()),
    [](const testing::TestParamInfo<EndCase> &param_info) {
        const EndCase &end = param_info.param;
        return end.load.name + (end.as_pid_1 ? "AsPid1" : "") + sigabbrev_np(end.sig);
    });

}  // namespace
