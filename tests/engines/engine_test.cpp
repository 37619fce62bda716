// The image under Docker and Podman, run with the command lines the README gives: the exit
// status of each run and how soon it came, what the container's cgroup was charged, and a load
// injected into a container that is already running. The engines are started and stopped by
// the `engines` script around this suite.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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

// One engine's command line, as a user types it, pointed at the engine the suite started.
class Engine {
public:
    explicit Engine(std::string name) : name_(std::move(name)) {}

    const std::string &name() const { return name_; }
    std::string skipped() const
    {
        const auto reason = engines_dir / name_ / "skipped";
        return fs::exists(reason) ? read_file(reason) : "";
    }

    harness::Ending run(const std::vector<std::string> &args) const
    {
        const fs::path dir = engines_dir / name_;
        std::vector<std::string> argv;
        harness::Options options;
        if (name_ == "docker") {
            argv = {"/usr/bin/docker", "-H", trimmed(read_file(dir / "host"))};
        } else {
            argv = {"/usr/bin/podman"};
            options.environment = {"CONTAINERS_CONF=" + (dir / "containers.conf").string(),
                                   "CONTAINERS_STORAGE_CONF=" + (dir / "storage.conf").string()};
        }
        argv.insert(argv.end(), args.begin(), args.end());
        return harness::run(argv[0], argv, 60s, options);
    }

    // `inspect -f FORMAT` of a container, trimmed.
    std::string inspect(const std::string &id, const std::string &format) const
    {
        return trimmed(run({"inspect", "-f", format, id}).out);
    }

private:
    std::string name_;
};

// What the kernel charges the cgroup a process is in, cgroup v1 or v2.
class Cgroup {
public:
    explicit Cgroup(pid_t pid)
    {
        std::istringstream lines(read_file("/proc/" + std::to_string(pid) + "/cgroup"));
        for (std::string line; std::getline(lines, line);) {
            const auto first = line.find(':'), second = line.find(':', first + 1);
            const std::string controllers = line.substr(first + 1, second - first - 1);
            const std::string path = line.substr(second + 1);
            if (controllers.empty())
                unified_ = "/sys/fs/cgroup" + path;
            std::istringstream names(controllers);
            for (std::string name; std::getline(names, name, ',');)
                if (name == "memory" || name == "cpuacct")
                    (name == "memory" ? memory_ : cpuacct_) =
                        "/sys/fs/cgroup/" + name + path;
        }
    }

    long memory_bytes() const
    {
        return number(memory_.empty() ? read_file(unified_ + "/memory.current")
                                      : read_file(memory_ + "/memory.usage_in_bytes"));
    }

    double cpu_ns() const
    {
        if (!cpuacct_.empty())
            return static_cast<double>(number(read_file(cpuacct_ + "/cpuacct.usage")));
        std::istringstream stat(read_file(unified_ + "/cpu.stat"));
        std::string key;
        double usec = 0;
        while (stat >> key >> usec && key != "usage_usec") {
        }
        return usec * 1000;
    }

    // Share of one processor over two seconds, in percent.
    double share() const
    {
        const auto before_ns = cpu_ns();
        const auto wall_before = harness::Clock::now();
        std::this_thread::sleep_for(2s);
        const auto used_ns = cpu_ns() - before_ns;
        return 100 * used_ns /
               static_cast<double>((harness::Clock::now() - wall_before).count());
    }

private:
    std::string unified_, memory_, cpuacct_;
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
    Cgroup cgroup() const { return Cgroup(pid()); }

    // Waits until the cgroup is charged at least this much; returns the charge.
    long charged_at_least(long bytes) const
    {
        const auto group = cgroup();
        harness::wait_until([&] { return group.memory_bytes() >= bytes; }, 30s, 20ms);
        return group.memory_bytes();
    }

private:
    const Engine &engine_;
    std::string id_;
};

struct EngineCase {
    std::string name;
    std::string engine;
    std::vector<std::string> run_args;  // after `run`, image included
    // For a detached container: what the test checks while it runs, and how it is ended.
    std::function<void(const Detached &)> while_running;
    std::vector<std::string> end_args;  // `stop` or `kill -s SIG`; empty: run in the foreground
    int exit_status;
    // From the start of a foreground run to its status, or from the end command until the
    // container's first process has ended.
    std::chrono::milliseconds bound;
};

void PrintTo(const EngineCase &engine_case, std::ostream *os) { *os << engine_case.name; }

class Engines : public testing::TestWithParam<EngineCase> {};

TEST_P(Engines, EndWithTheStatusTheReadmeGives)
{
    const EngineCase &c = GetParam();
    const Engine engine(c.engine);
    if (const auto reason = engine.skipped(); !reason.empty())
        GTEST_SKIP() << reason;

    if (c.end_args.empty()) {
        auto args = c.run_args;
        args.insert(args.begin(), {"run", "--rm"});
        const auto start = harness::Clock::now();
        const auto ending = engine.run(args);
        EXPECT_EQ(ending.exit_status, c.exit_status) << ending.out << ending.err;
        EXPECT_LE(harness::Clock::now() - start, c.bound);
        if (c.run_args.size() == 1) {  // the image alone: its usage line
            EXPECT_EQ(ending.out, "usage: ramhog MEM_IN_MB\n");
        }
        return;
    }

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
void held_64(const Detached &container)
{
    const auto charged = container.charged_at_least(64 * mib);
    EXPECT_GE(charged, 64 * mib);
    EXPECT_LE(charged, 80 * mib);
}

void throttled_to_a_quarter(const Detached &container)
{
    const auto group = container.cgroup();
    std::this_thread::sleep_for(500ms);  // past its first periods
    EXPECT_NEAR(group.share(), 25.0, 3.0);
}

std::vector<EngineCase> cases()
{
    std::vector<EngineCase> all;
    for (const std::string engine : {"docker", "podman"}) {
        const std::vector<std::string> limit_128m{"--memory", "128m", "--memory-swap", "128m"};
        auto held = [&](std::vector<std::string> extra) {
            extra.insert(extra.end(), limit_128m.begin(), limit_128m.end());
            extra.insert(extra.end(), {image, "ramhog", "64"});
            return extra;
        };
        all.push_back({engine + "_usage", engine, {image}, {}, {}, 0, 30s});
        all.push_back({engine + "_over_its_memory_limit", engine,
                       {"--memory", "256m", "--memory-swap", "256m", image, "ramhog", "512"},
                       {}, {}, 128 + SIGKILL, 60s});
        all.push_back({engine + "_held_then_stopped", engine, held({}), held_64, {"stop"},
                       128 + SIGTERM, 2s});
        all.push_back({engine + "_held_then_interrupted", engine, held({}), held_64,
                       {"kill", "-s", "INT"}, 128 + SIGINT, 2s});
        all.push_back({engine + "_spinning_under_a_quarter_cpu", engine,
                       {"--cpus", "0.25", image, "spinhog", "100"}, throttled_to_a_quarter,
                       {"stop"}, 128 + SIGTERM, 2s});
        all.push_back({engine + "_held_under_init_then_stopped", engine, held({"--init"}),
                       held_64, {"stop"}, 128 + SIGTERM, 2s});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Readme, Engines, testing::ValuesIn(cases()),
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

    ASSERT_EQ(docker.run({"exec", "-d", app.id(), "/spinhog", "100"}).exit_status, 0);
    std::this_thread::sleep_for(500ms);
    EXPECT_NEAR(app.cgroup().share(), 50.0, 5.0);
    EXPECT_EQ(docker.inspect(app.id(), "{{.State.Running}}"), "true");
}

}  // namespace
