// hog-into: starts a load inside a running container's control groups, from the node the
// container runs on, so that all the load uses is charged to the container and held to its
// limits. Nothing is needed inside the container, which may be read-only, distroless and
// non-root. It runs as root on someone else's machine, so it fails closed:
//   - the target is held by a pidfd from the first read of it to the last check, so a PID that
//     ends and is reused meanwhile is caught;
//   - it refuses what is not a container's process: PID 1, a kernel thread, a zombie, a process
//     in a root group or a frozen one, and, unless told --host-process, one in its own PID
//     namespace;
//   - it moves itself into each of the target's groups, found through this mount namespace's
//     cgroup mounts, then reads its own groups back and starts the program only if they are the
//     target's, line for line;
//   - the program keeps this PID, takes the target's oom_score_adj (never -1000) and runs as
//     65532:65532 with no capabilities.
// Whatever the load holds, every process of its user can take, so it is handed only what is
// named here: standard input from /dev/null, its output through pipes, no other descriptor, no
// controlling terminal, an environment of PATH and the variables the command line names, and
// default signal dispositions with none blocked. A watcher left outside the container, as root
// with no capability but to signal, passes the load's output on, passes on the signals that end
// a command, and when the target ends kills the load and all it started, so that the
// container's groups empty and can be removed.
// Every refusal names what was wrong and exits 1, before the program starts.
// glibc 2.36 declares these two without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "parse.hpp"

extern char **environ;

namespace {

using namespace hog_into;

// The initial cgroup namespace's inode number, fixed by the kernel (PROC_CGROUP_INIT_INO).
constexpr ino_t initial_cgroup_namespace = 0xEFFFFFFBU;
constexpr unsigned long kernel_thread_flag = 0x00200000;  // PF_KTHREAD in /proc/PID/stat
// The signals a terminal or a caller ends a command with, which the watcher passes on.
constexpr int passed_on[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

pid_t watcher = 0;
// Where refusals go: the caller's standard error, kept apart once the load's is a pipe.
int report_fd = STDERR_FILENO;

[[noreturn]] void refuse(const std::string &why)
{
    const std::string line = "hog-into: " + escaped(why) + "\n";
    if (write(report_fd, line.data(), line.size()) < 0) {
        // Nothing is left to tell; the status says it.
    }
    if (watcher > 0) {
        kill(watcher, SIGKILL);
        waitpid(watcher, nullptr, 0);
    }
    std::exit(1);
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

// The fields of /proc/PID/stat after the command's name: state first, then the parent, the
// process group, the session, the terminal, ...; empty once the process has gone.
std::vector<std::string> stat_fields(pid_t pid)
{
    const auto stat = read_file(proc(pid, "stat"));
    const auto end_of_name = stat ? stat->rfind(") ") : std::string::npos;
    if (end_of_name == std::string::npos)
        return {};
    std::istringstream in(stat->substr(end_of_name + 2));
    return {std::istream_iterator<std::string>(in), {}};
}

// The target as /proc/PID/stat gives it, refused unless it is a live user process.
void check_process(pid_t target)
{
    const auto fields = stat_fields(target);
    if (fields.empty())
        refuse("no process " + std::to_string(target));
    if (fields.size() < 7)
        refuse("cannot read " + proc(target, "stat"));
    if (std::stoul(fields[6]) & kernel_thread_flag)
        refuse("process " + std::to_string(target) + " is a kernel thread, in no container");
    if (fields[0] == "Z" || fields[0] == "X")
        refuse("process " + std::to_string(target) +
               " has exited (a zombie): its groups are no longer its container's");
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
void check_thawed(const std::vector<Group> &groups, pid_t target)
{
    for (const Group &group : groups) {
        bool frozen = false;
        if (group.id == "0") {
            const auto events = read_file(group.dir + "/cgroup.events").value_or("");
            frozen = first_line(group.dir + "/cgroup.freeze") == "1" ||
                     events.find("frozen 1") != events.npos;
        } else if (("," + group.controllers + ",").find(",freezer,") != std::string::npos) {
            frozen = first_line(group.dir + "/freezer.state") != "THAWED";
        }
        if (frozen)
            refuse("process " + std::to_string(target) + " is frozen, in " + group.dir);
    }
}

// The program as a file opened here, as root, searched for on the load's PATH when its name
// has no slash. It is closed on exec, so the load does not hold its own executable.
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
        if (fd >= 0 && fstat(fd, &file) == 0 && S_ISREG(file.st_mode))
            return fd;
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
    return nullptr;
}

// What the load started and has not ended: its descendants, and whatever is left in its
// session once it has gone (its orphans), but never this watcher.
std::vector<pid_t> started_by(pid_t load)
{
    std::map<pid_t, pid_t> parents;
    std::vector<pid_t> in_session;
    DIR *dir = opendir("/proc");
    if (dir == nullptr)
        return {};
    while (const dirent *entry = readdir(dir)) {
        const pid_t pid = std::atoi(entry->d_name);
        const auto fields = pid > 0 && pid != getpid() ? stat_fields(pid)
                                                       : std::vector<std::string>{};
        if (fields.size() < 4 || fields[0] == "Z" || fields[0] == "X" || pid == load)
            continue;
        parents[pid] = std::atoi(fields[1].c_str());
        if (std::atoi(fields[3].c_str()) == load)
            in_session.push_back(pid);
    }
    closedir(dir);
    std::vector<pid_t> started = in_session;
    for (const auto &[pid, parent] : parents) {
        pid_t ancestor = parent;
        for (int depth = 0; ancestor > 1 && ancestor != load && depth < 4096; ++depth)
            ancestor = parents.contains(ancestor) ? parents[ancestor] : 0;
        if (ancestor == load && std::find(started.begin(), started.end(), pid) == started.end())
            started.push_back(pid);
    }
    return started;
}

// Kills what the load started, and then the load itself when asked. The load is the subreaper
// of what it started, so nothing it started escapes the search while it lives.
void end_load(int load_fd, pid_t load, bool load_too)
{
    for (int round = 0; round < 1000; ++round) {
        const auto started = started_by(load);
        if (started.empty())
            break;
        for (const pid_t pid : started) {
            // Held by a pidfd, then read again: a PID reused meanwhile is not the load's.
            const int fd = pidfd_open(pid, 0);
            const auto fields = stat_fields(pid);
            const pid_t parent = fields.size() < 4 ? 0 : std::atoi(fields[1].c_str());
            if (fd >= 0 && fields.size() >= 4 &&
                (std::atoi(fields[3].c_str()) == load || parent == load ||
                 std::find(started.begin(), started.end(), parent) != started.end()))
                pidfd_send_signal(fd, SIGKILL, nullptr, 0);
            if (fd >= 0)
                close(fd);
        }
    }
    if (load_too)
        pidfd_send_signal(load_fd, SIGKILL, nullptr, 0);
}

// Writes text to one of this process's own descriptors only as far as it takes it at once, in
// pieces no larger than a pipe takes whole: an output that is closed (SIGPIPE is ignored here)
// or that nobody reads loses the text, but never holds up the watcher.
void say(int to, const std::string &text)
{
    constexpr std::size_t piece = 4096;  // PIPE_BUF: written whole once poll says there is room
    for (std::size_t done = 0; done < text.size(); done += piece) {
        pollfd room{to, POLLOUT, 0};
        if (poll(&room, 1, 0) != 1 || room.revents != POLLOUT ||
            write(to, text.data() + done, std::min(piece, text.size() - done)) <= 0)
            return;
    }
}

// Passes what the load wrote to this process's own descriptor, escaped for a terminal. Says
// whether the load's end of the pipe is still open.
bool relay(int from, int to)
{
    char buffer[4096];
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got <= 0)
        return got < 0 && errno == EINTR;
    const std::string_view text(buffer, static_cast<std::size_t>(got));
    say(to, isatty(to) ? escaped(text, true) : std::string(text));
    return true;
}

// Pipes between the loader and the watcher: the load's standard output and error, and one
// that the loader's exec closes, so that the watcher knows when the loader became the load.
struct Pipes {
    int out[2];
    int err[2];
    int exec[2];
};

// The watcher's life: until the load has ended and its output is passed on. Until the loader
// has become the load, its own checks answer for the target, and it refuses with a reason.
[[noreturn]] void watch(int target_fd, pid_t target, int load_fd, pid_t load, const Pipes &pipes,
                        int signals)
{
    enum { target_end, load_end, load_out, load_err, signal_in, exec_done };
    pollfd ends[] = {{-1, POLLIN, 0},          {load_fd, POLLIN, 0},
                     {pipes.out[0], POLLIN, 0}, {pipes.err[0], POLLIN, 0},
                     {signals, POLLIN, 0},      {pipes.exec[0], POLLIN, 0}};
    bool load_ended = false;
    while (ends[load_out].fd >= 0 || ends[load_err].fd >= 0 || !load_ended) {
        // Once the load has ended, what it started may hold its output open: wait a second.
        const int ready = poll(ends, 6, load_ended ? 1000 : -1);
        if (ready == 0)
            break;
        if (ready < 0)
            continue;
        if (ends[exec_done].revents != 0) {
            ends[exec_done].fd = -1;
            ends[target_end].fd = target_fd;  // readable already if the target has ended
        }
        if (ends[signal_in].revents != 0) {
            signalfd_siginfo received{};
            if (read(signals, &received, sizeof received) == sizeof received)
                pidfd_send_signal(load_fd, static_cast<int>(received.ssi_signo), nullptr, 0);
        }
        if (ends[target_end].revents != 0) {
            ends[target_end].fd = -1;
            // Said first, so that whoever waits for the load has it when the load ends.
            say(STDERR_FILENO, "hog-into: process " + std::to_string(target) +
                                   " ended, so its load is ended\n");
            end_load(load_fd, load, true);
        }
        if (ends[load_end].revents != 0) {
            ends[load_end].fd = -1;
            ends[signal_in].fd = -1;
            load_ended = true;
            end_load(load_fd, load, false);
        }
        for (const auto &[stream, to] : {std::pair{load_out, STDOUT_FILENO},
                                        std::pair{load_err, STDERR_FILENO}})
            if (ends[stream].revents != 0 && !relay(ends[stream].fd, to))
                ends[stream].fd = -1;
    }
    _exit(0);
}

// Forks the watcher, which stays in this process's groups, outside the container's, as root
// with no capability but CAP_KILL, so that the load's user can neither signal nor trace it.
// Returns once the watcher is in place.
pid_t start_watcher(int target_fd, pid_t target, const Pipes &pipes)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        refuse(std::string("cannot start the watcher: ") + std::strerror(errno));
    const pid_t loader = getpid();
    const pid_t child = fork();
    if (child < 0)
        refuse(std::string("cannot start the watcher: ") + std::strerror(errno));
    if (child > 0) {
        close(ready[1]);
        char byte;
        const bool started = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        if (!started) {
            watcher = child;
            refuse("cannot start the watcher");
        }
        return child;
    }
    close(ready[0]);
    for (const int fd : {pipes.out[1], pipes.err[1], pipes.exec[1]})
        close(fd);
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
    signal(SIGPIPE, SIG_IGN);
    // Still this process's parent once the pidfd is open: the pidfd is the loader's.
    const int loader_fd = pidfd_open(loader, 0);
    if (signals < 0 || loader_fd < 0 || getppid() != loader ||
        limit_capabilities(1U << CAP_KILL) != nullptr || write(ready[1], "", 1) != 1)
        _exit(1);
    close(ready[1]);
    watch(target_fd, target, loader_fd, loader, pipes, signals);
}

void join(const std::vector<Group> &groups)
{
    const std::string self = std::to_string(getpid());
    for (const Group &group : groups) {
        const std::string procs = group.dir + "/cgroup.procs";
        const int fd = open(procs.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || write(fd, self.data(), self.size()) != static_cast<ssize_t>(self.size()))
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

// The target is the process the pidfd holds: if the PID had ended and been reused since the
// pidfd was opened, signalling through it would fail.
void check_still_there(int target_fd, pid_t target)
{
    if (pidfd_send_signal(target_fd, 0, nullptr, 0) != 0)
        refuse("process " + std::to_string(target) + " ended");
}

// The leader of its terminal's session could let go of the terminal only by hanging up
// everything else on it.
void check_session()
{
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0)
        close(tty);
    if (tty >= 0 && getsid(0) == getpid())
        refuse("this process leads its terminal's session, which it cannot leave without "
               "hanging it up: start hog-into from a shell, not in the shell's place");
}

// Leaves the caller's session, and so its controlling terminal. A process group leader, as a
// shell's job is, cannot start a session: it lets go of the terminal instead.
void leave_terminal()
{
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (setsid() < 0 && tty >= 0)
        ioctl(tty, TIOCNOTTY);
    if (tty >= 0)
        close(tty);
    const auto fields = stat_fields(0);
    if (fields.size() < 5 || fields[4] != "0")
        refuse("cannot leave the caller's terminal");
    // What the load starts stays its own, to be found and ended by the watcher.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
        refuse(std::string("cannot become the subreaper of the load: ") + std::strerror(errno));
}

// Standard input from /dev/null and output into the watcher's pipes; every other descriptor
// closed on exec, this process's standard error kept apart for refusals until then.
void hand_over_descriptors(const Pipes &pipes)
{
    report_fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (report_fd < 0 || null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 ||
        dup2(pipes.out[1], STDOUT_FILENO) < 0 || dup2(pipes.err[1], STDERR_FILENO) < 0)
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

}  // namespace

int main(int argc, char *argv[])
{
    Options options;
    std::vector<std::string> caller_environment;
    for (char **variable = environ; *variable != nullptr; ++variable)
        caller_environment.emplace_back(*variable);
    if (const auto refused = parse_options({argv + 1, argv + argc}, caller_environment, options)) {
        if (refused->status == 1)
            refuse(refused->why);
        std::fprintf(stderr, "%s\n", refused->why.c_str());
        return refused->status;
    }
    const pid_t target = options.target;
    check_session();

    // In a cgroup namespace of its own, /proc shows groups relative to that namespace and
    // they cannot be matched to the node's mounts.
    struct stat namespace_file {};
    if (stat("/proc/self/ns/cgroup", &namespace_file) != 0 ||
        namespace_file.st_ino != initial_cgroup_namespace)
        refuse("this process is inside a cgroup namespace; run it in the node's");
    if (target == 1)
        refuse("process 1 is the node's init, not a container's process");
    const int target_fd = pidfd_open(target, 0);
    if (target_fd < 0)
        refuse("no process " + std::to_string(target));

    const std::string target_cgroup = proc(target, "cgroup");
    check_process(target);
    const auto groups_text = read_file(target_cgroup).value_or("");
    check_process(target);  // an exiting process leaves its v1 groups for the root ones
    check_still_there(target_fd, target);
    std::vector<Group> groups;
    if (const auto why = parse_groups(groups_text, target, groups))
        refuse(*why);
    check_pid_namespace(target, options.host_process);
    if (const auto why = locate(read_file(proc(0, "mountinfo")).value_or(""), groups))
        refuse(*why);
    check_thawed(groups, target);
    if (!options.container.empty())
        if (const auto why = check_container(groups, options.container))
            refuse(*why);
    const int program_fd = open_program(options.program[0], options.environment[0]);

    Pipes pipes{};
    if (pipe2(pipes.out, O_CLOEXEC) != 0 || pipe2(pipes.err, O_CLOEXEC) != 0 ||
        pipe2(pipes.exec, O_CLOEXEC) != 0)
        refuse(std::string("cannot make the pipes to the watcher: ") + std::strerror(errno));
    watcher = start_watcher(target_fd, target, pipes);
    for (const int fd : {pipes.out[0], pipes.err[0], pipes.exec[0]})
        close(fd);
    join(groups);
    const auto own = read_file(proc(0, "cgroup")).value_or("");
    const auto targets_now = read_file(target_cgroup).value_or("");
    check_still_there(target_fd, target);
    check_process(target);
    if (const auto why = check_joined(groups_text, own, targets_now))
        refuse(*why);
    check_thawed(groups, target);
    copy_oom_score_adj(target);
    check_still_there(target_fd, target);

    leave_terminal();
    hand_over_descriptors(pipes);
    reset_signals();
    if (const char *step = drop_privileges(options.user))
        refuse(std::string("cannot drop privileges: ") + step + ": " + std::strerror(errno));
    if (chdir("/") != 0)
        refuse(std::string("cannot leave this directory: ") + std::strerror(errno));
    std::vector<char *> program_argv, environment;
    for (std::string &arg : options.program)
        program_argv.push_back(arg.data());
    program_argv.push_back(nullptr);
    for (std::string &variable : options.environment)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    syscall(SYS_execveat, program_fd, "", program_argv.data(), environment.data(),
            AT_EMPTY_PATH);
    refuse("cannot run " + options.program[0] + " as " + std::to_string(options.user.uid) +
           ":" + std::to_string(options.user.gid) + ": " + std::strerror(errno));
}
