#include "tree.hpp"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <thread>

#include "settings.hpp"
#include "statistics.hpp"

namespace bench {

namespace {

void pin_to(unsigned cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

const unsigned processors = std::max(1u, std::thread::hardware_concurrency());

// A program inherits its affinity from this process as it is started: from here until it has
// started, this process is on the programs' processor.
harness::Options pinned_start(const Command &command)
{
    harness::Options options;
    options.environment = command.environment;
    pin_to(0);
    return options;
}

void pin_to_own_processor()
{
    pin_to(processors - 1);
}

}  // namespace

harness::Ending run_pinned(const Command &command, std::chrono::milliseconds deadline)
{
    harness::Process process(command.path, command.argv, pinned_start(command));
    pin_to_own_processor();
    return process.wait(deadline);
}

Tree::Tree(const Command &command)
    : start_(harness::Clock::now()), process_(command.path, command.argv, pinned_start(command))
{
    pin_to_own_processor();
    refresh();
}

Tree::~Tree()
{
    refresh();
    for (pid_t pid : pids_)
        if (pid != process_.pid())
            kill(pid, SIGKILL);
}

double Tree::age_s() const
{
    return seconds(harness::Clock::now() - start_);
}

void Tree::refresh()
{
    pids_ = {process_.pid()};
    const auto below = harness::descendants(process_.pid());
    pids_.insert(pids_.end(), below.begin(), below.end());
}

std::uint64_t Tree::cpu_ns() const
{
    std::uint64_t total = 0;
    for (pid_t pid : pids_) {
        const auto times = harness::schedstat(pid);
        if (!times && pid == process_.pid())
            throw Failure{"process " + std::to_string(pid) + " ended early"};
        total += times ? times->running_ns : 0;
    }
    return total;
}

bool Tree::running() const
{
    for (pid_t pid : pids_)
        if (harness::state(pid) == 'R')
            return true;
    return false;
}

std::uint64_t Tree::waiting_ns() const
{
    std::uint64_t total = 0;
    for (pid_t pid : pids_)
        if (const auto times = harness::schedstat(pid))
            total += times->waiting_ns;
    return total;
}

long Tree::status_sum(const std::string &field) const
{
    long total = 0;
    for (pid_t pid : pids_)
        total += harness::status_field(pid, field).value_or(0);
    return total;
}

}  // namespace bench
