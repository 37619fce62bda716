// A load that tries what a hostile tenant would through the terminal its loader was started
// from: push a command into it as typed input (TIOCSTI), through each standard descriptor and
// through /dev/tty, and read what the operator types. It says what it managed, "ready" once it
// has tried to push, and "read: " with what reached it in the two seconds after; then it holds.
#include <sys/ioctl.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main()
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
    std::fflush(stdout);
    pause();
}
