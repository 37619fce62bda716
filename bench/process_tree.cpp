#include "process_tree.hpp"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <system_error>

#include "failure.hpp"
#include "statistics.hpp"

namespace bench {

namespace {

// The first and the last processor this process may use, as it was started: a cpuset or
// taskset may leave it fewer than the machine has.
struct Processors {
    int programs;
    int own;
};

const Processors &processors()
{
    static const Processors split = [] {
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
            throw Failure(std::string("cannot read the processors hogbench may use: ") +
                          strerror(errno));
        std::vector<int> usable;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                usable.push_back(cpu);
        if (usable.size() < 2)
            throw Failure(
                "hogbench keeps the programs on one processor and itself on another, "
                "but may use only " +
                std::to_string(usable.size()) +
                "; give it two (taskset -c, or the cgroup's cpuset)");
        return Processors{usable.front(), usable.back()};
    }();
    return split;
}

void move_to(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        throw Failure("cannot move hogbench to processor " + std::to_string(cpu) + ": " +
                      strerror(errno));
}

// A program inherits its affinity from this process as it is started: this process moves to
// the programs' processor to start it, and back to its own once it has. `before_exec` sees it
// before it runs.
std::unique_ptr<harness::Process> start_pinned(const Command &command,
                                               std::function<void(pid_t)> before_exec = {})
{
    harness::Options options;
    options.environment = command.environment;
    // So that a signal that ends hogbench ends it too, with every process it starts.
    options.own_process_group = true;
    options.before_exec = std::move(before_exec);
    move_to(processors().programs);
    try {
        auto process = std::make_unique<harness::Process>(command.path, command.argv, options);
        move_to(processors().own);
        return process;
    } catch (const std::system_error &error) {
        throw Failure("cannot start " + command.name + ": " + error.what());
    }
}

// Why the switch records cannot be taken here; empty when they can. Asked once, not for every
// program started.
const std::string &records_unavailable()
{
    static const std::string why_not = SwitchRecords::unavailable();
    return why_not;
}

}  // namespace

double stolen_s()
{
    // "cpuN user nice system idle iowait irq softirq steal ...", in clock ticks.
    std::ifstream stat("/proc/stat");
    const std::string wanted = "cpu" + std::to_string(processors().programs);
    for (std::string name; stat >> name;) {
        if (name == wanted) {
            std::uint64_t field[8] = {};
            for (auto &value : field)
                stat >> value;
            return static_cast<double>(field[7]) / static_cast<double>(sysconf(_SC_CLK_TCK));
        }
        stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

std::string instrument()
{
    return records_unavailable().empty()
               ? "/proc's schedstat, exact at the moments the scheduler's own switch records "
                 "give (perf events)"
               : "/proc's schedstat, at moments found by polling, since " + records_unavailable();
}

harness::Ending run_pinned(const Command &command, std::chrono::milliseconds deadline)
{
    return start_pinned(command)->wait(deadline);
}

std::unique_ptr<harness::Process> start_beside(const Command &command)
{
    return start_pinned(command);
}

ProcessTree::ProcessTree(const Command &command) : start_(harness::Clock::now())
{
    process_ = start_pinned(command, [&](pid_t pid) {
        if (records_unavailable().empty())
            records_ = std::make_unique<SwitchRecords>(pid, processors().programs, start_);
    });
    refresh();
}

ProcessTree::~ProcessTree()
{
    refresh();
    for (pid_t pid : pids_)
        if (pid != process_->pid())
            kill(pid, SIGKILL);
}

double ProcessTree::started_s() const
{
    return seconds(start_.time_since_epoch());
}

double ProcessTree::age_s() const
{
    return seconds(harness::Clock::now() - start_);
}

void ProcessTree::refresh()
{
    pids_ = {process_->pid()};
    const auto below = harness::descendants(process_->pid());
    pids_.insert(pids_.end(), below.begin(), below.end());
}

std::uint64_t ProcessTree::cpu_ns() const
{
    std::uint64_t total = 0;
    for (pid_t pid : pids_) {
        const auto times = harness::schedstat(pid);
        if (!times && pid == process_->pid())
            throw Failure("process " + std::to_string(pid) + " ended early");
        total += times ? times->running_ns : 0;
    }
    return total;
}

std::vector<Switch> ProcessTree::switches()
{
    return records_ ? records_->switches() : std::vector<Switch>{};
}

harness::Ending ProcessTree::wait(std::chrono::milliseconds deadline)
{
    return process_->wait(deadline);
}

bool ProcessTree::running() const
{
    for (pid_t pid : pids_)
        if (harness::state(pid) == 'R')
            return true;
    return false;
}

std::uint64_t ProcessTree::waiting_ns() const
{
    std::uint64_t total = 0;
    for (pid_t pid : pids_)
        if (const auto times = harness::schedstat(pid))
            total += times->waiting_ns;
    return total;
}

long ProcessTree::status_sum(const std::string &field) const
{
    long total = 0;
    for (pid_t pid : pids_)
        total += harness::status_field(pid, field).value_or(0);
    return total;
}

}  // namespace bench
