// The node loader, hog-into, against the targets and layouts a careless or hostile caller can
// give it on this machine's cgroup layout. Each refusal exits with a failure and a message
// naming what was wrong, and starts no load: the loader itself ends, where a started load
// would hold until killed. Each accepted target gets its load in exactly its own groups, as
// 65532 with no capabilities and the target's oom_score_adj, and the load ends with it. The
// load holds nothing of its caller's but what the loader names, as /proc shows from outside:
// whatever it held, any process of its user could take.
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "harness.hpp"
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

// Where each cgroup hierarchy is mounted here, from its root.
std::vector<fs::path> hierarchies()
{
    std::vector<fs::path> mounted;
    std::istringstream lines(read_file("/proc/self/mountinfo"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
        const auto dash = std::find(field.begin(), field.end(), "-");
        if (dash + 1 < field.end() && (dash[1] == "cgroup" || dash[1] == "cgroup2") &&
            field[3] == "/")
            mounted.push_back(field[4]);
    }
    return mounted;
}

// A process in a group of its own in every hierarchy, named with a space and a trailing colon
// as a runtime may name one; or a zombie child of such a process. Removing the groups at the
// end says whether anything was left in them.
class Target {
public:
    enum Kind { live, zombie };
    // A container's process is in a PID namespace of its own; a host's is in the node's.
    enum Where { in_a_container, on_the_host };

    Target(const std::string &name, Kind kind = live, Where where = in_a_container)
        : name_(name)
    {
        std::vector<std::string> argv{"sh", "-c",
                                      "for procs; do echo $$ > \"$procs\" || exit 1; done; " +
                                          std::string(kind == zombie ? "sleep 0 & " : "") +
                                          "exec sleep 1000",
                                      "sh"};
        for (const fs::path &hierarchy : hierarchies()) {
            const fs::path dir = hierarchy / name;
            fs::create_directory(dir);
            dirs_.push_back(dir);
            decoys_.push_back(hierarchy / name.substr(0, name.size() - 1));
            fs::create_directory(decoys_.back());
            // A cpuset group takes no process until it is given processors and memory nodes.
            for (const char *file : {"cpuset.cpus", "cpuset.mems"})
                if (fs::exists(dir / file))
                    std::ofstream(dir / file) << read_file(hierarchy / file);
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
                return text::trimmed(proc(shell, "comm")) == "sleep" &&
                       (kind == live || harness::state(pid_) == 'Z');
            },
            10s);
        EXPECT_TRUE(started) << "the target never settled in its groups";
    }
    Target(const Target &) = delete;
    Target &operator=(const Target &) = delete;

    ~Target()
    {
        thaw();
        end();
        std::error_code ignored;
        for (const fs::path &dir : dirs_)
            fs::remove(dir, ignored);
        for (const fs::path &dir : decoys_)
            fs::remove(dir, ignored);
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
    std::unique_ptr<harness::Process> shell_;
    pid_t pid_ = -1;
};

// A group name of this test's own, as a runtime may name one: with a space and a trailing colon,
// and anything else the test puts in.
std::string group_name(const std::string &more = "")
{
    const auto *test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("hogs node ") + test->name() + more + ":";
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
    "PID PROGRAM [ARG...]";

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
                              2, usage},
                    Arguments{"no_such_process",
                              {"999999999", RAMHOG_PATH, "64"},
                              1,
                              "hog-into: no process 999999999"}),
    [](const auto &tested) { return tested.param.name; });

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
    const Target target(group_name(refusal.in_group_name), refusal.kind, refusal.where);
    refusal.prepare(target);
    std::vector<std::string> argv;
    for (const std::string &arg : refusal.command)
        argv.push_back(replaced(
            replaced(replaced(replaced(replaced(arg, "HOG_INTO", HOG_INTO_PATH), "PID",
                                       std::to_string(target.pid())),
                              "HIERARCHY", target.dirs().back().parent_path()),
                     "DECOY", target.decoys().back()),
            "GROUP", target.dirs().back()));
    fs::remove("strace.out");
    harness::Process loader(argv[0].starts_with('/') ? argv[0] : "/usr/bin/" + argv[0], argv);
    if (refusal.command[0] == "strace") {
        // strace holds the loader in the fork that starts its watcher, after every check of
        // the target and before the move, while the target ends.
        ASSERT_TRUE(harness::wait_until(
            [] { return read_file("strace.out").find("clone") != std::string::npos; }, 10s));
        kill(target.pid(), SIGKILL);
    }
    const bool ended = harness::wait_until(
        [&] { return harness::state(loader.pid()).value_or('Z') == 'Z'; }, 20s);
    target.thaw();  // a loader stopped in a frozen group could not be ended otherwise
    const auto ending = loader.wait(1s);
    EXPECT_TRUE(ended) << "a load was started";
    EXPECT_EQ(ending.exit_status, 1);
    const std::string message = replaced(refusal.message, "PID", std::to_string(target.pid()));
    EXPECT_TRUE(std::regex_search(ending.err, std::regex("^hog-into: " + message)))
        << ending.err;
    EXPECT_TRUE(std::all_of(ending.err.begin(), ending.err.end(),
                            [](char c) { return c == '\n' || (c >= ' ' && c < 0x7f); }))
        << "what the loader says reaches a terminal as it is: " << ending.err;
}

const std::string load = RAMHOG_PATH;

INSTANTIATE_TEST_SUITE_P(
    Loader, RefusesTarget,
    testing::Values(
        Refusal{"zombie", {"HOG_INTO", "PID", load, "16"}, "process PID has exited \\(a zombie\\)",
                Target::zombie},
        Refusal{"pid_1", {"HOG_INTO", "1", load, "16"}, "process 1 is the node's init"},
        Refusal{"kernel_thread", {"HOG_INTO", "2", load, "16"}, "process 2 is a kernel thread"},
        Refusal{"root_group",
                {"HOG_INTO", "PID", load, "16"},
                "process PID is in the root group of hierarchy",
                Target::live,
                [](const Target &target) {
                    std::ofstream(target.dirs().back().parent_path() / "cgroup.procs")
                        << target.pid();
                }},
        Refusal{"frozen",
                {"HOG_INTO", "PID", load, "16"},
                "process PID is frozen",
                Target::live,
                [](const Target &target) { target.freeze(); }},
        Refusal{"hierarchy_not_mounted",
                {"unshare", "--mount", "sh", "-c", "umount \"$0\" && exec \"$@\"", "HIERARCHY",
                 "HOG_INTO", "PID", load, "16"},
                "no mount here holds group /hogs node .*: of hierarchy"},
        // The target's group covered by another: the move lands there, and is caught.
        Refusal{"group_covered_by_another",
                {"unshare", "--mount", "sh", "-c",
                 "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"", "DECOY", "GROUP",
                 "HOG_INTO", "PID", load, "16"},
                "this process joined \"[^\"]*/hogs node [^\"]*\", not \"[^\"]*:\""},
        Refusal{"caller_in_a_cgroup_namespace",
                {"unshare", "--cgroup", "HOG_INTO", "PID", load, "16"},
                "this process is inside a cgroup namespace"},
        Refusal{"another_container",
                {"HOG_INTO", "--container", "0123456789abcdef", "PID", load, "16"},
                "group /hogs node .*: of hierarchy .* is not container 0123456789abcdef's"},
        Refusal{"on_the_host",
                {"HOG_INTO", "PID", load, "16"},
                "process PID shares this [P]ID namespace, so it is the host's, not a container's; "
                "give --host-process",
                Target::live,
                [](const Target &) {},
                Target::on_the_host},
        // A container that names its groups can put anything in the message but a slash.
        Refusal{"group_named_with_escapes",
                {"HOG_INTO", "--container", "0123456789abcdef", "PID", load, "16"},
                R"(group /hogs node [^ ]* \\x1b\]0;owned\\x07\\x1b\[2J: of hierarchy .* is not )"
                "container",
                Target::live,
                [](const Target &) {},
                Target::in_a_container,
                " \x1b]0;owned\x07\x1b[2J"},
        Refusal{"target_ends_before_the_move",
                {"strace", "-o", "strace.out", "-e", "trace=clone,clone3", "-e",
                 "inject=clone,clone3:delay_exit=2000000", "HOG_INTO", "PID", load, "16"},
                "process PID (ended|has exited)"}),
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
    options.environment = {"PATH=" + bin.string() + ":/usr/bin:/bin", "NAME=" + group_name()};

    std::vector<std::string> argv{"unshare", "--mount", "sh", "-c",
                                  layout.script + "\nexec \"$@\"", "sh"};
    argv.push_back(HOG_INTO_PATH);
    argv.insert(argv.end(), layout.options.begin(), layout.options.end());
    argv.insert(argv.end(), {std::to_string(target.pid()), layout.program, "16"});
    harness::Process loaded("/usr/bin/unshare", argv, options);
    const pid_t pid = loaded.pid();
    ASSERT_TRUE(harness::wait_until(
        [&] { return loaded.rss_kib().value_or(0) >= 16 * 1024; }, 20s))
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

    // The watcher stays outside the target's groups, in this test's, as root with no
    // capability but CAP_KILL.
    const auto watchers = harness::descendants(pid);
    ASSERT_EQ(watchers.size(), 1U);
    EXPECT_EQ(proc(watchers[0], "cgroup"), proc(getpid(), "cgroup"));
    const std::string watcher_status = proc(watchers[0], "status");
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

// The groups' own mount points, in the order the test found them.
const std::string for_each_hierarchy =
    "hierarchies=$(awk '$4 == \"/\" && ($(NF-2) == \"cgroup\" || $(NF-2) == \"cgroup2\") "
    "{ print $5 }' /proc/self/mountinfo)\n";

INSTANTIATE_TEST_SUITE_P(
    Loader, JoinsEveryGroup,
    testing::Values(
        Layout{"as_mounted", ":", {}},
        // Each hierarchy seen only through bind mounts of two groups, the first named as a
        // prefix of the second: the target's group is found under the second, by whole names.
        Layout{"mount_roots_below_the_hierarchy",
               for_each_hierarchy +
                   "mount -t tmpfs none /mnt\n"
                   "i=0\n"
                   "for hierarchy in $hierarchies; do\n"
                   "  i=$((i + 1))\n"
                   "  mkdir /mnt/a$i /mnt/b$i\n"
                   "  mount --bind \"$hierarchy/${NAME%:}\" /mnt/a$i\n"
                   "  mount --bind \"$hierarchy/$NAME\" /mnt/b$i\n"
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

// `kill $!` from the node ends the load, which keeps the loader's PID, by that signal; the
// watcher goes with it and the target runs on.
TEST(Loader, EndsBySignalToItsPidAloneAndLeavesNothingBehind)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    Target target(group_name());
    harness::Process loaded(HOG_INTO_PATH,
                            {"hog-into", std::to_string(target.pid()), SPINHOG_PATH, "1"});
    ASSERT_TRUE(harness::wait_until(
        [&] { return text::trimmed(proc(loaded.pid(), "comm")) == "spinhog"; }, 10s));
    const auto watchers = harness::descendants(loaded.pid());
    ASSERT_EQ(watchers.size(), 1U);
    loaded.signal(SIGTERM);
    const auto ending = loaded.wait(3s);
    EXPECT_FALSE(ending.timed_out);
    EXPECT_EQ(ending.term_signal, SIGTERM);
    EXPECT_EQ(ending.err, "");
    EXPECT_TRUE(harness::wait_until(
        [&] { return harness::state(watchers[0]).value_or('Z') == 'Z'; }, 3s))
        << "the watcher outlived the load";
    EXPECT_EQ(harness::state(target.pid()), 'S');
    target.end();
    EXPECT_TRUE(target.remove_groups());
}

// A caller that hands the loader all it should not pass on: a root-only file open, secrets and
// loader variables in its environment, signals ignored and blocked. Each case is one thing the
// load could take from its caller, checked in /proc from outside while the load holds, and each
// ends with the target: the load and all it started go, and the groups can be removed.
struct Handover {
    std::string name;
    std::string caller;                // bash that runs before it becomes the loader
    std::vector<std::string> options;  // the loader's
    std::function<void(pid_t load, pid_t watcher, harness::Process &loaded)> check;
    std::vector<std::string> program = {RAMHOG_PATH, "16"};
};

void PrintTo(const Handover &handover, std::ostream *os) { *os << handover.name; }

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A process's session and controlling terminal, as /proc/PID/stat gives them: "0" for none.
std::pair<std::string, std::string> session_and_terminal(pid_t pid)
{
    const std::string stat = proc(pid, "stat");
    std::istringstream fields(stat.substr(stat.rfind(") ") + 2));
    std::string state, parent, group, session, terminal;
    fields >> state >> parent >> group >> session >> terminal;
    return {session, terminal};
}

std::string link_of(pid_t pid, int fd)
{
    std::error_code error;
    return fs::read_symlink(proc_path(pid, "fd/" + std::to_string(fd)), error).string();
}

class HandsTheLoadOnly : public testing::TestWithParam<Handover> {};

TEST_P(HandsTheLoadOnly, WhatTheLoaderNames)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    const Handover &handover = GetParam();
    Target target(group_name());
    harness::Options options;
    options.environment = {"PATH=/usr/bin:/bin", "HOME=/root", "TOKEN=secret",
                           "LD_LIBRARY_PATH=/nonexistent", "MEM_MIB=16"};
    options.blocked_signals = {SIGTERM, SIGINT, SIGUSR1};
    std::vector<std::string> argv{"bash", "-c", handover.caller + "\nexec \"$@\"", "bash",
                                  HOG_INTO_PATH};
    argv.insert(argv.end(), handover.options.begin(), handover.options.end());
    argv.push_back(std::to_string(target.pid()));
    // A load that starts ramhog by its path, as 65532, needs a copy it can reach: the build
    // folder may sit in a folder only root can enter.
    const fs::path copy = fs::temp_directory_path() / ("hogs-node-" + std::to_string(getpid()));
    for (const std::string &arg : handover.program) {
        if (arg == "RAMHOG_COPY") {
            fs::create_directories(copy);
            fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
            fs::copy_file(RAMHOG_PATH, copy / "ramhog", fs::copy_options::overwrite_existing);
        }
        argv.push_back(arg == "RAMHOG_COPY" ? (copy / "ramhog").string() : arg);
    }
    harness::Process loaded("/bin/bash", argv, options);
    const pid_t load_pid = loaded.pid();
    ASSERT_TRUE(harness::wait_until(
        [&] { return loaded.rss_kib().value_or(0) >= 16 * 1024; }, 20s))
        << "the load never held its block; the loader said: " << loaded.wait(1s).err;
    pid_t watcher = 0;
    for (const pid_t pid : harness::descendants(load_pid))
        if (line_of(proc(pid, "status"), "Uid:\t").starts_with("0\t"))
            watcher = pid;
    ASSERT_NE(watcher, 0) << "no watcher";

    handover.check(load_pid, watcher, loaded);

    target.end();
    const auto ending = loaded.wait(5s);
    EXPECT_FALSE(ending.timed_out) << "the load outlived its target";
    EXPECT_TRUE(harness::wait_until(
        [&] { return harness::state(watcher).value_or('Z') == 'Z'; }, 5s))
        << "the watcher outlived the load";
    EXPECT_TRUE(target.remove_groups()) << "something the load started is still there";
    fs::remove_all(copy);
}

INSTANTIATE_TEST_SUITE_P(
    Loader, HandsTheLoadOnly,
    testing::Values(
        Handover{"descriptors_but_three",
                 "exec 0</etc/passwd 7</etc/shadow 9<>/dev/null",
                 {},
                 [](pid_t load_pid, pid_t, harness::Process &) {
                     EXPECT_EQ(entries(proc_path(load_pid, "fd")),
                               (std::vector<std::string>{"0", "1", "2"}));
                     EXPECT_EQ(link_of(load_pid, 0), "/dev/null");
                     EXPECT_TRUE(link_of(load_pid, 1).starts_with("pipe:")) << link_of(load_pid, 1);
                     EXPECT_TRUE(link_of(load_pid, 2).starts_with("pipe:")) << link_of(load_pid, 2);
                 }},
        // Started by a script, not as a shell's job: a session of its own.
        Handover{"a_session_without_a_terminal",
                 ":",
                 {},
                 [](pid_t load_pid, pid_t, harness::Process &) {
                     const auto [session_id, tty] = session_and_terminal(load_pid);
                     EXPECT_EQ(session_id, std::to_string(load_pid));
                     EXPECT_EQ(tty, "0");
                 }},
        Handover{"environment_but_path_and_what_is_named",
                 ":",
                 {"--env", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1", "--env", "MEM_MIB"},
                 [](pid_t load_pid, pid_t, harness::Process &) {
                     std::vector<std::string> environment;
                     std::istringstream variables(proc(load_pid, "environ"));
                     for (std::string variable; std::getline(variables, variable, '\0');)
                         environment.push_back(variable);
                     EXPECT_EQ(environment,
                               (std::vector<std::string>{"PATH=/usr/bin:/bin",
                                                         "GLIBC_TUNABLES=glibc.malloc.hugetlb=1",
                                                         "MEM_MIB=16"}));
                 }},
        Handover{"signals_ignored_or_blocked",
                 "trap '' TERM INT HUP QUIT PIPE USR1",
                 {},
                 [](pid_t load_pid, pid_t, harness::Process &loaded) {
                     const std::string status = proc(load_pid, "status");
                     EXPECT_EQ(line_of(status, "SigBlk:\t"), "0000000000000000");
                     EXPECT_EQ(line_of(status, "SigIgn:\t"), "0000000000000000");
                     loaded.signal(SIGTERM);
                     EXPECT_EQ(loaded.wait(5s).term_signal, SIGTERM) << "kill $! did not end it";
                 }},
        // Its output closed, as by `2>&1 | head` or a dropped ssh session: the watcher goes on,
        // and the load's user can neither signal it nor trace it.
        Handover{"a_watcher_its_user_cannot_end",
                 "exec > >(exit 0) 2>&1",
                 {},
                 [](pid_t, pid_t watcher, harness::Process &) {
                     const auto killed = harness::run(
                         "/usr/bin/setpriv",
                         {"setpriv", "--reuid=65532", "--regid=65532", "--clear-groups", "kill",
                          "-KILL", std::to_string(watcher)});
                     EXPECT_NE(killed.exit_status, 0) << "the load's user killed the watcher";
                     EXPECT_EQ(harness::state(watcher), 'S');
                 }},
        // A program that starts others, one in a session of its own: all of them end with the
        // target, or its groups could not be removed.
        Handover{"the_end_of_all_it_started",
                 ":",
                 {},
                 [](pid_t load_pid, pid_t, harness::Process &) {
                     EXPECT_TRUE(harness::wait_until(
                         [&] {
                             const auto started = harness::descendants(load_pid);
                             return std::count_if(started.begin(), started.end(), [](pid_t pid) {
                                        return text::trimmed(proc(pid, "comm")) == "sleep";
                                    }) == 2;
                         },
                         10s))
                         << "the load did not start its two sleepers";
                 },
                 {"/bin/sh", "-c",
                  "(setsid sleep 1000 &); sleep 1000 & exec \"$0\" 16", "RAMHOG_COPY"}}),
    [](const auto &tested) { return tested.param.name; });

// A session on a pseudo-terminal of its own, its controlling terminal, that runs argv: as a
// shell runs a job, in a process group of its own in the terminal's foreground, or in place of
// the session's leader, as `exec` from a login shell would.
struct OnATerminal {
    int terminal = -1;  // the side its user types at and reads from
    pid_t session = -1;  // the leader, which ends as the job does, with its status
    pid_t job = -1;

    OnATerminal(const std::vector<std::string> &argv, bool as_a_job)
    {
        terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0 ||
            fcntl(terminal, F_SETFL, O_NONBLOCK) != 0)
            throw std::runtime_error("no pseudo-terminal");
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
            const pid_t child = as_a_job ? fork() : 0;
            if (child == 0) {
                if (as_a_job)
                    setpgid(0, 0);
                const pid_t self = getpid();
                if (write(report[1], &self, sizeof self) != sizeof self)
                    _exit(125);
                execv(args[0], args.data());
                _exit(127);
            }
            setpgid(child, child);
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

    // The leader's status once it has ended, which is the job's; -1 if it outlives the deadline.
    int wait_status(std::chrono::milliseconds deadline)
    {
        if (session < 0)
            return ended_;
        int status = 0;
        if (harness::wait_until([&] { return waitpid(session, &status, WNOHANG) == session; },
                                deadline)) {
            session = -1;
            ended_ = WEXITSTATUS(status);
        }
        return ended_;
    }

private:
    int ended_ = -1;
};

// The load of a caller on a terminal, started as a shell starts a job, which keeps it in the
// shell's session. The load tries to push a command into that terminal and to read what is
// typed at it; neither reaches it, and /proc shows it holds no terminal at all. Ctrl-C at the
// terminal still ends it.
TEST(Loader, LeavesTheLoadNoWayIntoItsCallersTerminal)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    Target target(group_name());
    OnATerminal caller({HOG_INTO_PATH, std::to_string(target.pid()), INTRUDER_PATH}, true);
    const pid_t load_pid = caller.job;
    ASSERT_GT(load_pid, 0);

    std::string shown;  // what the terminal shows its user
    bool typed = false;
    const bool read_all = caller.read_until(shown, [&](const std::string &so_far) {
        if (!typed && so_far.find("ready") != so_far.npos)
            typed = write(caller.terminal, "typed\n", 6) == 6;
        const auto said = so_far.find("read: ");
        return said != so_far.npos && so_far.find('\n', said) != so_far.npos;
    });
    const auto tty = session_and_terminal(load_pid).second;
    std::vector<std::string> held;
    for (const std::string &fd : entries(proc_path(load_pid, "fd")))
        held.push_back(link_of(load_pid, std::stoi(fd)));
    EXPECT_EQ(write(caller.terminal, "\x03", 1), 1);
    const int status = caller.wait_status(10s);

    ASSERT_TRUE(read_all) << "the load never said what it managed: " << shown;
    EXPECT_EQ(tty, "0") << "the load has a controlling terminal";
    for (const std::string &link : held)
        EXPECT_FALSE(link.starts_with("/dev/pts") || link == "/dev/tty") << link;
    EXPECT_NE(shown.find("open /dev/tty: refused"), shown.npos) << shown;
    EXPECT_EQ(shown.find("pushed"), shown.npos) << shown;
    EXPECT_EQ(shown.find("INJECTED"), shown.npos) << "pushed into the terminal: " << shown;
    EXPECT_TRUE(std::regex_search(shown, std::regex("read: \r?\n"))) << shown;
    EXPECT_EQ(status, 128 + SIGINT) << "Ctrl-C did not end the load";
    target.end();
    EXPECT_TRUE(target.remove_groups());
}

// In place of its session's leader the loader could let go of the terminal only by hanging up
// all else on it, so it refuses, on that terminal.
TEST(Loader, RefusesToLeadItsTerminalsSession)
{
    if (const auto reason = skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    Target target(group_name());
    OnATerminal caller({HOG_INTO_PATH, std::to_string(target.pid()), RAMHOG_PATH, "16"}, false);
    std::string shown;
    caller.read_until(shown, [](const std::string &so_far) {
        return so_far.find("shell's place") != so_far.npos;
    });
    EXPECT_EQ(caller.wait_status(10s), 1);
    EXPECT_NE(shown.find("hog-into: this process leads its terminal's session"), shown.npos)
        << shown;
    target.end();
    EXPECT_TRUE(target.remove_groups());
}

}  // namespace
