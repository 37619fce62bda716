#include "watcher.hpp"

// glibc 2.36 declares these two without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <fstream>
#include <string>

#include "parse.hpp"

namespace hog_into {

Output open_output(int fd)
{
    struct stat file {};
    if (fstat(fd, &file) != 0)
        return {};
    if (S_ISREG(file.st_mode))
        return {fd};  // a file never makes its writer wait for a reader
    if (S_ISSOCK(file.st_mode))
        return {fd, true};
    const int own = open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                         O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    return {own, false, own >= 0 && isatty(own) == 1};
}

void say(const Output &to, std::string_view text)
{
    for (std::size_t done = 0; to.fd >= 0 && done < text.size();) {
        const ssize_t wrote =
            to.socket ? send(to.fd, text.data() + done, text.size() - done,
                             MSG_DONTWAIT | MSG_NOSIGNAL)
                      : write(to.fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return;
        done += static_cast<std::size_t>(wrote);
    }
}

namespace {

// Passes on what the load wrote, escaped for a terminal. Says whether the load's end of the
// pipe is still open.
bool relay(int from, const Output &to)
{
    char buffer[4096];
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got <= 0)
        return got < 0 && errno == EINTR;
    const std::string_view text(buffer, static_cast<std::size_t>(got));
    say(to, to.terminal ? escaped(text, true) : std::string(text));
    return true;
}

// Whether the process has a handler of its own for the signal, by /proc/PID/status.
bool catches(pid_t pid, int sig)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigCgt:\t"))
            return (std::stoull(line.substr(8), nullptr, 16) >> (sig - 1)) & 1U;
    return false;
}

// Ends this process as the load ended. A load ended by SIGKILL in place of a signal passed on
// (see pass_on) ends it by that signal, as the caller asked. Dumps no core of its own.
[[noreturn]] void end_as(int status, int passed)
{
    if (WIFEXITED(status))
        _exit(WEXITSTATUS(status));
    const int sig = WTERMSIG(status) == SIGKILL && passed != 0 ? passed : WTERMSIG(status);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// Waits for the load, this process's child, to end. It has been killed or has ended already, so
// the wait is short; the deadline only keeps a kernel that never reaps it from hanging this.
int reap(const Watched &watched)
{
    pollfd ended{watched.load_fd, POLLIN, 0};
    if (poll(&ended, 1, 10'000) != 1) {
        say(watched.err, "hog-into: the load did not end within 10 s of being ended\n");
        _exit(1);
    }
    int status = 0;
    if (waitpid(watched.load, &status, 0) != watched.load) {
        say(watched.err, std::string("hog-into: cannot learn how the load ended: ") +
                             std::strerror(errno) + "\n");
        _exit(1);
    }
    return status;
}

// Ends a load that froze before it could run, without waiting for it: in a frozen group of
// cgroup v1 it cannot end until the group is thawed, and then it ends at once, killed already.
[[noreturn]] void refuse_frozen(const Watched &watched, const std::string &why)
{
    pidfd_send_signal(watched.load_fd, SIGKILL, nullptr, 0);
    say(watched.err, "hog-into: " + escaped(why) + ", and the load with it, before it could "
                     "run\n");
    _exit(1);
}

// Passes a signal on to the load. The load is the first process of its PID namespace, which
// the kernel spares every signal it has no handler for, but SIGKILL: so where the signal would
// have ended any other process, the load is killed, and says which signal it stands for. The
// handler is looked for before the signal is sent: a load that set its handler in between
// would otherwise lose the signal, sent while it had none and then not killed.
int pass_on(const Watched &watched, int sig)
{
    if (catches(watched.load, sig)) {
        pidfd_send_signal(watched.load_fd, sig, nullptr, 0);
        return 0;
    }
    pidfd_send_signal(watched.load_fd, SIGKILL, nullptr, 0);
    return sig;
}

}  // namespace

void watch(const Watched &watched)
{
    enum { target_end, load_end, started, load_out, load_err, signal_in };
    pollfd ends[] = {{watched.target_fd, POLLIN, 0}, {watched.load_fd, POLLIN, 0},
                     {watched.started, POLLIN, 0},   {watched.load_out, POLLIN, 0},
                     {watched.load_err, POLLIN, 0},  {watched.signals, POLLIN, 0}};
    std::string refusal;  // what the load said before its exec, if it could not run
    int passed = 0;       // the signal the load was killed for
    bool load_ended = false;
    int status = 0;
    // Once the load has ended, all it started has too, but a process of the load's user may
    // have taken a copy of its output and go on writing to it: what is in the pipes then is
    // passed on until this deadline at most, and a signal ends the watch at once.
    std::chrono::steady_clock::time_point drained_by{};
    while (ends[load_out].fd >= 0 || ends[load_err].fd >= 0 || !load_ended) {
        int wait_ms = -1;
        if (load_ended) {
            // Checked here, and not only when a wait finds nothing: a writer that never pauses
            // would otherwise keep the pipes ready for ever.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                drained_by - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            wait_ms = static_cast<int>(left.count());
        }
        // Until the load runs, its groups are looked at every tenth of a second.
        if (ends[started].fd >= 0)
            wait_ms = 100;
        const int ready = poll(ends, std::size(ends), wait_ms);
        if (ends[started].fd >= 0 && ready >= 0 && ends[started].revents == 0)
            if (const auto why = watched.frozen ? watched.frozen() : std::nullopt)
                refuse_frozen(watched, *why);
        if (ready == 0 && load_ended)
            break;
        if (ready <= 0)
            continue;
        if (ends[started].revents != 0) {
            char buffer[4096];
            const ssize_t got = read(watched.started, buffer, sizeof buffer);
            if (got > 0) {
                refusal.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            ends[started].fd = -1;
            if (!refusal.empty()) {
                reap(watched);
                say(watched.err, refusal);
                _exit(1);
            }
        }
        const bool running = ends[started].fd < 0;
        if (ends[signal_in].revents != 0) {
            signalfd_siginfo received{};
            if (read(watched.signals, &received, sizeof received) != sizeof received)
                continue;
            const int sig = static_cast<int>(received.ssi_signo);
            if (load_ended)
                break;
            if (!running) {
                pidfd_send_signal(watched.load_fd, SIGKILL, nullptr, 0);
                end_as(reap(watched), sig);
            }
            passed = pass_on(watched, sig);
        }
        if (ends[target_end].revents != 0) {
            ends[target_end].fd = -1;
            pidfd_send_signal(watched.load_fd, SIGKILL, nullptr, 0);
            if (!running) {
                reap(watched);
                say(watched.err, "hog-into: process " + std::to_string(watched.target) +
                                     " ended before its load started\n");
                _exit(1);
            }
            say(watched.err, "hog-into: process " + std::to_string(watched.target) +
                                 " ended, so its load is ended\n");
        }
        if (ends[load_end].revents != 0) {
            ends[load_end].fd = -1;
            ends[target_end].fd = -1;
            load_ended = true;
            drained_by = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            status = reap(watched);
        }
        for (const auto &[stream, to] : {std::pair{load_out, watched.out},
                                        std::pair{load_err, watched.err}})
            if (ends[stream].revents != 0 && !relay(ends[stream].fd, to))
                ends[stream].fd = -1;
    }
    end_as(status, passed);
}

}  // namespace hog_into
