// The image under Docker and Podman, run with the command lines the README gives: the exit
// status of each run and how soon it came, what the container's cgroup was charged, and a load
// injected into a container that is already running. The engines are started and stopped by
// the `engines` script around this suite.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "cgroup.hpp"
#include "harness.hpp"

namespace {

using namespace std::chrono_literals;
using harness::read_file;
namespace fs = std::filesystem;

constexpr long mib = 1024 * 1024;
const fs::path engines_dir = ENGINES_DIR;
const std::string image = "hogs:" HOGS_VERSION;

std::string trimmed(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// The number a text starts with; 0 for none.
long number(const std::string &text)
{
    return std::strtol(text.c_str(), nullptr, 10);
}

// One engine's command line, as a user types it, pointed at the engine the suite started: the
// `engines` script writes it, an argument a line, with the environment it needs.
class Engine {
public:
    explicit Engine(std::string name) : dir_(engines_dir / name) {}

    std::string skipped() const
    {
        return fs::exists(dir_ / "skipped") ? read_file(dir_ / "skipped") : "";
    }

    harness::Ending run(const std::vector<std::string> &args) const
    {
        auto argv = lines_of(dir_ / "command");
        argv.insert(argv.end(), args.begin(), args.end());
        harness::Options options;
        options.environment = lines_of(dir_ / "environment");
        return harness::run(argv.at(0), argv, 60s, options);
    }

    // `inspect -f FORMAT` of a container, trimmed.
    std::string inspect(const std::string &id, const std::string &format) const
    {
        return trimmed(run({"inspect", "-f", format, id}).out);
    }

private:
    static std::vector<std::string> lines_of(const fs::path &file)
    {
        std::vector<std::string> lines;
        std::istringstream text(read_file(file));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

    fs::path dir_;
};

// A container started detached, removed at the end of the test whatever happened.
class Detached {
public:
    Detached(const Engine &engine, std::vector<std::string> args) : engine_(engine)
    {
        args.insert(args.begin(), {"run", "-d"});
        const auto started = engine_.run(args);
        id_ = trimmed(started.out);
        EXPECT_EQ(started.exit_status, 0) << started.err;
    }
    ~Detached() { engine_.run({"rm", "-f", id_}); }

    const std::string &id() const { return id_; }
    // The container's first process, as this machine numbers it.
    pid_t pid() const
    {
        return static_cast<pid_t>(number(engine_.inspect(id_, "{{.State.Pid}}")));
    }
    harness::Cgroup cgroup() const { return harness::Cgroup(pid()); }

    // Waits until the cgroup is charged at least this much; returns the charge.
    long charged_at_least(long bytes) const
    {
        const auto group = cgroup();
        harness::wait_until([&] { return group.memory_bytes().value_or(0) >= bytes; }, 30s, 20ms);
        return group.memory_bytes().value_or(0);
    }

    // Waits until the CPU quota has held the container back more often than `before` times,
    // so that what follows is measured under it; says whether it did.
    bool throttled_beyond(long before) const
    {
        const auto group = cgroup();
        return harness::wait_until(
            [&] { return group.throttled_periods().value_or(0) > before; }, 10s, 20ms);
    }

    double share_over_two_seconds() const
    {
        const auto group = cgroup();
        return harness::share_over([&] { return group.cpu_ns(); }, 2s).value_or(-1);
    }

private:
    const Engine &engine_;
    std::string id_;
};

// A container run in the foreground to its end.
struct RunCase {
    std::string name;
    std::string engine;
    std::vector<std::string> run_args;  // after `run --rm`, image included
    int exit_status;
    std::chrono::milliseconds bound;   // from the start of the run to its status
    std::optional<std::string> out;    // what it prints, where that is the point
};

void PrintTo(const RunCase &run_case, std::ostream *os) { *os << run_case.name; }

class RunToTheEnd : public testing::TestWithParam<RunCase> {};

TEST_P(RunToTheEnd, EndsWithTheStatusTheReadmeGives)
{
    const RunCase &c = GetParam();
    const Engine engine(c.engine);
    if (const auto reason = engine.skipped(); !reason.empty())
        GTEST_SKIP() << reason;

    auto args = c.run_args;
    args.insert(args.begin(), {"run", "--rm"});
    const auto start = harness::Clock::now();
    const auto ending = engine.run(args);
    EXPECT_EQ(ending.exit_status, c.exit_status) << ending.out << ending.err;
    EXPECT_LE(harness::Clock::now() - start, c.bound);
    if (c.out) {
        EXPECT_EQ(ending.out, *c.out);
    }
}

// A container started detached, checked while it runs, then ended from outside.
struct EndedCase {
    std::string name;
    std::string engine;
    std::vector<std::string> run_args;  // after `run -d`, image included
    std::function<void(const Detached &)> while_running;
    std::vector<std::string> end_args;  // `stop` or `kill -s SIG`
    int exit_status;
    // From the end command until the container's first process has ended.
    std::chrono::milliseconds bound;
};

void PrintTo(const EndedCase &ended_case, std::ostream *os) { *os << ended_case.name; }

class StartedThenEnded : public testing::TestWithParam<EndedCase> {};

TEST_P(StartedThenEnded, EndsWithTheStatusTheReadmeGives)
{
    const EndedCase &c = GetParam();
    const Engine engine(c.engine);
    if (const auto reason = engine.skipped(); !reason.empty())
        GTEST_SKIP() << reason;

    const Detached container(engine, c.run_args);
    ASSERT_FALSE(container.id().empty());
    c.while_running(container);
    const pid_t pid = container.pid();
    auto end = c.end_args;
    end.push_back(container.id());
    // The time is the program's: the engine may take its own time to report the status
    // afterwards (podman's `wait` has taken 20 s on a busy machine).
    const auto start = harness::Clock::now();
    engine.run(end);
    harness::wait_until(
        [pid] {
            const auto state = harness::state(pid);
            return !state || *state == 'Z';
        },
        10s);
    EXPECT_LE(harness::Clock::now() - start, c.bound) << "until the program had ended";
    const auto waited = engine.run({"wait", container.id()});
    EXPECT_EQ(trimmed(waited.out), std::to_string(c.exit_status)) << waited.err;
}

// Held: charged for what it asked, plus the little the program and the engine add.
void is_held_64(const Detached &container)
{
    const auto charged = container.charged_at_least(64 * mib);
    EXPECT_GE(charged, 64 * mib);
    EXPECT_LE(charged, 80 * mib);
}

void throttled_to_a_quarter(const Detached &container)
{
    ASSERT_TRUE(container.throttled_beyond(0)) << "never held back by its quota";
    EXPECT_NEAR(container.share_over_two_seconds(), 25.0, 3.0);
}

const std::vector<std::string> engines{"docker", "podman"};
const std::vector<std::string> limit_128m{"--memory", "128m", "--memory-swap", "128m"};

std::vector<std::string> held_64(std::vector<std::string> options)
{
    options.insert(options.end(), limit_128m.begin(), limit_128m.end());
    options.insert(options.end(), {image, "ramhog", "64"});
    return options;
}

std::vector<RunCase> run_cases()
{
    std::vector<RunCase> all;
    for (const auto &engine : engines) {
        all.push_back({engine + "_usage", engine, {image}, 0, 30s, "usage: ramhog MEM_IN_MB\n"});
        all.push_back({engine + "_over_its_memory_limit", engine,
                       {"--memory", "256m", "--memory-swap", "256m", image, "ramhog", "512"},
                       128 + SIGKILL, 60s, std::nullopt});
    }
    return all;
}

std::vector<EndedCase> ended_cases()
{
    std::vector<EndedCase> all;
    for (const auto &engine : engines) {
        all.push_back({engine + "_held_then_stopped", engine, held_64({}), is_held_64, {"stop"},
                       128 + SIGTERM, 2s});
        all.push_back({engine + "_held_then_interrupted", engine, held_64({}), is_held_64,
                       {"kill", "-s", "INT"}, 128 + SIGINT, 2s});
        all.push_back({engine + "_spinning_under_a_quarter_cpu", engine,
                       {"--cpus", "0.25", image, "spinhog", "100"}, throttled_to_a_quarter,
                       {"stop"}, 128 + SIGTERM, 2s});
        all.push_back({engine + "_held_under_init_then_stopped", engine, held_64({"--init"}),
                       is_held_64, {"stop"}, 128 + SIGTERM, 2s});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Readme, RunToTheEnd, testing::ValuesIn(run_cases()),
                         [](const auto &tested) { return tested.param.name; });
INSTANTIATE_TEST_SUITE_P(Readme, StartedThenEnded, testing::ValuesIn(ended_cases()),
                         [](const auto &tested) { return tested.param.name; });

// A load injected into an application's running container, as a chaos test does: copied in,
// started beside the application, charged to the application's cgroup and throttled with it.
TEST(Injected, IntoARunningContainerIsChargedToItAndLeavesItRunning)
{
    const Engine docker("docker");
    if (const auto reason = docker.skipped(); !reason.empty())
        GTEST_SKIP() << reason;
    const Detached app(docker, {"--memory", "128m", "--memory-swap", "128m", "--cpus", "0.5",
                                image, "ramhog", "16"});
    const auto before = app.charged_at_least(16 * mib);

    for (const auto &[program, path] :
         {std::pair{"ramhog", RAMHOG_PATH}, {"spinhog", SPINHOG_PATH}}) {
        const auto copied = docker.run({"cp", path, app.id() + ":/" + program});
        ASSERT_EQ(copied.exit_status, 0) << copied.err;
    }
    ASSERT_EQ(docker.run({"exec", "-d", app.id(), "/ramhog", "64"}).exit_status, 0);
    const auto charged = app.charged_at_least(before + 64 * mib) - before;
    EXPECT_GE(charged, 48 * mib);
    EXPECT_LE(charged, 80 * mib);

    const long throttled = app.cgroup().throttled_periods().value_or(0);
    ASSERT_EQ(docker.run({"exec", "-d", app.id(), "/spinhog", "100"}).exit_status, 0);
    ASSERT_TRUE(app.throttled_beyond(throttled)) << "never held back by the app's quota";
    EXPECT_NEAR(app.share_over_two_seconds(), 50.0, 5.0);
    EXPECT_EQ(docker.inspect(app.id(), "{{.State.Running}}"), "true");
}

}  // namespace
