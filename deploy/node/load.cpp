// The load's own code, from the fork to its exec. It starts as root, in the caller's groups and
// session, as the first process of a PID namespace of its own; every step is checked before the
// next, and any refusal goes to the watcher through the pipe the exec closes.
#include "load.hpp"

#include <sys/prctl.h>
#include <sys/syscall.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/keyctl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "watcher.hpp"

namespace hog_into {

namespace {

// The capabilities the load keeps from the move to the drop of its privileges: to lower its
// oom_score_adj to the target's, to enter the target's mount namespace, and to become its user
// with an empty bounding set. Everything else is dropped before it moves, so that a group that
// freezes as it joins holds a process that can do less as root.
constexpr std::uint64_t needed_after_the_move =
    1ULL << CAP_SYS_RESOURCE | 1ULL << CAP_SYS_ADMIN | 1ULL << CAP_SYS_CHROOT |
    1ULL << CAP_SETUID | 1ULL << CAP_SETGID | 1ULL << CAP_SETPCAP;

class Load {
public:
    Load(const Target &target, const Options &options, const Handed &handed)
        : target_(target), options_(options), handed_(handed)
    {
    }

    [[noreturn]] void run();

private:
    [[noreturn]] void refuse(const std::string &why) const
    {
        say(Output{handed_.started}, "hog-into: " + escaped(why) + "\n");
        _exit(1);
    }
    void check(const Reason &why) const
    {
        if (why)
            refuse(*why);
    }

    void join();
    void join_and_check();
    void copy_oom_score_adj();
    void start_session();
    void join_own_keyring(long callers_keyring, int callers_error);
    void hand_over_descriptors();
    void reset_signals();
    void enter_the_targets_files();
    void end_with_watcher();
    [[noreturn]] void exec_program();

    const Target &target_;
    const Options &options_;
    const Handed &handed_;
};

// Moves this process into each group: "0" names the writer, in whatever PID namespace.
void Load::join()
{
    for (const Group &group : target_.groups) {
        const std::string procs = group.dir + "/cgroup.procs";
        const int fd = open(procs.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || write(fd, "0", 1) != 1)
            refuse("cannot join " + group.dir + ": " + std::strerror(errno));
        close(fd);
    }
}

// Before: this process is the load, root with only the capabilities it needs from here on.
// Moves into the target's groups, then checks from /proc that it is in them, and the target
// still is, line for line, and that the target is alive and thawed.
void Load::join_and_check()
{
    join();
    const auto own = read_file(proc(0, "cgroup")).value_or("");
    const auto targets_now = read_file(proc(target_.pid, "cgroup")).value_or("");
    check(check_still_there(target_));
    check(check_process(target_.pid));
    check(check_joined(target_.groups_text, own, targets_now));
    check(check_thawed(target_));
    copy_oom_score_adj();
    check(check_still_there(target_));
}

void Load::copy_oom_score_adj()
{
    const auto adj = load_oom_score_adj(first_line(proc(target_.pid, "oom_score_adj")));
    if (!adj)
        refuse("cannot read process " + std::to_string(target_.pid) + "'s oom_score_adj");
    std::ofstream(proc(0, "oom_score_adj")) << *adj << '\n';
    if (first_line(proc(0, "oom_score_adj")) != std::to_string(*adj))
        refuse("cannot set this process's oom_score_adj to " + std::to_string(*adj));
}

// A session of the load's own, with no controlling terminal: from there it can neither reach
// the caller's terminal nor continue a job of the caller's session, which the kernel lets any
// process of a session do. A forked child leads no process group, so setsid cannot fail for it.
void Load::start_session()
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
void Load::join_own_keyring(long callers_keyring, int callers_error)
{
    const long own = keyctl(KEYCTL_JOIN_SESSION_KEYRING, 0);
    if (own < 0 && callers_keyring < 0 && errno == callers_error &&
        (errno == ENOSYS || errno == EPERM))
        return;
    char described[256] = {};
    const std::string owner = ";" + std::to_string(options_.user.uid) + ";";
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
void Load::hand_over_descriptors()
{
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 ||
        dup2(handed_.out, STDOUT_FILENO) < 0 || dup2(handed_.err, STDERR_FILENO) < 0)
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
void Load::reset_signals()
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

// The target's mount namespace, entered last of all that reads /proc: from here the load sees
// the files a process of the container sees, its root and /sys among them, and none of the
// node's, and so does whoever looks through /proc/PID/root. Its /proc is the container's, in
// which the load has no PID of its own.
void Load::enter_the_targets_files()
{
    if (setns(target_.mount_namespace, CLONE_NEWNS) != 0)
        refuse("cannot enter the mount namespace of process " + std::to_string(target_.pid) +
               ": " + std::strerror(errno));
    if (chdir("/") != 0)
        refuse(std::string("cannot enter the container's root: ") + std::strerror(errno));
}

// The load ends when the watcher does, so that it never runs unwatched. Set once the load is
// its user, since a change of identity clears it; then the watcher is checked to be there
// still, since it may have ended before.
void Load::end_with_watcher()
{
    int set = 0;
    pollfd ended{handed_.watcher, POLLIN, 0};
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 ||
        prctl(PR_GET_PDEATHSIG, &set, 0, 0, 0) != 0 || set != SIGKILL)
        refuse("cannot end the load with its watcher");
    if (poll(&ended, 1, 0) != 0)
        refuse("the watcher ended before the load started");
}

[[noreturn]] void Load::exec_program()
{
    std::vector<std::string> arguments = options_.program, variables = options_.environment;
    std::vector<char *> program_argv, environment;
    for (std::string &arg : arguments)
        program_argv.push_back(arg.data());
    program_argv.push_back(nullptr);
    for (std::string &variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    syscall(SYS_execveat, handed_.program, "", program_argv.data(), environment.data(),
            AT_EMPTY_PATH);
    refuse("cannot run " + options_.program[0] + " as " + std::to_string(options_.user.uid) +
           ":" + std::to_string(options_.user.gid) + ": " + std::strerror(errno));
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

// Runs the load's phases in order: each holds what the one before it checked.
void Load::run()
{
    if (const char *step = limit_capabilities(needed_after_the_move))
        refuse(std::string("cannot drop what the move does not need: ") + step + ": " +
               std::strerror(errno));
    join_and_check();
    // In the target's groups, checked there: from here it becomes the load, with its own
    // session and keyring, only the descriptors, environment and signal dispositions named,
    // the container's files, and the load's user with no privilege, bound to the watcher.
    errno = 0;
    const long callers_keyring = keyctl(KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING);
    const int callers_error = errno;
    start_session();
    hand_over_descriptors();
    reset_signals();
    enter_the_targets_files();
    if (const char *step = drop_privileges(options_.user))
        refuse(std::string("cannot drop privileges: ") + step + ": " + std::strerror(errno));
    join_own_keyring(callers_keyring, callers_error);
    end_with_watcher();
    exec_program();
}

}  // namespace

void run_load(const Target &target, const Options &options, const Handed &handed)
{
    Load(target, options, handed).run();
}

}  // namespace hog_into
