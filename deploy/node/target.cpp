/*
 * Reads a process's state from /proc and its cgroup directories, and cuts this process's own
 * capabilities down to a given set. The readers turn a file that cannot be read into nothing or
 * empty text, and the checks built on them decide what that means. Those checks describe only the
 * moment they run, since a process can end or be frozen afterwards.
 */
#include "target.hpp"

#include <sys/prctl.h>
#include <sys/syscall.h>

#include <linux/capability.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace hog_into {

namespace {

constexpr unsigned long kernel_thread_flag = 0x00200000;  // PF_KTHREAD in /proc/PID/stat

}  // namespace

std::optional<std::string> read_file(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    // An empty file gives empty text, not a failure: inserting no characters marks the output
    // stream as failed, not the input.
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

std::optional<Stat> read_stat(pid_t pid)
{
    // A missing file becomes empty text, which parse_stat refuses, so a process that is gone and a
    // line that cannot be read look the same to the caller.
    return parse_stat(read_file(proc(pid, "stat")).value_or(""));
}

Reason check_process(pid_t target)
{
    const auto stat = read_stat(target);
    if (!stat)
        return "no process " + std::to_string(target);
    if (stat->flags & kernel_thread_flag)
        return "process " + std::to_string(target) + " is a kernel thread, in no container";
    if (stat->state == 'Z' || stat->state == 'X')
        return "process " + std::to_string(target) +
               " has exited (a zombie): its groups are no longer its container's";
    return std::nullopt;
}

// Polling a pidfd serves from any PID namespace.
Reason check_still_there(const Target &target)
{
    pollfd ended{target.fd, POLLIN, 0};
    // With no timeout this returns at once: 0 while the process runs, 1 once the pidfd is readable
    // because it ended. An error, -1, counts as ended too. The pidfd stays with its process even
    // if the PID is used again.
    if (poll(&ended, 1, 0) != 0)
        return "process " + std::to_string(target.pid) + " ended";
    return std::nullopt;
}

// Needs the directories that locate sets. A process moved into a frozen group stops there too.
Reason check_thawed(const Target &target)
{
    for (const Group &group : target.groups) {
        bool frozen = false;
        if (group.id == "0") {
            // cgroup.freeze holds what was asked of this group alone; the event also shows a
            // freeze that comes from a group above.
            const auto events = read_file(group.dir + "/cgroup.events").value_or("");
            frozen = first_line(group.dir + "/cgroup.freeze") == "1" ||
                     events.find("frozen 1") != events.npos;
        } else if (("," + group.controllers + ",").find(",freezer,") != std::string::npos) {
            // FREEZING counts as frozen, and so does a state that cannot be read.
            frozen = first_line(group.dir + "/freezer.state") != "THAWED";
        }
        if (frozen)
            return "process " + std::to_string(target.pid) + " is frozen, in " + group.dir;
    }
    return std::nullopt;
}

// Returns the step that failed, for a message, or null when all is done. The bounding set goes
// first, because dropping from it needs CAP_SETPCAP, which capset may then take away.
const char *limit_capabilities(std::uint64_t keep)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct held_before[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, held_before) != 0)
        return "reading the capabilities";
    // Nothing outside the permitted set can be kept, so asking for more is trimmed, not refused.
    // The second element holds capabilities 32 and up: number 39 is its bit 7.
    keep &= static_cast<std::uint64_t>(held_before[1].permitted) << 32 | held_before[0].permitted;
    // The read fails at the first number the kernel does not know, which ends the loop. Testing
    // for 64 first avoids a shift wider than keep.
    for (int cap = 0; prctl(PR_CAPBSET_READ, cap) >= 0; ++cap)
        if (prctl(PR_CAPBSET_READ, cap) == 1 && (cap >= 64 || !(keep >> cap & 1U)) &&
            prctl(PR_CAPBSET_DROP, cap) != 0)
            return "the capability bounding set";
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
    sets[0].effective = sets[0].permitted = static_cast<std::uint32_t>(keep);
    sets[1].effective = sets[1].permitted = static_cast<std::uint32_t>(keep >> 32);
    if (syscall(SYS_capset, &header, sets) != 0 ||
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
        return "the capabilities";
    // From here on, no exec can gain privilege from a set-user-ID bit or file capabilities, and
    // this cannot be undone.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return "no_new_privs";
    __user_cap_data_struct left[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, left) != 0)
        return "reading back the capabilities";
    const auto held = [&](auto set) {
        return static_cast<std::uint64_t>(left[1].*set) << 32 | left[0].*set;
    };
    if (held(&__user_cap_data_struct::effective) != keep ||
        held(&__user_cap_data_struct::permitted) != keep ||
        held(&__user_cap_data_struct::inheritable) != 0)
        return "the capabilities read back";
    return nullptr;
}

}  // namespace hog_into
