// hog-into: starts a load inside a running container's control groups, from the node the
// container runs on, so that all the load uses is charged to the container and held to its
// limits. Nothing is needed inside the container, which may be read-only, distroless and
// non-root. It runs as root on someone else's machine, so it fails closed:
//   - the target is held by a pidfd from the first read of it to the last check, so a PID that
//     ends and is reused meanwhile is caught;
//   - it refuses what is not a container's process: PID 1, a kernel thread, a zombie, a process
//     in a root group or a frozen one;
//   - it moves itself into each of the target's groups, found through this mount namespace's
//     cgroup mounts, then reads its own groups back and starts the program only if they are the
//     target's, line for line;
//   - the program keeps this PID, takes the target's oom_score_adj and runs as 65532:65532 with
//     no capabilities; a watcher left outside the container kills it when the target ends, so
//     that the container's groups empty and can be removed.
// Every refusal names what was wrong and exits 1, before the program starts.
// glibc 2.36 declares these two without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr const char *usage_line =
    "usage: hog-into [--user UID:GID] [--container ID] PID PROGRAM [ARG...]";
// The initial cgroup namespace's inode number, fixed by the kernel (PROC_CGROUP_INIT_INO).
constexpr ino_t initial_cgroup_namespace = 0xEFFFFFFBU;
constexpr unsigned long kernel_thread_flag = 0x00200000;  // PF_KTHREAD in /proc/PID/stat

struct Identity {
    uid_t uid = 65532;
    gid_t gid = 65532;
};

// One line of /proc/PID/cgroup, and the directory this mount namespace reaches it by.
struct Group {
    std::string line;
    std::string id;           // the hierarchy's number; 0 is cgroup v2's
    std::string controllers;  // as "cpu,cpuacct" or "name=systemd"; empty for v2
    std::string path;         // from the hierarchy's root
    std::string dir;
};

pid_t watcher = 0;

[[noreturn]] void refuse(const std::string &why)
{
    std::fprintf(stderr, "hog-into: %s\n", why.c_str());
    if (watcher > 0) {
        kill(watcher, SIGKILL);
        waitpid(watcher, nullptr, 0);
    }
    std::exit(1);
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "%s\n", usage_line);
    std::exit(2);
}

std::optional<unsigned long> number(const std::string &text)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != text.npos)
        return std::nullopt;
    return std::stoul(text);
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

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

std::string hierarchy(const Group &group)
{
    return group.id == "0" ? "0 (cgroup v2)" : group.id + " (" + group.controllers + ")";
}

// The target as /proc/PID/stat gives it, refused unless it is a live user process other than
// PID 1.
void check_process(pid_t target)
{
    const auto stat = read_file("/proc/" + std::to_string(target) + "/stat");
    const auto end_of_name = stat ? stat->rfind(") ") : std::string::npos;
    if (end_of_name == std::string::npos)
        refuse("no process " + std::to_string(target));
    std::istringstream fields(stat->substr(end_of_name + 2));
    std::string state, skipped;
    unsigned long flags = 0;
    fields >> state >> skipped >> skipped >> skipped >> skipped >> skipped >> flags;
    if (!fields)
        refuse("cannot read /proc/" + std::to_string(target) + "/stat");
    if (flags & kernel_thread_flag)
        refuse("process " + std::to_string(target) + " is a kernel thread, in no container");
    if (state == "Z" || state == "X")
        refuse("process " + std::to_string(target) +
               " has exited (a zombie): its groups are no longer its container's");
}

// The target's groups, a line each as "ID:CONTROLLERS:PATH", refused unless each is a
// non-root group given by a plain absolute path.
std::vector<Group> read_groups(const std::string &text, pid_t target)
{
    std::vector<Group> groups;
    for (const std::string &line : split(text, '\n')) {
        const auto first = line.find(':');
        const auto second = first == line.npos ? line.npos : line.find(':', first + 1);
        Group group{line, line.substr(0, first), "", "", ""};
        if (second != line.npos) {
            group.controllers = line.substr(first + 1, second - first - 1);
            group.path = line.substr(second + 1);
        }
        if (second == line.npos || !number(group.id) || !group.path.starts_with('/'))
            refuse("cannot read the groups of process " + std::to_string(target) + ": \"" + line +
                   "\"");
        for (const std::string &name : split(group.path.substr(1), '/'))
            if (name == "." || name == "..")
                refuse("group path " + group.path + " of process " + std::to_string(target) +
                       " leaves its hierarchy");
        if (group.path == "/")
            refuse("process " + std::to_string(target) + " is in the root group of hierarchy " +
                   hierarchy(group) + ", which is the node's, not a container's");
        groups.push_back(group);
    }
    if (groups.empty())
        refuse("process " + std::to_string(target) + " is in no group");
    return groups;
}

// A field of /proc/self/mountinfo with its octal escapes (\040 for a space) undone.
std::string unescape(const std::string &field)
{
    std::string plain;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            plain += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                       (field[i + 3] - '0'));
            i += 3;
        } else {
            plain += field[i];
        }
    }
    return plain;
}

// Sets each group's directory: under a mount of its hierarchy (cgroup2 for ID 0, else the
// cgroup mount whose options name every one of its controllers) whose root holds the group,
// with that root taken off the path by whole components.
void locate(std::vector<Group> &groups)
{
    const auto mountinfo = read_file("/proc/self/mountinfo");
    if (!mountinfo)
        refuse("cannot read /proc/self/mountinfo");
    for (Group &group : groups) {
        for (const std::string &line : split(*mountinfo, '\n')) {
            const auto fields = split(line, ' ');
            std::size_t dash = 6;
            while (dash < fields.size() && fields[dash] != "-")
                ++dash;
            if (dash + 3 >= fields.size())
                continue;
            const std::string root = unescape(fields[3]);
            const std::string &type = fields[dash + 1];
            const std::string options = "," + fields[dash + 3] + ",";
            bool same_hierarchy = group.id == "0" ? type == "cgroup2" : type == "cgroup";
            if (group.id != "0")
                for (const std::string &controller : split(group.controllers, ','))
                    same_hierarchy = same_hierarchy &&
                                     options.find("," + controller + ",") != options.npos;
            if (!same_hierarchy)
                continue;
            if (root == "/")
                group.dir = unescape(fields[4]) + group.path;
            else if (group.path == root || group.path.starts_with(root + "/"))
                group.dir = unescape(fields[4]) + group.path.substr(root.size());
            if (!group.dir.empty())
                break;
        }
        if (group.dir.empty())
            refuse("no mount here holds group " + group.path + " of hierarchy " +
                   hierarchy(group));
    }
}

std::string first_line(const std::string &path)
{
    const auto text = read_file(path);
    return text ? text->substr(0, text->find('\n')) : "";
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

// Requires the container's ID in each group's path, as every runtime names its groups.
void check_container(const std::vector<Group> &groups, const std::string &container)
{
    for (const Group &group : groups)
        if (group.path.find(container) == std::string::npos)
            refuse("group " + group.path + " of hierarchy " + hierarchy(group) +
                   " is not container " + container + "'s");
}

// The program as a file opened here, as root, searched for on PATH when its name has no slash.
int open_program(const std::string &name)
{
    std::vector<std::string> candidates{name};
    if (name.find('/') == std::string::npos) {
        const char *path = std::getenv("PATH");
        candidates.clear();
        for (const std::string &dir : split(path ? path : "/usr/local/bin:/usr/bin:/bin", ':'))
            candidates.push_back((dir.empty() ? "." : dir) + "/" + name);
    }
    for (const std::string &candidate : candidates) {
        const int fd = open(candidate.c_str(), O_PATH);
        struct stat file {};
        if (fd >= 0 && fstat(fd, &file) == 0 && S_ISREG(file.st_mode))
            return fd;
        if (fd >= 0)
            close(fd);
    }
    refuse("no program " + name);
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
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capset, &header, none) != 0 ||
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
        return "the capabilities";
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return "no_new_privs";
    uid_t uids[3];
    gid_t gids[3];
    __user_cap_data_struct left[_LINUX_CAPABILITY_U32S_3]{};
    if (getresuid(&uids[0], &uids[1], &uids[2]) != 0 ||
        getresgid(&gids[0], &gids[1], &gids[2]) != 0 ||
        syscall(SYS_capget, &header, left) != 0)
        return "reading back the identity";
    for (int i = 0; i < 3; ++i)
        if (uids[i] != user.uid || gids[i] != user.gid)
            return "the identity read back";
    for (const auto &set : left)
        if (set.effective != 0 || set.permitted != 0 || set.inheritable != 0)
            return "the capabilities read back";
    return nullptr;
}

// Forks the watcher, which stays in this process's groups, outside the container's, with the
// load's identity. When the target ends it kills this process, by then the load; when this
// process ends first, so does the watcher. Returns once the watcher is in place.
pid_t start_watcher(int target_fd, pid_t target, const Identity &user)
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
    // Still this process's parent once the pidfd is open: the pidfd is the loader's.
    const int loader_fd = pidfd_open(loader, 0);
    if (loader_fd < 0 || getppid() != loader || drop_privileges(user) != nullptr ||
        write(ready[1], "", 1) != 1)
        _exit(1);
    close(ready[1]);
    pollfd ends[2] = {{target_fd, POLLIN, 0}, {loader_fd, POLLIN, 0}};
    while (poll(ends, 2, -1) < 0 && errno == EINTR) {
    }
    if (ends[0].revents == 0)
        _exit(0);
    // Said first, so that whoever waits for the load has read it by the time the load ends.
    std::fprintf(stderr, "hog-into: process %d ended, so its load is ended\n", target);
    // The loader may still be root for a moment, until it drops to this identity and starts
    // the program.
    while (pidfd_send_signal(loader_fd, SIGKILL, nullptr, 0) != 0 && errno == EPERM)
        usleep(10'000);
    _exit(0);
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
    const std::string adj = first_line("/proc/" + std::to_string(target) + "/oom_score_adj");
    std::ofstream("/proc/self/oom_score_adj") << adj << '\n';
    if (adj.empty() || first_line("/proc/self/oom_score_adj") != adj)
        refuse("cannot take process " + std::to_string(target) + "'s oom_score_adj");
}

// The target is the process the pidfd holds: if the PID had ended and been reused since the
// pidfd was opened, signalling through it would fail.
void check_still_there(int target_fd, pid_t target)
{
    if (pidfd_send_signal(target_fd, 0, nullptr, 0) != 0)
        refuse("process " + std::to_string(target) + " ended");
}

}  // namespace

int main(int argc, char *argv[])
{
    Identity user;
    std::string container;
    int next = 1;
    for (; next < argc && std::strncmp(argv[next], "--", 2) == 0; ++next) {
        const std::string option = argv[next];
        if (option == "--")
            break;
        if (next + 1 >= argc)
            usage();
        const std::string value = argv[++next];
        if (option == "--user") {
            const auto colon = value.find(':');
            const auto uid = number(value.substr(0, colon));
            const auto gid = colon == value.npos ? uid : number(value.substr(colon + 1));
            if (!uid || !gid)
                usage();
            user = {static_cast<uid_t>(*uid), static_cast<gid_t>(*gid)};
        } else if (option == "--container" && value.size() >= 12 &&
                   value.find_first_not_of("0123456789abcdef") == value.npos) {
            container = value;
        } else {
            usage();
        }
    }
    if (next < argc && std::strcmp(argv[next], "--") == 0)
        ++next;
    if (argc - next < 2)
        usage();
    const auto pid_number = number(argv[next]);
    if (!pid_number || *pid_number == 0)
        usage();
    const auto target = static_cast<pid_t>(*pid_number);
    char **program_argv = argv + next + 1;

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

    const std::string target_cgroup = "/proc/" + std::to_string(target) + "/cgroup";
    check_process(target);
    const auto groups_text = read_file(target_cgroup);
    check_process(target);  // an exiting process leaves its v1 groups for the root ones
    check_still_there(target_fd, target);
    auto groups = read_groups(groups_text.value_or(""), target);
    locate(groups);
    check_thawed(groups, target);
    if (!container.empty())
        check_container(groups, container);
    const int program_fd = open_program(program_argv[0]);

    watcher = start_watcher(target_fd, target, user);
    join(groups);
    const auto own = read_file("/proc/self/cgroup").value_or("");
    const auto targets_now = read_file(target_cgroup).value_or("");
    check_still_there(target_fd, target);
    check_process(target);
    if (own != *groups_text || targets_now != *groups_text) {
        const auto wanted = split(*groups_text, '\n');
        const auto got = split(own != *groups_text ? own : targets_now, '\n');
        for (std::size_t i = 0; i < wanted.size(); ++i)
            if (i >= got.size() || got[i] != wanted[i])
                refuse(std::string(own != *groups_text ? "this process joined"
                                                       : "the target moved to") +
                       " \"" + (i < got.size() ? got[i] : "") + "\", not \"" + wanted[i] + "\"");
        refuse("this process is in more groups than the target");
    }
    check_thawed(groups, target);
    copy_oom_score_adj(target);
    check_still_there(target_fd, target);

    if (const char *step = drop_privileges(user))
        refuse(std::string("cannot drop privileges: ") + step + ": " + std::strerror(errno));
    if (chdir("/") != 0)
        refuse(std::string("cannot leave this directory: ") + std::strerror(errno));
    syscall(SYS_execveat, program_fd, "", program_argv, environ, AT_EMPTY_PATH);
    refuse("cannot run " + std::string(program_argv[0]) + " as " + std::to_string(user.uid) +
           ":" + std::to_string(user.gid) + ": " + std::strerror(errno));
}
