// What hog-into reads as text: its command line, a process's stat line and groups, this mount
// namespace's cgroup mounts (parse.cpp), and the containers a process's groups name
// (containers.cpp). Each parser takes the text and returns the reason it refuses it, or
// nothing; only the caller opens /proc, so these run in a table test without root. The tests and
// the benchmark read /proc through them too.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hog_into {

inline constexpr const char *usage_line =
    "usage: hog-into [--user UID:GID] [--container ID] [--host-process] [--env NAME[=VALUE]]... "
    "[PID] PROGRAM [ARG...]";

// What the reason is when nothing else is wrong.
using Reason = std::optional<std::string>;

struct Identity {
    uid_t uid = 65532;
    gid_t gid = 65532;
};

struct Options {
    Identity user;
    std::string container;      // an ID every group path must hold, or empty
    bool host_process = false;  // the target may share the loader's PID namespace
    // The load's whole environment: PATH, then each variable the command line names.
    std::vector<std::string> environment;
    pid_t target = 0;  // 0: the container's first process, to be found
    std::vector<std::string> program;  // its name, then its arguments
};

// Why a command line was refused: status 2 for the usage line, 1 for a reason of its own.
struct Refusal {
    int status;
    std::string why;
};

// Reads the arguments after the program's name; caller_environment is the loader's own, from
// which PATH and the variables named without a value are taken.
std::optional<Refusal> parse_options(const std::vector<std::string> &args,
                                     const std::vector<std::string> &caller_environment,
                                     Options &options);

// The fields of /proc/PID/stat that the loader judges a process by, as the PID namespace of
// the /proc that was read numbers them.
struct Stat {
    pid_t pid = 0;
    std::string command;  // as the kernel keeps it: up to 15 bytes, any of them a space or ')'
    char state = 0;       // R, S, D, T, t, Z, X, ...
    pid_t parent = 0;
    pid_t process_group = 0;
    pid_t session = 0;
    int terminal = 0;  // the controlling terminal's device number; 0 for none
    unsigned long flags = 0;  // PF_*: PF_KTHREAD for a kernel thread
    unsigned long long start_ticks = 0;  // when it started, in clock ticks since boot
};

// Reads one /proc/PID/stat line. The command's name runs from the first '(' to the last ')',
// since the name itself may hold both, and spaces.
std::optional<Stat> parse_stat(const std::string &text);

// One line of /proc/PID/cgroup, and the directory this mount namespace reaches it by.
struct Group {
    std::string line;
    std::string id;           // the hierarchy's number; 0 is cgroup v2's
    std::string controllers;  // as "cpu,cpuacct" or "name=systemd"; empty for v2
    std::string path;         // from the hierarchy's root
    std::string dir;
    std::string mount_root;   // the group at the mount point that dir is under
};

std::string hierarchy(const Group &group);

// A process's groups, a line each as "ID:CONTROLLERS:PATH", refused unless each path is plain
// and absolute.
Reason parse_group_lines(const std::string &text, pid_t pid, std::vector<Group> &groups);

// The target's groups, as parse_group_lines reads them, refused too where one is the root of
// its hierarchy, which is the node's, or where there are none.
Reason parse_groups(const std::string &text, pid_t target, std::vector<Group> &groups);

// Sets each group's directory from /proc/self/mountinfo: under a mount of its hierarchy
// (cgroup2 for ID 0, else the cgroup mount whose options name every one of its controllers)
// whose root holds the group, with that root taken off the path by whole components. A mount
// that can be written is taken over one mounted read-only, as a container sees its own
// /sys/fs/cgroup beside the node's root bound in.
Reason locate(const std::string &mountinfo, std::vector<Group> &groups);

// The whole IDs of the containers that a process's groups name, from its /proc/PID/cgroup: each
// group's own name, as runtimes name a container's group, wherever it is: the ID alone (the
// cgroupfs driver's, as Docker's "/docker/ID" and Kubernetes' "/kubepods/.../podUID/ID"), or
// after a runtime's prefix ("docker-", "cri-containerd-", "crio-", "libpod-"), with ".scope"
// after it where the systemd driver names the group. A group that only holds one of these
// further up, as a container nested in another does, names only its own.
std::vector<std::string> container_ids(const std::string &cgroup_text);

// A container's group is one its runtime made: named as above, under that runtime's own parent
// and never another's group: "/docker" or "/system.slice" for Docker, "/machine.slice" or
// "/libpod_parent" for Podman, and a Pod's group of the kubelet's for containerd, CRI-O and
// Docker under Kubernetes. Sets the ID, or says why the group is not a container's.
Reason container_of_group(const std::string &path, std::string &id);

// The one whole ID, of those found, that starts with the ID the caller gave; or why there is
// not one.
Reason choose_container(const std::vector<std::string> &found, const std::string &given,
                        std::string &chosen);

// A container's first process, of its processes as /proc/PID/stat gives them: of those whose
// parent is not one of them (its first process, and any a runtime started in it since), the
// one that started first. Nothing if there are none.
std::optional<pid_t> first_process(const std::vector<Stat> &members);

// Requires each group to be the container's, as container_of_group reads it; the ID given may
// be the start of the whole one.
Reason check_container(const std::vector<Group> &groups, const std::string &container);

// Every process that names the container, each with its /proc/PID/cgroup, the container's
// first process first, must be in the same groups: a second set that names it is a look-alike
// that someone made, or the container is not what the loader takes it for.
Reason check_one_set(const std::vector<std::pair<pid_t, std::string>> &members,
                     const std::string &container);

// After the move: this process's groups (own) and the target's read again (target_now) must
// both be, line for line, the target's groups as first read (wanted).
Reason check_joined(const std::string &wanted, const std::string &own,
                    const std::string &target_now);

// The load's oom_score_adj from the target's: the same, but never -1000, which would make the
// load the one process the OOM killer cannot end. Nothing if the text is not a score.
std::optional<int> load_oom_score_adj(const std::string &target_text);

// Why a program, from the start of its file, cannot be the load: a script, or an ELF executable
// that asks for an interpreter (PT_INTERP), since the kernel and then that interpreter open it
// and its libraries by path in the container's files, which would run the container's code as
// the load. Anything else is left to the kernel's exec. The start must hold the program header
// table; one that does not is refused too.
Reason check_program_start(std::string_view start);

// Text fit for an operator's terminal: printable ASCII as it is, every other byte and the
// backslash escaped as \xHH and \\; with keep_lines, newlines and tabs as they are too.
std::string escaped(std::string_view text, bool keep_lines = false);

}  // namespace hog_into
