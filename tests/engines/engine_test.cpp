// The image under Docker and Podman, run with the command lines the README and the manual
// pages give, read from them: the exit status of each run and how soon it came, what the
// container's cgroup was charged, and a load injected into a container that is already running. Then the image's way to a node: pushed to
// a registry and pulled back by digest, and the Kubernetes recipes run by `podman kube play`.
// The engines and the registry are started and stopped by the `engines` script around this
// suite.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <fstream>
#include <optional>
#include <sstream>

#include "cgroup.hpp"
#include "reader.hpp"
#include "harness.hpp"
#include "text.hpp"

namespace {

using namespace std::chrono_literals;
using text::read_file;
namespace fs = std::filesystem;

using json = nlohmann::json;

constexpr long mib = 1024 * 1024;
constexpr long nonroot = 65532;  // the image's user and group
const fs::path engines_dir = ENGINES_DIR;
const std::string image = "hogs:" HOGS_VERSION;


// The number a text starts with; 0 for none.
long number(const std::string &text)
{
    return std::strtol(text.c_str(), nullptr, 10);
}

// One engine's command line, as a user types it, pointed at the engine the suite started: the
// `engines` script writes it, an argument a line, with the environment it needs.
class Engine {
public:
    explicit Engine(std::string name) : name_(name), dir_(engines_dir / name) {}

    std::string skipped() const
    {
        return fs::exists(dir_ / "skipped") ? read_file(dir_ / "skipped") : "";
    }

    harness::Ending run(const std::vector<std::string> &args) const
    {
        auto argv = text::lines_of(dir_ / "command");
        argv.insert(argv.end(), args.begin(), args.end());
        harness::Options options;
        options.environment = text::lines_of(dir_ / "environment");
        return harness::run(argv.at(0), argv, 60s, options);
    }

    // What a pull from the suite's plain-HTTP registry needs, before the image's name.
    std::vector<std::string> registry_options() const
    {
        return text::lines_of(dir_ / "registry_options");
    }

    // A documented line run with the shell, this engine's command standing for its name.
    harness::Ending shell(const std::string &line, const std::string &dir) const
    {
        return harness::run("/bin/sh", shell_argv(line, dir), 60s, shell_options());
    }

    // The same, started and left running.
    std::unique_ptr<harness::Process> start_shell(const std::string &line,
                                                  const std::string &dir) const
    {
        return std::make_unique<harness::Process>("/bin/sh", shell_argv(line, dir),
                                                  shell_options());
    }

    // The engine's command line and its environment, NAME=VALUE, as a user's shell has them.
    std::vector<std::string> command() const { return text::lines_of(dir_ / "command"); }
    std::vector<std::string> environment() const { return text::lines_of(dir_ / "environment"); }

    // `inspect -f FORMAT` of a container, trimmed.
    std::string inspect(const std::string &id, const std::string &format) const
    {
        return text::trimmed(run({"inspect", "-f", format, id}).out);
    }

    // The shell's argument vector that runs a documented line as `shell` does.
    std::vector<std::string> shell_argv(const std::string &line, const std::string &dir) const
    {
        std::string function = name_ + "() { ";
        for (const auto &word : text::lines_of(dir_ / "command"))
            function += "'" + word + "' ";
        return {"sh", "-c", function + "\"$@\"; }; cd '" + dir + "' && " + line};
    }

private:
    harness::Options shell_options() const
    {
        harness::Options options;
        options.environment = text::lines_of(dir_ / "environment");
        return options;
    }

    std::string name_;
    fs::path dir_;
};

// A container started detached, removed at the end of the test whatever happened.
class Detached {
public:
    Detached(const Engine &engine, std::vector<std::string> args) : engine_(engine)
    {
        args.insert(args.begin(), {"run", "-d"});
        const auto started = engine_.run(args);
        id_ = text::trimmed(started.out);
        EXPECT_EQ(started.exit_status, 0) << started.err;
    }
    ~Detached() { engine_.run({"rm", "-f", id_}); }

    const std::string &id() const { return id_; }
    // The container's first process, as this machine numbers it.
    pid_t pid() const
    {
        return static_cast<pid_t>(number(engine_.inspect(id_, "{{.State.Pid}}")));
    }
    probes::Cgroup cgroup() const { return probes::Cgroup(pid()); }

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
        return probes::share_over([&] { return group.cpu_ns(); }, 2s).value_or(-1);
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
    EXPECT_EQ(text::trimmed(waited.out), std::to_string(c.exit_status)) << waited.err;
}

// Held: charged for what it asked, plus the little the program and the engine add.
void is_held_64(const Detached &container)
{
    const auto charged = container.charged_at_least(64 * mib);
    EXPECT_GE(charged, 64 * mib);
    EXPECT_LE(charged, 80 * mib);
    EXPECT_EQ(harness::status_field(container.pid(), "Uid"), nonroot) << "not the image's user";
}

void throttled_to_a_quarter(const Detached &container)
{
    ASSERT_TRUE(container.throttled_beyond(0)) << "never held back by its quota";
    EXPECT_NEAR(container.share_over_two_seconds(), 25.0, 3.0);
}

const std::vector<std::string> engines{"docker", "podman"};

// The words of a `run` line of the documents after `run`, without `--rm`, which each case adds
// or replaces, and without the comment; the version the manual pages are configured with put in.
std::vector<std::string> run_args(std::string line)
{
    line = line.substr(0, line.find(" #"));
    if (const auto at = line.find("@PROJECT_VERSION@"); at != std::string::npos)
        line.replace(at, 17, HOGS_VERSION);
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    std::vector<std::string> args;
    for (std::size_t i = 2; i < words.size(); ++i)
        if (words[i] != "--rm")
            args.push_back(words[i]);
    return args;
}

// Each documented `run` line once, as its arguments.
std::vector<std::vector<std::string>> documented_runs()
{
    std::vector<std::vector<std::string>> runs;
    for (const auto &id : {"readme-run", "ramhog-page-docker", "spinhog-page-docker"})
        for (const auto &line : doc_lines::command_lines(SOURCE_DIR, id))
            if (const auto args = run_args(line);
                std::find(runs.begin(), runs.end(), args) == runs.end())
                runs.push_back(args);
    return runs;
}

// What the README says each line also runs with: a read-only root, no capabilities and no
// privilege escalation.
std::vector<std::string> locked_down()
{
    std::istringstream in(doc_lines::command_lines(SOURCE_DIR, "readme-locked-down").at(0));
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// A run's arguments with options put in before the image.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &options)
{
    const auto at = std::find(args.begin(), args.end(), image);
    args.insert(at, options.begin(), options.end());
    return args;
}

bool ends_with_load(const std::vector<std::string> &args, const std::string &program,
                    const std::string &arg)
{
    return args.size() >= 2 && args[args.size() - 2] == program && args.back() == arg;
}

std::vector<RunCase> run_cases()
{
    std::vector<RunCase> all;
    for (const auto &engine : engines) {
        all.push_back({engine + "_usage", engine, {image}, 0, 30s, "usage: ramhog MEM_IN_MB\n"});
        for (const auto &args : documented_runs())
            if (ends_with_load(args, "ramhog", "512")) {
                all.push_back({engine + "_over_its_memory_limit", engine, args, 128 + SIGKILL, 60s,
                               std::nullopt});
                all.push_back({engine + "_over_its_memory_limit_locked_down", engine,
                               with(args, locked_down()), 128 + SIGKILL, 60s, std::nullopt});
            }
    }
    return all;
}

std::vector<EndedCase> ended_cases()
{
    std::vector<EndedCase> all;
    for (const auto &engine : engines)
        for (const auto &args : documented_runs()) {
            if (ends_with_load(args, "ramhog", "64")) {
                all.push_back({engine + "_held_then_stopped", engine, args, is_held_64, {"stop"},
                               128 + SIGTERM, 2s});
                all.push_back({engine + "_held_locked_down_then_stopped", engine,
                               with(args, locked_down()), is_held_64, {"stop"}, 128 + SIGTERM,
                               2s});
                all.push_back({engine + "_held_then_interrupted", engine, args, is_held_64,
                               {"kill", "-s", "INT"}, 128 + SIGINT, 2s});
                all.push_back({engine + "_held_under_init_then_stopped", engine,
                               with(args, {"--init"}), is_held_64, {"stop"}, 128 + SIGTERM, 2s});
            } else if (ends_with_load(args, "spinhog", "100")) {
                all.push_back({engine + "_spinning_under_a_quarter_cpu", engine, args,
                               throttled_to_a_quarter, {"stop"}, 128 + SIGTERM, 2s});
                all.push_back({engine + "_spinning_locked_down_under_a_quarter_cpu", engine,
                               with(args, locked_down()), throttled_to_a_quarter, {"stop"},
                               128 + SIGTERM, 2s});
            }
        }
    return all;
}

// Every documented line is one that a case above judges.
TEST(Documented, EveryRunLineIsJudged)
{
    for (const auto &args : documented_runs()) {
        const bool judged = ends_with_load(args, "ramhog", "512") ||
                            ends_with_load(args, "ramhog", "64") ||
                            ends_with_load(args, "spinhog", "100");
        std::ostringstream line;
        for (const auto &word : args)
            line << word << ' ';
        EXPECT_TRUE(judged) << "no case judges `run " << line.str() << "`";
    }
}

INSTANTIATE_TEST_SUITE_P(Readme, RunToTheEnd, testing::ValuesIn(run_cases()),
                         [](const auto &tested) { return tested.param.name; });
INSTANTIATE_TEST_SUITE_P(Readme, StartedThenEnded, testing::ValuesIn(ended_cases()),
                         [](const auto &tested) { return tested.param.name; });

// A load injected into an application's running container, as a chaos test does, with the
// README's line for the engine (Podman's alike), from a folder whose build/ is this build: copied
// in, started beside the application, charged to the application's cgroup and throttled with it.
class Injected : public testing::TestWithParam<std::string> {};

// A README line as a user of this engine runs it: the engine's name for docker's, and the
// application's container for APP.
std::string for_engine(std::string line, const std::string &engine, const std::string &app)
{
    for (const auto &[from, to] :
         {std::pair{std::string("docker "), engine + " "}, {std::string("APP"), app}})
        for (auto at = line.find(from); at != std::string::npos;
             at = line.find(from, at + to.size()))
            line.replace(at, from.size(), to);
    return line;
}

// Where the README's lines run: a folder laid out as a clone, whose build/ is this build.
fs::path readme_stage()
{
    const fs::path stage = fs::path(BINARY_DIR) / "tests" / "engines" / "stage";
    fs::create_directories(stage);
    fs::remove(stage / "build");
    fs::create_directory_symlink(BINARY_DIR, stage / "build");
    return stage;
}

TEST_P(Injected, IntoARunningContainerIsChargedToItAndLeavesItRunning)
{
    const Engine engine(GetParam());
    if (const auto reason = engine.skipped(); !reason.empty())
        GTEST_SKIP() << reason;
    const Detached app(engine, {"--memory", "128m", "--memory-swap", "128m", "--cpus", "0.5",
                                image, "ramhog", "16"});
    const auto before = app.charged_at_least(16 * mib);

    const auto line =
        for_engine(doc_lines::command_lines(SOURCE_DIR, "readme-inject").at(0), GetParam(), app.id());
    const auto injected = engine.shell(line, readme_stage());
    ASSERT_EQ(injected.exit_status, 0) << line << "\n" << injected.err;
    const auto charged = app.charged_at_least(before + 64 * mib) - before;
    EXPECT_GE(charged, 48 * mib);
    EXPECT_LE(charged, 80 * mib);

    const auto copied = engine.run({"cp", SPINHOG_PATH, app.id() + ":/spinhog"});
    ASSERT_EQ(copied.exit_status, 0) << copied.err;
    const long throttled = app.cgroup().throttled_periods().value_or(0);
    ASSERT_EQ(engine.run({"exec", "-d", app.id(), "/spinhog", "100"}).exit_status, 0);
    ASSERT_TRUE(app.throttled_beyond(throttled)) << "never held back by the app's quota";
    EXPECT_NEAR(app.share_over_two_seconds(), 50.0, 5.0);
    EXPECT_EQ(engine.inspect(app.id(), "{{.State.Running}}"), "true");
}

INSTANTIATE_TEST_SUITE_P(Readme, Injected, testing::ValuesIn(engines),
                         [](const auto &tested) { return tested.param; });

// Whether a process has a handler for a signal in place.
bool catches(pid_t pid, int sig)
{
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1) != 0;
    return false;
}

// Ctrl-C typed at `run -it`, as the README says: the terminal's interrupt reaches the program
// as the container's first process, which ends with 130, and the engine passes that on.
class Interactive : public testing::TestWithParam<std::string> {};

TEST_P(Interactive, CtrlCEndsItWith130)
{
    const Engine engine(GetParam());
    if (const auto reason = engine.skipped(); !reason.empty())
        GTEST_SKIP() << reason;
    const std::string name = "hogs-ctrl-c-" + GetParam();
    engine.run({"rm", "-f", name});
    auto argv = engine.command();
    argv.insert(argv.end(), {"run", "-it", "--rm", "--name", name, image, "ramhog", "16"});
    const auto environment = engine.environment();

    int terminal = -1;
    const pid_t client = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(client, 0);
    if (client == 0) {
        for (const auto &variable : environment)
            putenv(const_cast<char *>(variable.c_str()));
        std::vector<char *> args;
        for (auto &arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // What the client writes to its terminal is read and dropped, so that it never blocks.
    const auto drain = [terminal] {
        char buffer[4096];
        while (read(terminal, buffer, sizeof buffer) > 0) {
        }
    };
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    pid_t pid = 0;
    const bool ready = harness::wait_until(
        [&] {
            drain();
            pid = static_cast<pid_t>(number(engine.inspect(name, "{{.State.Pid}}")));
            return pid > 0 && catches(pid, SIGINT);
        },
        30s, 50ms);
    int status = -1;
    if (ready) {
        EXPECT_EQ(write(terminal, "\x03", 1), 1);
        harness::wait_until(
            [&] {
                drain();
                return waitpid(client, &status, WNOHANG) == client;
            },
            20s, 20ms);
    }
    if (status == -1) {
        kill(client, SIGKILL);
        waitpid(client, &status, 0);
        engine.run({"rm", "-f", name});
    }
    close(terminal);
    ASSERT_TRUE(ready) << "the program never ran with its SIGINT handler in place";
    ASSERT_TRUE(WIFEXITED(status)) << "the client did not end after Ctrl-C";
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
}

INSTANTIATE_TEST_SUITE_P(Readme, Interactive, testing::ValuesIn(engines),
                         [](const auto &tested) { return tested.param; });

// A load started on the node and moved into an application's running container, which needs
// nothing inside it: the application is locked down, non-root with a read-only root and no
// capabilities. The load is charged to the application's cgroup and held to its quota; ended by
// its PID from the node, it leaves the application running; and it ends when the application
// does, so that the engine can remove the container's groups.
class FromTheNode : public testing::TestWithParam<std::string> {};

TEST_P(FromTheNode, LoadIsChargedToALockedDownContainerAndEndsByItsPidOrWithTheContainer)
{
    const Engine engine(GetParam());
    if (const auto reason = engine.skipped(); !reason.empty())
        GTEST_SKIP() << reason;
    const Detached app(engine, {"--read-only", "--cap-drop", "ALL", "--memory", "128m",
                                "--memory-swap", "128m", "--cpus", "0.5", image, "ramhog", "16"});
    const pid_t app_pid = app.pid();
    const auto before = app.charged_at_least(16 * mib);
    const auto hog_into = [&](const char *program, const char *arg) {
        return std::make_unique<harness::Process>(
            HOG_INTO_PATH, std::vector<std::string>{"hog-into", "--container", app.id(),
                                                    std::to_string(app_pid), program, arg});
    };

    // docs/hog-into.md's lines, which start ramhog and end it by its PID. Between the two, the test
    // waits until it has seen the load charged, and a file says so.
    const auto stage = readme_stage();
    const auto loaded = stage / "loaded";
    fs::remove(loaded);
    std::string lines;
    for (const auto &line : doc_lines::command_lines(SOURCE_DIR, "hog-into-docker"))
        lines += (line.rfind("kill ", 0) == 0
                      ? "until [ -e '" + loaded.string() + "' ]; do sleep 0.1; done\n"
                      : "") +
                 for_engine(line, GetParam(), app.id()) + "\n";
    lines += "wait $!; echo \"the load ended with $?\"";
    const auto shell = engine.start_shell(lines, stage);
    const auto charged = app.charged_at_least(before + 64 * mib) - before;
    EXPECT_GE(charged, 48 * mib);
    EXPECT_LE(charged, 80 * mib);
    std::ofstream{loaded};
    const auto ended = shell->wait(5s);
    EXPECT_EQ(ended.out, "the load ended with " + std::to_string(128 + SIGTERM) + "\n")
        << lines << "\n" << ended.err;
    EXPECT_EQ(engine.inspect(app.id(), "{{.State.Running}}"), "true");
    EXPECT_EQ(app.pid(), app_pid) << "the application was restarted";

    const long throttled = app.cgroup().throttled_periods().value_or(0);
    const auto spinhog = hog_into(SPINHOG_PATH, "100");
    ASSERT_TRUE(app.throttled_beyond(throttled)) << "never held back by the app's quota";
    EXPECT_NEAR(app.share_over_two_seconds(), 50.0, 5.0);
    const auto stopped = engine.run({"stop", app.id()});
    EXPECT_EQ(stopped.exit_status, 0) << stopped.err;
    const auto ending = spinhog->wait(5s);
    EXPECT_EQ(ending.term_signal, SIGKILL) << "the load outlived its container";
    EXPECT_EQ(ending.err, "hog-into: process " + std::to_string(app_pid) +
                              " ended, so its load is ended\n");
    const auto removed = engine.run({"rm", app.id()});
    EXPECT_EQ(removed.exit_status, 0) << removed.err;
}

INSTANTIATE_TEST_SUITE_P(Engines, FromTheNode, testing::ValuesIn(engines),
                         [](const auto &tested) { return tested.param; });

// The capabilities this process holds, by the names engines take them: root's, as
// `kubectl debug node --profile=sysadmin` gives its privileged container. `--privileged` would
// ask for more than root has here. Debian's Docker 20.10 knows none past CAP_AUDIT_READ, and
// the loader needs none of those.
std::vector<std::string> own_capabilities()
{
    static const char *const names[] = {
        "CHOWN",       "DAC_OVERRIDE",     "DAC_READ_SEARCH", "FOWNER",          "FSETID",
        "KILL",        "SETGID",           "SETUID",          "SETPCAP",         "LINUX_IMMUTABLE",
        "NET_BIND_SERVICE", "NET_BROADCAST", "NET_ADMIN",     "NET_RAW",         "IPC_LOCK",
        "IPC_OWNER",   "SYS_MODULE",       "SYS_RAWIO",       "SYS_CHROOT",      "SYS_PTRACE",
        "SYS_PACCT",   "SYS_ADMIN",        "SYS_BOOT",        "SYS_NICE",        "SYS_RESOURCE",
        "SYS_TIME",    "SYS_TTY_CONFIG",   "MKNOD",           "LEASE",           "AUDIT_WRITE",
        "AUDIT_CONTROL", "SETFCAP",        "MAC_OVERRIDE",    "MAC_ADMIN",       "SYSLOG",
        "WAKE_ALARM",  "BLOCK_SUSPEND",    "AUDIT_READ"};
    std::istringstream status(read_file("/proc/self/status"));
    unsigned long long held = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("CapEff:", 0) == 0)
            held = std::stoull(line.substr(7), nullptr, 16);
    std::vector<std::string> capabilities;
    for (std::size_t cap = 0; cap < std::size(names); ++cap)
        if (held >> cap & 1)
            capabilities.push_back(names[cap]);
    return capabilities;
}

// The user, capabilities and parent of a process, from /proc.
std::string status_line(pid_t pid, const std::string &key)
{
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return line.substr(key.size());
    return "";
}

// The node image, started as `kubectl debug node/NODE --profile=sysadmin` starts it: in the
// node's PID and cgroup namespaces, with the node's root at /host, no network, privileged and
// with no seccomp filter; with a terminal (`-it`) or without. This is docs/hog-into.md's engine
// line, with the application's ID filled in, this engine for `docker`, and root's capabilities by
// name for `--privileged`, which asks for more than root has here. Given the application's ID
// alone, the loader finds the application's first process and loads it: the load is in exactly
// the application's groups, as 65532 with no capabilities, and is charged to it. Removing the
// debug container ends the load and leaves the application running; then the load ends with
// the application, or, on a terminal, with Ctrl-C there.
class AsKubectlDebugNodeStartsIt
    : public testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(AsKubectlDebugNodeStartsIt, LoadsAContainerByItsIdAlone)
{
    const std::string engine_name = std::get<0>(GetParam());
    const bool with_a_terminal = std::get<1>(GetParam());
    const Engine engine(engine_name);
    if (const auto reason = engine.skipped(); !reason.empty())
        GTEST_SKIP() << reason;
    const Detached app(engine, {"--read-only", "--cap-drop", "ALL", "--memory", "128m",
                                "--memory-swap", "128m", image, "ramhog", "16"});
    const pid_t app_pid = app.pid();
    const auto before = app.charged_at_least(16 * mib);

    std::string capabilities;
    for (const auto &capability : own_capabilities())
        capabilities += (capabilities.empty() ? "--cap-add " : " --cap-add ") + capability;
    std::string line;
    for (const auto &written : doc_lines::command_lines(SOURCE_DIR, "hog-into-node-engine"))
        line += written + "\n";
    line = for_engine(line, engine_name, app.id());
    ASSERT_NE(line.find("--privileged"), std::string::npos) << line;
    line.replace(line.find("--privileged"), 12, capabilities);
    if (with_a_terminal)
        line.replace(line.find(" run "), 5, " run -it ");
    const auto argv = engine.shell_argv(line, readme_stage());

    // The debug container's client, on a terminal of its own or not; started anew each round.
    struct Client {
        pid_t pid = -1;
        int terminal = -1;
        std::unique_ptr<harness::Process> plain;
    };
    const auto start = [&](Client &client) {
        if (!with_a_terminal) {
            client.plain = engine.start_shell(line, readme_stage());
            client.pid = client.plain->pid();
            return;
        }
        const auto environment = engine.environment();
        client.pid = forkpty(&client.terminal, nullptr, nullptr, nullptr);
        if (client.pid == 0) {
            for (const auto &variable : environment)
                putenv(const_cast<char *>(variable.c_str()));
            std::vector<char *> args;
            for (const auto &arg : argv)
                args.push_back(const_cast<char *>(arg.c_str()));
            args.push_back(nullptr);
            execv("/bin/sh", args.data());
            _exit(127);
        }
        fcntl(client.terminal, F_SETFL, O_NONBLOCK);
    };
    const auto drain = [](const Client &client) {
        char buffer[4096];
        while (client.terminal >= 0 && read(client.terminal, buffer, sizeof buffer) > 0) {
        }
    };
    // The client's status once it ends, as a shell gives it; -1 if it outlives the deadline.
    const auto ended = [&](Client &client, std::chrono::milliseconds deadline) {
        int status = -1;
        if (client.plain) {
            const auto ending = client.plain->wait(deadline);
            status = ending.timed_out ? -1
                     : ending.term_signal != 0 ? 128 + ending.term_signal
                                               : ending.exit_status;
        } else if (!harness::wait_until(
                       [&] {
                           drain(client);
                           return waitpid(client.pid, &status, WNOHANG) == client.pid;
                       },
                       deadline, 20ms)) {
            kill(client.pid, SIGKILL);
            waitpid(client.pid, nullptr, 0);
            status = -1;
        } else {
            status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        }
        if (client.terminal >= 0)
            close(client.terminal);
        client.terminal = -1;
        return status;
    };
    // The load: a child of the loader that runs ramhog as the load's user. The suite runs
    // alone, so it is this test's.
    const auto load_of = [&](Client &client) {
        pid_t load = 0;
        harness::wait_until(
            [&] {
                drain(client);
                for (const auto &entry : fs::directory_iterator("/proc")) {
                    const pid_t pid = static_cast<pid_t>(number(entry.path().filename().string()));
                    const auto parent = number(status_line(pid, "PPid:\t"));
                    if (pid > 0 && parent > 0 &&
                        text::trimmed(read_file(entry.path() / "comm")) == "ramhog" &&
                        status_line(pid, "Uid:\t").rfind("65532\t", 0) == 0 &&
                        text::trimmed(read_file("/proc/" + std::to_string(parent) + "/comm")) ==
                            "hog-into")
                        load = pid;
                }
                return load > 0;
            },
            60s, 50ms);
        return load;
    };
    // The running container whose first process is the load's parent, the loader.
    const auto debug_container = [&](pid_t load) {
        const auto loader = std::to_string(number(status_line(load, "PPid:\t")));
        std::istringstream ids(engine.run({"ps", "-q", "--no-trunc"}).out);
        for (std::string id; ids >> id;)
            if (engine.inspect(id, "{{.State.Pid}}") == loader)
                return id;
        return std::string();
    };
    const auto gone = [](pid_t pid) {
        return harness::wait_until([&] { return !harness::state(pid); }, 5s);
    };

    Client first;
    start(first);
    const pid_t load = load_of(first);
    ASSERT_GT(load, 0) << "the debug container never loaded the application:\n" << line;
    EXPECT_EQ(read_file("/proc/" + std::to_string(load) + "/cgroup"),
              read_file("/proc/" + std::to_string(app_pid) + "/cgroup"));
    EXPECT_EQ(status_line(load, "CapEff:\t"), "0000000000000000");
    const auto charged = app.charged_at_least(before + 64 * mib) - before;
    EXPECT_GE(charged, 48 * mib);
    EXPECT_LE(charged, 80 * mib);
    const auto debug = debug_container(load);
    ASSERT_FALSE(debug.empty()) << "no container runs the loader";
    const auto removed = engine.run({"rm", "-f", debug});
    EXPECT_EQ(removed.exit_status, 0) << removed.err;
    EXPECT_TRUE(gone(load)) << "the load outlived the removed debug container";
    ended(first, 10s);
    EXPECT_EQ(engine.inspect(app.id(), "{{.State.Running}}"), "true");
    EXPECT_EQ(app.pid(), app_pid) << "the application was restarted";

    Client second;
    start(second);
    const pid_t again = load_of(second);
    ASSERT_GT(again, 0) << "the debug container never loaded the application again";
    const auto debug_again = debug_container(again);
    if (with_a_terminal) {
        EXPECT_EQ(write(second.terminal, "\x03", 1), 1);
        EXPECT_EQ(ended(second, 20s), 128 + SIGINT) << "Ctrl-C did not end the load";
        EXPECT_TRUE(gone(again));
        EXPECT_EQ(engine.inspect(app.id(), "{{.State.Running}}"), "true");
    } else {
        EXPECT_EQ(engine.run({"stop", app.id()}).exit_status, 0);
        EXPECT_TRUE(gone(again)) << "the load outlived the application";
        EXPECT_EQ(ended(second, 20s), 128 + SIGKILL);
    }
    engine.run({"rm", "-f", debug_again});
}

INSTANTIATE_TEST_SUITE_P(
    Engines, AsKubectlDebugNodeStartsIt,
    testing::Combine(testing::ValuesIn(engines), testing::Bool()),
    [](const auto &tested) {
        return std::get<0>(tested.param) +
               (std::get<1>(tested.param) ? "_with_a_terminal" : "_without_one");
    });

// The digest of the image index in the OCI archive the build wrote.
std::string archive_index_digest()
{
    const auto index = harness::run("/usr/bin/tar", {"tar", "-xOf", IMAGE_ARCHIVE, "index.json"});
    const json parsed = json::parse(index.out, nullptr, false);
    const json::json_pointer digest("/manifests/0/digest");
    return !parsed.is_discarded() && parsed.contains(digest) ? parsed[digest].get<std::string>()
                                                             : "";
}

// The registry the `engines` script started, HOST:PORT; empty where it could not start.
std::string registry_address()
{
    const auto file = engines_dir / "registry" / "address";
    return fs::exists(file) ? text::trimmed(read_file(file)) : "";
}

// The image index pushed to the registry with the README's line, which a plain-HTTP registry
// needs told, once for every case that reads it: the digest the push wrote, empty when it
// failed.
const std::string &pushed_digest()
{
    static const std::string digest = [] {
        const auto digest_file = engines_dir / "registry" / "hogs.digest";
        const auto copied = harness::run(
            "/usr/bin/skopeo",
            {"skopeo", "copy", "--quiet", "--all", "--preserve-digests", "--digestfile",
             digest_file.string(), "--dest-tls-verify=false",
             std::string("oci-archive:") + IMAGE_ARCHIVE,
             "docker://" + registry_address() + "/hogs:" HOGS_VERSION},
            120s);
        EXPECT_EQ(copied.exit_status, 0) << copied.err;
        return copied.exit_status == 0 ? text::trimmed(read_file(digest_file)) : "";
    }();
    return digest;
}

class Registry : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (const auto skipped = engines_dir / "registry" / "skipped"; fs::exists(skipped))
            GTEST_SKIP() << read_file(skipped);
        ASSERT_FALSE(pushed_digest().empty());
    }
};

TEST_P(Registry, HoldsEveryPlatformUnderTheArchivesDigestAndEachEngineRunsItByDigest)
{
    const auto index = harness::run(
        "/usr/bin/skopeo", {"skopeo", "inspect", "--raw", "--tls-verify=false",
                            "docker://" + registry_address() + "/hogs:" HOGS_VERSION});
    const json parsed = json::parse(index.out, nullptr, false);
    std::ostringstream platforms;
    for (const auto &manifest : parsed.is_object() ? parsed.value("manifests", json()) : json()) {
        const json platform = manifest.value("platform", json::object());
        platforms << (platforms.tellp() > 0 ? " " : "") << platform.value("os", "") << '/'
                  << platform.value("architecture", "");
        if (platform.contains("variant"))
            platforms << '/' << platform.value("variant", "");
    }
    EXPECT_EQ(platforms.str(), IMAGE_PLATFORMS) << index.out << index.err;

    const Engine engine(GetParam());
    if (const auto reason = engine.skipped(); !reason.empty())
        GTEST_SKIP() << reason;
    const std::string digest = archive_index_digest();
    ASSERT_EQ(digest.rfind("sha256:", 0), 0u) << "no index digest in " << IMAGE_ARCHIVE;
    EXPECT_EQ(pushed_digest(), digest);
    const std::string by_digest = registry_address() + "/hogs@" + digest;
    std::vector<std::string> pull{"pull", "--quiet"};
    for (const auto &option : engine.registry_options())
        pull.push_back(option);
    pull.push_back(by_digest);
    const auto pulled = engine.run(pull);
    ASSERT_EQ(pulled.exit_status, 0) << pulled.err;
    const auto ran = engine.run({"run", "--rm", by_digest});
    EXPECT_EQ(ran.out, "usage: ramhog MEM_IN_MB\n") << ran.err;
    EXPECT_EQ(ran.exit_status, 0);
    engine.run({"rmi", by_digest});
}

INSTANTIATE_TEST_SUITE_P(PulledBy, Registry, testing::ValuesIn(engines),
                         [](const auto &tested) { return tested.param; });

// The share of one processor a process wanted over two seconds: on one, or runnable and
// waiting for one. Other load on the machine does not lower it; a quota would.
double wanted_share(pid_t pid)
{
    return probes::share_over([pid] { return harness::wanted_ns(pid); }, 2s).value_or(-1);
}

// A recipe from deploy/kubernetes, as written, run by `podman kube play`; each of its
// containers, named POD-CONTAINER, is judged while it runs, then `podman kube down` ends it.
struct RecipeCase {
    std::string recipe;
    std::vector<std::string> containers;
    std::function<void(const Engine &, const std::string &container)> judge;
};

void PrintTo(const RecipeCase &recipe_case, std::ostream *os) { *os << recipe_case.recipe; }

class Recipe : public testing::TestWithParam<RecipeCase> {};

// The container's first process once it runs; 0 if it never did.
pid_t running_pid(const Engine &podman, const std::string &container)
{
    pid_t pid = 0;
    harness::wait_until(
        [&] {
            pid = static_cast<pid_t>(number(podman.inspect(container, "{{.State.Pid}}")));
            return pid > 0;
        },
        30s, 50ms);
    return pid;
}

TEST_P(Recipe, RunsUnderPodmanKubePlayAsItsCommentSays)
{
    const Engine podman("podman");
    if (const auto reason = podman.skipped(); !reason.empty())
        GTEST_SKIP() << reason;
    const std::string recipe = std::string(RECIPES_DIR) + "/" + GetParam().recipe;
    struct Down {
        const Engine &podman;
        const std::string &recipe;
        ~Down() { podman.run({"kube", "down", recipe}); }
    } down{podman, recipe};
    // No network: the recipes need none, and Podman would otherwise make a bridge on the host
    // for the Pod's default network, which outlives the suite.
    const auto played = podman.run({"kube", "play", "--network", "none", recipe});
    ASSERT_EQ(played.exit_status, 0) << played.out << played.err;
    for (const auto &container : GetParam().containers) {
        SCOPED_TRACE(container);
        GetParam().judge(podman, container);
    }
}

// Held to one processor, the recipe's limit, and busy for the share it asks.
std::function<void(const Engine &, const std::string &)> spinning(double percent)
{
    return [percent](const Engine &podman, const std::string &container) {
        const pid_t pid = running_pid(podman, container);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(probes::Cgroup(pid).cpu_limit(), 1.0);
        EXPECT_NEAR(wanted_share(pid), percent, 8.0);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Kubernetes, Recipe,
    testing::Values(
        // Over its limit: ended by the OOM killer.
        RecipeCase{"ramhog-oom-pod.yaml", {"ramhog-oom-ramhog"},
                   [](const Engine &podman, const std::string &container) {
                       const auto exited = [&] {
                           return podman.inspect(container, "{{.State.Status}}") == "exited";
                       };
                       EXPECT_TRUE(harness::wait_until(exited, 60s, 100ms));
                       EXPECT_EQ(podman.inspect(container, "{{.State.ExitCode}}"), "137");
                   }},
        // The Deployments: their Pods are numbered from 0.
        RecipeCase{"spinhog-hpa.yaml", {"spinhog-pod-0-spinhog"}, spinning(50)},
        RecipeCase{"ramhog-memory-hpa.yaml", {"ramhog-pod-0-ramhog"},
                   [](const Engine &podman, const std::string &container) {
                       const pid_t pid = running_pid(podman, container);
                       ASSERT_GT(pid, 0);
                       const probes::Cgroup group(pid);
                       harness::wait_until(
                           [&] { return group.memory_bytes().value_or(0) >= 96 * mib; }, 30s, 20ms);
                       EXPECT_GE(group.memory_bytes(), 96 * mib);
                       EXPECT_LE(group.memory_bytes(), 112 * mib);
                   }},
        RecipeCase{"spinhog-cores-pod.yaml",
                   {"spinhog-cores-spinhog-0", "spinhog-cores-spinhog-1",
                    "spinhog-cores-spinhog-2", "spinhog-cores-spinhog-3"},
                   spinning(100)},
        // The Downward API gives the request in MiB. Kubernetes, not Podman, then expands
        // $(MEM_MIB) in the command, so only the variable is judged here.
        RecipeCase{"ramhog-request-pod.yaml", {"ramhog-request-ramhog"},
                   [](const Engine &podman, const std::string &container) {
                       const auto env = podman.inspect(
                           container, "{{range .Config.Env}}{{println .}}{{end}}");
                       std::istringstream lines(env);
                       bool found = false;
                       for (std::string line; std::getline(lines, line);)
                           found = found || line == "MEM_MIB=64";
                       EXPECT_TRUE(found) << env;
                   }}),
    [](const auto &tested) {
        std::string name = tested.param.recipe.substr(0, tested.param.recipe.find('.'));
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

}  // namespace
