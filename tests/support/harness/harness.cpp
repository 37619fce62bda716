#include "harness.hpp"

#include <elf.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "elf.hpp"
#include "parse.hpp"
#include "text.hpp"

namespace harness {

namespace {

[[noreturn]] void fail(const char *what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// The machine this harness and the programs under test are built for.
[[maybe_unused]] constexpr std::uint16_t own_elf_machine = TARGET_ELF_MACHINE;

std::string proc_path(pid_t pid, const char *file)
{
    return "/proc/" + std::to_string(pid) + "/" + file;
}

// Starts path in a PID namespace of its own, as a container's first process is started. A
// child moves its future children to a new namespace, forks the program there as process 1 and
// reports the program's pid; then it waits for the program and ends the same way, so that
// waiting for the child tells how the program ended. Cloning straight into a new namespace
// would be simpler, but a user-mode emulator cannot do it. The children call only what is safe
// after fork. Returns the child and sets `program` to the program.
pid_t spawn_in_own_pid_namespace(const char *path, char *const argv[], char *const envp[],
                                 const int fds[3], const sigset_t &mask, pid_t &program)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return -1;
    const pid_t middle = fork();
    if (middle == 0) {
        if (unshare(CLONE_NEWPID) != 0)
            _exit(127);
        const pid_t first = fork();
        if (first == 0) {
            for (int fd = 0; fd < 3; ++fd)
                if (dup2(fds[fd], fd) < 0)
                    _exit(127);
            sigprocmask(SIG_SETMASK, &mask, nullptr);
            execve(path, argv, envp);
            _exit(127);
        }
        if (first < 0 || write(report[1], &first, sizeof first) != sizeof first)
            _exit(127);
        int status = 0;
        while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(status)) {
            sigset_t all;
            sigfillset(&all);
            sigprocmask(SIG_UNBLOCK, &all, nullptr);
            signal(WTERMSIG(status), SIG_DFL);
            raise(WTERMSIG(status));
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
    }
    close(report[1]);
    program = -1;
    if (middle > 0 && read(report[0], &program, sizeof program) != sizeof program) {
        waitpid(middle, nullptr, 0);
        errno = ECHILD;
        close(report[0]);
        return -1;
    }
    close(report[0]);
    return middle;
}

// The command that runs path with argv: path itself, or under emulation, for a program built
// for the target, the emulator with the program's own argument vector. qemu's -0 sets the
// program's argv[0], and an empty one stands for an empty vector, which the kernel also hands
// a program as one empty argument.
std::pair<std::string, std::vector<std::string>> command(const std::string &asked_path,
                                                         const std::vector<std::string> &argv)
{
    // HARNESS_SUBSTITUTE=FROM=TO starts TO wherever FROM is asked for: the mutation test runs
    // the suites against a program broken on purpose in place of the built one.
    std::string path = asked_path;
    if (const char *pair = std::getenv("HARNESS_SUBSTITUTE")) {
        const std::string substitute = pair;
        const auto equals = substitute.find('=');
        if (equals != std::string::npos && substitute.substr(0, equals) == asked_path)
            path = substitute.substr(equals + 1);
    }
#ifdef HARNESS_EMULATOR
    const auto elf = probes::read_elf(path);
    if (elf && elf->machine == own_elf_machine) {
        std::vector<std::string> emulated_argv{HARNESS_EMULATOR, "-0",
                                               argv.empty() ? "" : argv[0], path};
        if (!argv.empty())
            emulated_argv.insert(emulated_argv.end(), argv.begin() + 1, argv.end());
        return {HARNESS_EMULATOR, emulated_argv};
    }
#endif
    return {path, argv};
}

// The argument vector and environment as execve takes them, pointing into `argv` and `options`.
struct Exec {
    std::vector<char *> args;
    std::vector<char *> env;
    sigset_t mask;
};

Exec exec_of(const std::vector<std::string> &argv, const Options &options)
{
    Exec exec;
    for (const auto &arg : argv)
        exec.args.push_back(const_cast<char *>(arg.c_str()));
    exec.args.push_back(nullptr);
    // The options' variables take the place of this process's own of the same name.
    for (char **var = environ; *var != nullptr; ++var) {
        const std::string_view name(*var, std::strcspn(*var, "="));
        if (std::none_of(options.environment.begin(), options.environment.end(),
                         [&](const std::string &set) {
                             return set.starts_with(name) && set.size() > name.size() &&
                                    set[name.size()] == '=';
                         }))
            exec.env.push_back(*var);
    }
    for (const auto &var : options.environment)
        exec.env.push_back(const_cast<char *>(var.c_str()));
    exec.env.push_back(nullptr);
    sigemptyset(&exec.mask);
    for (int sig : options.blocked_signals)
        sigaddset(&exec.mask, sig);
    return exec;
}

// Started with posix_spawn, the plain way, in a process group of its own where asked: returns
// 0 or the error.
int spawn_plain(const std::string &path, const Exec &exec, const int fds[3], bool own_group,
                pid_t &pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_adddup2(&actions, fds[fd], fd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &exec.mask);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK |
                                                             (own_group ? POSIX_SPAWN_SETPGROUP : 0)));
    const int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, exec.args.data(),
                                  exec.env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// Forked, held at a gate until `before_exec` has seen its pid, then exec'd: returns 0 or the
// error, as posix_spawn does, the exec's own included: the child writes it to a pipe that a
// successful exec closes unwritten. The child calls only what is safe after fork.
int spawn_gated(const std::string &path, const Exec &exec, const int fds[3], bool own_group,
                const std::function<void(pid_t)> &before_exec, pid_t &pid)
{
    int gate[2], failed[2];
    if (pipe2(gate, O_CLOEXEC) != 0)
        return errno;
    if (pipe2(failed, O_CLOEXEC) != 0) {
        const int error = errno;
        close(gate[0]);
        close(gate[1]);
        return error;
    }
    pid = fork();
    if (pid == 0) {
        char go;
        int error = ECANCELED;
        if (read(gate[0], &go, 1) == 1) {
            error = own_group && setpgid(0, 0) != 0 ? errno : 0;
            for (int fd = 0; fd < 3 && error == 0; ++fd)
                if (dup2(fds[fd], fd) < 0)
                    error = errno;
            if (error == 0) {
                sigprocmask(SIG_SETMASK, &exec.mask, nullptr);
                execve(path.c_str(), exec.args.data(), exec.env.data());
                error = errno;
            }
        }
        [[maybe_unused]] const auto written = write(failed[1], &error, sizeof error);
        _exit(127);
    }
    close(gate[0]);
    close(failed[1]);
    int error = pid < 0 ? errno : 0;
    if (pid > 0) {
        try {
            before_exec(pid);
        } catch (...) {
            close(gate[1]);
            close(failed[0]);
            waitpid(pid, nullptr, 0);
            throw;
        }
        if (write(gate[1], "", 1) != 1)
            error = errno;
        close(gate[1]);
        int exec_error = 0;
        ssize_t got;
        while ((got = read(failed[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
        }
        if (got == sizeof exec_error) {
            waitpid(pid, nullptr, 0);
            error = exec_error;
        }
    } else {
        close(gate[1]);
    }
    close(failed[0]);
    return error;
}

}  // namespace

namespace {

// The process groups started with own_process_group and not yet dropped, for a signal handler
// to read: a slot holds a group or 0, and is only ever changed whole.
std::atomic<pid_t> started_groups[256];

void remember_group(pid_t group)
{
    for (auto &slot : started_groups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group))
            return;
    }
    kill(-group, SIGKILL);
    throw std::runtime_error("more process groups than the harness can end with its caller");
}

void forget_group(pid_t group)
{
    for (auto &slot : started_groups) {
        pid_t held = group;
        if (slot.compare_exchange_strong(held, 0))
            return;
    }
}

// The signals that end the caller with its groups, held back while a group is started and not
// yet remembered, so that none can end the caller in between and leave the group running.
class EndingHeld {
public:
    explicit EndingHeld(bool hold) : held_(hold)
    {
        if (!held_)
            return;
        sigset_t ending;
        sigemptyset(&ending);
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
            sigaddset(&ending, sig);
        pthread_sigmask(SIG_BLOCK, &ending, &before_);
    }
    ~EndingHeld()
    {
        if (held_)
            pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    EndingHeld(const EndingHeld &) = delete;
    EndingHeld &operator=(const EndingHeld &) = delete;

private:
    bool held_;
    sigset_t before_{};
};

// Kills every group still started, then ends this process by the signal itself. Only calls
// what is safe in a signal handler.
void end_with_groups(int sig)
{
    for (auto &slot : started_groups)
        if (const pid_t group = slot.load(); group > 0)
            kill(-group, SIGKILL);
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

void end_groups_with_caller()
{
    struct sigaction action {};
    action.sa_handler = end_with_groups;
    sigfillset(&action.sa_mask);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        if (sigaction(sig, &action, nullptr) != 0)
            fail("sigaction");
}

Process::Process(const std::string &program_path, const std::vector<std::string> &program_argv,
                 const Options &options)
{
    const auto [path, argv] = command(program_path, program_argv);
    const Exec exec = exec_of(argv, options);
    const EndingHeld held(options.own_process_group);
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        fail("pipe2");
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0)
        fail("/dev/null");
    const int fds[3] = {null_fd, out[1], err[1]};
    int error = 0;
    if (options.own_pid_namespace) {
        pid_ = spawn_in_own_pid_namespace(path.c_str(), exec.args.data(), exec.env.data(), fds,
                                          exec.mask, watched_);
        if (pid_ < 0)
            error = errno;
    } else {
        error = options.before_exec ? spawn_gated(path, exec, fds, options.own_process_group,
                                                  options.before_exec, pid_)
                                    : spawn_plain(path, exec, fds, options.own_process_group, pid_);
        watched_ = pid_;
        if (error == 0 && options.own_process_group) {
            // Set by the parent too, so that the group is there before this returns, whichever
            // of the two runs first; the child may already have exec'd, which is why EACCES is
            // no failure.
            if (setpgid(pid_, pid_) != 0 && errno != EACCES)
                fail("setpgid");
            group_ = pid_;
            remember_group(group_);
        }
    }
    close(null_fd);
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (error != 0) {
        pid_ = watched_ = -1;
        errno = error;
        fail(path.c_str());
    }
    // Readable once the process has ended, so waiting needs no polling interval.
    pid_fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pid_fd_ < 0)
        fail("pidfd_open");
}

Process::~Process()
{
    if (group_ > 0) {
        kill(-group_, SIGKILL);
        forget_group(group_);
    }
    if (pid_ > 0) {
        kill(watched_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_fd_, err_fd_, pid_fd_})
        if (fd >= 0)
            close(fd);
}

void Process::signal(int sig) const
{
    if (pid_ > 0)
        kill(watched_, sig);
}

// Waits up to timeout_ms for output or for the end of the process, and reads the output that
// is ready, closing each pipe at its end.
void Process::drain(int timeout_ms)
{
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
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (left <= 0ms) {
            if (!ending_.timed_out)
                kill(watched_, SIGKILL);
            ending_.timed_out = true;
            left = 100ms;
        }
        drain(static_cast<int>(std::min(left, 1000ms).count()));
        if (waitpid(pid_, &status, WNOHANG) == pid_)
            pid_ = watched_ = -1;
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

std::optional<Schedstat> schedstat(pid_t pid)
{
    std::ifstream in(proc_path(pid, "schedstat"));
    Schedstat times{};
    if (in >> times.running_ns >> times.waiting_ns)
        return times;
    return std::nullopt;
}

std::optional<long> status_field(pid_t pid, const std::string &name)
{
    std::ifstream in(proc_path(pid, "status"));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(name + ":"))
            return std::stol(line.substr(name.size() + 1));
    return std::nullopt;
}

std::vector<pid_t> descendants(pid_t pid)
{
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator(proc_path(pid, "task"), error)) {
        std::ifstream in(task.path() / "children");
        for (pid_t child; in >> child;) {
            found.push_back(child);
            const auto below = descendants(child);
            found.insert(found.end(), below.begin(), below.end());
        }
    }
    return found;
}

std::optional<long> Process::status_field(const std::string &name) const
{
    return harness::status_field(watched_, name);
}

std::optional<std::uint64_t> cpu_ns(pid_t pid)
{
    if (const auto times = schedstat(pid))
        return times->running_ns;
    return std::nullopt;
}

std::optional<std::uint64_t> wanted_ns(pid_t pid)
{
    if (const auto times = schedstat(pid))
        return times->running_ns + times->waiting_ns;
    return std::nullopt;
}

std::optional<std::uint64_t> Process::cpu_ns() const
{
    return harness::cpu_ns(watched_);
}

std::optional<std::uint64_t> Process::wanted_ns() const
{
    return harness::wanted_ns(watched_);
}

std::string installed(const std::string &name)
{
    const char *path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        const auto candidate = std::filesystem::path(dirs.substr(at, end - at)) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        at = end + 1;
    }
    return "";
}

std::optional<char> state(pid_t pid)
{
    const auto stat = hog_into::parse_stat(text::read_file(proc_path(pid, "stat")));
    return stat ? std::optional<char>(stat->state) : std::nullopt;
}

std::optional<char> Process::state() const
{
    return harness::state(watched_);
}

std::string Process::wchan() const
{
    std::ifstream in(proc_path(watched_, "wchan"));
    std::string function;
    in >> function;
    return function;
}

Ending run(const std::string &path, const std::vector<std::string> &argv,
           std::chrono::milliseconds deadline, const Options &options)
{
    return Process(path, argv, options).wait(deadline);
}

bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds deadline,
                std::chrono::milliseconds interval)
{
    const auto end = Clock::now() + deadline;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

}  // namespace harness
