// hog-into: starts a load inside a running container's control groups, from the node the
// container runs on, so that all the load uses is charged to the container and held to its
// limits. Nothing is needed inside the container, which may be read-only, distroless and
// non-root. The target is the container's process the caller names, or, given the container's
// ID alone, its first process, found by the groups of every process. A container named by its
// ID is one whose groups its runtime made: named as that runtime names them, where it makes
// them, owned by root, and the one set of groups that names the ID. It runs as root on someone
// else's machine, so it fails closed:
//   - the target is held by a pidfd from the first read of it to the last check, so a PID that
//     ends and is reused meanwhile is caught;
//   - it refuses what is not a container's process: PID 1, a kernel thread, a zombie, a process
//     in a root group or a frozen one, and, unless told --host-process, one in its own PID
//     namespace;
//   - the load moves itself into each of the target's groups, found through this mount
//     namespace's cgroup mounts, then reads its own groups back and starts the program only if
//     they are the target's, line for line; it takes the target's oom_score_adj (never -1000)
//     and runs as 65532:65532 with no capabilities.
// The load starts apart, as su and sudo start a command (load.cpp): the first process of a PID
// namespace of its own, so that nothing it starts can leave it and all of it ends when the load
// does, in a session of its own, with a session keyring of its own, in the target's mount
// namespace. Whatever the load holds, every process of its user can take, so it is handed only
// what is named there: standard input from /dev/null, its output through pipes, no other
// descriptor, no controlling terminal, an environment of PATH and the variables the command
// line names, and default signal dispositions with none blocked.
// This process stays, as the watcher (watcher.cpp): under the caller's PID, so that `kill $!`
// and Ctrl-C reach the load through it, and the load ends when it ends or the target does.
// Every refusal names what was wrong and exits 1, with nothing left in the target's groups.
// main, at the end of this file, is the list of the root parent's phases, and shows the fork.
// glibc 2.36 declares these two without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/signalfd.h>
#include <sys/stat.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "load.hpp"
#include "parse.hpp"
#include "target.hpp"
#include "watcher.hpp"

extern char **environ;

namespace {

using namespace hog_into;

// The initial cgroup namespace's inode number, fixed by the kernel (PROC_CGROUP_INIT_INO).
constexpr ino_t initial_cgroup_namespace = 0xEFFFFFFBU;

// Every refusal of this process's, before the load starts, goes to the caller's standard error.
[[noreturn]] void refuse(const std::string &why)
{
    say(open_output(STDERR_FILENO), "hog-into: " + escaped(why) + "\n");
    _exit(1);
}

void check(const Reason &why)
{
    if (why)
        refuse(*why);
}

// A process in this PID namespace is the host's own, not a container's, unless the container
// shares the host's PID namespace: the caller has to say that it means one.
void check_pid_namespace(pid_t target, bool host_process)
{
    struct stat own {}, targets {};
    if (stat(proc(0, "ns/pid").c_str(), &own) != 0 ||
        stat(proc(target, "ns/pid").c_str(), &targets) != 0)
        refuse("cannot read the PID namespace of process " + std::to_string(target));
    if (own.st_dev == targets.st_dev && own.st_ino == targets.st_ino && !host_process)
        refuse("process " + std::to_string(target) +
               " shares this PID namespace, so it is the host's, not a container's; "
               "give --host-process to load it all the same");
}

// Refuses a group that a user but root owns, or any group above it that this mount reaches: the
// user of a delegated subtree can make groups of any name there, a running container's ID
// included, and move a process of its own in.
void check_owners(const Target &target)
{
    for (const Group &group : target.groups) {
        std::string dir = group.dir, path = group.path;
        while (path.size() > group.mount_root.size() && path != "/") {
            for (const std::string &file : {dir, dir + "/cgroup.procs"}) {
                struct stat owned {};
                if (stat(file.c_str(), &owned) != 0)
                    refuse("cannot read the owner of " + file + ": " + std::strerror(errno));
                if (owned.st_uid != 0)
                    refuse("group " + path + " of hierarchy " + hierarchy(group) +
                           " is user " + std::to_string(owned.st_uid) +
                           "'s, not root's: a user's delegated groups are no runtime's");
            }
            dir.resize(dir.rfind('/'));
            path.resize(std::max<std::size_t>(path.rfind('/'), 1));
        }
    }
}

// The program as a file opened here, as root, searched for on the load's PATH when its name
// has no slash. It is closed on exec, so the load does not hold its own executable. A script
// could not run from it: its interpreter would have to open it again by a name, which a
// descriptor closed on exec no longer has.
int open_program(const std::string &name, const std::string &path_variable)
{
    std::vector<std::string> candidates{name};
    if (name.find('/') == std::string::npos) {
        candidates.clear();
        std::istringstream dirs(path_variable.substr(path_variable.find('=') + 1));
        for (std::string dir; std::getline(dirs, dir, ':');)
            candidates.push_back((dir.empty() ? "." : dir) + "/" + name);
    }
    for (const std::string &candidate : candidates) {
        const int fd = open(candidate.c_str(), O_PATH | O_CLOEXEC);
        struct stat file {};
        if (fd >= 0 && fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
            // Read through the very file that will run, not by its name again.
            std::string start(64 * 1024, '\0');
            const int readable = open(proc(0, "fd/" + std::to_string(fd)).c_str(),
                                      O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const ssize_t got = readable >= 0 ? pread(readable, start.data(), start.size(), 0) : -1;
            if (readable >= 0)
                close(readable);
            if (got < 0)
                refuse("cannot read " + candidate + ": " + std::strerror(errno));
            start.resize(static_cast<std::size_t>(got));
            if (const Reason why = check_program_start(start))
                refuse(candidate + " " + *why);
            return fd;
        }
        if (fd >= 0)
            close(fd);
    }
    refuse("no program " + name);
}

// The first process of the container whose ID starts with the one given, found by the groups
// of every process here, with the container's whole ID. Every process whose groups name that ID
// must be in the same groups as its first, so that a look-alike made elsewhere is caught here
// rather than taken for the container.
pid_t find_container(const std::string &given, std::string &id)
{
    std::vector<std::pair<pid_t, std::string>> processes;
    std::vector<std::string> found;
    DIR *dir = opendir("/proc");
    if (dir == nullptr)
        refuse("cannot read /proc");
    while (const dirent *entry = readdir(dir)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        auto text = read_file(proc(pid, "cgroup")).value_or("");
        const auto ids = container_ids(text);
        found.insert(found.end(), ids.begin(), ids.end());
        if (!ids.empty())
            processes.emplace_back(pid, std::move(text));
    }
    closedir(dir);
    if (const auto why = choose_container(found, given, id))
        refuse(*why);
    std::vector<std::pair<pid_t, std::string>> named;
    std::vector<Stat> members;
    for (const auto &[pid, text] : processes) {
        const auto ids = container_ids(text);
        const auto stat = read_stat(pid);
        if (stat && std::find(ids.begin(), ids.end(), id) != ids.end()) {
            members.push_back(*stat);
            named.emplace_back(pid, text);
        }
    }
    const auto first = first_process(members);
    if (!first)
        refuse("container " + id + " has no process left");
    std::stable_partition(named.begin(), named.end(),
                          [&](const auto &member) { return member.first == *first; });
    if (const auto why = check_one_set(named, id))
        refuse(*why);
    return *first;
}

// Before: the command line is read. Run by root, in the caller's place, as are the phases up to
// the fork.
// Finds the target, by its PID or as the first process of the container whose ID the caller
// gave, holds it by a pidfd, opens its mount namespace, and reads its groups and where this
// mount namespace reaches them. Refuses a caller in a cgroup namespace of its own, where /proc
// shows groups relative to that namespace, which cannot be matched to the node's mounts.
Target find_target(const Options &options)
{
    struct stat namespace_file {};
    if (stat("/proc/self/ns/cgroup", &namespace_file) != 0 ||
        namespace_file.st_ino != initial_cgroup_namespace)
        refuse("this process is inside a cgroup namespace; run it in the node's");
    Target target;
    target.container = options.container;
    target.pid = options.target != 0 ? options.target
                                     : find_container(options.container, target.container);
    if (target.pid == 1)
        refuse("process 1 is the node's init, not a container's process");
    target.fd = pidfd_open(target.pid, 0);
    if (target.fd < 0)
        refuse("no process " + std::to_string(target.pid));
    check(check_process(target.pid));
    target.groups_text = read_file(proc(target.pid, "cgroup")).value_or("");
    target.mount_namespace = open(proc(target.pid, "ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
    // An exiting process leaves its v1 groups for the root ones.
    check(check_process(target.pid));
    check(check_still_there(target));
    if (target.mount_namespace < 0)
        refuse("cannot open the mount namespace of process " + std::to_string(target.pid) +
               ": " + std::strerror(errno));
    if (const auto why = parse_groups(target.groups_text, target.pid, target.groups))
        refuse(*why);
    if (const auto why = locate(read_file(proc(0, "mountinfo")).value_or(""), target.groups))
        refuse(*why);
    return target;
}

// Before: the target is held and its groups located.
// Refuses a target that is not a container's, or not the one named, or is frozen. A container
// named by its ID is one its runtime made: in groups of that runtime's names and places, none
// owned by a user but root.
void vet_target(const Target &target, const Options &options)
{
    check_pid_namespace(target.pid, options.host_process);
    check(check_thawed(target));
    if (!target.container.empty()) {
        if (const auto why = check_container(target.groups, target.container))
            refuse(*why);
        check_owners(target);
    }
}

// What the root parent makes before the fork: the load's pipes, the signals passed on, blocked
// and read through a signalfd so that none is lost, a pidfd of its own for the load to watch,
// and a PID namespace for the load, which ends all that the load started when it ends, and from
// which none of it can be made a child of the caller.
struct Prepared {
    int out[2];
    int err[2];
    int started[2];
    int signals = -1;
    int watcher = -1;
};

// Before: the target is vetted and the program open.
Prepared prepare_load()
{
    Prepared prepared{};
    if (pipe2(prepared.out, O_CLOEXEC) != 0 || pipe2(prepared.err, O_CLOEXEC) != 0 ||
        pipe2(prepared.started, O_CLOEXEC) != 0)
        refuse(std::string("cannot make the load's pipes: ") + std::strerror(errno));
    sigset_t passed;
    sigemptyset(&passed);
    for (const int sig : passed_on)
        sigaddset(&passed, sig);
    prepared.signals = sigprocmask(SIG_BLOCK, &passed, nullptr) == 0
                           ? signalfd(-1, &passed, SFD_CLOEXEC)
                           : -1;
    // Blocked first: a signal the caller ignores would never reach the signalfd. SIGCHLD too
    // at its default: ignored, as a caller may leave it, the kernel would reap the load itself,
    // and its status would be lost.
    for (const int sig : passed_on)
        signal(sig, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    struct sigaction child {};
    if (sigaction(SIGCHLD, nullptr, &child) != 0 || child.sa_handler != SIG_DFL ||
        (child.sa_flags & SA_NOCLDWAIT) != 0)
        refuse("cannot set SIGCHLD to its default, to learn how the load ends");
    prepared.watcher = pidfd_open(getpid(), 0);
    if (prepared.signals < 0 || prepared.watcher < 0)
        refuse(std::string("cannot watch the load: ") + std::strerror(errno));
    if (unshare(CLONE_NEWPID) != 0)
        refuse(std::string("cannot start the load in a PID namespace of its own: ") +
               std::strerror(errno));
    return prepared;
}

// Before: the load is forked. Run by root, which from here keeps only what it takes to
// watch: it closes the load's ends of the pipes and what only the load holds, and, with no
// capability but CAP_KILL and outside the target's groups, watches. A stopped job, or a
// terminal that stops its background writers, cannot stop the watcher.
[[noreturn]] void keep_watch(const Target &target, const Prepared &prepared, pid_t load,
                             int program_fd)
{
    for (const int fd : {prepared.out[1], prepared.err[1], prepared.started[1],
                         prepared.watcher, program_fd, target.mount_namespace})
        close(fd);
    Watched watched;
    watched.target_fd = target.fd;
    watched.target = target.pid;
    watched.load_fd = pidfd_open(load, 0);
    watched.load = load;
    watched.started = prepared.started[0];
    watched.load_out = prepared.out[0];
    watched.load_err = prepared.err[0];
    watched.signals = prepared.signals;
    watched.frozen = [&target] { return check_thawed(target); };
    watched.out = open_output(STDOUT_FILENO);
    watched.err = open_output(STDERR_FILENO);
    for (const int sig : {SIGPIPE, SIGTTOU, SIGTTIN, SIGTSTP})
        signal(sig, SIG_IGN);
    const char *step = watched.load_fd < 0 ? "the load's pidfd"
                                           : limit_capabilities(1ULL << CAP_KILL);
    if (step != nullptr) {
        kill(load, SIGKILL);
        refuse(std::string("cannot watch the load: ") + step + ": " + std::strerror(errno));
    }
    watch(watched);
}

}  // namespace

int main(int argc, char *argv[])
{
    // A descriptor the caller closed would otherwise be the next one opened here.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd)
            return 1;
    Options options;
    std::vector<std::string> caller_environment;
    for (char **variable = environ; *variable != nullptr; ++variable)
        caller_environment.emplace_back(*variable);
    if (const auto refused = parse_options({argv + 1, argv + argc}, caller_environment, options)) {
        if (refused->status == 1)
            refuse(refused->why);
        say(open_output(STDERR_FILENO), refused->why + "\n");
        return refused->status;
    }

    const Target target = find_target(options);
    vet_target(target, options);
    const int program_fd = open_program(options.program[0], options.environment[0]);
    const Prepared prepared = prepare_load();
    const pid_t load = fork();
    if (load < 0)
        refuse(std::string("cannot start the load: ") + std::strerror(errno));
    if (load == 0) {
        for (const int fd : {prepared.out[0], prepared.err[0], prepared.started[0]})
            close(fd);
        run_load(target, options,
                 Handed{program_fd, prepared.out[1], prepared.err[1], prepared.started[1],
                        prepared.watcher});
    }
    keep_watch(target, prepared, load, program_fd);
}
