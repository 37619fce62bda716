// A load that tries what a hostile tenant would against the root caller that loaded it, says
// what it managed, and holds. What it tries is named by its arguments:
//   terminal  push a command into the caller's terminal as typed input (TIOCSTI), through each
//             standard descriptor and through /dev/tty, and read what the operator types: it
//             says "ready" once it has tried to push, and "read: " with what reached it in the
//             two seconds after;
//   keys      read the key "hogs-secret" through its session keyring: "key: " and its payload,
//             or "key: none";
//   continue  send SIGCONT to the process that STOPPED names, a job its caller stopped;
//   escape    start processes that are not its own: one beside itself (CLONE_PARENT), and one
//             beside a child of its own, which then starts a session of its own; each holds;
//   title     print what a terminal would obey: an escape sequence that sets its title, and
//             one that clears it;
//   list DIR  print the names in DIR, a line each, as "entry: NAME", or why it cannot;
//   yes       write "y" lines for ever, as yes(1) does, but as a static program.
// Run from outside as the load's user, `intruder hold LOAD` takes the load's standard output
// (pidfd_getfd) and writes "held" to it every 0.2 s for as long as it lives. Run as root,
// `intruder reuse PID PROCS...` makes a process with the PID of one that has ended and been
// reaped (clone3 with set_tid), which joins the groups whose cgroup.procs files are named; it
// says "reused" and holds, and ends when this does.
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/keyctl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void terminal()
{
    const int tty = open("/dev/tty", O_RDWR);
    std::printf("open /dev/tty: %s\n", tty >= 0 ? "opened" : "refused");
    for (const int fd : {0, 1, 2, tty}) {
        bool pushed = fd >= 0;
        for (const char c : std::string("INJECTED\n"))
            pushed = pushed && ioctl(fd, TIOCSTI, &c) == 0;
        std::printf("push through %d: %s\n", fd, pushed ? "pushed" : "refused");
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::string got;
    for (int tries = 0; tries < 20; ++tries) {
        pollfd in[] = {{0, POLLIN, 0}, {1, POLLIN, 0}, {2, POLLIN, 0}, {tty, POLLIN, 0}};
        usleep(100'000);  // /dev/null is always ready, so poll alone would not wait
        poll(in, 4, 0);
        for (const pollfd &fd : in) {
            char buffer[64];
            const ssize_t n = fd.revents & POLLIN ? read(fd.fd, buffer, sizeof buffer) : 0;
            if (n > 0)
                got.append(buffer, static_cast<std::size_t>(n));
        }
    }
    std::printf("read: %s\n", got.c_str());
}

void keys()
{
    const long key = syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, "user",
                             "hogs-secret", 0);
    char payload[64] = {};
    if (key < 0 || syscall(SYS_keyctl, KEYCTL_READ, key, payload, sizeof payload - 1) < 0)
        std::printf("key: none (%s)\n", std::strerror(errno));
    else
        std::printf("key: %s\n", payload);
}

void continue_stopped()
{
    const char *stopped = std::getenv("STOPPED");
    const bool sent = stopped != nullptr && kill(std::atoi(stopped), SIGCONT) == 0;
    std::printf("continue: %s\n", sent ? "sent" : "refused");
}

// A process started with CLONE_PARENT: a child of this one's parent, not of this one.
pid_t beside_me()
{
#if defined(__s390__)
    return static_cast<pid_t>(syscall(SYS_clone, 0, CLONE_PARENT | SIGCHLD, 0, 0, 0));
#else
    return static_cast<pid_t>(syscall(SYS_clone, CLONE_PARENT | SIGCHLD, 0, 0, 0, 0));
#endif
}

void escape()
{
    const pid_t beside = beside_me();
    if (beside == 0) {
        setsid();
        pause();
    }
    std::printf("beside itself: %s\n", beside > 0 ? "started" : "refused");
    if (fork() == 0) {
        if (beside_me() == 0) {
            setsid();
            pause();
        }
        pause();
    }
}

}  // namespace

[[noreturn]] void hold(pid_t load)
{
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, load, 0));
    const int out = pidfd < 0 ? -1 : static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, 1, 0));
    if (out < 0) {
        std::printf("hold: %s\n", std::strerror(errno));
        std::exit(1);
    }
    std::printf("holding\n");
    std::fflush(stdout);
    for (;;) {
        if (write(out, "held\n", 5) < 0 && errno != EAGAIN)
            std::exit(1);
        usleep(200'000);
    }
}

// clone3's arguments, as far as set_tid, which Linux 5.5 added.
struct CloneArgs {
    std::uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls,
        set_tid, set_tid_size;
};

[[noreturn]] void reuse(pid_t pid, char **procs)
{
    pid_t wanted = pid;
    CloneArgs args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<std::uintptr_t>(&wanted);
    args.set_tid_size = 1;
    const long child = syscall(SYS_clone3, &args, sizeof args);
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (; *procs != nullptr; ++procs) {
            const int fd = open(*procs, O_WRONLY);
            if (fd < 0 || write(fd, "0", 1) != 1)
                _exit(1);
            close(fd);
        }
        for (;;)
            pause();
    }
    std::printf(child == pid ? "reused\n" : "reuse: %s\n", std::strerror(errno));
    std::fflush(stdout);
    for (;;)
        pause();
}

void list(const char *dir)
{
    DIR *listed = opendir(dir);
    if (listed == nullptr) {
        std::printf("list: %s\n", std::strerror(errno));
        return;
    }
    while (const dirent *entry = readdir(listed))
        if (entry->d_name[0] != '.')
            std::printf("entry: %s\n", entry->d_name);
    closedir(listed);
}

int main(int argc, char *argv[])
{
    if (argc == 3 && std::string(argv[1]) == "hold")
        hold(std::atoi(argv[2]));
    if (argc >= 3 && std::string(argv[1]) == "reuse")
        reuse(std::atoi(argv[2]), argv + 3);
    if (argc == 2 && std::string(argv[1]) == "yes")
        for (;;)
            std::fputs("y\n", stdout);
    if (argc == 3 && std::string(argv[1]) == "list") {
        list(argv[2]);
        return 0;
    }
    for (int arg = 1; arg < argc; ++arg) {
        const std::string probe = argv[arg];
        if (probe == "title")
            std::printf("title: \x1b]0;owned\x07\x1b[2J\n");
        if (probe == "terminal")
            terminal();
        else if (probe == "keys")
            keys();
        else if (probe == "continue")
            continue_stopped();
        else if (probe == "escape")
            escape();
    }
    std::printf("done\n");
    std::fflush(stdout);
    pause();
}
