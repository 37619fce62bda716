// The node loader, hog-into, against the targets and layouts a careless or hostile caller can
// give it on this machine's cgroup layout. Each refusal exits with a failure and a message
// naming what was wrong, and starts no load: the loader itself ends, where a started load
// would hold until killed. Each accepted target gets its load in exactly its own groups, as
// 65532 with no capabilities and the target's oom_score_adj, and the load ends with it. The
// load holds nothing of its caller's but what the loader names, as /proc shows from outside:
// whatever it held, any process of its user could take.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <linux/keyctl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "harness.hpp"
#include "parse.hpp"
#include "text.hpp"

namespace {

using namespace std::chrono_literals;
using text::read_file;
namespace fs = std::filesystem;


std::string line_of(const std::string &text, const std::string &key)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(key))
            return line.substr(key.size());
    return "";
}


std::string proc_path(pid_t pid, const std::string &file)
{
    return "/proc/" + std::to_string(pid) + "/" + file;
}

std::string proc(pid_t pid, const std::string &file)
{
    return read_file(proc_path(pid, file));
}

// The load that a watcher, the loader's own process, started: its child that runs as the load's
// user, once it does. The loader's child is root until it has become the load.
pid_t load_of(pid_t watcher)
{
    pid_t load = 0;
    harness::wait_until(
        [&] {
            std::istringstream children(
                proc(watcher, "task/" + std::to_string(watcher) + "/children"));
            for (pid_t child; children >> child;)
                if (const auto uid = line_of(proc(child, "status"), "Uid:\t");
                    !uid.empty() && !uid.starts_with("0\t"))
                    load = child;
            return load > 0;
        },
        10s);
    return load;
}

// Where the root of each cgroup hierarchy is mounted here, found as the loader finds a group.
std::vector<fs::path> hierarchies()
{
    std::vector<hog_into::Group> groups;
    if (hog_into::parse_group_lines(proc(getpid(), "cgroup"), getpid(), groups))
        return {};
    const std::string mountinfo = read_file("/proc/self/mountinfo");
    std::vector<fs::path> mounted;
    for (hog_into::Group root : groups) {
        root.path = "/";
        std::vector<hog_into::Group> one{root};
        // The root's directory is the mount point with a slash after it.
        if (!hog_into::locate(mountinfo, one))
            mounted.push_back(fs::path(one.front().dir).parent_path());
    }
    return mounted;
}

// Makes a group, path from a hierarchy's root, with each group above it that is not there yet;
// returns those it made, the highest first.
std::vector<fs::path> make_group(const fs::path &hierarchy, const fs::path &path)
{
    std::vector<fs::path> made;
    fs::path dir = hierarchy;
    for (const fs::path &name : path) {
        const fs::path parent = dir;
        dir /= name;
        if (!fs::create_directory(dir))
            continue;
        made.push_back(dir);
        // A cpuset group takes no process until it is given processors and memory nodes.
        for (const char *file : {"cpuset.cpus", "cpuset.mems"})
            if (fs::exists(dir / file))
                std::ofstream(dir / file) << read_file(parent / file);
    }
    return made;
}

// What a target runs in its groups, and the name it has once it runs it.
struct Command {
    std::string line;
    std::string name;
};

// A process in a group of its own in every hierarchy, named with a space and a trailing colon
// as a runtime may name one; or a zombie child of such a process. Removing the groups at the
// end says whether anything was left in them.
class Target {
public:
    enum Kind { live, zombie };
    // A container's process is in a PID namespace of its own; a host's is in the node's.
    enum Where { in_a_container, on_the_host };

    Target(const std::string &name, Kind kind = live, Where where = in_a_container,
           const Command &command = Command{"sleep 1000", "sleep"})
        : name_(name)
    {
        std::vector<std::string> argv{"sh", "-c",
                                      "for procs; do echo $$ > \"$procs\" || exit 1; done; " +
                                          std::string(kind == zombie ? "sleep 0 & " : "") +
                                          "exec " + command.line,
                                      "sh"};
        for (const fs::path &hierarchy : hierarchies()) {
            const fs::path dir = hierarchy / name;
            for (const fs::path &made : make_group(hierarchy, name))
                if (made != dir)
                    parents_.insert(parents_.begin(), made);
            dirs_.push_back(dir);
            decoys_.push_back(hierarchy / name.substr(0, name.size() - 1));
            fs::create_directory(decoys_.back());
            argv.push_back(dir / "cgroup.procs");
        }
        harness::Options options;
        options.own_pid_namespace = where == in_a_container;
        shell_ = std::make_unique<harness::Process>("/bin/sh", argv, options);
        const pid_t shell = shell_->pid();
        const bool started = harness::wait_until(
            [&] {
                const auto children = proc(shell, "task/" + std::to_string(shell) + "/children");
                pid_ = kind == live ? shell : std::atoi(children.c_str());
                return text::trimmed(proc(shell, "comm")) == command.name &&
                       (kind == live || harness::state(pid_) == 'Z');
            },
            10s);
        EXPECT_TRUE(started) << "the target never settled in its groups";
    }
    Target(const Target &) = delete;
    Target &operator=(const Target &) = delete;

    // A process killed in its groups, a load or a process that took its PID, leaves them only
    // once it has been reaped, and a group above them only once another test's has gone: each
    // is waited for a while, so that no group is left behind.
    ~Target()
    {
        thaw();
        end();
        std::error_code ignored;
        const auto remove = [&](const fs::path &dir) {
            harness::wait_until([&] { return fs::remove(dir, ignored) || !fs::exists(dir); }, 5s,
                                20ms);
        };
        for (const fs::path &dir : dirs_)
            remove(dir);
        for (const fs::path &dir : decoys_)
            fs::remove(dir, ignored);
        for (const fs::path &dir : parents_)
            remove(dir);
    }

    pid_t pid() const { return pid_; }
    // Its groups, and beside each an empty one whose name is a prefix of it.
    const std::vector<fs::path> &dirs() const { return dirs_; }
    const std::vector<fs::path> &decoys() const { return decoys_; }

    void freeze() const
    {
        for (const fs::path &dir : dirs_) {
            if (fs::exists(dir / "freezer.state"))
                std::ofstream(dir / "freezer.state") << "FROZEN";
            if (fs::exists(dir / "cgroup.freeze"))
                std::ofstream(dir / "cgroup.freeze") << "1";
        }
    }

    void end()
    {
        if (shell_) {
            shell_->signal(SIGKILL);
            shell_->wait(10s);
        }
        shell_.reset();
    }

    // Says whether each of the groups could be removed: none has a process left in it. A
    // process killed there leaves it once its new parent, this machine's init, has reaped it.
    bool remove_groups() const
    {
        std::error_code error;
        harness::wait_until(
            [&] {
                for (const fs::path &dir : dirs_) {
                    fs::remove(dir, error);  // one already gone is no error
                    if (error)
                        return false;
                }
                return true;
            },
            5s, 20ms);
        EXPECT_FALSE(error) << error.message();
        return !error;
    }

    void thaw() const
    {
        for (const fs::path &dir : dirs_) {
            if (fs::exists(dir / "freezer.state"))
                std::ofstream(dir / "freezer.state") << "THAWED";
            if (fs::exists(dir / "cgroup.freeze"))
                std::ofstream(dir / "cgroup.freeze") << "0";
        }
    }

private:

    std::string name_;
    std::vector<fs::path> dirs_;
    std::vector<fs::path> decoys_;
    std::vector<fs::path> parents_;  // the groups made above its own, deepest first
    std::unique_ptr<harness::Process> shell_;
    pid_t pid_ = -1;
};

// The processes in the target's group of one hierarchy, the target's among them.
std::vector<pid_t> in_group(const Target &target)
{
    std::vector<pid_t> pids;
    std::istringstream procs(read_file(target.dirs().front() / "cgroup.procs"));
    for (pid_t pid; procs >> pid;)
        pids.push_back(pid);
    return pids;
}

// A group name of this test's own, as a runtime may name one: with a space and a trailing colon,
// and anything else the test puts in. The test process's PID makes it this run's, so that what
// one failed run left in its groups cannot fail the next.
std::string group_name(const std::string &more = "")
{
    const auto *test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("hogs node ") + test->name() + "." +
                       std::to_string(getpid()) + more + ":";
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

std::string skip_reason()
{
    if (geteuid() != 0)
        return "the loader moves processes between cgroups, which needs root";
    if (hierarchies().empty())
        return "no cgroup hierarchy is mounted here";
    return "";
}

std::vector<std::string> with(std::vector<std::string> argv, const std::vector<std::string> &more)
{
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

// Arguments the loader cannot use are refused before it looks at any process.
struct Arguments {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string message;
};

void PrintTo(const Arguments &refused, std::ostream *os) { *os << refused.name; }

class RefusesArguments : public testing::TestWithParam<Arguments> {};

TEST_P(RefusesArguments, WithAFailureAndAMessage)
{
    const Arguments &refused = GetParam();
    const auto ending = harness::run(HOG_INTO_PATH, with({"hog-into"}, refused.args));
    EXPECT_EQ(ending.exit_status, refused.status);
    EXPECT_EQ(ending.err, refused.message + "\n");
    EXPECT_EQ(ending.out, "");
}

const std::string usage =
    "usage: hog-into [--user UID:GID] [--container ID] [--host-process] [--env NAME[=VALUE]]... "
    "[PID] PROGRAM [ARG...]";

INSTANTIATE_TEST_SUITE_P(
    Loader, RefusesArguments,
    testing::Values(Arguments{"not_a_pid", {"abc", RAMHOG_PATH, "64"}, 2, usage},
                    Arguments{"no_program", {"1"}, 2, usage},
                    Arguments{"pid_zero", {"0", RAMHOG_PATH, "64"}, 2, usage},
                    Arguments{"bad_user", {"--user", "nobody", "1", RAMHOG_PATH}, 2, usage},
                    Arguments{"root_user",
                              {"--user", "0:0", "1", RAMHOG_PATH},
                              1,
                              "hog-into: user 0:0 is root's: the load runs without privilege"},
                    Arguments{"user_that_wraps_to_root",
                              {"--user", "4294967296:4294967296", "1", RAMHOG_PATH},
                              1,
                              "hog-into: user 4294967296:4294967296 is out of range: IDs run up "
                              "to 4294967294"},
                    // What the caller typed comes back escaped, as everything the loader says.
                    Arguments{"variable_named_with_an_escape",
                              {"--env", "\x1b]0;owned\x07=1", "1", RAMHOG_PATH},
                              1,
                              "hog-into: --env \\x1b]0;owned\\x07=1 names no variable"},
                    Arguments{"short_container_id", {"--container", "abc", "1", RAMHOG_PATH},
                              1,
                              "hog-into: container abc is not a container's ID: 12 to 64 "
                              "lower-case hexadecimal digits, after containerd://, cri-o:// or "
                              "docker:// where Kubernetes gives one"},
                    Arguments{"no_such_process",
                              {"999999999", RAMHOG_PATH, "64"},
                              1,
                              "hog-into: no process 999999999"}),
    [](const auto &tested) { return tested.param.name; });

// What a case does to the target while strace holds the loader in a call: by default, kill it.
// It may start a process that must live until the case is judged.
using DuringHold = std::function<std::unique_ptr<harness::Process>(Target &)>;

std::unique_ptr<harness::Process> kill_the_target(Target &target)
{
    kill(target.pid(), SIGKILL);
    return nullptr;
}

// A target, or a layout around it, that the loader must refuse. The command runs the loader
// (HOG_INTO), given the target's PID (PID); the message may name the PID too. HIERARCHY is
// where the last hierarchy is mounted, GROUP the target's group there and DECOY the group
// beside it.
struct Refusal {
    std::string name;
    std::vector<std::string> command;
    std::string message;  // a regular expression
    Target::Kind kind = Target::live;
    std::function<void(const Target &)> prepare = [](const Target &) {};
    Target::Where where = Target::in_a_container;
    std::string in_group_name = "";  // put into the target's group name
    DuringHold during_hold = kill_the_target;
};

void PrintTo(const Refusal &refusal, std::ostream *os) { *os << refusal.name; }

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (auto at = text.find(from); at != text.npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class RefusesTarget : public testing::TestWithParam<Refusal> {};

TEST_P(RefusesTarget, WithAFailureAndAMessageAndStartsNoLoad)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    const Refusal &refusal = GetParam();
    if (refusal.command[0] == "strace" && !fs::exists("/usr/bin/strace"))
        GTEST_SKIP() << "catching the target's end mid-way needs strace (Debian: strace)";
    Target target(group_name(refusal.in_group_name), refusal.kind, refusal.where);
    const pid_t target_pid = target.pid();
    refusal.prepare(target);
    // strace's record of the one call it holds, named by the command's "trace=CALL".
    const fs::path trace = fs::temp_directory_path() / (group_name() + "strace");
    std::string held_call;
    std::vector<std::string> argv;
    for (const std::string &arg : refusal.command) {
        if (arg.starts_with("trace="))
            held_call = arg.substr(6);
        argv.push_back(replaced(
            replaced(replaced(replaced(replaced(replaced(arg, "HOG_INTO", HOG_INTO_PATH), "PID",
                                                std::to_string(target.pid())),
                                       "HIERARCHY", target.dirs().back().parent_path()),
                              "DECOY", target.decoys().back()),
                     "GROUP", target.dirs().back()),
            "TRACE", trace));
    }
    harness::Process loader(argv[0].starts_with('/') ? argv[0] : "/usr/bin/" + argv[0], argv);
    std::unique_ptr<harness::Process> kept;
    if (!held_call.empty()) {
        // strace holds the loader in that call while the case does its part.
        ASSERT_TRUE(harness::wait_until(
            [&] { return read_file(trace).find(held_call) != std::string::npos; }, 10s));
        kept = refusal.during_hold(target);
    }
    const bool ended = harness::wait_until(
        [&] { return harness::state(loader.pid()).value_or('Z') == 'Z'; }, 20s);
    target.thaw();  // a loader stopped in a frozen group could not be ended otherwise
    const auto ending = loader.wait(1s);
    fs::remove(trace);
    EXPECT_TRUE(ended) << "a load was started";
    EXPECT_EQ(ending.exit_status, 1);
    const std::string message = replaced(refusal.message, "PID", std::to_string(target_pid));
    // strace may have said something of its own first.
    EXPECT_TRUE(std::regex_search(ending.err, std::regex("(^|\n)hog-into: " + message)))
        << ending.err;
    EXPECT_TRUE(std::all_of(ending.err.begin(), ending.err.end(),
                            [](char c) { return c == '\n' || (c >= ' ' && c < 0x7f); }))
        << "what the loader says reaches a terminal as it is: " << ending.err;
}

const std::string ramhog = RAMHOG_PATH;

INSTANTIATE_TEST_SUITE_P(
    Loader, RefusesTarget,
    testing::Values(
        Refusal{"zombie", {"HOG_INTO", "PID", ramhog, "16"}, "process PID has exited \\(a zombie\\)",
                Target::zombie},
        Refusal{"pid_1", {"HOG_INTO", "1", ramhog, "16"}, "process 1 is the node's init"},
        Refusal{"kernel_thread", {"HOG_INTO", "2", ramhog, "16"}, "process 2 is a kernel thread"},
        Refusal{"root_group",
                {"HOG_INTO", "PID", ramhog, "16"},
                "process PID is in the root group of hierarchy",
                Target::live,
                [](const Target &target) {
                    std::ofstream(target.dirs().back().parent_path() / "cgroup.procs")
                        << target.pid();
                }},
        Refusal{"frozen",
                {"HOG_INTO", "PID", ramhog, "16"},
                "process PID is frozen",
                Target::live,
                [](const Target &target) { target.freeze(); }},
        Refusal{"hierarchy_not_mounted",
                {"unshare", "--mount", "sh", "-c", "umount \"$0\" && exec \"$@\"", "HIERARCHY",
                 "HOG_INTO", "PID", ramhog, "16"},
                "no mount here holds group /hogs node .*: of hierarchy"},
        // The target's group covered by another: the move lands there, and is caught.
        Refusal{"group_covered_by_another",
                {"unshare", "--mount", "sh", "-c",
                 "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"", "DECOY", "GROUP",
                 "HOG_INTO", "PID", ramhog, "16"},
                "this process joined \"[^\"]*/hogs node [^\"]*\", not \"[^\"]*:\""},
        Refusal{"caller_in_a_cgroup_namespace",
                {"unshare", "--cgroup", "HOG_INTO", "PID", ramhog, "16"},
                "this process is inside a cgroup namespace"},
        Refusal{"another_container",
                {"HOG_INTO", "--container", "0123456789abcdef", "PID", ramhog, "16"},
                "group /hogs node .*: of hierarchy .* is not container 0123456789abcdef's"},
        Refusal{"on_the_host",
                {"HOG_INTO", "PID", ramhog, "16"},
                "process PID shares this [P]ID namespace, so it is the host's, not a container's; "
                "give --host-process",
                Target::live,
                [](const Target &) {},
                Target::on_the_host},
        // A container that names its groups can put anything in the message but a slash.
        Refusal{"group_named_with_escapes",
                {"HOG_INTO", "--container", "0123456789abcdef", "PID", ramhog, "16"},
                R"(group /hogs node [^ ]* \\x1b\]0;owned\\x07\\x1b\[2J: of hierarchy .* is not )"
                "container",
                Target::live,
                [](const Target &) {},
                Target::in_a_container,
                " \x1b]0;owned\x07\x1b[2J"},
        // Held as it makes the load's PID namespace, after every check of the target and
        // before the move: the load's own checks find the target gone.
        Refusal{"target_ends_before_the_move",
                {"strace", "-o", "TRACE", "-e", "trace=unshare", "-e",
                 "inject=unshare:delay_exit=2000000", "HOG_INTO", "PID", ramhog, "16"},
                "process PID (ended|has exited)"},
        // Held as it makes the load's PID namespace, the target ends, is reaped, and a process
        // of the same PID takes its place in its groups: the pidfd, opened first, tells.
        Refusal{"target_pid_reused_before_the_move",
                {"strace", "-o", "TRACE", "-e", "trace=unshare", "-e",
                 "inject=unshare:delay_exit=2000000", "HOG_INTO", "PID", ramhog, "16"},
                "process PID ended\n",
                Target::live,
                [](const Target &) {},
                Target::in_a_container,
                "",
                [](Target &target) {
                    const pid_t pid = target.pid();
                    target.end();
                    std::vector<std::string> argv{"intruder", "reuse", std::to_string(pid)};
                    for (const fs::path &dir : target.dirs())
                        argv.push_back(dir / "cgroup.procs");
                    auto reused = std::make_unique<harness::Process>(INTRUDER_PATH, argv);
                    EXPECT_TRUE(harness::wait_until(
                        [&] {
                            const auto stat = harness::state(pid);
                            return stat && *stat != 'Z' &&
                                   read_file(target.dirs().front() / "cgroup.procs") ==
                                       std::to_string(pid) + "\n";
                        },
                        10s))
                        << "no process took PID " << pid;
                    return reused;
                }},
        // Held as it makes the load's PID namespace, the target's groups freeze: the load that
        // joins them freezes with them, and the watcher ends it and says so at once.
        Refusal{"group_frozen_before_the_move",
                {"strace", "-o", "TRACE", "-e", "trace=unshare", "-e",
                 "inject=unshare:delay_exit=2000000", "HOG_INTO", "PID", ramhog, "16"},
                "process PID is frozen, in [^\n]*, and the load with it, before it could run\n",
                Target::live,
                [](const Target &) {},
                Target::in_a_container,
                "",
                [](Target &target) {
                    target.freeze();
                    return nullptr;
                }},
        // The load held as it starts its session, after its last check of the target and
        // before its exec: the watcher finds the target gone, and ends it unstarted.
        Refusal{"target_ends_before_the_exec",
                {"strace", "-f", "-o", "TRACE", "-e", "trace=setsid", "-e",
                 "inject=setsid:delay_exit=2000000", "HOG_INTO", "PID", ramhog, "16"},
                "process PID ended before its load started"}),
    [](const auto &tested) { return tested.param.name; });

// A layout the loader must find its way through, made in a mount namespace of its own by a
// script that ends by running the loader: `exec "$@"`. The script is given the target's groups
// (one directory of each hierarchy) and the group's name.
struct Layout {
    std::string name;
    std::string script;
    std::vector<std::string> options;  // the loader's, before the PID
    std::string program = RAMHOG_PATH;
    std::string identity = "65532";  // the load's user and group, as /proc prints them
    Target::Where where = Target::in_a_container;
    int target_oom_score_adj = 700;
    std::string load_oom_score_adj = "700";
};

void PrintTo(const Layout &layout, std::ostream *os) { *os << layout.name; }

class JoinsEveryGroup : public testing::TestWithParam<Layout> {};

TEST_P(JoinsEveryGroup, AsAnUnprivilegedUserAndEndsWithTheTarget)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    const Layout &layout = GetParam();
    Target target(group_name(), Target::live, layout.where);
    const std::string target_adj = std::to_string(layout.target_oom_score_adj);
    std::ofstream(proc_path(target.pid(), "oom_score_adj")) << target_adj;
    if (text::trimmed(proc(target.pid(), "oom_score_adj")) != target_adj)
        GTEST_SKIP() << "root here cannot set oom_score_adj " << target_adj
                     << " (it has no CAP_SYS_RESOURCE); the cgroup v2 guest runs this case";
    // The program is found on PATH when it has no slash, from this test's own folder.
    const std::string name = group_name();
    const fs::path bin = fs::current_path() / ("bin-" + name.substr(0, name.size() - 1));
    fs::create_directories(bin);
    fs::remove(bin / "-ramhog");
    fs::create_symlink(RAMHOG_PATH, bin / "-ramhog");
    harness::Options options;
    // The hierarchies' mount points, as this test found them, for a layout that remounts them.
    std::string mount_points;
    for (const fs::path &hierarchy : hierarchies())
        mount_points += hierarchy.string() + " ";
    options.environment = {"PATH=" + bin.string() + ":/usr/bin:/bin", "NAME=" + group_name(),
                           "HIERARCHIES=" + mount_points};

    std::vector<std::string> argv{"unshare", "--mount", "sh", "-c",
                                  layout.script + "\nexec \"$@\"", "sh"};
    argv.push_back(HOG_INTO_PATH);
    argv.insert(argv.end(), layout.options.begin(), layout.options.end());
    argv.insert(argv.end(), {std::to_string(target.pid()), layout.program, "16"});
    harness::Process loaded("/usr/bin/unshare", argv, options);
    const pid_t watcher = loaded.pid();
    const pid_t pid = load_of(watcher);
    ASSERT_TRUE(harness::wait_until(
        [&] { return harness::status_field(pid, "VmRSS").value_or(0) >= 16 * 1024; }, 20s))
        << "the load never held its block; the loader said: " << loaded.wait(1s).err;

    EXPECT_EQ(proc(pid, "cgroup"), proc(target.pid(), "cgroup"));
    const std::string status = proc(pid, "status");
    const std::string ids = layout.identity + "\t" + layout.identity;
    EXPECT_EQ(line_of(status, "Uid:\t"), ids + "\t" + ids);
    EXPECT_EQ(line_of(status, "Gid:\t"), ids + "\t" + ids);
    for (const char *set : {"CapInh:\t", "CapPrm:\t", "CapEff:\t", "CapBnd:\t", "CapAmb:\t"})
        EXPECT_EQ(line_of(status, set), "0000000000000000") << set;
    EXPECT_EQ(line_of(status, "NoNewPrivs:\t"), "1");
    EXPECT_EQ(text::trimmed(proc(pid, "oom_score_adj")), layout.load_oom_score_adj);

    // The watcher, the loader itself, stays outside the target's groups, in this test's, as
    // root with no capability but CAP_KILL; the load is its only child.
    EXPECT_EQ(harness::descendants(watcher), std::vector<pid_t>{pid});
    EXPECT_EQ(proc(watcher, "cgroup"), proc(getpid(), "cgroup"));
    const std::string watcher_status = proc(watcher, "status");
    EXPECT_EQ(line_of(watcher_status, "Uid:\t"), "0\t0\t0\t0");
    for (const char *set : {"CapPrm:\t", "CapEff:\t", "CapBnd:\t"})
        EXPECT_EQ(line_of(watcher_status, set), "0000000000000020") << set;

    target.end();
    const auto ending = loaded.wait(3s);
    EXPECT_FALSE(ending.timed_out) << "the load outlived its target";
    EXPECT_EQ(ending.term_signal, SIGKILL);
    EXPECT_TRUE(std::regex_search(ending.err, std::regex("hog-into: process [0-9]+ ended, so "
                                                         "its load is ended\n$")))
        << ending.err;
    EXPECT_TRUE(target.remove_groups());
}

INSTANTIATE_TEST_SUITE_P(
    Loader, JoinsEveryGroup,
    testing::Values(
        Layout{"as_mounted", ":", {}},
        // Each hierarchy seen only through bind mounts of two groups, the first named as a
        // prefix of the second: the target's group is found under the second, by whole names.
        Layout{"mount_roots_below_the_hierarchy",
               "[ -n \"$HIERARCHIES\" ] || exit 1\n"
               "mount -t tmpfs none /mnt\n"
               "i=0\n"
               "for hierarchy in $HIERARCHIES; do\n"
               "  i=$((i + 1))\n"
               "  mkdir /mnt/a$i /mnt/b$i\n"
               "  mount --bind \"$hierarchy/${NAME%:}\" /mnt/a$i\n"
               "  mount --bind \"$hierarchy/$NAME\" /mnt/b$i\n"
               "  umount \"$hierarchy\"\n"
               "done",
               {}},
        // Each hierarchy bound read-only, as a container's own /sys/fs/cgroup, and listed before
        // a writable one: the group is joined through the writable one.
        Layout{"a_read_only_mount_listed_first",
               "[ -n \"$HIERARCHIES\" ] || exit 1\n"
               "mount -t tmpfs none /mnt\n"
               "i=0\n"
               "for hierarchy in $HIERARCHIES; do\n"
               "  i=$((i + 1))\n"
               "  mkdir /mnt/ro$i /mnt/rw$i\n"
               "  mount --bind \"$hierarchy\" /mnt/ro$i\n"
               "  mount -o remount,bind,ro /mnt/ro$i\n"
               "  mount --bind \"$hierarchy\" /mnt/rw$i\n"
               "  umount \"$hierarchy\"\n"
               "done",
               {}},
        // Every hierarchy seen under a mount point with a space, which mountinfo escapes.
        Layout{"mount_point_with_a_space",
               "mount -t tmpfs none /mnt\n"
               "mkdir '/mnt/cgroup with space'\n"
               "mount --rbind /sys/fs/cgroup '/mnt/cgroup with space'\n"
               "umount -R /sys/fs/cgroup",
               {}},
        Layout{"program_named_with_a_dash", ":", {}, "-ramhog"},
        Layout{"another_user", ":", {"--user", "1000:1000"}, RAMHOG_PATH, "1000"},
        Layout{"a_host_process_when_told", ":", {"--host-process"}, RAMHOG_PATH, "65532",
               Target::on_the_host},
        // The one score that no OOM kill can end is not passed on.
        Layout{"a_target_the_oom_killer_spares", ":", {}, RAMHOG_PATH, "65532",
               Target::in_a_container, -1000, "-999"}),
    [](const auto &tested) { return tested.param.name; });

// A container's whole ID of this run's own, as runtimes make them: 64 hexadecimal digits, the
// first twelve this test process's, the rest told apart by `which`.
std::string container_id(int which)
{
    char id[65];
    std::snprintf(id, sizeof id, "feed%08x%052x", static_cast<unsigned>(getpid()), which);
    return id;
}

// A Pod's group as the kubelet's cgroupfs driver names it, of this run's own.
std::string pod_group(int which)
{
    char uid[40];
    std::snprintf(uid, sizeof uid, "feed%08x-%04x", static_cast<unsigned>(getpid()), which);
    return std::string("kubepods/besteffort/pod") + uid;
}

// A subtree of groups delegated to a user, as a rootless engine or systemd's user delegation
// gets one: the user owns the group and its files, and its processes start there. In it, the
// user makes a group named as a container's and moves a process of its own in.
class LookAlike {
public:
    LookAlike(const std::string &subtree, const std::string &id, uid_t user)
    {
        std::string script = "for h; do echo $$ > \"$h/cgroup.procs\" || exit 1; done; exec "
                             "setpriv --reuid=" + std::to_string(user) + " --regid=" +
                             std::to_string(user) + " --clear-groups sh -c '"
                             "for h; do mkdir \"$h/" + id + "\" || exit 1; "
                             "for f in cpuset.cpus cpuset.mems; do [ ! -e \"$h/$f\" ] || "
                             "cat \"$h/$f\" > \"$h/" + id + "/$f\"; done; "
                             "echo $$ > \"$h/" + id + "/cgroup.procs\" || exit 1; done; "
                             "exec sleep 1000' sh \"$@\"";
        std::vector<std::string> argv{"sh", "-c", script, "sh"};
        for (const fs::path &hierarchy : hierarchies()) {
            const fs::path dir = hierarchy / subtree;
            for (const fs::path &made : make_group(hierarchy, subtree))
                made_.insert(made_.begin(), made);
            for (const char *file : {"", "cgroup.procs", "cgroup.threads", "cgroup.subtree_control"})
                if (fs::exists(dir / file) && chown((dir / file).c_str(), user, user) != 0)
                    ADD_FAILURE() << "cannot delegate " << dir / file;
            made_.insert(made_.begin(), dir / id);
            argv.push_back(dir);
        }
        harness::Options options;
        options.own_pid_namespace = true;  // as a container's process is
        process_ = std::make_unique<harness::Process>("/bin/sh", argv, options);
        const pid_t pid = process_->pid();
        EXPECT_TRUE(harness::wait_until(
            [&] { return text::trimmed(proc(pid, "comm")) == "sleep"; }, 10s))
            << "the look-alike was never made: " << process_->wait(1s).err;
    }
    ~LookAlike()
    {
        process_->signal(SIGKILL);
        process_->wait(5s);
        // Its process, reaped, has left them; those above that another test's group is in stay.
        std::error_code ignored;
        for (const fs::path &dir : made_)
            fs::remove(dir, ignored);
    }

    pid_t pid() const { return process_->pid(); }

private:
    std::vector<fs::path> made_;  // deepest first
    std::unique_ptr<harness::Process> process_;
};

// A user who owns a delegated subtree can read any container's ID and make groups of that name,
// in a Pod's group of the kubelet's name. The loader takes neither for the container: the one
// under a group of the user's is refused by its owner, and the copy of a running container's
// groups as a second set. Nothing moves, and the real container beside them still loads.
TEST(Loader, RefusesALookAlikeInADelegatedSubtreeAndLoadsTheRealOneBeside)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    const uid_t nobody = 65534;
    const std::string real = container_id(1), faked = container_id(2);
    Target container(pod_group(1) + "/" + real);
    const std::string owner_refusal = "hog-into: group /" + pod_group(3) + "/" + faked +
                                      " of hierarchy [^ ]+ \\([^)]*\\) is user 65534's, not "
                                      "root's: a user's delegated groups are no runtime's\n";
    {
        const LookAlike alone(pod_group(3), faked, nobody);
        const auto refused =
            harness::run(HOG_INTO_PATH, {"hog-into", "--container", faked, RAMHOG_PATH, "16"});
        EXPECT_EQ(refused.exit_status, 1);
        EXPECT_TRUE(std::regex_match(refused.err, std::regex(owner_refusal))) << refused.err;
        EXPECT_EQ(in_group(container), std::vector<pid_t>{container.pid()});
    }
    {
        const LookAlike copy(pod_group(2), real, nobody);
        const auto refused =
            harness::run(HOG_INTO_PATH, {"hog-into", "--container", real, RAMHOG_PATH, "16"});
        EXPECT_EQ(refused.exit_status, 1);
        EXPECT_TRUE(std::regex_search(
            refused.err, std::regex("^hog-into: two sets of groups name container " + real +
                                    ": process [0-9]+ is in \"[^\"]*/" + pod_group(2) + "/")))
            << refused.err;
        EXPECT_EQ(in_group(container), std::vector<pid_t>{container.pid()});
    }
    const LookAlike beside(pod_group(3), faked, nobody);
    harness::Process loaded(HOG_INTO_PATH, {"hog-into", "--container", real, RAMHOG_PATH, "16"});
    const pid_t load = load_of(loaded.pid());
    ASSERT_TRUE(harness::wait_until(
        [&] { return harness::status_field(load, "VmRSS").value_or(0) >= 16 * 1024; }, 20s))
        << "the load never held its block; the loader said: " << loaded.wait(1s).err;
    EXPECT_EQ(proc(load, "cgroup"), proc(container.pid(), "cgroup"));
    container.end();
    EXPECT_EQ(loaded.wait(5s).term_signal, SIGKILL);
    EXPECT_TRUE(container.remove_groups());
}

// Given a container's ID alone, the loader finds its first process itself, by the groups of
// every process, and loads it; a process a runtime started in the container later is not its
// first.
TEST(Loader, FindsATargetByItsContainersIdAlone)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    const std::string id = container_id(1);
    Target target(pod_group(1) + "/" + id);
    // A second process moved into the container after its first, as `docker exec` starts one.
    harness::Process later("/bin/sleep", {"sleep", "1000"});
    for (const fs::path &dir : target.dirs())
        std::ofstream(dir / "cgroup.procs") << later.pid();
    ASSERT_EQ(in_group(target).size(), 2U);

    harness::Process loaded(HOG_INTO_PATH, {"hog-into", "--container", "containerd://" + id.substr(0, 12),
                                            RAMHOG_PATH, "16"});
    const pid_t load = load_of(loaded.pid());
    ASSERT_TRUE(harness::wait_until(
        [&] { return harness::status_field(load, "VmRSS").value_or(0) >= 16 * 1024; }, 20s))
        << "the load never held its block; the loader said: " << loaded.wait(1s).err;
    EXPECT_EQ(proc(load, "cgroup"), proc(target.pid(), "cgroup"));

    target.end();
    const auto ending = loaded.wait(5s);
    EXPECT_EQ(ending.term_signal, SIGKILL) << "the load outlived the container's first process";
    EXPECT_EQ(ending.err, "hog-into: process " + std::to_string(target.pid()) +
                              " ended, so its load is ended\n");
    later.signal(SIGKILL);
    later.wait(5s);
    EXPECT_TRUE(target.remove_groups());
}

// An ID that names no container here, or the start of two, is refused, and nothing loaded.
TEST(Loader, RefusesAContainerIdThatNamesNoneOrTwo)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    const Target first("docker-" + container_id(1) + ".scope");
    const Target second("crio-" + container_id(2) + ".scope");
    const std::string shared = container_id(1).substr(0, 12);
    const std::vector<std::pair<std::string, std::string>> cases{
        {container_id(3), "hog-into: no process here is in container " + container_id(3) + "\n"},
        {shared, "hog-into: container " + shared + " is the start of 2 containers' IDs: " +
                     container_id(1) + ", " + container_id(2) + "; give more of it\n"}};
    for (const auto &[id, said] : cases) {
        const auto ending =
            harness::run(HOG_INTO_PATH, {"hog-into", "--container", id, RAMHOG_PATH, "16"});
        EXPECT_EQ(ending.exit_status, 1) << id;
        EXPECT_EQ(ending.err, said);
    }
    EXPECT_EQ(in_group(first), std::vector<pid_t>{first.pid()});
    EXPECT_EQ(in_group(second), std::vector<pid_t>{second.pid()});
}

// `kill $!` from the node ends the load, through the loader's PID, and the loader ends as the
// load did; the target runs on.
TEST(Loader, EndsBySignalToItsPidAloneAndLeavesNothingBehind)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    Target target(group_name());
    harness::Process loaded(HOG_INTO_PATH,
                            {"hog-into", std::to_string(target.pid()), SPINHOG_PATH, "1"});
    const pid_t load = load_of(loaded.pid());
    ASSERT_TRUE(harness::wait_until(
        [&] { return text::trimmed(proc(load, "comm")) == "spinhog"; }, 10s));
    loaded.signal(SIGTERM);
    const auto ending = loaded.wait(3s);
    EXPECT_FALSE(ending.timed_out);
    // As a shell reports it: the load, process 1 of its PID namespace, ends by its own handler.
    EXPECT_EQ(ending.term_signal != 0 ? 128 + ending.term_signal : ending.exit_status,
              128 + SIGTERM);
    EXPECT_EQ(ending.err, "");
    EXPECT_FALSE(harness::state(load)) << "the load outlived its loader";
    EXPECT_EQ(harness::state(target.pid()), 'S');
    target.end();
    EXPECT_TRUE(target.remove_groups());
}

// A caller that ignores SIGCHLD, as some daemons leave it for their children, still learns how
// the load ended: killed, here. bash, since dash will not ignore SIGCHLD.
TEST(Loader, GivesTheLoadsEndWhateverTheCallerLeftSigchldAt)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    Target target(group_name());
    harness::Process loaded("/bin/bash", {"bash", "-c", "trap '' CHLD; exec \"$0\" \"$@\"",
                                        HOG_INTO_PATH, std::to_string(target.pid()),
                                        SPINHOG_PATH, "1"});
    const pid_t load = load_of(loaded.pid());
    ASSERT_TRUE(harness::wait_until(
        [&] { return text::trimmed(proc(load, "comm")) == "spinhog"; }, 10s));
    kill(load, SIGKILL);
    const auto ending = loaded.wait(5s);
    EXPECT_FALSE(ending.timed_out);
    EXPECT_EQ(ending.term_signal != 0 ? 128 + ending.term_signal : ending.exit_status,
              128 + SIGKILL) << ending.err;
    target.end();
    EXPECT_TRUE(target.remove_groups());
}

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string link_of(pid_t pid, int fd)
{
    std::error_code error;
    return fs::read_symlink(proc_path(pid, "fd/" + std::to_string(fd)), error).string();
}

// A process as its stat line gives it, read by the loader's own reader.
hog_into::Stat stat_of(pid_t pid)
{
    return hog_into::parse_stat(proc(pid, "stat")).value_or(hog_into::Stat{});
}

// Copies of the build's programs, or texts, as files of one mode, where 65532 can reach them:
// the build folder may sit in a folder only root can enter. Removed with the folder.
class Reachable {
public:
    explicit Reachable(const std::string &mode = "0755")
        : dir_(fs::temp_directory_path() / ("hogs-node-" + std::to_string(getpid()))),
          mode_(static_cast<fs::perms>(std::stoi(mode, nullptr, 8)))
    {
        fs::create_directories(dir_);
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec);
    }
    Reachable(const Reachable &) = delete;
    Reachable &operator=(const Reachable &) = delete;
    ~Reachable() { fs::remove_all(dir_); }

    std::string copy(const std::string &program, const std::string &name) const
    {
        fs::copy_file(program, dir_ / name, fs::copy_options::overwrite_existing);
        fs::permissions(dir_ / name, mode_);
        return dir_ / name;
    }
    std::string write(const std::string &contents, const std::string &name) const
    {
        std::ofstream(dir_ / name) << contents;
        fs::permissions(dir_ / name, mode_);
        return dir_ / name;
    }
    const fs::path &dir() const { return dir_; }

private:
    fs::path dir_;
    fs::perms mode_;
};

// A loaded target, as a case of the hand-over table sees it while the load holds.
struct Loaded {
    const Target &target;
    pid_t watcher;  // the loader's own process, the caller's
    pid_t load;
    const fs::path &said;  // what the load wrote, where the caller sent it ("$SAID")
};

std::string said_by(const Loaded &loaded) { return read_file(loaded.said); }

// A caller that hands the loader all it should not pass on: a root-only file open, secrets and
// loader variables in its environment, a key in its session keyring, signals ignored and
// blocked, a directory and supplementary groups. Each case is one thing the load could take
// from its caller, checked in /proc from outside while the load holds, and each ends with the
// target: the load and all it started go, and the groups can be removed.
struct Handover {
    std::string name;
    std::string caller;                // bash that runs before it becomes the loader
    std::vector<std::string> options;  // the loader's
    std::function<void(const Loaded &)> check;
    // INTRUDER stands for a copy of the intruder that the load's user can run.
    std::vector<std::string> program = {RAMHOG_PATH, "16"};
    std::string ready_when_said = "";  // what the load says once ready; else it holds 16 MiB
};

void PrintTo(const Handover &handover, std::ostream *os) { *os << handover.name; }

class HandsTheLoadOnly : public testing::TestWithParam<Handover> {};

TEST_P(HandsTheLoadOnly, WhatTheLoaderNames)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    const Handover &handover = GetParam();
    // A key only this test's processes possess, through the session keyring they share.
    const long keyring = syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr);
    const long key = syscall(SYS_add_key, "user", "hogs-secret", "root's", 6,
                             KEY_SPEC_SESSION_KEYRING);
    if (keyring < 0 || key < 0)
        GTEST_SKIP() << "this kernel keeps no keys: " << std::strerror(errno);
    Target target(group_name());
    const Reachable reachable;
    const fs::path said = reachable.dir() / "said";
    harness::Options options;
    options.environment = {"PATH=/usr/bin:/bin", "HOME=/root", "TOKEN=secret",
                           "LD_LIBRARY_PATH=/nonexistent", "MEM_MIB=16", "SAID=" + said.string()};
    options.blocked_signals = {SIGTERM, SIGINT, SIGUSR1};
    std::vector<std::string> argv{"bash", "-c", handover.caller + "\nexec \"$@\"", "bash",
                                  HOG_INTO_PATH};
    argv.insert(argv.end(), handover.options.begin(), handover.options.end());
    argv.push_back(std::to_string(target.pid()));
    for (const std::string &arg : handover.program)
        argv.push_back(arg == "INTRUDER" ? reachable.copy(INTRUDER_PATH, "intruder") : arg);
    harness::Process loaded("/bin/bash", argv, options);
    const pid_t watcher = loaded.pid();
    const pid_t load = load_of(watcher);
    ASSERT_TRUE(harness::wait_until(
        [&] {
            return handover.ready_when_said.empty()
                       ? harness::status_field(load, "VmRSS").value_or(0) >= 16 * 1024
                       : read_file(said).find(handover.ready_when_said) != std::string::npos;
        },
        20s))
        << "the load was never ready; the loader said: " << loaded.wait(1s).err;

    handover.check({target, watcher, load, said});

    target.end();
    const auto ending = loaded.wait(5s);
    EXPECT_FALSE(ending.timed_out) << "the load outlived its target";
    EXPECT_FALSE(harness::state(load)) << "the load outlived its watcher";
    EXPECT_TRUE(target.remove_groups()) << "something the load started is still there";
}

INSTANTIATE_TEST_SUITE_P(
    Loader, HandsTheLoadOnly,
    testing::Values(
        Handover{"descriptors_but_three",
                 "exec 0</etc/passwd 7</etc/shadow 9<>/dev/null",
                 {},
                 [](const Loaded &loaded) {
                     const pid_t load = loaded.load;
                     EXPECT_EQ(entries(proc_path(load, "fd")),
                               (std::vector<std::string>{"0", "1", "2"}));
                     EXPECT_EQ(link_of(load, 0), "/dev/null");
                     EXPECT_TRUE(link_of(load, 1).starts_with("pipe:")) << link_of(load, 1);
                     EXPECT_TRUE(link_of(load, 2).starts_with("pipe:")) << link_of(load, 2);
                 }},
        // A session and a process group of its own, apart from its caller's, without a
        // terminal; its parent is the watcher, which stays in the caller's session.
        Handover{"a_session_of_its_own",
                 ":",
                 {},
                 [](const Loaded &loaded) {
                     const auto load = stat_of(loaded.load);
                     EXPECT_EQ(load.session, loaded.load);
                     EXPECT_EQ(load.process_group, loaded.load);
                     EXPECT_EQ(load.terminal, 0);
                     EXPECT_EQ(load.parent, loaded.watcher);
                     EXPECT_NE(stat_of(loaded.watcher).session, load.session);
                 }},
        Handover{"environment_but_path_and_what_is_named",
                 ":",
                 {"--env", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1", "--env", "MEM_MIB"},
                 [](const Loaded &loaded) {
                     std::vector<std::string> environment;
                     std::istringstream variables(proc(loaded.load, "environ"));
                     for (std::string variable; std::getline(variables, variable, '\0');)
                         environment.push_back(variable);
                     EXPECT_EQ(environment,
                               (std::vector<std::string>{"PATH=/usr/bin:/bin",
                                                         "GLIBC_TUNABLES=glibc.malloc.hugetlb=1",
                                                         "MEM_MIB=16"}));
                 }},
        Handover{"a_directory_and_no_groups",
                 "cd /tmp && exec setpriv --groups=4,24 -- \"$@\"",
                 {},
                 [](const Loaded &loaded) {
                     ASSERT_EQ(text::trimmed(line_of(proc(loaded.watcher, "status"),
                                                     "Groups:\t")),
                               "4 24")
                         << "the caller has no supplementary groups to pass on";
                     EXPECT_EQ(text::trimmed(line_of(proc(loaded.load, "status"), "Groups:\t")),
                               "");
                     EXPECT_EQ(fs::read_symlink(proc_path(loaded.load, "cwd")), "/");
                 }},
        Handover{"signals_ignored_or_blocked",
                 "trap '' TERM INT HUP QUIT PIPE USR1",
                 {},
                 [](const Loaded &loaded) {
                     const std::string status = proc(loaded.load, "status");
                     EXPECT_EQ(line_of(status, "SigBlk:\t"), "0000000000000000");
                     EXPECT_EQ(line_of(status, "SigIgn:\t"), "0000000000000000");
                 }},
        // The caller's key is possessed through its session keyring, whatever the user.
        Handover{"a_keyring_of_its_own",
                 "exec >\"$SAID\"",
                 {},
                 [](const Loaded &loaded) {
                     EXPECT_TRUE(std::regex_search(said_by(loaded),
                                                   std::regex("^key: none \\(")))
                         << said_by(loaded);
                 },
                 {"INTRUDER", "keys"},
                 "done\n"},
        // Root stopped a job of its session; any process of that session could continue it.
        Handover{"no_job_of_its_callers_to_continue",
                 // The job is seen stopped before the loader starts: a SIGSTOP is only pending
                 // until the job next runs, and the case judges the state it was left in.
                 "sleep 1000 & kill -STOP $! && export STOPPED=$! && "
                 "until grep -q '^State:.T' /proc/$STOPPED/status; do sleep 0.01; done && "
                 "exec >\"$SAID\"",
                 {"--env", "STOPPED"},
                 [](const Loaded &loaded) {
                     const std::string environment = proc(loaded.load, "environ");
                     const auto named = environment.find("STOPPED=");
                     ASSERT_NE(named, environment.npos);
                     const pid_t job = std::atoi(environment.c_str() + named + 8);
                     EXPECT_EQ(said_by(loaded), "continue: refused\ndone\n");
                     EXPECT_EQ(harness::state(job), 'T');
                     kill(job, SIGKILL);
                 },
                 {"INTRUDER", "continue"},
                 "done\n"},
        // Processes it starts beside itself or beside its children, each in a session of its
        // own, are all below it: every process in the target's groups but the target is the
        // load, or one of its descendants, in its PID namespace.
        Handover{"nothing_it_starts_beside_itself",
                 "exec >\"$SAID\"",
                 {},
                 [](const Loaded &loaded) {
                     ASSERT_TRUE(harness::wait_until(
                         [&] { return in_group(loaded.target).size() == 4; }, 10s))
                         << "the load did not start its two helpers";
                     EXPECT_EQ(said_by(loaded), "beside itself: refused\ndone\n");
                     const auto below = harness::descendants(loaded.load);
                     const auto namespace_of = [](pid_t pid) {
                         return fs::read_symlink(proc_path(pid, "ns/pid"));
                     };
                     for (const pid_t pid : in_group(loaded.target)) {
                         if (pid == loaded.target.pid() || pid == loaded.load)
                             continue;
                         EXPECT_NE(std::find(below.begin(), below.end(), pid), below.end())
                             << pid << " is not the load's, but " << stat_of(pid).parent
                             << "'s";
                         EXPECT_EQ(namespace_of(pid), namespace_of(loaded.load));
                         EXPECT_NE(stat_of(pid).state, 'Z');
                     }
                     EXPECT_EQ(stat_of(loaded.load).parent, loaded.watcher);
                 },
                 {"INTRUDER", "escape"},
                 "done\n"},
        // Its output closed, as by `2>&1 | head` or a dropped ssh session: the watcher goes on,
        // and the load's user can neither signal it nor trace it.
        Handover{"a_watcher_its_user_cannot_end",
                 "exec > >(exit 0) 2>&1",
                 {},
                 [](const Loaded &loaded) {
                     const auto killed = harness::run(
                         "/usr/bin/setpriv",
                         {"setpriv", "--reuid=65532", "--regid=65532", "--clear-groups", "kill",
                          "-KILL", std::to_string(loaded.watcher)});
                     EXPECT_NE(killed.exit_status, 0) << "the load's user killed the watcher";
                     EXPECT_EQ(harness::state(loaded.watcher), 'S');
                     // Neither Ctrl-Z nor a terminal's SIGTTIN or SIGTTOU stops it.
                     const auto ignored = std::stoull(
                         line_of(proc(loaded.watcher, "status"), "SigIgn:\t"), nullptr, 16);
                     for (const int sig : {SIGTSTP, SIGTTIN, SIGTTOU})
                         EXPECT_TRUE(ignored >> (sig - 1) & 1U) << strsignal(sig);
                 }}),
    [](const auto &tested) { return tested.param.name; });

// Whatever stops the program from running once the loader has checked its target, the loader
// ends at once with status 1 and the reason, leaving nothing in the target's groups and no
// watcher behind. A script, or a program that needs an interpreter, is refused before anything
// moves.
struct FailedStart {
    std::string name;
    std::string mode;      // the program's, copied to where its user could reach it
    std::string contents;  // the program's, or empty for a copy of ramhog
    std::string message;   // a regular expression
    std::string copied = RAMHOG_PATH;  // the program copied where contents is empty
};

void PrintTo(const FailedStart &start, std::ostream *os) { *os << start.name; }

class EndsAFailedStartAtOnce : public testing::TestWithParam<FailedStart> {};

TEST_P(EndsAFailedStartAtOnce, WithAReasonAndNothingLeft)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    const FailedStart &start = GetParam();
    Target target(group_name());
    const Reachable reachable(start.mode);
    const std::string program = start.contents.empty()
                                    ? reachable.copy(start.copied, "program")
                                    : reachable.write(start.contents, "program");
    const auto began = harness::Clock::now();
    const auto ending = harness::run(
        HOG_INTO_PATH, {"hog-into", std::to_string(target.pid()), program, "16"}, 10s);
    const auto took = harness::Clock::now() - began;

    EXPECT_FALSE(ending.timed_out) << "the loader hung";
    EXPECT_LT(took, 5s);
    EXPECT_EQ(ending.exit_status, 1);
    EXPECT_TRUE(std::regex_search(ending.err, std::regex("^hog-into: " + start.message)))
        << ending.err;
    EXPECT_EQ(in_group(target), std::vector<pid_t>{target.pid()});
    target.end();
    EXPECT_TRUE(target.remove_groups());
}

INSTANTIATE_TEST_SUITE_P(
    Loader, EndsAFailedStartAtOnce,
    testing::Values(
        FailedStart{"roots_own_program", "0700", "",
                    "cannot run .*/program as 65532:65532: Permission denied"},
        FailedStart{"a_program_nobody_may_run", "0644", "",
                    "cannot run .*/program as 65532:65532: Permission denied"},
        FailedStart{"not_a_program", "0755", "ramhog 16\n",
                    "cannot run .*/program as 65532:65532: Exec format error"},
        FailedStart{"a_script", "0755", "#!/bin/sh\nexec ramhog 16\n",
                    ".*/program needs an interpreter, which would be the container's"},
        FailedStart{"a_dynamic_program", "0755", "",
                    ".*/program needs an interpreter, which would be the container's",
                    "/bin/true"}),
    [](const auto &tested) { return tested.param.name; });

// What the names in a folder are, as a process of the load's user sees them from outside: alone
// in a root of its own with /proc bound in, as a host-PID agent that runs as nonroot may be.
std::vector<std::string> seen_from_outside(const std::string &dir)
{
    const fs::path root = fs::temp_directory_path() / ("hogs-outside-" + std::to_string(getpid()));
    fs::create_directories(root / "proc");
    fs::copy_file(INTRUDER_PATH, root / "intruder", fs::copy_options::overwrite_existing);
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const auto listed = harness::run(
        "/usr/bin/unshare",
        {"unshare", "--mount", "sh", "-c",
         "mount --rbind /proc \"$0/proc\" && exec chroot --userspec=65532:65532 \"$0\" "
         "/intruder list \"$1\"",
         root.string(), dir});
    fs::remove_all(root);
    std::vector<std::string> names;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);)
        names.push_back(line);
    std::sort(names.begin(), names.end());
    return names;
}

// The load enters its target's mount namespace: it sees the files a process of the container
// sees, and so does whoever looks through /proc/PID/root, as the load's user from outside;
// none of the node's.
TEST(Loader, GivesTheLoadTheContainersFilesAndNoneOfTheNodes)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    const Reachable container;
    container.copy(RAMHOG_PATH, "ramhog");
    container.write("a container's own file\n", "in-the-container");
    Target target(group_name(), Target::live, Target::in_a_container,
                  {std::string(CONTAINED_PATH) + " " + container.dir().string() + " /ramhog 1",
                   "ramhog"});
    harness::Process loaded(HOG_INTO_PATH,
                            {"hog-into", std::to_string(target.pid()), RAMHOG_PATH, "16"});
    const pid_t load = load_of(loaded.pid());
    ASSERT_TRUE(harness::wait_until(
        [&] { return harness::status_field(load, "VmRSS").value_or(0) >= 16 * 1024; }, 20s))
        << "the load never held its block; the loader said: " << loaded.wait(1s).err;
    EXPECT_EQ(seen_from_outside(proc_path(load, "root")),
              (std::vector<std::string>{"entry: in-the-container", "entry: ramhog"}));
    target.end();
    EXPECT_EQ(loaded.wait(5s).term_signal, SIGKILL);
    EXPECT_TRUE(target.remove_groups());
}

// A process of the load's user may take a copy of the load's output from outside and write to
// it without end. It cannot hold the watcher, as root, nor the caller's terminal: once the load
// has ended with its target, the watcher passes on what it finds for a second at most, and ends.
TEST(Loader, EndsWithItsLoadWhateverHoldsTheLoadsOutput)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    const Reachable reachable;
    const std::string intruder = reachable.copy(INTRUDER_PATH, "intruder");
    Target target(group_name());
    harness::Process loaded(HOG_INTO_PATH,
                            {"hog-into", std::to_string(target.pid()), RAMHOG_PATH, "16"});
    const pid_t load = load_of(loaded.pid());
    ASSERT_TRUE(harness::wait_until(
        [&] { return text::trimmed(proc(load, "comm")) == "ramhog"; }, 10s));
    const std::string output = link_of(load, 1);
    harness::Process holder("/usr/bin/setpriv",
                            {"setpriv", "--reuid=65532", "--regid=65532", "--clear-groups",
                             intruder, "hold", std::to_string(load)});
    ASSERT_TRUE(harness::wait_until(
        [&] {
            for (const auto &fd : entries(proc_path(holder.pid(), "fd")))
                if (link_of(holder.pid(), std::atoi(fd.c_str())) == output)
                    return true;
            return false;
        },
        10s))
        << "the intruder never took the load's output: " << holder.wait(1s).out;

    target.end();
    const auto ending = loaded.wait(5s);
    EXPECT_FALSE(ending.timed_out) << "an outside writer held the watcher";
    EXPECT_EQ(ending.term_signal, SIGKILL);
    EXPECT_NE(ending.out.find("held\n"), std::string::npos) << "the intruder never wrote";
    EXPECT_TRUE(target.remove_groups());
}

// A watcher killed before the load could bind its life to the watcher's (strace holds the load
// as it starts its session, as root still) leaves a load that sees it gone and refuses: no
// program ever runs unwatched.
TEST(Loader, NeverRunsALoadWhoseWatcherHasGone)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    if (!fs::exists("/usr/bin/strace"))
        GTEST_SKIP() << "holding the load mid-way needs strace (Debian: strace)";
    Target target(group_name());
    const fs::path trace = fs::temp_directory_path() / (group_name() + "strace");
    harness::Process traced("/usr/bin/strace",
                            {"strace", "-f", "-o", trace, "-e", "trace=setsid", "-e",
                             "inject=setsid:delay_exit=2000000", HOG_INTO_PATH,
                             std::to_string(target.pid()), RAMHOG_PATH, "16"});
    ASSERT_TRUE(harness::wait_until(
        [&] { return read_file(trace).find("setsid") != std::string::npos; }, 10s));
    const auto below = harness::descendants(traced.pid());
    ASSERT_EQ(below.size(), 2U) << "strace, the watcher and the load";
    const pid_t watcher = below[0], load = below[1];
    kill(watcher, SIGKILL);
    const bool load_ended = harness::wait_until([&] { return !harness::state(load); }, 10s);
    if (!load_ended)
        kill(load, SIGKILL);
    traced.wait(10s);
    fs::remove(trace);
    EXPECT_TRUE(load_ended) << "the load ran on without its watcher";
    EXPECT_EQ(in_group(target), std::vector<pid_t>{target.pid()});
    target.end();
    EXPECT_TRUE(target.remove_groups());
}

// A caller whose output is a socket gets the load's output on it, sent without waiting.
TEST(Loader, PassesTheLoadsOutputOnToASocket)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    Target target(group_name());
    const Reachable reachable;
    const std::string intruder = reachable.copy(INTRUDER_PATH, "intruder");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const std::string pid = std::to_string(target.pid());
    const pid_t loader = fork();
    if (loader == 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(pair[1], STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        execl(HOG_INTO_PATH, "hog-into", pid.c_str(), intruder.c_str(), nullptr);
        _exit(127);
    }
    close(pair[1]);
    std::string got;
    harness::wait_until(
        [&] {
            pollfd ready{pair[0], POLLIN, 0};
            char buffer[256];
            const ssize_t n = poll(&ready, 1, 0) == 1 ? read(pair[0], buffer, sizeof buffer) : 0;
            if (n > 0)
                got.append(buffer, static_cast<std::size_t>(n));
            return got.find("done\n") != got.npos;
        },
        20s, 20ms);
    target.end();
    int status = 0;
    const bool ended = harness::wait_until(
        [&] { return waitpid(loader, &status, WNOHANG) == loader; }, 10s);
    if (!ended) {
        kill(loader, SIGKILL);
        waitpid(loader, &status, 0);
    }
    close(pair[0]);
    EXPECT_EQ(got, "done\n");
    EXPECT_TRUE(ended) << "the loader outlived its target";
    EXPECT_TRUE(target.remove_groups());
}

// A watcher killed outright, as when its container is removed, takes the load with it, and
// everything the load started.
TEST(Loader, EndsTheLoadAndAllItStartedWithTheWatcher)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    Target target(group_name());
    const Reachable reachable;
    harness::Process loaded(HOG_INTO_PATH,
                            {"hog-into", std::to_string(target.pid()),
                             reachable.copy(INTRUDER_PATH, "intruder"), "escape"});
    ASSERT_TRUE(harness::wait_until([&] { return in_group(target).size() == 4; }, 10s))
        << "the load did not start its helpers";
    loaded.signal(SIGKILL);
    EXPECT_TRUE(harness::wait_until(
        [&] { return in_group(target) == std::vector<pid_t>{target.pid()}; }, 5s))
        << "the load outlived its watcher";
    target.end();
    EXPECT_TRUE(target.remove_groups());
}

// A session on a pseudo-terminal of its own, its controlling terminal, that runs argv: as a
// shell runs a job, in a process group of its own in the terminal's foreground, or in its
// background, or in place of the session's leader, as `exec` from a login shell or a container
// started with a terminal would.
struct OnATerminal {
    enum Mode { foreground_job, background_job, leader };
    int terminal = -1;  // the side its user types at and reads from
    pid_t session = -1;  // the leader, which ends as the job does, with its status
    pid_t job = -1;

    OnATerminal(const std::vector<std::string> &argv, Mode mode, bool tostop = false)
    {
        terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0 ||
            fcntl(terminal, F_SETFL, O_NONBLOCK) != 0)
            throw std::runtime_error("no pseudo-terminal");
        termios settings{};
        if (tostop) {
            if (tcgetattr(terminal, &settings) != 0)
                throw std::runtime_error("cannot read the terminal's settings");
            settings.c_lflag |= TOSTOP;
            if (tcsetattr(terminal, TCSANOW, &settings) != 0)
                throw std::runtime_error("cannot set tostop");
        }
        const std::string side = ptsname(terminal);
        std::vector<char *> args;
        for (const std::string &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        session = fork();
        if (session == 0) {
            const int tty = setsid() < 0 ? -1 : open(side.c_str(), O_RDWR);
            if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0)
                _exit(126);
            for (int fd = 0; fd < 3; ++fd)
                dup2(tty, fd);
            const pid_t child = mode == leader ? 0 : fork();
            if (child == 0) {
                if (mode != leader)
                    setpgid(0, 0);
                const pid_t self = getpid();
                if (write(report[1], &self, sizeof self) != sizeof self)
                    _exit(125);
                execv(args[0], args.data());
                _exit(127);
            }
            setpgid(child, child);
            if (mode == foreground_job)
                tcsetpgrp(0, child);
            int status = 0;
            waitpid(child, &status, 0);
            _exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
        }
        close(report[1]);
        if (read(report[0], &job, sizeof job) != sizeof job)
            job = -1;
        close(report[0]);
    }
    OnATerminal(const OnATerminal &) = delete;
    OnATerminal &operator=(const OnATerminal &) = delete;
    ~OnATerminal()
    {
        if (wait_status(0s) < 0) {
            kill(job, SIGKILL);
            kill(session, SIGKILL);
            waitpid(session, nullptr, 0);
        }
        close(terminal);
    }

    // Appends what the terminal shows to shown until done says it has all it waits for.
    bool read_until(std::string &shown, const std::function<bool(const std::string &)> &done)
    {
        return harness::wait_until(
            [&] {
                char buffer[256];
                for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
                    shown.append(buffer, static_cast<std::size_t>(n));
                return done(shown);
            },
            20s);
    }

    // The leader's status once it has ended, which is the job's, as a shell gives it; -1 if it
    // outlives the deadline.
    int wait_status(std::chrono::milliseconds deadline)
    {
        if (session < 0)
            return ended_;
        int status = 0;
        if (harness::wait_until([&] { return waitpid(session, &status, WNOHANG) == session; },
                                deadline)) {
            session = -1;
            ended_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        }
        return ended_;
    }

private:
    int ended_ = -1;
};

// The load of a caller on a terminal, started as a shell starts a job. The load tries to push a
// command into that terminal and to read what is typed at it; neither reaches it, and /proc
// shows it holds no terminal at all. What it prints for the terminal to obey is shown escaped.
// Ctrl-C at the terminal still ends it, through its watcher.
TEST(Loader, LeavesTheLoadNoWayIntoItsCallersTerminal)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    Target target(group_name());
    const Reachable reachable;
    OnATerminal caller({HOG_INTO_PATH, std::to_string(target.pid()),
                        reachable.copy(INTRUDER_PATH, "intruder"), "terminal", "title"},
                       OnATerminal::foreground_job);
    ASSERT_GT(caller.job, 0);
    const pid_t load_pid = load_of(caller.job);

    std::string shown;  // what the terminal shows its user
    bool typed = false;
    const bool read_all = caller.read_until(shown, [&](const std::string &so_far) {
        if (!typed && so_far.find("ready") != so_far.npos)
            typed = write(caller.terminal, "typed\n", 6) == 6;
        return so_far.find("done") != so_far.npos;
    });
    const auto tty = stat_of(load_pid).terminal;
    std::vector<std::string> held;
    for (const std::string &fd : entries(proc_path(load_pid, "fd")))
        held.push_back(link_of(load_pid, std::stoi(fd)));
    EXPECT_EQ(write(caller.terminal, "\x03", 1), 1);
    const int status = caller.wait_status(10s);

    ASSERT_TRUE(read_all) << "the load never said what it managed: " << shown;
    EXPECT_EQ(tty, 0) << "the load has a controlling terminal";
    for (const std::string &link : held)
        EXPECT_FALSE(link.starts_with("/dev/pts") || link == "/dev/tty") << link;
    EXPECT_NE(shown.find("open /dev/tty: refused"), shown.npos) << shown;
    EXPECT_EQ(shown.find("pushed"), shown.npos) << shown;
    EXPECT_EQ(shown.find("INJECTED"), shown.npos) << "pushed into the terminal: " << shown;
    EXPECT_TRUE(std::regex_search(shown, std::regex("read: \r?\n"))) << shown;
    EXPECT_NE(shown.find(R"(title: \x1b]0;owned\x07\x1b[2J)"), shown.npos) << shown;
    EXPECT_EQ(shown.find('\x1b'), shown.npos) << "the terminal was handed an escape: " << shown;
    EXPECT_EQ(status, 128 + SIGINT) << "Ctrl-C did not end the load";
    EXPECT_FALSE(harness::state(load_pid)) << "the load outlived Ctrl-C";
    target.end();
    EXPECT_TRUE(target.remove_groups());
}

// In place of its session's leader, as `exec hog-into` from a login shell or a container
// started with a terminal runs it, the loader keeps its terminal, and the load starts apart as
// ever: Ctrl-C ends it there too.
TEST(Loader, LeadsItsTerminalsSessionAndEndsTheLoadOnCtrlC)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    Target target(group_name());
    OnATerminal caller({HOG_INTO_PATH, std::to_string(target.pid()), SPINHOG_PATH, "1"},
                       OnATerminal::leader);
    ASSERT_GT(caller.job, 0);
    const pid_t load_pid = load_of(caller.job);
    ASSERT_TRUE(harness::wait_until(
        [&] { return text::trimmed(proc(load_pid, "comm")) == "spinhog"; }, 10s));
    EXPECT_NE(stat_of(load_pid).session, stat_of(caller.job).session);
    EXPECT_EQ(write(caller.terminal, "\x03", 1), 1);
    EXPECT_EQ(caller.wait_status(10s), 128 + SIGINT) << "Ctrl-C did not end the load";
    EXPECT_FALSE(harness::state(load_pid)) << "the load outlived Ctrl-C";
    target.end();
    EXPECT_TRUE(target.remove_groups());
}

// An output that nobody reads, that is full or closed, or a terminal that stops its background
// writers: the load writes without end, and its output is lost, but the watcher never waits on
// it. It ends the load as soon as the target ends, and the caller's descriptor keeps its modes.
enum class Sink { unread_terminal, terminal_with_tostop, full_pipe, closed_pipe };

struct HeldOutput {
    std::string name;
    Sink sink;
};

void PrintTo(const HeldOutput &held, std::ostream *os) { *os << held.name; }

class NeverHeldUpByItsOutput : public testing::TestWithParam<HeldOutput> {};

TEST_P(NeverHeldUpByItsOutput, AndEndsWithTheTarget)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    const Sink sink = GetParam().sink;
    Target target(group_name());
    const Reachable reachable;
    const std::vector<std::string> loader{HOG_INTO_PATH, std::to_string(target.pid()),
                                          reachable.copy(INTRUDER_PATH, "intruder"), "yes"};
    std::unique_ptr<OnATerminal> on_a_terminal;
    std::unique_ptr<harness::Process> in_a_pipe;
    const fs::path fifo = reachable.dir() / "fifo";
    int unread = -1;  // the full pipe's reading end, never read
    pid_t watcher = -1;
    if (sink == Sink::unread_terminal || sink == Sink::terminal_with_tostop) {
        on_a_terminal = std::make_unique<OnATerminal>(
            loader,
            sink == Sink::unread_terminal ? OnATerminal::foreground_job
                                          : OnATerminal::background_job,
            sink == Sink::terminal_with_tostop);
        watcher = on_a_terminal->job;
    } else {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        unread = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        std::vector<std::string> argv{"bash", "-c",
                                      sink == Sink::full_pipe
                                          ? "exec >\"$0\" 2>&1; exec \"$@\""
                                          : "exec > >(exit 0) 2>&1; exec \"$@\"",
                                      fifo.string()};
        argv.insert(argv.end(), loader.begin(), loader.end());
        in_a_pipe = std::make_unique<harness::Process>("/bin/bash", argv);
        watcher = in_a_pipe->pid();
    }
    const pid_t load = load_of(watcher);
    ASSERT_GT(load, 0);
    // Written many times what any pipe or terminal holds, and the watcher still at its post.
    ASSERT_TRUE(harness::wait_until(
        [&] { return line_of(proc(load, "io"), "wchar: ").size() >= 8; }, 20s))
        << "the load never wrote 10 MB";
    EXPECT_NE(harness::state(watcher), 'T') << "the watcher was stopped";
    const auto flags = std::stoul(line_of(proc(watcher, "fdinfo/1"), "flags:\t"), nullptr, 8);
    EXPECT_EQ(flags & O_NONBLOCK, 0U) << "the caller's output was made non-blocking";

    target.end();
    if (on_a_terminal)
        EXPECT_EQ(on_a_terminal->wait_status(5s), 128 + SIGKILL)
            << "the load outlived its target";
    else
        EXPECT_EQ(in_a_pipe->wait(5s).term_signal, SIGKILL) << "the load outlived its target";
    EXPECT_FALSE(harness::state(load));
    EXPECT_TRUE(target.remove_groups());
    if (unread >= 0)
        close(unread);
}

INSTANTIATE_TEST_SUITE_P(
    Loader, NeverHeldUpByItsOutput,
    testing::Values(HeldOutput{"a_terminal_nobody_reads", Sink::unread_terminal},
                    HeldOutput{"a_terminal_that_stops_background_writers",
                               Sink::terminal_with_tostop},
                    HeldOutput{"a_full_pipe", Sink::full_pipe},
                    HeldOutput{"a_closed_pipe", Sink::closed_pipe}),
    [](const auto &tested) { return tested.param.name; });

}  // namespace
