// Starts a program as a separate process and watches it from outside, as a caller would:
// its output, how it ended, and what /proc says of its memory and processor time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace harness {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#ifdef HARNESS_EMULATOR
// Programs built for the machine this harness was built for run under this user-mode emulator
// (qemu's), which the harness puts in front of them; everything else runs as it is.
inline constexpr bool emulated = true;
#else
inline constexpr bool emulated = false;
#endif

// How to start a process, beyond its argument vector.
struct Options {
    bool own_pid_namespace = false;  // start it as process 1 of a new PID namespace (root only)
    std::vector<int> blocked_signals;  // the signal mask it inherits
    std::vector<std::string> environment;  // NAME=VALUE, over this process's own
    // Called with the new process's pid before it execs the program, as to attach a counter
    // that must see the program from its first instruction (not with own_pid_namespace).
    std::function<void(pid_t)> before_exec;
    // Start it in a process group of its own, which every process it starts joins unless it
    // leaves, and which is killed whole when the Process is dropped or, once
    // end_groups_with_caller has been called, when a signal ends the caller (not with
    // own_pid_namespace).
    bool own_process_group = false;
};

// From now on, a terminating signal (SIGHUP, SIGINT, SIGQUIT, SIGTERM) that reaches this
// process first kills every process group it has started with own_process_group and that is
// still there, then ends this process as the signal asks. SIGKILL cannot be caught: after it,
// the groups are left running.
void end_groups_with_caller();

// How a process ended and what it wrote.
struct Ending {
    std::string out;
    std::string err;
    int exit_status = -1;  // set when it exited
    int term_signal = 0;   // set when a signal killed it
    bool timed_out = false;  // it outlived the deadline and was killed
};

class Process {
public:
    // argv is the whole argument vector, program name first; an empty one starts the program
    // with no arguments at all.
    Process(const std::string &path, const std::vector<std::string> &argv,
            const Options &options = {});
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    ~Process();  // kills a process still running

    pid_t pid() const { return watched_; }
    void signal(int sig) const;

    // Waits for the end, killing the process if it is still running at the deadline.
    Ending wait(std::chrono::milliseconds deadline = 10s);

    // What /proc reports of the running process; empty once it has ended.
    std::optional<long> status_field(const std::string &name) const;  // a number from status
    std::optional<long> rss_kib() const { return status_field("VmRSS"); }
    std::optional<std::uint64_t> cpu_ns() const;  // time spent on a processor
    // Time on a processor plus time spent runnable in a run queue, waiting for one: all the
    // time the process wanted a processor, whether or not the machine was free to give it.
    std::optional<std::uint64_t> wanted_ns() const;
    std::optional<char> state() const;             // R running, S sleeping, Z ended, ...
    std::string wchan() const;  // the kernel function it sleeps in, if it sleeps

private:
    void drain(int timeout_ms);

    pid_t group_ = -1;    // its own process group, where it has one
    pid_t pid_ = -1;      // the child this process waits for
    pid_t watched_ = -1;  // the program: the child itself, or in a namespace of its own its child
    int out_fd_ = -1;
    int err_fd_ = -1;
    int pid_fd_ = -1;
    Ending ending_;
};

// What the kernel reports of any process by its pid; empty once it has ended.
struct Schedstat {
    std::uint64_t running_ns;  // on a processor, as of the last scheduler event
    std::uint64_t waiting_ns;  // runnable, but waiting in a run queue
};
std::optional<Schedstat> schedstat(pid_t pid);
std::optional<std::uint64_t> cpu_ns(pid_t pid);     // running_ns
std::optional<std::uint64_t> wanted_ns(pid_t pid);  // running_ns + waiting_ns
std::optional<char> state(pid_t pid);  // R running, S sleeping, Z ended, ...
std::optional<long> status_field(pid_t pid, const std::string &name);  // a number from status
std::vector<pid_t> descendants(pid_t pid);  // its children, theirs, and so on

// Where a program is on PATH; empty when it is not installed.
std::string installed(const std::string &name);

// Starts a program and waits for it to end.
Ending run(const std::string &path, const std::vector<std::string> &argv,
           std::chrono::milliseconds deadline = 10s, const Options &options = {});

// Polls `done` every `interval` until it holds or the deadline passes; says which.
bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds deadline,
                std::chrono::milliseconds interval = 5ms);

}  // namespace harness
