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
// The load starts apart, as su and sudo start a command: the first process of a PID namespace
// of its own, so that nothing it starts can leave it and all of it ends when the load does, in
// a session of its own, with a session keyring of its own. Whatever the load holds, every
// process of its user can take, so it is handed only what is named here: standard input from
// /dev/null, its output through pipes, no other descriptor, no controlling terminal, an
// environment of PATH and the variables the command line names, and default signal
// dispositions with none blocked.
// This process stays, as the watcher (watcher.cpp): under the caller's PID, so that `kill $!`
// and Ctrl-C reach the load through it, and the load ends when it ends or the target does.
// Every refusal names what was wrong and exits 1, with nothing left in the target's groups.
// glibc 2.36 declares these two without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/keyctl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "parse.hpp"
#include "watcher.hpp"

extern char **environ;

namespace {

using namespace hog_into;

// The initial cgroup namespace's inode number, fixed by the kernel (PROC_CGROUP_INIT_INO).
constexpr ino_t initial_cgroup_namespace = 0xEFFFFFFBU;
constexpr unsigned long kernel_thread_flag = 0x00200000;  // PF_KTHREAD in /proc/PID/stat

// Where refusals go: the caller's standard error, or, in the load before its exec, the pipe
// that the watcher reads them from.
Output report;
// The load, once started: a refusal of the watcher's must not leave it behind.
pid_t started_load = 0;

[[noreturn]] void refuse(const std::string &why)
{
    say(report, "hog-into: " + escaped(why) + "\n");
    if (started_load > 0) {
        kill(started_load, SIGKILL);
        waitpid(started_load, nullptr, 0);
    }
    _exit(1);
}

std::optional<std::string> read_file(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return text.str();
}

std::string first_line(const std::string &path)
{
    const auto text = read_file(path);
    return text ? text->substr(0, text->find('\n')) : "";
}

std::string proc(pid_t pid, const std::string &file)
{
    return "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/" + file;
}

// A process as /proc/PID/stat gives it; empty once it has gone.
std::optional<Stat> read_stat(pid_t pid)
{
    return parse_stat(read_file(proc(pid, "stat")).value_or(""));
}

// The target as the loader found it.
struct Target {
    pid_t pid = 0;
    int fd = -1;  // a pidfd, by which it is known to be the same process at every check
    std::string groups_text;  // its /proc/PID/cgroup as first read
    std::vector<Group> groups;
    std::string container;  // the ID its groups must be named by, whole where it was found
};

// The target as /proc/PID/stat gives it, refused unless it is a live user process.
void check_process(pid_t target)
{
    const auto stat = read_stat(target);
    if (!stat)
        refuse("no process " + std::to_string(target));
    if (stat->flags & kernel_thread_flag)
        refuse("process " + std::to_string(target) + " is a kernel thread, in no container");
    if (stat->state == 'Z' || stat->state == 'X')
        refuse("process " + std::to_string(target) +
               " has exited (a zombie): its groups are no longer its container's");
}

// The pidfd still holds a live process: had the PID ended and been reused since the pidfd was
// opened, the pidfd would say it had ended. Polling serves from any PID namespace.
void check_still_there(const Target &target)
{
    pollfd ended{target.fd, POLLIN, 0};
    if (poll(&ended, 1, 0) != 0)
        refuse("process " + std::to_string(target.pid) + " ended");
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

// Refuses a target whose groups are frozen: a process moved in would stop with it.
void check_thawed(const Target &target)
{
    for (const Group &group : target.groups) {
        bool frozen = false;
        if (group.id == "0") {
            const auto events = read_file(group.dir + "/cgroup.events").value_or("");
            frozen = first_line(group.dir + "/cgroup.freeze") == "1" ||
                     events.find("frozen 1") != events.npos;
        } else if (("," + group.controllers + ",").find(",freezer,") != std::string::npos) {
            frozen = first_line(group.dir + "/freezer.state") != "THAWED";
        }
        if (frozen)
            refuse("process " + std::to_string(target.pid) + " is frozen, in " + group.dir);
    }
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
            char start[2] = {};
            const int readable = open(proc(0, "fd/" + std::to_string(fd)).c_str(),
                                      O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const bool script = readable >= 0 && read(readable, start, 2) == 2 &&
                                start[0] == '#' && start[1] == '!';
            if (readable >= 0)
                close(readable);
            if (script)
                refuse(candidate + " is a script, which cannot run from a descriptor closed on "
                                   "exec: give its interpreter as PROGRAM, and the script after it");
            return fd;
        }
        if (fd >= 0)
            close(fd);
    }
    refuse("no program " + name);
}

// Empties the bounding set but for the capabilities in keep, and every other set but
// permitted and effective, which hold keep alone; says which step failed, or nothing.
const char *limit_capabilities(std::uint32_t keep)
{
    for (int cap = 0; prctl(PR_CAPBSET_READ, cap) >= 0; ++cap)
        if (prctl(PR_CAPBSET_READ, cap) == 1 && (cap >= 32 || !(keep & (1U << cap))) &&
            prctl(PR_CAPBSET_DROP, cap) != 0)
            return "the capability bounding set";
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
    sets[0].effective = sets[0].permitted = keep;
    if (syscall(SYS_capset, &header, sets) != 0 ||
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
        return "the capabilities";
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return "no_new_privs";
    __user_cap_data_struct left[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, left) != 0)
        return "reading back the capabilities";
    if (left[0].effective != keep || left[0].permitted != keep || left[0].inheritable != 0 ||
        left[1].effective != 0 || left[1].permitted != 0 || left[1].inheritable != 0)
        return "the capabilities read back";
    return nullptr;
}

// Becomes the given user and group with no supplementary groups, no capabilities in any set and
// no way to gain any; says which step failed, or nothing.
const char *drop_privileges(const Identity &user)
{
    for (int cap = 0; prctl(PR_CAPBSET_READ, cap) >= 0; ++cap)
        if (prctl(PR_CAPBSET_DROP, cap) != 0)
            return "the capability bounding set";
    if (setgroups(0, nullptr) != 0 || setresgid(user.gid, user.gid, user.gid) != 0)
        return "setgid";
    if (setresuid(user.uid, user.uid, user.uid) != 0)
        return "setuid";
    if (const char *step = limit_capabilities(0))
        return step;
    uid_t uids[3];
    gid_t gids[3];
    if (getresuid(&uids[0], &uids[1], &uids[2]) != 0 ||
        getresgid(&gids[0], &gids[1], &gids[2]) != 0)
        return "reading back the identity";
    for (int i = 0; i < 3; ++i)
        if (uids[i] != user.uid || gids[i] != user.gid)
            return "the identity read back";
    if (getgroups(0, nullptr) != 0)
        return "the supplementary groups read back";
    return nullptr;
}

// Moves this process into each group: "0" names the writer, in whatever PID namespace.
void join(const Target &target)
{
    for (const Group &group : target.groups) {
        const std::string procs = group.dir + "/cgroup.procs";
        const int fd = open(procs.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || write(fd, "0", 1) != 1)
            refuse("cannot join " + group.dir + ": " + std::strerror(errno));
        close(fd);
    }
}

void copy_oom_score_adj(pid_t target)
{
    const auto adj = load_oom_score_adj(first_line(proc(target, "oom_score_adj")));
    if (!adj)
        refuse("cannot read process " + std::to_string(target) + "'s oom_score_adj");
    std::ofstream(proc(0, "oom_score_adj")) << *adj << '\n';
    if (first_line(proc(0, "oom_score_adj")) != std::to_string(*adj))
        refuse("cannot set this process's oom_score_adj to " + std::to_string(*adj));
}

// A session of the load's own, with no controlling terminal: from there it can neither reach
// the caller's terminal nor continue a job of the caller's session, which the kernel lets any
// process of a session do. A forked child leads no process group, so setsid cannot fail for it.
void start_session()
{
    const pid_t session = setsid();
    const auto stat = read_stat(0);
    if (session < 0 || !stat || stat->session != stat->pid ||
        stat->process_group != stat->pid || stat->terminal != 0)
        refuse("cannot start a session of the load's own, without a terminal");
}

long keyctl(int operation, long argument, long more = 0, long most = 0)
{
    return syscall(SYS_keyctl, operation, argument, more, most, 0);
}

// A session keyring of the load's own, as a login gets one: through its caller's, the load
// would possess every key in it, whatever its user. Joined once the load is its user, so that
// the keyring is that user's. Where no process here can reach keys at all (a kernel without
// them, or a seccomp filter, which the load inherits), there is nothing to hand over.
void join_own_keyring(const Identity &user, long callers_keyring, int callers_error)
{
    const long own = keyctl(KEYCTL_JOIN_SESSION_KEYRING, 0);
    if (own < 0 && callers_keyring < 0 && errno == callers_error &&
        (errno == ENOSYS || errno == EPERM))
        return;
    char described[256] = {};
    const std::string owner = ";" + std::to_string(user.uid) + ";";
    if (own < 0 || own == callers_keyring ||
        keyctl(KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING) != own ||
        keyctl(KEYCTL_DESCRIBE, own, reinterpret_cast<long>(described), sizeof described - 1) <
            0 ||
        !std::string(described).starts_with("keyring" + owner))
        refuse(std::string("cannot give the load a session keyring of its own: ") +
               std::strerror(errno));
}

// Standard input from /dev/null and output into the watcher's pipes; every other descriptor
// closed on exec, and read back.
void hand_over_descriptors(int out, int err)
{
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(err, STDERR_FILENO) < 0)
        refuse(std::string("cannot hand over standard input and output: ") +
               std::strerror(errno));
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        refuse("cannot read /proc/self/fd");
    std::vector<int> open_fds;
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(dir))
            open_fds.push_back(std::atoi(entry->d_name));
    closedir(dir);
    for (const int fd : open_fds)
        if (fd > STDERR_FILENO && fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 && errno != EBADF)
            refuse("cannot close descriptor " + std::to_string(fd) + " on exec");
    for (const int fd : open_fds) {
        const int flags = fcntl(fd, F_GETFD);
        if (fd > STDERR_FILENO && flags >= 0 && !(flags & FD_CLOEXEC))
            refuse("descriptor " + std::to_string(fd) + " would pass to the load");
    }
}

// Every signal back to its default action and none blocked, as the load would have from a
// fresh login, whatever the caller ignored or blocked. The C library will not touch the two
// signals it keeps for itself, so this asks the kernel: a sigaction all of zeros is SIG_DFL
// with no flags and an empty mask, whatever the machine's layout of it.
void reset_signals()
{
    const unsigned char default_action[64] = {};
    for (int sig = 1; sig < NSIG; ++sig)
        syscall(SYS_rt_sigaction, sig, default_action, nullptr, (NSIG - 1) / 8);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const auto status = read_file(proc(0, "status")).value_or("");
    for (const char *set : {"\nSigBlk:\t", "\nSigIgn:\t"}) {
        const auto at = status.find(set);
        if (at == status.npos ||
            status.substr(at + std::strlen(set), 17) != "0000000000000000\n")
            refuse(std::string("cannot reset the signal ") +
                   (set[4] == 'B' ? "mask" : "dispositions") + " for the load");
    }
}

// The load ends when the watcher does, so that it never runs unwatched. Set once the load is
// its user, since a change of identity clears it; then the watcher is checked to be there
// still, since it may have ended before.
void end_with_watcher(int watcher_fd)
{
    int set = 0;
    pollfd ended{watcher_fd, POLLIN, 0};
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 ||
        prctl(PR_GET_PDEATHSIG, &set, 0, 0, 0) != 0 || set != SIGKILL)
        refuse("cannot end the load with its watcher");
    if (poll(&ended, 1, 0) != 0)
        refuse("the watcher ended before the load started");
}

// The pipes from the load to the watcher: its standard output and error, and the one its exec
// closes, which until then carries a refusal.
struct Pipes {
    int out[2];
    int err[2];
    int started[2];
};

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

// Before: the command line is read.
// Finds the target, by its PID or as the first process of the container whose ID the caller
// gave, holds it by a pidfd, and reads its groups and where this mount namespace reaches them. Refuses a caller in a cgroup namespace of its own, where /proc shows groups
// relative to that namespace, which cannot be matched to the node's mounts.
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
    check_process(target.pid);
    target.groups_text = read_file(proc(target.pid, "cgroup")).value_or("");
    check_process(target.pid);  // an exiting process leaves its v1 groups for the root ones
    check_still_there(target);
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
    check_thawed(target);
    if (!target.container.empty()) {
        if (const auto why = check_container(target.groups, target.container))
            refuse(*why);
        check_owners(target);
    }
}

// Before: this process is the load, in a PID namespace of its own, still root and still in
// the caller's groups and session; its refusals reach the watcher.
// Moves into the target's groups, then checks from /proc that it is in them, and the target
// still is, line for line, and that the target is alive and thawed.
void join_and_check(const Target &target)
{
    join(target);
    const auto own = read_file(proc(0, "cgroup")).value_or("");
    const auto targets_now = read_file(proc(target.pid, "cgroup")).value_or("");
    check_still_there(target);
    check_process(target.pid);
    if (const auto why = check_joined(target.groups_text, own, targets_now))
        refuse(*why);
    check_thawed(target);
    copy_oom_score_adj(target.pid);
    check_still_there(target);
}

// Before: this process is in the target's groups, and checked there.
// Becomes the load: its own session and keyring, only the descriptors, environment and signal
// dispositions named, the load's user with no privilege, bound to the watcher's life; then runs
// the program, or says why it cannot.
[[noreturn]] void become_load(const Options &options, int program_fd, const Pipes &pipes,
                              int watcher_fd)
{
    errno = 0;
    const long callers_keyring = keyctl(KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING);
    const int callers_error = errno;
    start_session();
    hand_over_descriptors(pipes.out[1], pipes.err[1]);
    reset_signals();
    if (const char *step = drop_privileges(options.user))
        refuse(std::string("cannot drop privileges: ") + step + ": " + std::strerror(errno));
    join_own_keyring(options.user, callers_keyring, callers_error);
    end_with_watcher(watcher_fd);
    if (chdir("/") != 0)
        refuse(std::string("cannot leave this directory: ") + std::strerror(errno));
    std::vector<std::string> arguments = options.program, variables = options.environment;
    std::vector<char *> program_argv, environment;
    for (std::string &arg : arguments)
        program_argv.push_back(arg.data());
    program_argv.push_back(nullptr);
    for (std::string &variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    syscall(SYS_execveat, program_fd, "", program_argv.data(), environment.data(),
            AT_EMPTY_PATH);
    refuse("cannot run " + options.program[0] + " as " + std::to_string(options.user.uid) +
           ":" + std::to_string(options.user.gid) + ": " + std::strerror(errno));
}

// Before: the target is vetted and the program open.
// Starts the load apart: the first process of a new PID namespace, which ends all that the
// load started when it ends, and from which none of it can be made a child of the caller. The
// new process joins and becomes the load; this one returns what the watcher holds. The
// signals passed on are blocked first, so that none is lost, and read through a signalfd.
Watched start_load(const Target &target, const Options &options, int program_fd)
{
    Pipes pipes{};
    if (pipe2(pipes.out, O_CLOEXEC) != 0 || pipe2(pipes.err, O_CLOEXEC) != 0 ||
        pipe2(pipes.started, O_CLOEXEC) != 0)
        refuse(std::string("cannot make the load's pipes: ") + std::strerror(errno));
    sigset_t passed;
    sigemptyset(&passed);
    for (const int sig : passed_on)
        sigaddset(&passed, sig);
    const int signals = sigprocmask(SIG_BLOCK, &passed, nullptr) == 0
                            ? signalfd(-1, &passed, SFD_CLOEXEC)
                            : -1;
    // Blocked first: a signal the caller ignores would never reach the signalfd.
    for (const int sig : passed_on)
        signal(sig, SIG_DFL);
    const int watcher_fd = pidfd_open(getpid(), 0);
    if (signals < 0 || watcher_fd < 0)
        refuse(std::string("cannot watch the load: ") + std::strerror(errno));
    if (unshare(CLONE_NEWPID) != 0)
        refuse(std::string("cannot start the load in a PID namespace of its own: ") +
               std::strerror(errno));
    const pid_t load = fork();
    if (load < 0)
        refuse(std::string("cannot start the load: ") + std::strerror(errno));
    if (load == 0) {
        for (const int fd : {pipes.out[0], pipes.err[0], pipes.started[0]})
            close(fd);
        report = Output{pipes.started[1]};
        join_and_check(target);
        become_load(options, program_fd, pipes, watcher_fd);
    }
    started_load = load;
    for (const int fd : {pipes.out[1], pipes.err[1], pipes.started[1], watcher_fd, program_fd})
        close(fd);
    Watched watched;
    watched.target_fd = target.fd;
    watched.target = target.pid;
    watched.load_fd = pidfd_open(load, 0);
    watched.load = load;
    watched.started = pipes.started[0];
    watched.load_out = pipes.out[0];
    watched.load_err = pipes.err[0];
    watched.signals = signals;
    if (watched.load_fd < 0)
        refuse(std::string("cannot watch the load: ") + std::strerror(errno));
    return watched;
}

// Before: the load is started.
// Keeps watch, as root with no capability but CAP_KILL and outside the target's groups. A
// stopped job, or a terminal that stops its background writers, cannot stop the watcher.
[[noreturn]] void keep_watch(Watched watched)
{
    watched.out = open_output(STDOUT_FILENO);
    watched.err = report;
    for (const int sig : {SIGPIPE, SIGTTOU, SIGTTIN, SIGTSTP})
        signal(sig, SIG_IGN);
    if (const char *step = limit_capabilities(1U << CAP_KILL))
        refuse(std::string("cannot keep only CAP_KILL: ") + step + ": " + std::strerror(errno));
    started_load = 0;
    watch(watched);
}

}  // namespace

int main(int argc, char *argv[])
{
    // A descriptor the caller closed would otherwise be the next one opened here.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd)
            return 1;
    report = open_output(STDERR_FILENO);
    Options options;
    std::vector<std::string> caller_environment;
    for (char **variable = environ; *variable != nullptr; ++variable)
        caller_environment.emplace_back(*variable);
    if (const auto refused = parse_options({argv + 1, argv + argc}, caller_environment, options)) {
        if (refused->status == 1)
            refuse(refused->why);
        say(report, refused->why + "\n");
        return refused->status;
    }

    const Target target = find_target(options);
    vet_target(target, options);
    const int program_fd = open_program(options.program[0], options.environment[0]);
    keep_watch(start_load(target, options, program_fd));
}
