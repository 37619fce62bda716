// What both of hog-into's processes read of the target and of themselves: the root parent
// before the fork, and the load after it, until its exec. Each check returns the reason it
// refuses, or nothing; the process that calls it refuses in its own way.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "parse.hpp"

namespace hog_into {

std::optional<std::string> read_file(const std::string &path);
// The first line of a file, without its newline; empty where it cannot be read.
std::string first_line(const std::string &path);
// /proc/PID/FILE, or /proc/self/FILE for PID 0.
std::string proc(pid_t pid, const std::string &file);
// A process as /proc/PID/stat gives it; empty once it has gone.
std::optional<Stat> read_stat(pid_t pid);

// The target as the loader found it.
struct Target {
    pid_t pid = 0;
    int fd = -1;  // a pidfd, by which it is known to be the same process at every check
    std::string groups_text;  // its /proc/PID/cgroup as first read
    std::vector<Group> groups;
    std::string container;  // the ID its groups must be named by, whole where it was found
    int mount_namespace = -1;  // its mount namespace, opened while the pidfd held it
};

// Refuses a process that is not a live user process.
Reason check_process(pid_t target);

// The pidfd still holds a live process: had the PID ended and been reused since the pidfd was
// opened, the pidfd would say it had ended.
Reason check_still_there(const Target &target);

// Refuses a target whose groups are frozen: a process moved in would stop with it.
Reason check_thawed(const Target &target);

// Empties the bounding set but for the capabilities in keep, and every other set but
// permitted and effective, which hold those of keep that this process holds, with no way to
// gain more; says which step failed, or nothing.
const char *limit_capabilities(std::uint64_t keep);

}  // namespace hog_into
