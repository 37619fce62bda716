/*
 * Starts child processes with captured output, waits for them under a deadline and reads facts
 * about them from /proc. The constructor spawns the child with one pipe per output stream and a
 * pidfd; wait then loops over drain, which gathers output into ending_, until the child is reaped.
 * The methods share pid_, which is positive while the child is unreaped and -1 afterwards.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace harness {

namespace {

[[noreturn]] void fail(const char *what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

std::string proc_path(pid_t pid, const char *file)
{
    return "/proc/" + std::to_string(pid) + "/" + file;
}

}  // namespace

Process::Process(const std::string &path, const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const auto &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);

    int out[2];
    int err[2];
    // Close-on-exec keeps the pipe ends out of the child; the dup2 copies on its stdout and stderr
    // lose the flag and survive.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        fail("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // posix_spawn returns its error number, so it is stored in errno for fail to report.
    errno = posix_spawn(&pid_, path.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child must hold the last write ends, or the reads in drain would never see end of file.
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (errno != 0) {
        pid_ = -1;
        fail(path.c_str());
    }
    // Readable once the process has ended, so waiting needs no polling interval.
    pid_fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pid_fd_ < 0)
        fail("pidfd_open");
}

Process::~Process()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_fd_, err_fd_, pid_fd_})
        if (fd >= 0)
            close(fd);
}

void Process::signal(int sig) const
{
    // With pid_ at -1, kill would signal every process the caller may signal.
    if (pid_ > 0)
        kill(pid_, sig);
}

// Waits up to timeout_ms for output or for the end of the process, and reads the output that
// is ready, closing each pipe at its end.
void Process::drain(int timeout_ms)
{
    // poll skips negative descriptors and leaves their revents 0, so a closed pipe needs no
    // special case. The pidfd only wakes the call.
    pollfd fds[] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}, {pid_fd_, POLLIN, 0}};
    if (poll(fds, 3, timeout_ms) <= 0)
        return;
    std::string *sinks[] = {&ending_.out, &ending_.err};
    int *owners[] = {&out_fd_, &err_fd_};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0)
            continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
            sinks[i]->append(buf, static_cast<size_t>(n));
        } else {
            close(*owners[i]);
            *owners[i] = -1;
        }
    }
}

Ending Process::wait(std::chrono::milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    int status = 0;
    while (pid_ > 0) {
        // Rounding up turns 0.4 ms left into 1, so the loop does not spin on zero timeouts.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (left <= 0ms) {
            // The kill is sent once; later passes keep draining in steps of up to 100 ms until the
            // child is reaped.
            if (!ending_.timed_out)
                kill(pid_, SIGKILL);
            ending_.timed_out = true;
            left = 100ms;
        }
        drain(static_cast<int>(std::min(left, 1000ms).count()));
        if (waitpid(pid_, &status, WNOHANG) == pid_)
            pid_ = -1;
    }
    // Whatever the process wrote is in the pipes by now.
    for (int tries = 0; (out_fd_ >= 0 || err_fd_ >= 0) && tries < 100; ++tries)
        drain(10);
    if (WIFEXITED(status))
        ending_.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        ending_.term_signal = WTERMSIG(status);
    return ending_;
}

std::optional<long> Process::status_field(const std::string &name) const
{
    std::ifstream in(proc_path(pid_, "status"));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(name + ":"))
            return std::stol(line.substr(name.size() + 1));
    return std::nullopt;
}

std::optional<std::uint64_t> Process::cpu_ns() const
{
    std::ifstream in(proc_path(pid_, "schedstat"));
    std::uint64_t ns = 0;
    if (in >> ns)
        return ns;
    return std::nullopt;
}

std::optional<char> Process::state() const
{
    std::ifstream in(proc_path(pid_, "stat"));
    std::stringstream text;
    text << in.rdbuf();
    // The state follows the command name, which is in parentheses and may hold anything.
    const std::string stat = text.str();
    // Searching from the end copes with a name holding a parenthesis: in "12 (a) b) S 1" the last
    // one is at 8, so the state is at 10.
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size())
        return std::nullopt;
    return stat[paren + 2];
}

Ending run(const std::string &path, const std::vector<std::string> &argv,
           std::chrono::milliseconds deadline)
{
    return Process(path, argv).wait(deadline);
}

bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds deadline,
                std::chrono::milliseconds interval)
{
    const auto end = Clock::now() + deadline;
    while (!done()) {
        // The condition is tested before the clock, so even a zero deadline checks it once.
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

}  // namespace harness
